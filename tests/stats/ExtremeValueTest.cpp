/*
 * Tests the Gumbel and GEV fits to block maxima, with their standard errors, the choice between
 * the two models, the refusals, the quantiles, the Anderson-Darling statistic and the L-moment
 * estimates. Samples are seeded draws from a known distribution, so a test sees the same data on
 * each run. The fits are judged by means other than the fitting itself: the likelihood equations,
 * known large-sample variances, numerical second derivatives and small steps away from the
 * maximum. Several of these use gevLogLikelihood as the yardstick, so a change to it moves them
 * together.
 */
#include "stats/ExtremeValue.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "StatsFixtures.h"

namespace {

// Draws n values from g, passes each through roundedToFile and sorts them in ascending order. The
// seed alone decides the draws, so two calls with the same arguments give the same sample.
std::vector<double> sortedDraws(const GevParameters& g, int n, std::uint64_t seed) {
    UniformSource u(seed);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) {
        v = roundedToFile(drawGev(g, u));
    }
    std::sort(x.begin(), x.end());
    return x;
}

// For the first case the standard error of the location is near 80 * sqrt(1.10866 / 3000) = 1.54,
// so the estimate must lie within about 4.6 of 1000. Even a correct estimate falls outside three
// standard errors about once in 370 times, so the seeds are part of the test and a new one may
// need another look.
TEST(StatsFit, RecoversKnownParametersWithinThreeStandardErrors) {
    struct Case {
        Model model;
        GevParameters truth;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {Model::gumbel, {1000.0, 80.0, 0.0}, 11}, {Model::gumbel, {250.0, 12.5, 0.0}, 12},
        {Model::gev, {500.0, 40.0, -0.2}, 13},    {Model::gev, {800.0, 60.0, 0.15}, 14},
        {Model::gev, {1500.0, 100.0, -0.35}, 15}, {Model::gev, {300.0, 25.0, 0.0}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << modelName(c.model) << " shape "
                                        << c.truth.shape << " seed " << c.seed);
        const std::vector<double> x = sortedDraws(c.truth, 3000, c.seed);
        const FitOutcome o = fitModel(x, c.model);
        ASSERT_EQ(o.failure, FitFailure::none);
        const GevParameters& p = o.result.parameters;
        const GevParameters& se = o.result.standardErrors;
        ASSERT_GT(se.location, 0.0);
        ASSERT_GT(se.scale, 0.0);
        EXPECT_LT(std::fabs(p.location - c.truth.location), 3.0 * se.location);
        EXPECT_LT(std::fabs(p.scale - c.truth.scale), 3.0 * se.scale);
        if (c.model == Model::gev) {
            ASSERT_GT(se.shape, 0.0);
            EXPECT_LT(std::fabs(p.shape - c.truth.shape), 3.0 * se.shape);
        } else {
            // The Gumbel model holds the shape at exactly 0. NaN rather than 0 marks its error as
            // not estimated, since 0 would read as perfect certainty.
            EXPECT_EQ(p.shape, 0.0);
            EXPECT_TRUE(std::isnan(se.shape));
        }
        EXPECT_FALSE(o.result.shapeAtLimit);
        // The AIC is twice the number of free parameters less twice the log-likelihood; the fixed
        // shape of the Gumbel model does not count as one.
        EXPECT_DOUBLE_EQ(o.result.aic,
                         2.0 * (c.model == Model::gumbel ? 2 : 3) - 2.0 * o.result.logLikelihood);
        // The log-likelihood reported is that of the data in its own units.
        EXPECT_NEAR(o.result.logLikelihood, gevLogLikelihood(p, x),
                    1e-9 * std::fabs(o.result.logLikelihood));
    }
}

TEST(StatsFit, GumbelEstimatesSolveTheLikelihoodEquations) {
    // The Gumbel maximum likelihood estimates satisfy scale = mean - sum x e^(-x/scale) /
    // sum e^(-x/scale) and location = -scale ln(mean e^(-x/scale)) (Coles 2001, 3.3.1).
    const std::vector<double> x = sortedDraws({1000.0, 80.0, 0.0}, 2000, 21);
    const FitOutcome o = fitModel(x, Model::gumbel);
    ASSERT_EQ(o.failure, FitFailure::none);
    const double s = o.result.parameters.scale;
    double mean = 0.0;
    double weights = 0.0;
    double weighted = 0.0;
    for (const double v : x) {
        mean += v;
        // Shifted by 1000 to keep the exponentials in range; the ratio is unchanged.
        const double w = std::exp(-(v - 1000.0) / s);
        weights += w;
        weighted += v * w;
    }
    mean /= static_cast<double>(x.size());
    // For a scale of 80 the tolerance is 0.00008, far below the sampling error: it measures how
    // well the optimiser converged, not how close the estimate is to the truth.
    EXPECT_NEAR(s, mean - weighted / weights, 1e-6 * s);
    // The shift is undone here: the mean of e^(-x/s) is e^(-1000/s) times the mean weight, and -s
    // times its logarithm is 1000 - s ln(mean weight).
    const double location = 1000.0 - s * std::log(weights / static_cast<double>(x.size()));
    EXPECT_NEAR(o.result.parameters.location, location, 1e-6 * s);
}

