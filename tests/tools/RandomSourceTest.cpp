/*
 * Checks the random source, and the logarithm and exponential that go with it, against the
 * standard library, the standard's required engine output and known statistics. The seeds are
 * fixed, so each run repeats the same draws and a tolerance on a statistical figure does not fail
 * by chance from one run to the next.
 */
#include "traffic/RandomSource.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

TEST(TrafficGeneratorRandom, NaturalLogMatchesTheLibraryLogarithm) {
    // The values cover both sides of 1, very large and very small arguments, and 4.9e-324, the
    // smallest subnormal double. 2^-53 and 1 - 2^-53 are the smallest and the largest argument
    // below 1 that 1 - u can give.
    const double cases[] = {1.0,
                            0.5,
                            2.0,
                            0x1.0p-53,
                            1.0 - 0x1.0p-53,
                            0.70710678118654752,
                            1.41421356237309504,
                            3.0,
                            10.0,
                            123456.789,
                            1e-300,
                            1e300,
                            4.9e-324,
                            0.36787944117144233};
    for (double x : cases) {
        const double expected = std::log(x);
        // The tolerance is absolute while the logarithm is below 1 in size and relative above: for
        // 1e300 the logarithm is about 690.8, which allows about 6.9e-13.
        EXPECT_NEAR(naturalLog(x), expected, 1e-15 * std::max(1.0, std::fabs(expected)))
            << "x = " << x;
    }
    EXPECT_EQ(naturalLog(1.0), 0.0);

    // Every argument the transforms can pass: 1 - u for u on a 53-bit grid.
    RandomSource random(3);
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i) {
        // uniform() gives values from 0 up to but not including 1, so 1 - u is never 0 and the
        // logarithm stays finite.
        const double x = 1.0 - random.uniform();
        const double expected = std::log(x);
        // The floor of 1e-300 prevents a division of 0 by 0 when x is exactly 1.
        worst = std::max(
            worst, std::fabs(naturalLog(x) - expected) / std::max(1e-300, std::fabs(expected)));
    }
    EXPECT_LT(worst, 1e-15);
}

TEST(TrafficGeneratorRandom, NaturalExpMatchesTheLibraryExponential) {
    for (const double x : {0.0, 1.0, -1.0, 0.5, -0.34657359, 0.34657359, -0.0001, 20.0, -20.0,
                           -700.0, 700.0, -740.0, 1e-300}) {
        const double expected = std::exp(x);
        // The tolerance is relative. At -740 the result is so small that the tolerance itself
        // rounds to 0, so there the two functions must agree exactly.
        EXPECT_NEAR(naturalExp(x), expected, 4e-16 * expected) << "x = " << x;
    }
    EXPECT_EQ(naturalExp(0.0), 1.0);
    // The smallest subnormal is near exp(-745), so the result here is below what a double can
    // hold.
    EXPECT_EQ(naturalExp(-800.0), 0.0);
    RandomSource random(8);
    for (int i = 0; i < 100000; ++i) {
        const double x = -30.0 * random.uniform();
        ASSERT_NEAR(naturalExp(x), std::exp(x), 4e-16 * std::exp(x)) << "x = " << x;
    }
}

TEST(TrafficGeneratorRandom, SequenceIsTheStandardEngineFixedBySeed) {
    // The standard requires the 10000th output of a default-seeded (5489) mt19937_64 to be
    // 9981545732273789042; uniform() takes its top 53 bits.
    RandomSource standard(5489);
    double value = 0.0;
    for (int i = 0; i < 10000; ++i) {
        value = standard.uniform();
    }
    // Shifting by 11 keeps 53 of the 64 bits, which a double holds exactly; scaling by 2^-53
    // brings them into the range from 0 to below 1.
    EXPECT_EQ(value, static_cast<double>(9981545732273789042ULL >> 11) * 0x1.0p-53);

    RandomSource a(42);
    RandomSource b(42);
    RandomSource c(43);
    int differences = 0;
    for (int i = 0; i < 1000; ++i) {
        const double x = a.normal();
        EXPECT_EQ(x, b.normal());
        differences += x != c.normal();
    }
    // Two seeds may agree on a draw now and then, so a few equal pairs are allowed.
    EXPECT_GT(differences, 990);
}

TEST(TrafficGeneratorRandom, DistributionsHaveTheirMoments) {
    RandomSource random(11);
    constexpr int n = 200000;
    double uniformSum = 0.0;
    double exponentialSum = 0.0;
    double normalSum = 0.0;
    double normalSquares = 0.0;
    int withinOneDeviation = 0;
    for (int i = 0; i < n; ++i) {
        const double u = random.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        uniformSum += u;
        const double e = random.exponential();
        ASSERT_GE(e, 0.0);
        exponentialSum += e;
        const double z = random.normal();
        normalSum += z;
        normalSquares += z * z;
        withinOneDeviation += std::fabs(z) < 1.0;
    }
    // The mean of 200000 uniform draws has a standard deviation of about 0.00065, so 0.003 leaves
    // more than four of them on each side.
    EXPECT_NEAR(uniformSum / n, 0.5, 0.003);
    EXPECT_NEAR(exponentialSum / n, 1.0, 0.01);
    EXPECT_NEAR(normalSum / n, 0.0, 0.01);
    EXPECT_NEAR(normalSquares / n, 1.0, 0.015);
    EXPECT_NEAR(static_cast<double>(withinOneDeviation) / n, 0.6827, 0.005);
}

TEST(TrafficGeneratorRandom, IntegersAndChoicesFollowTheirWeights) {
    RandomSource random(5);
    constexpr int n = 100000;
    std::array<int, 4> counts{};
    int low = 1000;
    int high = -1000;
    int thirteen = 0;
    // The weights add up to 100, so the expected shares are 0.2, 0, 0.3 and 0.5, and the zero
    // weight must never be chosen.
    const std::array<int, 4> weights = {20, 0, 30, 50};
    for (int i = 0; i < n; ++i) {
        ++counts[random.choose(weights)];
        const int k = random.uniformInt(100, 300);
        low = std::min(low, k);
        high = std::max(high, k);
        const int pair = random.uniformInt(13, 14);
        ASSERT_TRUE(pair == 13 || pair == 14);
        thirteen += pair == 13;
    }
    // Both bounds belong to the range. Each of its 201 values is expected about 500 times, so both
    // ends must turn up.
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 300);
    EXPECT_NEAR(static_cast<double>(thirteen) / n, 0.5, 0.01);
    EXPECT_EQ(counts[1], 0);
    EXPECT_NEAR(static_cast<double>(counts[0]) / n, 0.2, 0.01);
    EXPECT_NEAR(static_cast<double>(counts[2]) / n, 0.3, 0.01);
    EXPECT_NEAR(static_cast<double>(counts[3]) / n, 0.5, 0.01);
}

}  // namespace
