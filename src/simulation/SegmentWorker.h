#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "settings/AnalysisData.h"
#include "simulation/BridgeSimulation.h"

/// Computes the segments that requests ask for, on the inputs of a run read by this process:
/// the serving end of a distributed run. It keeps the traffic placed on the spans it served
/// last, so that a span's segments do not place the traffic again.
class SegmentWorker {
public:
    /// Spans whose placed traffic is kept.
    static constexpr std::size_t keptSpans = 4;

    /// inputs: the settings and the traffic with its lanes assigned; it must outlive the worker.
    explicit SegmentWorker(const AnalysisData& inputs) : inputs_(inputs) {}

    /// Computes the segment a request describes and returns the message of its results.
    /// Throws MalformedSegmentMessage for a request it cannot read.
    std::string compute(std::string_view request);

private:
    struct Span {
        double length = 0.0;
        std::unique_ptr<AnalysisData> data;
        std::unique_ptr<BridgeSimulation> simulation;
    };
    /// The simulation of the span of the given length, made the most recently used.
    BridgeSimulation& simulationFor(double length);

    const AnalysisData& inputs_;
    /// Most recently used first.
    std::list<Span> spans_;
};
