/*
 * Tests the parametric bootstrap of composite return levels from its parts up: the sample
 * quantile, the binomial draw, the quick refit of a replicate, and then whole runs of
 * bootstrapComposite. Samples are drawn from known parameters with fixed seeds, sorted, and fitted
 * by fitModel; the fitted parameters then go into a BootstrapComponent. Results are compared with
 * exact values, with the full fit or with the profile likelihood interval. Because the seeds are
 * fixed, a failure repeats from run to run.
 */
#include "stats/Bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "StatsFixtures.h"
#include "stats/ProfileLikelihood.h"

namespace {

// The quantile lies at position p (n - 1) from the smallest value, with linear interpolation. For
// p = 0.975 and four values that is 2.925, so 3 + 0.925 = 3.925. No values give NaN.
TEST(StatsBootstrap, SampleQuantileInterpolatesBetweenOrderStatistics) {
    const std::vector<double> x = {1.0, 2.0, 3.0, 4.0};
    const struct {
        double p;
        double q;
    } cases[] = {{0.0, 1.0}, {1.0, 4.0}, {0.5, 2.5}, {0.25, 1.75}, {0.975, 3.925}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(sampleQuantile(x, c.p), c.q) << c.p;
    }
    EXPECT_TRUE(std::isnan(sampleQuantile({}, 0.5)));
}

TEST(StatsBootstrap, BinomialDrawsHaveTheMeanAndVarianceOfTheirDistribution) {
    const struct {
        int n;
        double p;
    } cases[] = {{251, 0.12}, {251, 0.5}, {40, 0.97}, {100000, 0.003}, {7, 0.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::mt19937_64 engine(17);
        constexpr int draws = 20000;
        double sum = 0.0;
        double squares = 0.0;
        for (int i = 0; i < draws; ++i) {
            const int k = binomialDraw(c.n, c.p, engine);
            ASSERT_GE(k, 0);
            ASSERT_LE(k, c.n);
            sum += k;
            // Widened before multiplying: n goes up to 100000, whose square would overflow a
            // 32-bit int.
            squares += static_cast<double>(k) * k;
        }
        const double mean = sum / draws;
        const double variance = squares / draws - mean * mean;
        const double expectedVariance = c.n * c.p * (1.0 - c.p);
        // Five standard errors of the mean; the variance to 5 %.
        EXPECT_NEAR(mean, c.n * c.p, 5.0 * std::sqrt(expectedVariance / draws));
        // The standard error of a variance from 20000 draws is near sqrt(2 / 20000) = 1 % here, so
        // 5 % leaves ample room. For n = 251 and p = 0.5 the variance is 62.75, and the mean may
        // be off by about 0.28.
        EXPECT_NEAR(variance, expectedVariance, 0.05 * expectedVariance);
    }
    std::mt19937_64 engine(3);
    // The two certain cases must be exact, with no rounding at either end.
    EXPECT_EQ(binomialDraw(50, 0.0, engine), 0);
    EXPECT_EQ(binomialDraw(50, 1.0, engine), 50);
    std::mt19937_64 a(9);
    std::mt19937_64 b(9);
    EXPECT_EQ(binomialDraw(251, 0.3, a), binomialDraw(251, 0.3, b));
}

TEST(StatsBootstrap, RedrawnSharesWidenTheIntervalOfARareKind) {
    UniformSource u(23);
    const GevParameters truth{600.0, 80.0, 0.0};
    std::vector<double> x;
    for (int i = 0; i < 30; ++i) {
        x.push_back(drawGev(truth, u));
    }
    std::sort(x.begin(), x.end());
    const FitResult fit = fitModel(x, Model::gumbel).result;
    BootstrapSettings settings;
    settings.replicates = 400;
    // 30 events in 250 blocks; the 100-year level of a year of 250 blocks.
    const double logTarget = returnLogProbability(100.0, 250.0);
    const BootstrapComponent fixed{0.12, 30, 0, Model::gumbel, fit.parameters};
    BootstrapComponent redrawn = fixed;
    // This is the sole difference between the two components. With it the number of events varies
    // between replicates instead of staying at 30, which adds the uncertainty of the share to the
    // interval.
    redrawn.blockCount = 250;
    const BootstrapResult keep = bootstrapComposite({fixed}, {logTarget}, {}, settings);
    const BootstrapResult draw = bootstrapComposite({redrawn}, {logTarget}, {}, settings);
    const Interval k = keep.returnLevels[0];
    const Interval d = draw.returnLevels[0];
    EXPECT_GT(d.upper - d.lower, k.upper - k.lower);
    // Replicates with fewer than 10 events leave the kind out: they have no level, since it is
    // the only kind; the share of 0.12 of 250 blocks gives them rarely.
    EXPECT_EQ(keep.replicates, 400);
    // Every replicate is counted once, as used or as failed. The event count has a standard
    // deviation of sqrt(250 x 0.12 x 0.88) = 5.1, so fewer than 10 events is about four deviations
    // below 30.
    EXPECT_EQ(draw.replicates + draw.failed, 400);
    EXPECT_GE(draw.replicates, 395);
}

TEST(StatsBootstrap, RefitFindsTheFullFitsMaximum) {
    UniformSource u(3);
    for (const GevParameters truth :
         {GevParameters{300.0, 20.0, -0.2}, GevParameters{300.0, 20.0, 0.0}}) {
        std::vector<double> x;
        for (int i = 0; i < 250; ++i) {
            x.push_back(drawGev(truth, u));
        }
        std::sort(x.begin(), x.end());
        for (const Model model : {Model::gumbel, Model::gev}) {
            SCOPED_TRACE(modelName(model));
            const FitResult full = fitModel(x, model).result;
            // The start is moved off the truth on purpose, so that agreement with the full fit
            // shows convergence and not a good first guess. A Gumbel start keeps shape 0.
            const auto refit = refitFrom(
                x, model,
                {truth.location + 5.0, truth.scale * 1.2, model == Model::gev ? -0.05 : 0.0});
            ASSERT_TRUE(refit.has_value());
            // Location and scale are compared in units of the fitted scale: at a scale near 20
            // they may differ by about 2e-4.
            EXPECT_NEAR(refit->location, full.parameters.location, 1e-5 * full.parameters.scale);
            EXPECT_NEAR(refit->scale, full.parameters.scale, 1e-5 * full.parameters.scale);
            EXPECT_NEAR(refit->shape, full.parameters.shape, 1e-5);
        }
    }
    // Twelve equal values have no spread to fit a scale to, so the refit must return nothing.
    EXPECT_FALSE(refitFrom(std::vector<double>(12, 5.0), Model::gev, {5.0, 1.0, 0.0}).has_value());
}

TEST(StatsBootstrap, OneComponentAgreesWithItsProfileIntervalAndRepeatsBySeed) {
    UniformSource u(11);
    const GevParameters truth{1000.0, 60.0, -0.1};
    std::vector<double> x;
    for (int i = 0; i < 200; ++i) {
        x.push_back(drawGev(truth, u));
    }
    std::sort(x.begin(), x.end());
    const FitResult fit = fitModel(x, Model::gev).result;
    // The 100-block level of blocks that all hold the kind: ln F = ln(1 - 1/100).
    const double logTarget = std::log1p(-0.01);
    BootstrapSettings settings;
    settings.replicates = 400;
    settings.seed = 5;
    settings.key = 9;
    const std::vector<BootstrapComponent> one = {{1.0, 200, 0, Model::gev, fit.parameters}};
    const BootstrapResult b = bootstrapComposite(one, {logTarget}, {0.0, 4.0}, settings);
    EXPECT_EQ(b.replicates + b.failed, 400);
    EXPECT_GE(b.replicates, 395);
    const Interval boot = b.returnLevels[0];
    const Interval profile = profileIntervals(x, fit, std::vector<double>{0.01}, 0.95).quantiles[0];
    const double level = gevUpperQuantile(fit.parameters, 0.01);
    EXPECT_LT(boot.lower, level);
    EXPECT_GT(boot.upper, level);
    const double width = profile.upper - profile.lower;
    // Two different methods, so only rough agreement is asked: each end within 30 % of the profile
    // interval's width.
    EXPECT_NEAR(boot.lower, profile.lower, 0.3 * width);
    EXPECT_NEAR(boot.upper, profile.upper, 0.3 * width);
    // The band at the reduced variates asked for, lower below upper.
    ASSERT_EQ(b.band.size(), 2u);
    EXPECT_LT(b.band[1].level.lower, b.band[1].level.upper);
    // At reduced variate 0 the level is the location, 1000 for the true parameters; at 4 it is
    // 1000 + 60 (1 - e^-0.4) / 0.1 = 1198. The two intervals are thus far enough apart not to
    // overlap.
    EXPECT_GT(b.band[1].level.lower, b.band[0].level.upper);

    // The same seed and key give the same numbers; another key others.
    const BootstrapResult again = bootstrapComposite(one, {logTarget}, {}, settings);
    // Exact equality is meant. This run asks for no band, so it also shows that asking for one
    // leaves the return levels unchanged.
    EXPECT_EQ(again.returnLevels[0].lower, boot.lower);
    EXPECT_EQ(again.returnLevels[0].upper, boot.upper);
    settings.key = 10;
    EXPECT_NE(bootstrapComposite(one, {logTarget}, {}, settings).returnLevels[0].lower, boot.lower);
    // Changing the last or the third argument alone must change the seed, or separate streams
    // would repeat the same draws.
    EXPECT_NE(replicateSeed(1, 2, 3, 0), replicateSeed(1, 2, 3, 1));
    EXPECT_NE(replicateSeed(1, 2, 3, 0), replicateSeed(1, 2, 4, 0));
}

}  // namespace
