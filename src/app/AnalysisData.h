#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatigue/FatigueTally.h"
#include "platform/FailedOutputs.h"
#include "platform/ResultSet.h"
#include "settings/RunSettings.h"
#include "simulation/BridgeLoading.h"
#include "simulation/RunOptions.h"
#include "simulation/TimeHistory.h"
#include "traffic/Traffic.h"

/// The data of one run, by what owns it: the settings as read and the traffic, both read once
/// and shared read-only by every span and thread; the run's options; the time history file,
/// which every span appends to; and what the spans report back. The program holds exactly one
/// instance for its whole run; tests make their own. Each span's results belong to that span's
/// analysis (SpanAnalysis), not to the run.
struct AnalysisData {
    RunSettings settings;
    Traffic traffic;
    RunOptions options;
    TimeHistory timeHistory;
    /// The bridges of the user's, analysed after the spans, and the file they were read from.
    std::vector<Bridge> bridges;
    std::string bridgeFileName;
    /// With --fatigue: the rainflow cycles and damage of every load effect are counted and
    /// written, as the settings ask.
    bool countFatigue = false;
    FatigueSettings fatigue;

    /// Result files that failed, over every span, in the order they failed.
    FailedOutputs failedOutputs;
    /// Every result file of the run, moved into place when the run has succeeded.
    ResultSet resultSet{"velmorantide"};
    /// Axle-effect contributions of every span (see SpanResults), reported with
    /// --count-evaluations.
    std::int64_t axleEffectEvaluations = 0;
    /// Segments merged over every span whose loop shared its work among threads.
    std::int64_t segmentCount = 0;
};
