/*
 * Tests the generalised Pareto fit to excesses: the negative log-likelihood with its derivatives,
 * the full fit, the quicker refit from a nearby start, the refusals and the Anderson-Darling
 * statistic. The density and the distribution function are written out a second time here and the
 * derivatives compared with central differences, so the functions under test are not measured by
 * themselves alone. Shapes run from negative through 0 to positive, some very close to 0, where
 * the general formulas divide by a vanishing number. Parameters, gradients and errors come in the
 * order scale, shape.
 */
#include "stats/Pareto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "StatsFixtures.h"

namespace {

// Draws by inversion, v being the probability of exceeding y, and leaves the values in drawing
// order. A negative shape bounds them at scale / -shape: 20 / 0.3 = 66.7 for shape -0.3.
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
        // This sums -ln h, so the signs are the reverse of the formula's. log1p keeps the digits
        // of small arguments, which matters for shape 2e-4, where the factor 1 + 1 / shape = 5001
        // magnifies any rounding.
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
        // The added 1 keeps the tolerance from vanishing where a derivative is close to 0.
        EXPECT_NEAR(g[0], ds, 1e-4 * (1.0 + std::fabs(ds)));
        EXPECT_NEAR(g[1], dx, 1e-4 * (1.0 + std::fabs(dx)));

