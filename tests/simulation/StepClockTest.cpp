#include "simulation/StepClock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Outcome {
    double t;
    std::int64_t steps;
    bool ended;
};

/// The loop the clock replaces, one addition at a time.
Outcome naive(double t, double limit, double threshold, double step, double end) {
    std::int64_t steps = 0;
    bool ended = false;
    while (t < limit && t < threshold) {
        ++steps;
        t += step;
        if (!(t <= end)) {
            ended = true;
            break;
        }
    }
    return {t, steps, ended};
}

Outcome jumped(double t, double limit, double threshold, double step, double end) {
    std::int64_t steps = 5;  // the clock adds to what is there
    bool ended = false;
    const double result = step_clock::advance(t, limit, threshold, step, end, steps, ended);
    return {result, steps - 5, ended};
}

/// The step times the batch loop records, one addition at a time.
std::vector<double> naiveFill(double& t, double limit, double threshold, double step, double end,
                              std::size_t room, bool& ended) {
    std::vector<double> out;
    while (out.size() < room && t < limit && t < threshold) {
        out.push_back(t);
        t += step;
        if (!(t <= end)) {
            ended = true;
            break;
        }
    }
    return out;
}

void expectSame(double t, double limit, double threshold, double step, double end,
                const std::string& label) {
    const Outcome a = naive(t, limit, threshold, step, end);
    const Outcome b = jumped(t, limit, threshold, step, end);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(b.t), std::bit_cast<std::uint64_t>(a.t))
        << label << ": t " << a.t << " vs " << b.t;
    EXPECT_EQ(b.steps, a.steps) << label;
    EXPECT_EQ(b.ended, a.ended) << label;

    // Filling a batch: every recorded time and the time after them, for rooms that stop the
    // walk before, at and after the other limits.
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                                   std::size_t{2048}, std::size_t{1} << 22}) {
        double tNaive = t;
        bool endedNaive = false;
        const std::vector<double> expected =
            naiveFill(tNaive, limit, threshold, step, end, room, endedNaive);
        // A room beyond what the other limits let through gives the same steps: the buffer
        // is only as large as needed.
        std::vector<double> filled(std::min(room, expected.size() + 64), -1.0);
        std::size_t added = 12345;
        bool endedFill = false;
        const double tFill = step_clock::fill(t, limit, threshold, step, end, filled.data(),
                                              filled.size(), added, endedFill);
        ASSERT_EQ(added, expected.size()) << label << ", room " << room;
        for (std::size_t i = 0; i < added; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(filled[i]),
                      std::bit_cast<std::uint64_t>(expected[i]))
                << label << ", room " << room << ", step " << i;
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tFill), std::bit_cast<std::uint64_t>(tNaive))
            << label << ", room " << room;
        EXPECT_EQ(endedFill, endedNaive) << label << ", room " << room;
    }
}

TEST(StepClock, LandsOnTheTimesOfOneStepAtATime) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double t, limit, threshold, step, end;
    };
    // 2^24 s is day 194 of the calendar: a binade boundary inside a year of traffic.
    const double boundary = 16777216.0;
    // An odd number of half ulps at t = 1000 (ulp 2^-43): every sum is a tie.
    const double tie = 3.0 * std::ldexp(1.0, -44);
    const std::vector<Case> cases = {
        {"a day of 0.01 s steps", 86400.0, 172800.0, inf, 0.01, 1e9},
        {"stops at the threshold", 5000.125, 9000.0, 5100.0, 0.01, 1e9},
        {"ends past the end", 10.0, 1e6, inf, 0.05, 20.003},
        {"end and limit on the same step", 0.0, 1.0, inf, 0.25, 0.9},
        {"already at the limit", 50.0, 50.0, inf, 0.01, 1e9},
        {"already past the end", 50.0, 60.0, inf, 0.01, 40.0},
        {"across a binade boundary", boundary - 3.0, boundary + 7.0, inf, 0.01, 1e12},
        {"across 2^20", 1048575.5, 1048577.25, inf, 0.01, 1e12},
        {"starting at zero", 0.0, 3.0, inf, 0.01, 100.0},
        {"negative start", -2.5, 1.5, inf, 0.01, 100.0},
        {"a tie at every sum", 1000.0, 1000.000000001, inf, tie, 1e9},
        {"NaN limit", 10.0, nan, inf, 0.01, 100.0},
        {"NaN end", 10.0, 20.0, inf, 0.01, nan},
        {"infinite end", 10.0, 20.0, inf, 0.01, inf},
        {"coarse step", 7.0, 1e5, inf, 123.456, 1e9},
        // The ends of the range of binades in which the clock jumps.
        {"times near the largest doubles", 1e300, 1.0000001e300, inf, 1e292, 1e308},
        {"times near the smallest normal ones", 1e-300, 2e-300, inf, 1e-302, 1.0},
    };
    for (const Case& c : cases) {
        expectSame(c.t, c.limit, c.threshold, c.step, c.end, c.name);
    }

    // Random intervals of a year-long record, with the time steps users give.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> start(0.0, 3.2e7);
    std::uniform_real_distribution<double> length(0.0, 30.0);
    const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.001, 0.003, 0.25, 1.0 / 3.0};
    for (int i = 0; i < 20000; ++i) {
        const double step = steps[i % 8];
        const double t = i % 5 == 0 ? std::floor(start(random)) : start(random);
        const double limit = t + length(random);
        const double threshold = i % 3 == 0 ? t + length(random) : inf;
        const double end = i % 7 == 0 ? t + length(random) : 1e12;
        expectSame(t, limit, threshold, step, end, "random case " + std::to_string(i));
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
