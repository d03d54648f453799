#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fatigue/ExactSum.h"

namespace {

double sumOf(const std::vector<double>& terms) {
    ExactSum sum;
    for (const double t : terms) {
        sum.add(t);
    }
    return sum.value();
}

// Each case: the terms and the exact sum rounded once (where adding in order rounds at every
// step and gives another result).
TEST(ExactSum, RoundsTheExactSumOnce) {
    const double big = std::ldexp(1.0, 53);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        std::vector<double> terms;
        double sum;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0.0},
        {"zeros", {0.0, 0.0}, 0.0},
        {"ones below the last bit add up", {big, 1.0, 1.0}, big + 2.0},
        {"a tie goes to even", {big, 1.0}, big},
        {"just above a tie goes up", {big, 1.0, std::ldexp(1.0, -60)}, big + 2.0},
        {"a tie to an odd neighbour goes up", {big + 2.0, 1.0}, big + 4.0},
        {"the smallest subnormals", {tiny, tiny, tiny}, 3 * tiny},
        {"tiny and large", {1.0, tiny}, 1.0},
        {"beyond the largest double", {largest, largest}, std::numeric_limits<double>::infinity()},
        {"an infinite term",
         {1.0, std::numeric_limits<double>::infinity()},
         std::numeric_limits<double>::infinity()},
        // Ten times the double nearest 0.1 is 1 + 5.55e-17, nearer 1 than the next double.
        {"0.1 ten times", std::vector<double>(10, 0.1), 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sumOf(c.terms), c.sum) << c.name;
    }
}

// The sum of terms spread over many orders of magnitude is the same to the bit in any order and
// in any grouping into partial sums.
TEST(ExactSum, SameInAnyOrderAndGrouping) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-60, 80);
    std::vector<double> terms;
    for (int i = 0; i < 5000; ++i) {
        terms.push_back(std::ldexp(mantissa(random), exponent(random)));
    }
    const double expected = sumOf(terms);
    for (int trial = 0; trial < 5; ++trial) {
        std::shuffle(terms.begin(), terms.end(), random);
        EXPECT_EQ(sumOf(terms), expected);
        ExactSum first;
        ExactSum second;
        for (std::size_t i = 0; i < terms.size(); ++i) {
            (i < 1000 * static_cast<std::size_t>(trial) ? first : second).add(terms[i]);
        }
        first.add(second);
        EXPECT_EQ(first.value(), expected);
    }
    // Added in increasing order, the rounding of the partial sums is small: within a few ulps.
    std::sort(terms.begin(), terms.end());
    double ordered = 0.0;
    for (const double t : terms) {
        ordered += t;
    }
    EXPECT_NEAR(ordered, expected, expected * 1e-13);
}

}  // namespace
