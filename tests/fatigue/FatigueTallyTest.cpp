/*
 * Checks how ranges become histogram bins, damage sums and the text of a fatigue file. The
 * histogram tests feed ranges directly and compare the bins with ones worked out separately, while
 * the file tests build a tally, by way of the naive count or with no cycles, and compare the whole
 * text. Counts are in half cycles throughout, so a full cycle adds 2 and the file's 0.5 stands for
 * one half. Most comparisons are exact, so a change in rounding or in the order of operations can
 * fail them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fatigue/FatigueFile.h"
#include "fatigue/FatigueTally.h"
#include "fatigue/NaiveRainflow.h"

namespace {

// Flattens the bins to pairs of bin number and half cycles, which EXPECT_EQ can compare as whole
// vectors.
std::vector<std::pair<double, std::int64_t>> binsOf(const RangeHistogram& histogram) {
    std::vector<std::pair<double, std::int64_t>> bins;
    for (const RangeHistogram::Bin& bin : histogram.bins()) {
        bins.emplace_back(bin.number, bin.halves);
    }
    return bins;
}

// The default width is the largest power of two not above 1 % of the largest range; the bins
// are those of that width whatever the order the ranges came in, though the width grew on the
// way.
TEST(RangeHistogram, DefaultWidthFollowsTheLargestRangeExactly) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> range(0.001, 1000.0);
    std::vector<double> ranges;
    for (int i = 0; i < 3000; ++i) {
        ranges.push_back(range(random));
    }
    ranges.push_back(1000.0);  // 1 % is 10: bins of 8
    const auto fill = [](const std::vector<double>& list) {
        RangeHistogram histogram;
        for (const double r : list) {
            histogram.add(r, 1);
        }
        return histogram;
    };
    std::vector<std::pair<double, std::int64_t>> expected;
    for (const double r : ranges) {
        // Dividing by a power of two only shifts the exponent, so the quotient is exact here and
        // no range slips over a bin edge: 1000 / 8 gives bin 125.
        const double bin = std::floor(r / 8);
        const auto at = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto& b) { return b.first == bin; });
        if (at == expected.end()) {
            expected.emplace_back(bin, 1);
        } else {
            ++at->second;
        }
    }
    // Expected bins were appended in order of first appearance, but the histogram's are compared
    // in rising bin number.
    std::sort(expected.begin(), expected.end());
    std::sort(ranges.begin(), ranges.end());
    const RangeHistogram rising = fill(ranges);
    EXPECT_EQ(rising.width(), 8.0);
    EXPECT_EQ(binsOf(rising), expected);
    // With the largest range first, the width is settled by the first add; in rising order it has
    // to grow repeatedly and merge bins already filled.
    std::reverse(ranges.begin(), ranges.end());
    EXPECT_EQ(binsOf(fill(ranges)), expected);
    std::shuffle(ranges.begin(), ranges.end(), random);
    EXPECT_EQ(binsOf(fill(ranges)), expected);
    EXPECT_EQ(RangeHistogram().width(), 0.0);
}

TEST(RangeHistogram, GivenWidth) {
    RangeHistogram histogram(2.5);
    for (const double r : {0.1, 2.4999, 2.5, 7.0, 1e6}) {
        histogram.add(r, 2);
    }
    histogram.add(7.4, 1);
    // A range on a bin's lower bound belongs to that bin: 2.4999 falls in bin 0 but 2.5 in bin 1.
    // Bin 2 holds 7.0 with 2 halves and 7.4 with 1, and 1e6 / 2.5 gives bin 400000.
    const std::vector<std::pair<double, std::int64_t>> expected = {
        {0, 4}, {1, 2}, {2, 3}, {400000, 2}};
    EXPECT_EQ(binsOf(histogram), expected);
    EXPECT_EQ(histogram.width(), 2.5);
}

// The file of the standard's worked example (see docs/fatigue.md): 4 cycles, the damage sums
// 0.5 * 3^m + 1.5 * 4^m + 0.5 * 6^m + 8^m + 0.5 * 9^m (1094 for m = 3) and the histogram of
// bins 1 wide.
TEST(FatigueFile, StandardExample) {
    FatigueSettings settings;
    // The slopes are deliberately unsorted, since the file lists them in the order given.
    settings.slopes = {3, 5, 4.5};
    settings.rangeBin = 1;
    const FatigueTally tally = naiveTally({-2, 1, -3, 5, -1, 3, -4, 4, -2}, settings);
    // Exact equality holds because whole powers of these whole ranges, and their halves, are
    // represented exactly in a double.
    EXPECT_EQ(tally.damage(0), 1094.0);
    EXPECT_EQ(tally.damage(1), 0.5 * 243 + 1.5 * 1024 + 0.5 * 7776 + 32768 + 0.5 * 59049);
    EXPECT_EQ(fatigueText("Span 20 m, load effect 1: mid-span bending moment (kN m)", tally),
              "Span 20 m, load effect 1: mid-span bending moment (kN m)\n"
              "Rainflow cycles\t4\n"
              "Largest range\t9\n"
              "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles\n"
              "3\t1.094000000e+03\t0.0817828879\n"
              "5\t6.783800000e+04\t0.508263132\n"
              "4.5\t2.385215491e+04\t0.373727476\n"
              "Bin width\t1\n"
              "Lower bound\tUpper bound\tCycles\n"
              "3\t4\t0.5\n"
              "4\t5\t1.5\n"
              "6\t7\t0.5\n"
              "8\t9\t1\n"
              "9\t10\t0.5\n");
    // Without cycles every figure is 0 and there are no bins.
    EXPECT_EQ(fatigueText("h", FatigueTally(FatigueSettings{})),
              "h\nRainflow cycles\t0\nLargest range\t0\n"
              "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles\n"
              "3\t0.000000000e+00\t0\n5\t0.000000000e+00\t0\n"
              "Bin width\t0\nLower bound\tUpper bound\tCycles\n");
}

// Repeated multiplication from left to right fixes the last bit of the result, which a general
// power function need not reproduce.
TEST(FatigueTally, PowersOfWholeSlopesAreProducts) {
    EXPECT_EQ(rangePower(1.1, 3), 1.1 * 1.1 * 1.1);
    EXPECT_EQ(rangePower(1.1, 5), 1.1 * 1.1 * 1.1 * 1.1 * 1.1);
    EXPECT_EQ(rangePower(2.0, 0.5), std::sqrt(2.0));
    EXPECT_EQ(rangePower(3.0, 1), 3.0);
}

}  // namespace
