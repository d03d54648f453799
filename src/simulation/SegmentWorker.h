#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "events/SpanResults.h"
#include "settings/RunSettings.h"
#include "simulation/BridgeSimulation.h"
#include "simulation/RunOptions.h"
#include "traffic/Traffic.h"

/// Computes the segments that requests ask for, on the inputs of a run read by this process:
/// the serving end of a distributed run. It keeps the entry and exit times of the spans it
/// served last, so that a span's segments do not place the traffic again.
class SegmentWorker {
public:
    /// Spans whose placed traffic is kept.
    static constexpr std::size_t keptSpans = 4;

    /// The settings and the traffic with its lanes assigned; they must outlive the worker.
    SegmentWorker(const RunSettings& settings, const Traffic& traffic)
        : settings_(settings), traffic_(traffic) {}

    /// Computes the segment a request describes and returns the message of its results.
    /// Throws MalformedSegmentMessage for a request it cannot read.
    std::string compute(std::string_view request);

private:
    struct Span {
        double length = 0.0;
        SpanTimes times;
        SpanResults results;
        std::unique_ptr<BridgeSimulation> simulation;
    };
    /// The simulation of the span of the given length, made the most recently used.
    BridgeSimulation& simulationFor(double length);

    const RunSettings& settings_;
    const Traffic& traffic_;
    /// One thread for each segment: the requests come one at a time.
    RunOptions options_;
    /// Most recently used first.
    std::list<Span> spans_;
};