        const ParetoFit fit = fitPareto(y);
        ASSERT_EQ(fit.failure, FitFailure::none);
        EXPECT_LT(std::fabs(fit.parameters.shape - truth.shape), 3.0 * fit.standardErrors.shape);
        EXPECT_LT(std::fabs(fit.parameters.scale - truth.scale), 3.0 * fit.standardErrors.scale);
        const double best = paretoNegativeLogLikelihood(fit.parameters, y, nullptr);
        EXPECT_NEAR(fit.logLikelihood, -best, 1e-9 * std::fabs(best));
        // The fit is the minimum of the negative log-likelihood, so a step in either parameter
        // alone may not lower it. The scale moves by a fraction of itself, the shape by a fixed
        // amount.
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

TEST(StatsPareto, RefitFromAFitIsTheFullFitByNewtonsMethod) {
    for (const ParetoParameters truth :
         {ParetoParameters{20.0, -0.4}, ParetoParameters{20.0, 0.0}, ParetoParameters{20.0, 3e-5},
          ParetoParameters{20.0, 0.3}}) {
        SCOPED_TRACE(truth.shape);
        const std::vector<double> y = paretoDraws(truth, 300, 31);
        // The Hessian against central differences of the gradient.
        std::array<double, 2> g{};
        // The symmetric Hessian is packed into three numbers: scale-scale, scale-shape and
        // shape-shape.
        std::array<double, 3> h{};
        // Away from the maximum the gradient does not vanish, so errors in it show. Raising both
        // parameters also keeps the excesses inside the support: for shape -0.4 the upper end
        // moves from 20 / 0.4 = 50 to 22 / 0.38 = 57.9.
        const ParetoParameters at{truth.scale * 1.1, truth.shape + 0.02};
        const double f = paretoNegativeLogLikelihood(at, y, g, h);
        double g0[2];
        // The overload with the Hessian computes value and gradient as well, and has to agree with
        // the one that gives the gradient alone.
        EXPECT_NEAR(f, paretoNegativeLogLikelihood(at, y, g0), 1e-12 * std::fabs(f));
        EXPECT_NEAR(g[0], g0[0], 1e-9 * (1.0 + std::fabs(g0[0])));
        EXPECT_NEAR(g[1], g0[1], 1e-9 * (1.0 + std::fabs(g0[1])));
        const double hs = 1e-5 * at.scale;
        const double hx = 1e-6;
        double plus[2];
        double minus[2];
        paretoNegativeLogLikelihood({at.scale + hs, at.shape}, y, plus);
        paretoNegativeLogLikelihood({at.scale - hs, at.shape}, y, minus);
        EXPECT_NEAR(h[0], (plus[0] - minus[0]) / (2.0 * hs), 1e-5 * std::fabs(h[0]));
        EXPECT_NEAR(h[1], (plus[1] - minus[1]) / (2.0 * hs), 1e-5 * (1.0 + std::fabs(h[1])));
        paretoNegativeLogLikelihood({at.scale, at.shape + hx}, y, plus);
        paretoNegativeLogLikelihood({at.scale, at.shape - hx}, y, minus);
        EXPECT_NEAR(h[2], (plus[1] - minus[1]) / (2.0 * hx), 1e-5 * std::fabs(h[2]));

        const ParetoFit full = fitPareto(y);
        ASSERT_EQ(full.failure, FitFailure::none);
        // The start is off in both parameters. For a fit near scale 20 and shape -0.4 its upper
        // end is about 18 / 0.45 = 40, while the draws can reach 50, so the refit may begin with
        // excesses outside the support of its start.
        const auto refit =
            refitPareto(y, {full.parameters.scale * 0.9, full.parameters.shape - 0.05});
        ASSERT_TRUE(refit.has_value());
        EXPECT_NEAR(refit->scale, full.parameters.scale, 1e-7 * full.parameters.scale);
        EXPECT_NEAR(refit->shape, full.parameters.shape, 1e-7);
    }
    // A fit at the lower shape limit (a sharp upper end) refits at that corner: the uniform
    // distribution up to the largest excess.
    const std::vector<double> uniform = paretoDraws({40.0, -1.0}, 200, 8);
    // With shape -1 the draws are 40 (1 - v), uniform from 0 to 40. The likelihood of such a
    // distribution, 1 / scale^n, grows as the scale shrinks, until the largest excess stops it.
    const auto corner = refitPareto(uniform, {40.0, -shapeLimit});
    ASSERT_TRUE(corner.has_value());
    EXPECT_EQ(corner->shape, -shapeLimit);
    const double largest = *std::max_element(uniform.begin(), uniform.end());
    // Strictly greater, because with the scale equal to the largest excess 1 + shape y / scale
    // would be 0 there and its logarithm infinite.
    EXPECT_GT(corner->scale, largest);
    EXPECT_NEAR(corner->scale, largest, 1e-10 * largest);
    // The refit needs ten excesses as the full fit does, but answers with no value instead of a
    // failure code.
    EXPECT_FALSE(refitPareto(paretoDraws({5.0, 0.1}, 9, 3), {5.0, 0.1}).has_value());
}

TEST(StatsPareto, TooFewOrEqualExcessesAreNotFitted) {
    EXPECT_EQ(fitPareto(paretoDraws({5.0, 0.1}, 9, 3)).failure, FitFailure::tooFewValues);
    // Twenty equal excesses are enough in number and are refused for their lack of spread.
    EXPECT_EQ(fitPareto(std::vector<double>(20, 4.0)).failure, FitFailure::degenerate);
    EXPECT_EQ(fitPareto(paretoDraws({5.0, 0.1}, 10, 3)).failure, FitFailure::none);
}

TEST(StatsPareto, AndersonDarlingOfASmallSampleAgainstAKnownDistribution) {
    // A^2 = -n - (1/n) sum (2i - 1) [ln H(y_(i)) + ln(1 - H(y_(n+1-i)))], written out with
    // H(y) = 1 - (1 + shape y / scale)^(-1 / shape) (1 - exp(-y / scale) for shape 0), and the
    // value worked out beforehand.
    const struct {
        ParetoParameters p;
        std::vector<double> y;
        double a2;
    } cases[] = {
        {{2.0, 0.5}, {0.5, 1.0, 2.0, 4.0, 8.0}, 0.2587615615568115},
        {{1.5, 0.0}, {0.3, 0.9, 1.4, 2.2, 3.1, 5.0}, 0.8412114755700211},
        {{2.0, -0.5}, {0.2, 0.5, 1.0, 1.5, 1.9}, 0.39226687735376053},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p.shape);
        const auto h = [&](double y) {
            return c.p.shape == 0.0
                       ? 1.0 - std::exp(-y / c.p.scale)
                       : 1.0 - std::pow(1.0 + c.p.shape * y / c.p.scale, -1.0 / c.p.shape);
        };
        const std::size_t n = c.y.size();
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // The samples in the table must be ascending, as y[i] is taken for the order statistic
            // i + 1. Counting from 0 turns the formula's 2i - 1 into 2i + 1 and its n + 1 - i into
            // n - 1 - i.
            sum += (2.0 * i + 1.0) * (std::log(h(c.y[i])) + std::log(1.0 - h(c.y[n - 1 - i])));
        }
        const double byHand = -static_cast<double>(n) - sum / static_cast<double>(n);
        // The stored value is first confirmed by the formula written here, then used for the
        // library; if only this line fails, the table or the formula above is out of step.
        EXPECT_NEAR(byHand, c.a2, 1e-13);
        EXPECT_NEAR(paretoAndersonDarling(c.p, c.y), c.a2, 1e-13);
    }
    // Equal excesses count each; one beyond the upper end (scale / -shape = 4) is no fit at all.
    EXPECT_NEAR(paretoAndersonDarling({2.0, 0.5}, std::vector<double>{1.0, 1.0, 2.0}),
                paretoAndersonDarling({2.0, 0.5}, std::vector<double>{1.0, 1.0 + 1e-12, 2.0}),
                1e-9);
    // At 4.5 the distribution function is already 1, so ln(1 - H) is minus infinity and the
    // statistic plus infinity.
    EXPECT_EQ(paretoAndersonDarling({2.0, -0.5}, std::vector<double>{0.5, 1.0, 4.5}),
              std::numeric_limits<double>::infinity());
}

}  // namespace
