#include "stats/ProfileLikelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "StatsFixtures.h"
#include "stats/ExtremeValue.h"

namespace {

std::vector<double> sortedDraws(const GevParameters& g, int n, UniformSource& u) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) {
        x.push_back(drawGev(g, u));
    }
    std::sort(x.begin(), x.end());
    return x;
}

/// The textbook quantile of upper tail u, written here independently of the library.
double trueQuantile(const GevParameters& g, double u) {
    const double a = -std::log(1.0 - u);
    return g.shape == 0.0 ? g.location - g.scale * std::log(a)
                          : g.location + g.scale * (std::pow(a, -g.shape) - 1.0) / g.shape;
}

TEST(StatsProfileLikelihood, IntervalsHoldTheEstimateAndEndWhereTheDevianceReachesItsLimit) {
    UniformSource u(17);
    const std::vector<double> x = sortedDraws({500.0, 40.0, -0.15}, 150, u);
    for (const Model model : {Model::gumbel, Model::gev}) {
        SCOPED_TRACE(modelName(model));
        const FitResult fit = fitModel(x, model).result;
        const double uTail = 0.001;
        const FitIntervals i = profileIntervals(x, fit, std::vector<double>{uTail, 2.0}, 0.95);
        const GevParameters& p = fit.parameters;
        EXPECT_LT(i.location.lower, p.location);
        EXPECT_GT(i.location.upper, p.location);
        EXPECT_LT(i.scale.lower, p.scale);
        EXPECT_GT(i.scale.upper, p.scale);
        // Near the normal approximation for 150 values: about 1.96 standard errors each side.
        EXPECT_NEAR((i.location.upper - i.location.lower) / (2.0 * fit.standardErrors.location),
                    1.96, 0.25);
        const double q = gevUpperQuantile(p, uTail);
        ASSERT_EQ(i.quantiles.size(), 2u);
        EXPECT_LT(i.quantiles[0].lower, q);
        EXPECT_GT(i.quantiles[0].upper, q);
        EXPECT_TRUE(std::isnan(i.quantiles[1].lower));
        if (model == Model::gev) {
            EXPECT_LT(i.shape.lower, p.shape);
            EXPECT_GT(i.shape.upper, p.shape);
        } else {
            EXPECT_TRUE(std::isnan(i.shape.lower) && std::isnan(i.shape.upper));
        }
        // At an end of the location's interval, the best fit with that location has a
        // log-likelihood lower by half the chi-square quantile: no parameters near it do
        // better, and the ones found by a fit of the other two parameters reach it.
        const double limit = profileDevianceLimit(0.95);
        EXPECT_NEAR(limit, 3.841458820694124, 1e-12);
        for (const double end : {i.location.lower, i.location.upper}) {
            double best = -INFINITY;
            for (int a = -40; a <= 40; ++a) {
                for (int b = -40; b <= 40; ++b) {
                    const GevParameters g{end, p.scale * (1.0 + 0.004 * a),
                                          model == Model::gev ? p.shape + 0.004 * b : 0.0};
                    best = std::max(best, gevLogLikelihood(g, x));
                    if (model == Model::gumbel) {
                        break;
                    }
                }
            }
            EXPECT_NEAR(2.0 * (fit.logLikelihood - best), limit, 0.02) << end;
        }
    }
}

TEST(StatsProfileLikelihood, HundredYearLevelIsCoveredAtTheNominalRate) {
    // 200 seeded samples of 200 annual maxima each; the 100-year level is the quantile of
    // upper tail 0.01.
    const double uTail = 0.01;
    for (const GevParameters truth :
         {GevParameters{100.0, 10.0, -0.1}, GevParameters{100.0, 10.0, 0.0}}) {
        SCOPED_TRACE(truth.shape);
        UniformSource u(2024);
        int covered = 0;
        const double level = trueQuantile(truth, uTail);
        for (int s = 0; s < 200; ++s) {
            const std::vector<double> x = sortedDraws(truth, 200, u);
            const FitOutcome fit = fitModel(x, Model::gev);
            ASSERT_EQ(fit.failure, FitFailure::none);
            const FitIntervals i =
                profileIntervals(x, fit.result, std::vector<double>{uTail}, 0.95);
            covered += i.quantiles[0].lower <= level && level <= i.quantiles[0].upper ? 1 : 0;
        }
        EXPECT_GE(covered, 184);
        EXPECT_LE(covered, 196);
    }
}

}  // namespace