TEST(StatsFit, GumbelStandardErrorsMatchTheFisherInformation) {
    // For the Gumbel distribution n Var(location) -> 1.10866 scale^2 and
    // n Var(scale) -> 0.60793 scale^2; the observed information of a large sample is close.
    const GevParameters truth{1000.0, 80.0, 0.0};
    const int n = 5000;
    const FitOutcome o = fitModel(sortedDraws(truth, n, 31), Model::gumbel);
    ASSERT_EQ(o.failure, FitFailure::none);
    const double s = o.result.parameters.scale;
    // With a scale near 80 the expected error is 80 * sqrt(1.10866 / 5000) = 1.19, and the 5 %
    // margin is 0.06. The margin covers the difference between observed and expected information
    // in one sample.
    EXPECT_NEAR(o.result.standardErrors.location, s * std::sqrt(1.10866 / n),
                0.05 * s * std::sqrt(1.10866 / n));
    EXPECT_NEAR(o.result.standardErrors.scale, s * std::sqrt(0.60793 / n),
                0.05 * s * std::sqrt(0.60793 / n));
}

TEST(StatsFit, GevStandardErrorsInvertTheObservedInformation) {
    // The observed information by second differences of the log-likelihood, inverted here.
    for (const double shape : {-0.25, 0.0, 0.2}) {
        SCOPED_TRACE(shape);
        const std::vector<double> x = sortedDraws({500.0, 40.0, shape}, 2000, 35);
        const FitOutcome o = fitModel(x, Model::gev);
        ASSERT_EQ(o.failure, FitFailure::none);
        const GevParameters p = o.result.parameters;
        // Each step suits its parameter: about 0.04 for location and scale, which share the data's
        // unit, and 0.001 for the shape, which has none. Much smaller steps would drown the second
        // difference in rounding; larger ones would blur the curvature.
        const double h[3] = {1e-3 * p.scale, 1e-3 * p.scale, 1e-3};
        // Negative log-likelihood with parameters i and j moved. For i == j both moves add up, and
        // the four-point formula below becomes (f(2h) - 2 f(0) + f(-2h)) / (4 h^2), still the
        // second derivative, so the diagonal needs no case of its own.
        const auto nll = [&](int i, double di, int j, double dj) {
            double theta[3] = {p.location, p.scale, p.shape};
            theta[i] += di;
            theta[j] += dj;
            return -gevLogLikelihood({theta[0], theta[1], theta[2]}, x);
        };
        Eigen::Matrix3d information;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                information(i, j) = (nll(i, h[i], j, h[j]) - nll(i, h[i], j, -h[j]) -
                                     nll(i, -h[i], j, h[j]) + nll(i, -h[i], j, -h[j])) /
                                    (4.0 * h[i] * h[j]);
            }
        }
        // The inverse of the information at the maximum estimates the covariance; the variances
        // lie on its diagonal in the order location, scale, shape.
        const Eigen::Matrix3d covariance = information.inverse();
        const GevParameters& se = o.result.standardErrors;
        EXPECT_NEAR(se.location, std::sqrt(covariance(0, 0)), 1e-3 * se.location);
        EXPECT_NEAR(se.scale, std::sqrt(covariance(1, 1)), 1e-3 * se.scale);
        EXPECT_NEAR(se.shape, std::sqrt(covariance(2, 2)), 1e-3 * se.shape);
    }
}

