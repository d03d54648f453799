#include "stats/Pareto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StatsFixtures.h"

namespace {

std::vector<double> paretoDraws(const ParetoParameters& p, int n, std::uint64_t seed) {
    UniformSource u(seed);
    std::vector<double> y;
    for (int i = 0; i < n; ++i) {
        const double v = u.next();
        y.push_back(p.shape == 0.0 ? -p.scale * std::log(v)
                                   : p.scale * (std::pow(v, -p.shape) - 1.0) / p.shape);
    }
    return y;
}

TEST(StatsPareto, GradientIsThatOfTheLikelihoodAndTheFitItsMaximum) {
    for (const ParetoParameters truth :
         {ParetoParameters{20.0, -0.3}, ParetoParameters{20.0, 0.0}, ParetoParameters{20.0, 2e-4},
          ParetoParameters{20.0, 0.25}}) {
        SCOPED_TRACE(truth.shape);
        const std::vector<double> y = paretoDraws(truth, 400, 12);
        // The textbook density, written here: ln h = -ln s - (1 + 1/xi) ln(1 + xi y / s).
        double direct = 0.0;
        for (const double v : y) {
            direct += truth.shape == 0.0
                          ? std::log(truth.scale) + v / truth.scale
                          : std::log(truth.scale) + (1.0 + 1.0 / truth.shape) *
                                                        std::log1p(truth.shape * v / truth.scale);
        }
        double g[2];
        EXPECT_NEAR(paretoNegativeLogLikelihood(truth, y, g), direct, 1e-9 * std::fabs(direct));
        const double h = 1e-6;
        const double ds =
            (paretoNegativeLogLikelihood({truth.scale + h, truth.shape}, y, nullptr) -
             paretoNegativeLogLikelihood({truth.scale - h, truth.shape}, y, nullptr)) /
            (2.0 * h);
        const double dx =
            (paretoNegativeLogLikelihood({truth.scale, truth.shape + h}, y, nullptr) -
             paretoNegativeLogLikelihood({truth.scale, truth.shape - h}, y, nullptr)) /
            (2.0 * h);
        EXPECT_NEAR(g[0], ds, 1e-4 * (1.0 + std::fabs(ds)));
        EXPECT_NEAR(g[1], dx, 1e-4 * (1.0 + std::fabs(dx)));

        const ParetoFit fit = fitPareto(y);
        ASSERT_EQ(fit.failure, FitFailure::none);
        EXPECT_LT(std::fabs(fit.parameters.shape - truth.shape), 3.0 * fit.standardErrors.shape);
        EXPECT_LT(std::fabs(fit.parameters.scale - truth.scale), 3.0 * fit.standardErrors.scale);
        const double best = paretoNegativeLogLikelihood(fit.parameters, y, nullptr);
        EXPECT_NEAR(fit.logLikelihood, -best, 1e-9 * std::fabs(best));
        for (const double step : {-1e-4, 1e-4}) {
            EXPECT_GE(paretoNegativeLogLikelihood(
                          {fit.parameters.scale * (1.0 + step), fit.parameters.shape}, y, nullptr),
                      best);
            EXPECT_GE(paretoNegativeLogLikelihood(
                          {fit.parameters.scale, fit.parameters.shape + step}, y, nullptr),
                      best);
        }
    }
    // Outside the support (an excess beyond scale / -shape) the likelihood is 0.
    EXPECT_EQ(paretoNegativeLogLikelihood({10.0, -0.5}, std::vector<double>{5.0, 25.0}, nullptr),
              INFINITY);
}

TEST(StatsPareto, TooFewOrEqualExcessesAreNotFitted) {
    EXPECT_EQ(fitPareto(paretoDraws({5.0, 0.1}, 9, 3)).failure, FitFailure::tooFewValues);
    EXPECT_EQ(fitPareto(std::vector<double>(20, 4.0)).failure, FitFailure::degenerate);
    EXPECT_EQ(fitPareto(paretoDraws({5.0, 0.1}, 10, 3)).failure, FitFailure::none);
}

}  // namespace
