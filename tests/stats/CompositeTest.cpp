#include "stats/Composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double gumbelCdf(double mu, double sigma, double x) {
    return std::exp(-std::exp(-(x - mu) / sigma));
}

double gevCdfByHand(double mu, double sigma, double xi, double x) {
    const double t = 1.0 + xi * (x - mu) / sigma;
    return t <= 0.0 ? (xi > 0.0 ? 0.0 : 1.0) : std::exp(-std::pow(t, -1.0 / xi));
}

TEST(StatsComposite, DistributionIsTheProductOverTheTypes) {
    const CompositeDistribution f({{0.9, {1000.0, 80.0, 0.0}}, {0.4, {1200.0, 60.0, -0.2}}});
    for (const double x : {700.0, 1000.0, 1150.0, 1300.0, 1450.0, 1600.0}) {
        SCOPED_TRACE(x);
        const double expected = (0.1 + 0.9 * gumbelCdf(1000.0, 80.0, x)) *
                                (0.6 + 0.4 * gevCdfByHand(1200.0, 60.0, -0.2, x));
        EXPECT_NEAR(f.cdf(x), expected, 1e-12 * expected);
    }
    // Far below every event the block maximum is below x only when no event happened.
    EXPECT_NEAR(f.cdf(-1e4), 0.1 * 0.6, 1e-15);
}

TEST(StatsComposite, ReturnLevelsMatchTheAnalyticQuantiles) {
    const double blocksPerYear = 250.0;
    for (const double r : {75.0, 100.0, 1000.0}) {
        SCOPED_TRACE(r);
        const double q = std::pow(1.0 - 1.0 / r, 1.0 / blocksPerYear);
        // One Gumbel type in every block: mu - sigma ln(-ln q).
        const CompositeDistribution one(
            std::vector<CompositeComponent>{{1.0, {1000.0, 80.0, 0.0}}});
        const double gumbel = 1000.0 - 80.0 * std::log(-std::log(q));
        EXPECT_NEAR(one.returnLevel(r, blocksPerYear), gumbel, 1e-6 * gumbel);

        // One GEV type in 30 % of the blocks: G(x) = 1 - (1 - q) / 0.3.
        const CompositeDistribution rare(
            std::vector<CompositeComponent>{{0.3, {500.0, 40.0, -0.2}}});
        const double g = 1.0 - (1.0 - q) / 0.3;
        const double gev = 500.0 + 40.0 * (std::pow(-std::log(g), 0.2) - 1.0) / -0.2;
        EXPECT_NEAR(rare.returnLevel(r, blocksPerYear), gev, 1e-6 * gev);

        // Two Gumbel types of one scale in every block: their product is a Gumbel
        // distribution of location sigma ln(e^(mu1/sigma) + e^(mu2/sigma)).
        const CompositeDistribution two({{1.0, {1000.0, 80.0, 0.0}}, {1.0, {1100.0, 80.0, 0.0}}});
        const double mu = 80.0 * std::log(std::exp(1000.0 / 80.0) + std::exp(1100.0 / 80.0));
        const double pair = mu - 80.0 * std::log(-std::log(q));
        EXPECT_NEAR(two.returnLevel(r, blocksPerYear), pair, 1e-6 * pair);

        // Any mixture: F(x)^B = 1 - 1/R at the level.
        const CompositeDistribution mixed({{0.95, {1000.0, 80.0, 0.0}},
                                           {0.5, {1300.0, 70.0, -0.25}},
                                           {0.02, {900.0, 150.0, 0.1}}});
        const double level = mixed.returnLevel(r, blocksPerYear);
        EXPECT_NEAR(std::pow(mixed.cdf(level), blocksPerYear), 1.0 - 1.0 / r, 1e-9);
    }
}

TEST(StatsComposite, LevelsOutOfReachAreNotANumber) {
    EXPECT_TRUE(std::isnan(CompositeDistribution().returnLevel(100.0, 250.0)));
    // A type in one block of a million never makes the 100-year level of 250 blocks a year.
    EXPECT_TRUE(std::isnan(
        CompositeDistribution(std::vector<CompositeComponent>{{1e-6, {100.0, 10.0, 0.0}}})
            .returnLevel(100.0, 250.0)));
    EXPECT_TRUE(std::isnan(returnLogProbability(0.5, 250.0)));
}

}  // namespace