TEST(StatsFit, FitsAreMaximaAndTheGevNestsTheGumbel) {
    for (const double shape : {-0.3, -0.05, 0.0, 0.1, 0.4}) {
        SCOPED_TRACE(shape);
        const std::vector<double> x = sortedDraws({200.0, 15.0, shape}, 400, 41);
        const FitOutcome gumbel = fitModel(x, Model::gumbel);
        const FitOutcome gev = fitModel(x, Model::gev);
        ASSERT_EQ(gumbel.failure, FitFailure::none);
        ASSERT_EQ(gev.failure, FitFailure::none);
        // The Gumbel model is the GEV with shape 0, so the best GEV likelihood cannot be lower.
        // The allowance is for an optimiser that stops just short of the maximum.
        EXPECT_GE(gev.result.logLikelihood, gumbel.result.logLikelihood - 1e-7);
        const GevParameters p = gev.result.parameters;
        const double best = gevLogLikelihood(p, x);
        for (int k = 0; k < 3; ++k) {
            for (const double step : {-1e-3, 1e-3}) {
                // One parameter moves at a time, location and scale by a thousandth of the scale.
                // The conditional yields a reference, so the addition changes q itself.
                GevParameters q = p;
                (k == 0   ? q.location
                 : k == 1 ? q.scale
                          : q.shape) += step * (k == 2 ? 1.0 : p.scale);
                // No tolerance is needed: with 400 values such a step costs something of the order
                // of 400 * 0.001^2 / 2 = 0.0002, far more than rounding.
                EXPECT_LE(gevLogLikelihood(q, x), best) << "parameter " << k << " step " << step;
            }
        }
    }
}

TEST(StatsFit, AutomaticChoiceFollowsItsRule) {
    // A shape of -0.3 in 3000 values is so far from the Gumbel model that both rules have to
    // choose the GEV.
    const std::vector<double> bounded = sortedDraws({500.0, 40.0, -0.3}, 3000, 51);
    for (const ModelSelection rule : {ModelSelection::likelihoodRatio, ModelSelection::aic}) {
        const FitOutcome chosen = fitBlockMaxima(bounded, ModelChoice::automatic, rule);
        ASSERT_EQ(chosen.failure, FitFailure::none);
        EXPECT_EQ(chosen.result.model, Model::gev);
        EXPECT_LT(chosen.aicGev, chosen.aicGumbel);
        // Compared exactly: the automatic choice has to arrive at the very numbers fitModel gives
        // for the same data.
        EXPECT_EQ(chosen.aicGumbel, fitModel(bounded, Model::gumbel).result.aic);
        EXPECT_EQ(chosen.result.aic, chosen.aicGev);
        EXPECT_GT(chosen.deviance, 100.0);
    }
    const FitOutcome onlyGumbel = fitBlockMaxima(bounded, ModelChoice::gumbel);
    EXPECT_EQ(onlyGumbel.result.model, Model::gumbel);
    // Figures that need a GEV fit are NaN when none was asked for; the deviance needs both fits.
    EXPECT_TRUE(std::isnan(onlyGumbel.aicGev));
    EXPECT_TRUE(std::isnan(onlyGumbel.deviance));

    // On Gumbel samples the test keeps the Gumbel model in about 95 % of them; the AIC, which
    // takes the GEV for a deviance above 2, in about 84 %.
    int gevByTest = 0;
    int gevByAic = 0;
    bool between = false;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const std::vector<double> x = sortedDraws({300.0, 25.0, 0.0}, 100, 1000 + seed);
        const FitOutcome test = fitBlockMaxima(x, ModelChoice::automatic);
        const FitOutcome aic = fitBlockMaxima(x, ModelChoice::automatic, ModelSelection::aic);
        ASSERT_EQ(test.failure, FitFailure::none);
        EXPECT_EQ(test.deviance, aic.deviance);
        // 3.84 is the 95 % point of chi-squared with one degree of freedom, for the one extra
        // parameter. The limit for the AIC is 2 because the Gumbel AIC less the GEV AIC is the
        // deviance minus 2.
        EXPECT_EQ(test.result.model == Model::gev, test.deviance > 3.841458820694124);
        EXPECT_EQ(aic.result.model == Model::gev, aic.deviance > 2.0);
        gevByTest += test.result.model == Model::gev ? 1 : 0;
        gevByAic += aic.result.model == Model::gev ? 1 : 0;
        // Some sample must have a deviance between the two limits, or the two rules would agree on
        // all of them and the last comparison could not hold.
        between = between || (test.deviance > 2.0 && test.deviance <= 3.841458820694124);
    }
    EXPECT_TRUE(between);
    // At 5 % about 10 of the 200 samples go to the GEV, with a binomial spread of about 3, so 3 to
    // 20 is a wide band.
    EXPECT_GE(gevByTest, 3);
    EXPECT_LE(gevByTest, 20);
    EXPECT_GT(gevByAic, gevByTest);
}

