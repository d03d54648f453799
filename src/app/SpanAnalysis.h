#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/AnalysisData.h"
#include "events/SpanResults.h"
#include "fatigue/SpanFatigue.h"
#include "simulation/BridgeLoading.h"
#include "traffic/Traffic.h"

/// The analysis of one span length: the span's entry and exit times of every truck, its
/// simulation and its results, and every result file of the span. The run's settings, traffic
/// and options are read, never changed, so that spans can be analysed side by side.
class SpanAnalysis {
public:
    /// frequencyBuffer: when set, the span's frequencies block is appended there instead of
    /// to the frequencies file.
    SpanAnalysis(const AnalysisData& run, const RunOptions& options, double spanLength,
                 std::string* frequencyBuffer = nullptr);
    /// The analysis of a bridge of the user's (which must outlive it) instead of a built-in span.
    SpanAnalysis(const AnalysisData& run, const RunOptions& options, const Bridge& bridge);
    SpanAnalysis(const SpanAnalysis&) = delete;
    SpanAnalysis& operator=(const SpanAnalysis&) = delete;
    virtual ~SpanAnalysis() = default;

    /// Simulates the span and writes its files, with their console lines; timeHistory is the
    /// run's time history file. False when a block maxima file could not be opened or written
    /// (the run must end with status 1). A run asked to stop (see interruptRequested) returns
    /// as soon as its loop has stopped, with its files unfinished.
    bool run(TimeHistory* timeHistory);
    /// The simulation alone: leaves the span's events, occurrence counts and block maxima in
    /// results and returns the number of events. Writes no file but the time history, and no
    /// console line but the loop's progress and the time history's and bridge's notes.
    int simulate(TimeHistory* timeHistory);

    SpanResults results;
    /// When set and the run counts fatigue, every value the count takes is also appended here,
    /// one list per load effect (to check the count against the whole history).
    std::vector<std::vector<double>>* fatigueHistory = nullptr;

private:
    /// Writes the fatigue file of every load effect; a file that fails is reported.
    void writeFatigue(const SpanFatigue& fatigue);

    const AnalysisData& run_;
    const RunOptions& options_;
    double spanLength_;
    std::string* frequencyBuffer_;
    const Bridge* bridge_ = nullptr;
    SpanTimes times_;
    /// The span's fatigue count, when the run counts fatigue.
    std::unique_ptr<SpanFatigue> fatigue_;
};
