#pragma once

#include <cstddef>
#include <vector>

#include "fatigue/FatigueTally.h"
#include "fatigue/Rainflow.h"

/// The fatigue count of one span's (or bridge's) load effects over the whole run. The
/// history of an effect is its value at every time step with trucks on the span and 0 while
/// the span is empty, from the empty span before the first truck to the empty span after the
/// last. The simulation feeds it in order, directly or as segments counted on their own and
/// joined in order; the count is the same either way.
class SpanFatigue {
public:
    SpanFatigue(const FatigueSettings& settings, int effectCount);

    int effectCount() const { return static_cast<int>(counters_.size()); }
    /// The next values of effect k (0-based), in order.
    void feed(int k, const double* values, std::size_t count);
    /// The next value of every effect is 0: the span is empty.
    void feedEmpty();
    /// Continues every effect's history with a later segment counted on its own (one counter
    /// per effect, or none for a segment that counted nothing).
    void join(const std::vector<RainflowCounter>& segment);
    /// Ends the histories with the empty span after the last truck and counts the residues as
    /// half cycles. Nothing may be fed after it.
    void finish();

    /// The cycles of effect k, complete after finish.
    const FatigueTally& tally(int k) const { return tallies_[static_cast<std::size_t>(k)]; }

    /// When set, every value fed is also appended to history[k] (to check the count against a
    /// count of the whole history).
    std::vector<std::vector<double>>* history = nullptr;

    virtual ~SpanFatigue() = default;

private:
    /// Moves the closed cycles of effect k's counter into its tally.
    void collect(std::size_t k);

    std::vector<RainflowCounter> counters_;
    std::vector<FatigueTally> tallies_;
};

/// Counters for a segment's effects: the segment's history starts where the span is empty.
std::vector<RainflowCounter> segmentCounters(int effectCount);
