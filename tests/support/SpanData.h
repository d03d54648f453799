#pragma once

#include "events/SpanResults.h"
#include "settings/RunSettings.h"
#include "simulation/BridgeSimulation.h"
#include "simulation/RunOptions.h"
#include "simulation/TimeHistory.h"
#include "traffic/Traffic.h"

/// Every piece of one span's analysis in one place, for tests that set up a span by hand: the
/// run's settings, traffic and options, the span's times and results, and a time history.
struct SpanData {
    /// The inputs of a simulation of the given span length; the trucks are placed on it first.
    SpanInputs inputsFor(double spanLength) {
        times.place(traffic, spanLength);
        return SpanInputs{settings, traffic, times, options, &timeHistory};
    }

    RunSettings settings;
    Traffic traffic;
    RunOptions options;
    SpanTimes times;
    SpanResults results;
    TimeHistory timeHistory;
};
