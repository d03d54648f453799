#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fatigue/FatigueFile.h"
#include "fatigue/NaiveRainflow.h"
#include "fatigue/Rainflow.h"
#include "fatigue/SpanFatigue.h"

namespace {

/// The cycles a counter gives for a history: range -> half cycles.
std::map<double, std::int64_t> countOf(const std::vector<double>& history) {
    RainflowCounter counter;
    counter.feed(history.data(), history.size());
    counter.finish();
    std::map<double, std::int64_t> cycles;
    for (const double range : counter.closedRanges()) {
        cycles[range] += 2;
    }
    const std::vector<double> residue = counter.residue();
    for (std::size_t i = 1; i < residue.size(); ++i) {
        cycles[std::fabs(residue[i] - residue[i - 1])] += 1;
    }
    return cycles;
}

std::map<double, std::int64_t> naiveCountOf(const std::vector<double>& history) {
    std::map<double, std::int64_t> cycles;
    for (const NaiveCycle& cycle : naiveRainflow(history)) {
        cycles[cycle.range] += cycle.halves;
    }
    return cycles;
}

// The load sequence of the rainflow figure of ASTM E1049-85 and the standard's table of cycles:
// range 3 half a cycle, 4 one and a half, 6 half, 8 one, 9 half.
TEST(Rainflow, StandardExampleGivesItsTableOfCycles) {
    const std::vector<double> loads = {-2, 1, -3, 5, -1, 3, -4, 4, -2};
    const std::map<double, std::int64_t> table = {{3, 1}, {4, 3}, {6, 1}, {8, 2}, {9, 1}};
    EXPECT_EQ(countOf(loads), table);
    // Values between the turning points, repeated ones and a run on in one direction change
    // nothing.
    const std::vector<double> dense = {-2, -2, 0, 1, 1, -1, -3, 5, 2,
                                       -1, -1, 3, 3, 0, -4, 4,  3, -2};
    EXPECT_EQ(countOf(dense), table);
    EXPECT_EQ(naiveCountOf(loads), table);
}

TEST(Rainflow, EdgeHistories) {
    struct Case {
        const char* name;
        std::vector<double> history;
        std::map<double, std::int64_t> cycles;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one value", {5}, {}},
        {"constant", {2, 2, 2}, {}},
        {"one rise", {0, 1, 3}, {{3, 1}}},
        {"up and back", {0, 4, 0}, {{4, 2}}},
        // Equal ranges close: the inner range is not smaller than its neighbours.
        {"equal ranges", {0, 2, 0, 2, 0}, {{2, 4}}},
        {"growing swings stay half cycles", {0, 1, -2, 3, -4}, {{1, 1}, {3, 1}, {5, 1}, {7, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countOf(c.history), c.cycles) << c.name;
        EXPECT_EQ(naiveCountOf(c.history), c.cycles) << c.name;
    }
}

/// A history of random swings with stretches of 0 between them, as a span's effect is between
/// groups of trucks; whole = true gives whole numbers, which make equal ranges common.
std::vector<double> randomHistory(std::mt19937_64& random, std::size_t length, bool whole) {
    std::uniform_real_distribution<double> value(-50.0, 200.0);
    std::uniform_int_distribution<int> small(-3, 12);
    std::uniform_int_distribution<int> idle(0, 9);
    std::vector<double> history;
    while (history.size() < length) {
        if (idle(random) == 0) {
            history.insert(history.end(), 3, 0.0);
        }
        history.push_back(whole ? small(random) : value(random));
    }
    return history;
}

// The counter on a whole history gives the whole-history count; a history cut anywhere into
// pieces counted on their own, their closed cycles taken and their residues joined in order,
// gives it too.
TEST(Rainflow, PiecesJoinedInOrderGiveTheWholeCount) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 60; ++trial) {
        const bool whole = trial % 2 == 0;
        const std::vector<double> history = randomHistory(random, 400 + 37 * trial, whole);
        const std::map<double, std::int64_t> expected = naiveCountOf(history);
        ASSERT_EQ(countOf(history), expected) << "trial " << trial;

        std::uniform_int_distribution<std::size_t> cut(0, history.size());
        std::vector<std::size_t> cuts = {0, history.size()};
        for (int c = 0; c < 1 + trial % 9; ++c) {
            cuts.push_back(cut(random));
        }
        std::sort(cuts.begin(), cuts.end());
        RainflowCounter joined;
        std::map<double, std::int64_t> cycles;
        for (std::size_t c = 1; c < cuts.size(); ++c) {
            RainflowCounter piece;
            piece.feed(history.data() + cuts[c - 1], cuts[c] - cuts[c - 1]);
            for (const double range : piece.closedRanges()) {
                cycles[range] += 2;
            }
            joined.join(piece);
        }
        joined.finish();
        for (const double range : joined.closedRanges()) {
            cycles[range] += 2;
        }
        const std::vector<double> residue = joined.residue();
        for (std::size_t i = 1; i < residue.size(); ++i) {
            cycles[std::fabs(residue[i] - residue[i - 1])] += 1;
        }
        EXPECT_EQ(cycles, expected) << "trial " << trial << ", " << cuts.size() - 1 << " pieces";
    }
}

// A span's count from segments cut where the span is empty, each starting from that 0 as the
// simulation's segments do, is the count of the whole history from the empty span before it to
// the empty span after it: every figure of the file to the byte.
TEST(Rainflow, SpanCountFromSegmentsIsTheWholeHistorysCount) {
    FatigueSettings settings;
    settings.slopes = {3, 5, 1.5};
    std::mt19937_64 random(11);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<double> history = randomHistory(random, 3000, trial % 2 == 0);
        std::vector<double> whole = {0.0};
        whole.insert(whole.end(), history.begin(), history.end());
        whole.push_back(0.0);
        const std::string expected = fatigueText("effect", naiveTally(whole, settings));

        SpanFatigue direct(settings, 1);
        direct.feed(0, history.data(), history.size());
        direct.finish();
        EXPECT_EQ(fatigueText("effect", direct.tally(0)), expected) << "trial " << trial;

        // Segments start at the zeros of the history (a segment starts where the span is
        // empty), some of them.
        SpanFatigue segmented(settings, 1);
        std::size_t start = 0;
        std::bernoulli_distribution cutHere(0.2);
        for (std::size_t i = 1; i <= history.size(); ++i) {
            if (i == history.size() || (history[i - 1] == 0.0 && cutHere(random))) {
                std::vector<RainflowCounter> segment = segmentCounters(1);
                segment[0].feed(history.data() + start, i - start);
                segmented.join(segment);
                start = i;
            }
        }
        segmented.finish();
        EXPECT_EQ(fatigueText("effect", segmented.tally(0)), expected) << "trial " << trial;
    }
}

}  // namespace