TEST(StatsFit, TooSmallAndDegenerateSamplesAreNotFitted) {
    const std::vector<double> nine = sortedDraws({100.0, 10.0, 0.0}, 9, 61);
    EXPECT_EQ(fitBlockMaxima(nine, ModelChoice::automatic).failure, FitFailure::tooFewValues);
    EXPECT_EQ(fitBlockMaxima({}, ModelChoice::gev).failure, FitFailure::tooFewValues);
    const std::vector<double> ten = sortedDraws({100.0, 10.0, 0.0}, 10, 61);
    EXPECT_EQ(fitBlockMaxima(ten, ModelChoice::automatic).failure, FitFailure::none);
    // Fifty values are enough in number, so this refusal is about spread: with equal values the
    // likelihood grows without bound as the scale goes to 0.
    const std::vector<double> equal(50, 123.4);
    EXPECT_EQ(fitBlockMaxima(equal, ModelChoice::automatic).failure, FitFailure::degenerate);
}

TEST(StatsFit, QuantilesInvertTheDistributionFunction) {
    const GevParameters cases[] = {
        {100.0, 10.0, -0.4}, {100.0, 10.0, 0.0}, {100.0, 10.0, 1e-9}, {100.0, 10.0, 0.3}};
    for (const GevParameters& g : cases) {
        SCOPED_TRACE(g.shape);
        for (const double tail : {0.9, 0.5, 1e-3, 1e-7}) {
            const double x = gevUpperQuantile(g, tail);
            // -expm1(ln F) gives 1 - F without subtracting nearly equal numbers. For a tail of
            // 1e-7 the direct difference could be off by about 1e-16, a relative 1e-9, which is
            // the whole tolerance.
            EXPECT_NEAR(-std::expm1(gevLogCdf(g, x)), tail, 1e-9 * tail);
            EXPECT_NEAR(gevCdf(g, x), 1.0 - tail, 1e-12);
            EXPECT_NEAR(gevQuantileOfLog(g, gevLogCdf(g, x)), x, 1e-9 * std::fabs(x));
        }
    }
    // The GEV tends to the Gumbel distribution as the shape goes to 0.
    EXPECT_NEAR(gevUpperQuantile({100.0, 10.0, 1e-9}, 1e-6),
                gevUpperQuantile({100.0, 10.0, 0.0}, 1e-6), 1e-6);
    // Outside the support: below the lower end (shape > 0), above the upper end (shape < 0).
    EXPECT_EQ(gevCdf({100.0, 10.0, 0.5}, 70.0), 0.0);
    // The support ends at location - scale / shape: 100 - 10 / 0.5 = 80 in the check above, where
    // 70 lies below it, and 100 + 10 / 0.5 = 120 here, where 130 lies beyond it.
    EXPECT_EQ(gevCdf({100.0, 10.0, -0.5}, 130.0), 1.0);
}

TEST(StatsFit, AndersonDarlingSeparatesGoodAndBadFits) {
    const GevParameters truth{1000.0, 80.0, 0.0};
    const std::vector<double> x = sortedDraws(truth, 2000, 71);
    // For a fully specified distribution the statistic stays below about 2.5 in 95 % of samples.
    EXPECT_LT(andersonDarling(truth, x), 2.5);
    EXPECT_GT(andersonDarling({1080.0, 80.0, 0.0}, x), 50.0);
    // Location and scale are right and only the shape differs, which shows mainly in the tails, so
    // less is asked than for the shift by a whole scale above.
    EXPECT_GT(andersonDarling({1000.0, 80.0, 0.0}, sortedDraws({1000.0, 80.0, -0.4}, 2000, 72)),
              10.0);
}

TEST(StatsFit, LMomentEstimatesAreCloseForALargeSample) {
    const GevParameters truth{500.0, 40.0, -0.2};
    const std::vector<double> x = sortedDraws(truth, 20000, 81);
    const GevParameters g = lMomentEstimate(x, Model::gev);
    EXPECT_NEAR(g.location, 500.0, 2.0);
    EXPECT_NEAR(g.scale, 40.0, 2.0);
    EXPECT_NEAR(g.shape, -0.2, 0.03);
    const GevParameters gumbel =
        lMomentEstimate(sortedDraws({500.0, 40.0, 0.0}, 20000, 82), Model::gumbel);
    // The maximum likelihood standard error would be 40 * sqrt(1.10866 / 20000) = 0.3, so a bound
    // of 2 leaves ample room for a less efficient method.
    EXPECT_NEAR(gumbel.location, 500.0, 2.0);
    EXPECT_NEAR(gumbel.scale, 40.0, 2.0);
    EXPECT_EQ(gumbel.shape, 0.0);
}

}  // namespace
