/*
 * Runs one rainflow counter and one tally per load effect, paired by index. Values go into the
 * counter, the ranges it closes move to the tally in batches, and the open residue stays behind
 * until the end. Segments counted elsewhere are merged in history order, and finish must come last
 * because it turns the residue into half cycles.
 */
#include "fatigue/SpanFatigue.h"

#include <cmath>

namespace {

/// Closed cycles a counter holds before they go into the tally.
constexpr std::size_t collectAfter = 4096;

}  // namespace

SpanFatigue::SpanFatigue(const FatigueSettings& settings, int effectCount)
    : counters_(static_cast<std::size_t>(effectCount)),
      tallies_(static_cast<std::size_t>(effectCount), FatigueTally(settings)) {
    // The span is empty before the first truck.
    for (RainflowCounter& counter : counters_) {
        counter.feed(0.0);
    }
}

void SpanFatigue::feed(int k, const double* values, std::size_t count) {
    const auto e = static_cast<std::size_t>(k);
    if (history != nullptr) {
        (*history)[e].insert((*history)[e].end(), values, values + count);
    }
    counters_[e].feed(values, count);
    // Tested once per call, so a long batch can pass the limit before it is emptied; the limit
    // keeps the list from growing with the run.
    if (counters_[e].closedRanges().size() >= collectAfter) {
        collect(e);
    }
}

void SpanFatigue::feedEmpty() {
    const double zero = 0.0;
    for (int k = 0; k < effectCount(); ++k) {
        feed(k, &zero, 1);
    }
}

void SpanFatigue::collect(std::size_t k) {
    std::vector<double>& closed = counters_[k].closedRanges();
    for (const double range : closed) {
        tallies_[k].add(range, 2);
    }
    closed.clear();
}

void SpanFatigue::join(const std::vector<RainflowCounter>& segment) {
    for (std::size_t k = 0; k < segment.size() && k < counters_.size(); ++k) {
        // The counter's join takes over only the residue, so the segment's own closed cycles are
        // tallied here.
        for (const double range : segment[k].closedRanges()) {
            tallies_[k].add(range, 2);
        }
        counters_[k].join(segment[k]);
        // Joining the residues can close further cycles that span the boundary.
        collect(k);
    }
}

void SpanFatigue::finish() {
    feedEmpty();
    for (std::size_t k = 0; k < counters_.size(); ++k) {
        counters_[k].finish();
        // The last turning point may have closed cycles; they must be taken out before the counter
        // is replaced below.
        collect(k);
        const std::vector<double> residue = counters_[k].residue();
        // A residue of 0, 10, 0 gives two half cycles of range 10; a single point gives none.
        for (std::size_t i = 1; i < residue.size(); ++i) {
            tallies_[k].add(std::fabs(residue[i] - residue[i - 1]), 1);
        }
        counters_[k] = RainflowCounter();
    }
}

std::vector<RainflowCounter> segmentCounters(int effectCount) {
    std::vector<RainflowCounter> counters(static_cast<std::size_t>(effectCount));
    for (RainflowCounter& counter : counters) {
        counter.feed(0.0);
    }
    return counters;
}
