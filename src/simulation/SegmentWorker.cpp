#include "simulation/SegmentWorker.h"

#include <cmath>

#include "simulation/SegmentCodec.h"

std::string SegmentWorker::compute(std::string_view request) {
    Segment segment;
    const double length = decodeSegmentRequest(request, segment);
    BridgeSimulation& simulation = simulationFor(length);
    // The loop goes on from the cursors into the lane lists: they must lie within them.
    const LoopPoint& start = segment.start;
    if (start.c1 < 0 || start.c1 > simulation.list1Size || start.c2 < 0 ||
        start.c2 > simulation.list2Size || segment.idlePoints < -1) {
        throw MalformedSegmentMessage();
    }
    simulation.runSegment(segment);
    return encodeSegmentResult(segment);
}

BridgeSimulation& SegmentWorker::simulationFor(double length) {
    if (!(length > 0.0) || !std::isfinite(length)) {
        throw MalformedSegmentMessage();
    }
    for (auto it = spans_.begin(); it != spans_.end(); ++it) {
        if (it->length == length) {
            spans_.splice(spans_.begin(), spans_, it);
            return *spans_.front().simulation;
        }
    }
    if (spans_.size() >= keptSpans) {
        spans_.pop_back();
    }
    // Built in its place: the simulation refers to the span's times and results.
    Span& span = spans_.emplace_front();
    try {
        span.times.place(traffic_, length);
        span.simulation = std::make_unique<BridgeSimulation>(
            SpanInputs{settings_, traffic_, span.times, options_}, span.results, length);
    } catch (...) {
        spans_.pop_front();
        throw;
    }
    span.length = length;
    return *span.simulation;
}
