/*
 * Fits the generalised Pareto distribution to excesses over a threshold by maximum likelihood and
 * measures how well it fits. The full fit starts from the exponential distribution, searches with
 * NLopt in units of the mean excess, and derives standard errors from the curvature at the
 * optimum. The refit is meant for many similar samples: it starts at known parameters and uses
 * Newton's method with an analytic Hessian, turning to the full fit when that gives up. Both rest
 * on negative log-likelihoods that return +infinity for parameters under which an excess is
 * impossible, and the searches read that value as a forbidden point.
 */
#include "stats/Pareto.h"

#include <nlopt.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "stats/Newton.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();

/// Below this |shape z| the terms that divide by the shape come from their power series.
constexpr double seriesLimit = 1e-3;

// What the NLopt callback receives through its void pointer. The span only views the caller's
// excesses, so they must outlive the optimisation.
struct Problem {
    std::span<const double> excesses;
    /// The excesses are divided by this for the optimiser (their mean), and the scale with them.
    double unit;
};

// NLopt callback. By the chain rule the derivative in scale / unit is the derivative in the scale
// times unit: with unit 50, x[0] = 1.2 means a scale of 60 and grad[0] is 50 times g[0].
double objective(unsigned /*n*/, const double* x, double* grad, void* data) {
    const auto* p = static_cast<const Problem*>(data);
    // The optimiser works on (scale / unit, shape).
    const ParetoParameters q{x[0] * p->unit, x[1]};
    std::array<double, 2> g{};
    const double f = paretoNegativeLogLikelihood(q, p->excesses, grad ? g.data() : nullptr);
    if (grad != nullptr) {
        grad[0] = std::isfinite(f) ? g[0] * p->unit : 0.0;
        grad[1] = std::isfinite(f) ? g[1] : 0.0;
    }
    // The optimiser gets the largest finite double in place of infinity, and minimise recognises a
    // failed point by the same value.
    return std::isfinite(f) ? f : std::numeric_limits<double>::max();
}

// Lets unique_ptr release the optimiser on each return path.
struct OptimiserDeleter {
    void operator()(nlopt_opt o) const { nlopt_destroy(o); }
};

// Runs one NLopt algorithm from x. On success x moves to the point reached and its value is
// returned; otherwise x stays as it was and the result is infinity, so the caller can still start
// another attempt from it.
double minimise(nlopt_algorithm algorithm, Problem& problem, std::array<double, 2>& x) {
    std::unique_ptr<std::remove_pointer_t<nlopt_opt>, OptimiserDeleter> opt(
        nlopt_create(algorithm, 2));
    if (!opt) {
        return infinity;
    }
    // The bounds are in optimiser units: the scale stays above 1e-8 of the mean excess, which
    // keeps the logarithm and the divisions by it defined.
    const std::array<double, 2> lower = {1e-8, -shapeLimit};
    const std::array<double, 2> upper = {std::numeric_limits<double>::max(), shapeLimit};
    nlopt_set_lower_bounds(opt.get(), lower.data());
    nlopt_set_upper_bounds(opt.get(), upper.data());
    nlopt_set_min_objective(opt.get(), objective, &problem);
    nlopt_set_xtol_rel(opt.get(), 1e-12);
    nlopt_set_ftol_rel(opt.get(), 1e-15);
    nlopt_set_maxeval(opt.get(), 4000);
    if (algorithm == NLOPT_LN_NELDERMEAD) {
        // The shape can start at exactly 0, where its own size suggests no step, so the first
        // simplex gets explicit steps: a tenth of the mean for the scale and 0.05 for the shape.
        const std::array<double, 2> step = {0.1, 0.05};
        nlopt_set_initial_step(opt.get(), step.data());
    }
    std::array<double, 2> y = x;
    double f = infinity;
    nlopt_optimize(opt.get(), y.data(), &f);
    // The outcome is judged by evaluating the end point again rather than by NLopt's return code,
    // so a run that stopped early still counts when its point has a finite likelihood.
    const double value = objective(2, y.data(), nullptr, &problem);
    if (value < std::numeric_limits<double>::max()) {
        x = y;
        return value;
    }
    return infinity;
}

}  // namespace

namespace {

/// The negative log-likelihood, and with WithGradient its gradient into grad.
template <bool WithGradient>
double paretoLikelihoodTerms(const ParetoParameters& p, std::span<const double> excesses,
                             double* grad) {
    const double sigma = p.scale;
    const double xi = p.shape;
    // Written as a negation so that a NaN scale is refused as well.
    if (!(sigma > 0.0) || !std::isfinite(xi)) {
        return infinity;
    }
    double nll = 0.0;
    double dSigma = 0.0;
    double dXi = 0.0;
    const double logSigma = std::log(sigma);
    for (const double y : excesses) {
        const double z = y / sigma;
        const double w = xi * z;
        const double t = 1.0 + w;
        // A negative shape gives the distribution an upper end at -scale / shape. With scale 10
        // and shape -0.25 that is 40: an excess of 40 has z = 4, w = -1 and t = 0, and makes the
        // whole sample impossible.
        if (!(t > 0.0)) {
            return infinity;
        }
        const double logT = std::log1p(w);
        // f = ln sigma + ln t + ln(t) / xi; d/dsigma = (1 - (1 + xi) z / t) / sigma.
        double lOverXi = 0.0;   // ln(t) / xi
        double dLOverXi = 0.0;  // d/dxi of ln(t) / xi
        // At shape 0 the closed forms are 0/0, and near it they lose digits to cancellation. The
        // series passes smoothly through: for w = 0 it gives z and the derivative -z^2/2, so the
        // value becomes the exponential's ln sigma + z.
        if (std::fabs(w) < seriesLimit) {
            // ln(1 + w) / xi = z (1 - w/2 + w^2/3 - w^3/4 + ...), its derivative in xi
            // z^2 (-1/2 + 2w/3 - 3w^2/4 + 4w^3/5 ...).
            lOverXi = z * (1.0 - w / 2.0 + w * w / 3.0 - w * w * w / 4.0 + w * w * w * w / 5.0);
            if constexpr (WithGradient) {
                dLOverXi = z * z * (-0.5 + 2.0 * w / 3.0 - 0.75 * w * w + 0.8 * w * w * w);
            }
        } else {
            lOverXi = logT / xi;
            if constexpr (WithGradient) {
                dLOverXi = (z / t - lOverXi) / xi;
            }
        }
        nll += logSigma + logT + lOverXi;
        if constexpr (WithGradient) {
            dSigma += (1.0 - (1.0 + xi) * z / t) / sigma;
            dXi += z / t + dLOverXi;
        }
    }
    if constexpr (WithGradient) {
        grad[0] = dSigma;
        grad[1] = dXi;
    }
    return nll;
}

}  // namespace

double paretoNegativeLogLikelihood(const ParetoParameters& p, std::span<const double> excesses,
                                   double* grad) {
    // Without a gradient asked for, only the value's terms are computed (the same operations).
    return grad != nullptr ? paretoLikelihoodTerms<true>(p, excesses, grad)
                           : paretoLikelihoodTerms<false>(p, excesses, nullptr);
}

// Fits from scratch: checks the sample, searches, retries when the gradient shows no optimum, then
// estimates the errors. A failure returns early with its reason and NaN standard errors.
ParetoFit fitPareto(std::span<const double> excesses) {
    ParetoFit fit;
    fit.standardErrors = {notAvailable, notAvailable};
    const std::size_t n = excesses.size();
    if (n < static_cast<std::size_t>(minimumSampleSize)) {
        fit.failure = FitFailure::tooFewValues;
        return fit;
    }
    double mean = 0.0;
    for (const double y : excesses) {
        mean += y;
    }
    mean /= static_cast<double>(n);
    // The mean becomes the unit of the search and must be positive and finite. Equal excesses have
    // no spread to estimate two parameters from.
    if (!(mean > 0.0) || !std::isfinite(mean) ||
        std::all_of(excesses.begin(), excesses.end(), [&](double y) { return y == excesses[0]; })) {
        fit.failure = FitFailure::degenerate;
        return fit;
    }
    Problem problem{excesses, mean};
    // Exponential start (shape 0, scale the mean), then a simplex and a second quasi-Newton
    // run when the first stalls.
    std::array<double, 2> x = {1.0, 0.0};
    double best = minimise(NLOPT_LD_LBFGS, problem, x);
    std::array<double, 2> g{};
    paretoNegativeLogLikelihood({x[0] * mean, x[1]}, excesses, g.data());
    // The gradient is a sum over n excesses, so its tolerance grows with n: 2e-4 for 200 of them.
    // g[0] times the mean is the slope in optimiser units. An optimum on a shape limit can keep a
    // slope and then also takes the retry.
    if (!std::isfinite(best) ||
        !(std::fabs(g[0] * mean) < 1e-6 * n && std::fabs(g[1]) < 1e-6 * n)) {
        std::array<double, 2> retry = std::isfinite(best) ? x : std::array<double, 2>{1.0, 0.0};
        // The order matters: the simplex moves retry to its own end point, and the quasi-Newton
        // run then starts there.
        const double simplex = minimise(NLOPT_LN_NELDERMEAD, problem, retry);
        const double polished = minimise(NLOPT_LD_LBFGS, problem, retry);
        if (std::min(simplex, polished) < best) {
            best = std::min(simplex, polished);
            x = retry;
        }
    }
    if (!std::isfinite(best)) {
        fit.failure = FitFailure::notConverged;
        return fit;
    }
    fit.parameters = {x[0] * mean, x[1]};
    // No correction for the unit is needed, because the objective evaluates the likelihood at the
    // unscaled parameters.
    fit.logLikelihood = -best;
    // The observed information by central differences of the analytic gradient.
    Eigen::Matrix2d h;
    const std::array<double, 2> theta = {fit.parameters.scale, fit.parameters.shape};
    bool finite = true;
    for (int j = 0; j < 2; ++j) {
        // The step is relative for the scale (5e-4 at a scale of 50) but absolute for the shape,
        // which may be 0.
        const double step = 1e-5 * (j == 0 ? theta[0] : 1.0);
        std::array<double, 2> plus = theta;
        std::array<double, 2> minus = theta;
        plus[static_cast<std::size_t>(j)] += step;
        minus[static_cast<std::size_t>(j)] -= step;
        std::array<double, 2> gp{};
        std::array<double, 2> gm{};
        // A shifted parameter can push the largest excess out of the support. The gradient then
        // holds no usable numbers, so the matrix is discarded and the errors stay NaN.
        finite =
            finite &&
            std::isfinite(paretoNegativeLogLikelihood({plus[0], plus[1]}, excesses, gp.data())) &&
            std::isfinite(paretoNegativeLogLikelihood({minus[0], minus[1]}, excesses, gm.data()));
        for (int i = 0; i < 2; ++i) {
            h(i, j) =
                (gp[static_cast<std::size_t>(i)] - gm[static_cast<std::size_t>(i)]) / (2.0 * step);
        }
    }
    if (finite) {
        // Differencing leaves the two off-diagonal entries slightly unequal, while the Cholesky
        // factorisation reads just one triangle; the mean uses both.
        const Eigen::Matrix2d symmetric = 0.5 * (h + h.transpose());
        const Eigen::LLT<Eigen::Matrix2d> cholesky(symmetric);
        if (cholesky.info() == Eigen::Success) {
            const Eigen::Matrix2d covariance = cholesky.solve(Eigen::Matrix2d::Identity());
            fit.standardErrors = {std::sqrt(covariance(0, 0)), std::sqrt(covariance(1, 1))};
            fit.covariance = covariance(0, 1);
        }
    }
    return fit;
}

// Gathers a few sums over the excesses and builds all derivatives from them, using dr/dsigma = -(r
// / t) / sigma and dr/dxi = -r^2 for r = z / t. On +infinity grad and hessian are left unwritten,
// so callers must test the value first.
double paretoNegativeLogLikelihood(const ParetoParameters& p, std::span<const double> excesses,
                                   std::array<double, 2>& grad, std::array<double, 3>& hessian) {
    const double sigma = p.scale;
    const double xi = p.shape;
    if (!(sigma > 0.0) || !std::isfinite(xi)) {
        return infinity;
    }
    const double invSigma = 1.0 / sigma;
    // Infinite at shape 0, but then w is 0 and the series branch, which does not use it, is taken.
    const double invXi = 1.0 / xi;
    const double onePlusXi = 1.0 + xi;
    double nll = 0.0;
    double r1 = 0.0;     // sum of r = z / t
    double r2 = 0.0;     // sum of r^2
    double rInvT = 0.0;  // sum of r / t
    double dXi = 0.0;
    double dXiXi = 0.0;
    for (const double y : excesses) {
        const double z = y * invSigma;
        const double w = xi * z;
        const double t = 1.0 + w;
        if (!(t > 0.0)) {
            return infinity;
        }
        const double logT = std::log1p(w);
        const double invT = 1.0 / t;
        const double r = z * invT;
        // l = ln(t) / xi and its first and second derivatives in xi at fixed z.
        double l = 0.0;
        double d = 0.0;
        double d2 = 0.0;
        if (std::fabs(w) < seriesLimit) {
            l = z * (1.0 - w / 2.0 + w * w / 3.0 - w * w * w / 4.0 + w * w * w * w / 5.0);
            d = z * z * (-0.5 + 2.0 * w / 3.0 - 0.75 * w * w + 0.8 * w * w * w);
            d2 = z * z * z *
                 (2.0 / 3.0 - 1.5 * w + 2.4 * w * w - 10.0 / 3.0 * w * w * w +
                  30.0 / 7.0 * w * w * w * w);
        } else {
            l = logT * invXi;
            d = (r - l) * invXi;
            // Follows from differentiating d = (r - l) / xi once more, with r' = -r^2 and l' = d.
            d2 = -(r * r + 2.0 * d) * invXi;
        }
        nll += logT + l;
        r1 += r;
        r2 += r * r;
        rInvT += r * invT;
        dXi += r + d;
        dXiXi += -r * r + d2;
    }
    const double n = static_cast<double>(excesses.size());
    nll += n * std::log(sigma);
    if (!std::isfinite(nll)) {
        return infinity;
    }
    grad[0] = (n - onePlusXi * r1) * invSigma;
    grad[1] = dXi;
    hessian[0] = (onePlusXi * rInvT - n + onePlusXi * r1) * invSigma * invSigma;
    hessian[1] = (-r1 + onePlusXi * r2) * invSigma;
    hessian[2] = dXiXi;
    return nll;
}

std::optional<ParetoParameters> refitPareto(std::span<const double> excesses,
                                            const ParetoParameters& start) {
    if (excesses.size() >= static_cast<std::size_t>(minimumSampleSize) && start.scale > 0.0) {
        const auto evaluate = [&](const std::array<double, 2>& x, Eigen::Vector2d& g,
                                  Eigen::Matrix2d& h) {
            std::array<double, 2> gradient{};
            std::array<double, 3> hessian{};
            const double f = paretoNegativeLogLikelihood({x[0], x[1]}, excesses, gradient, hessian);
            g << gradient[0], gradient[1];
            h << hessian[0], hessian[1], hessian[1], hessian[2];
            return f;
        };
        // The start is clamped into the shape's range because newtonMinimum gives up as soon as a
        // step leaves the limits. The lower limit of the scale is relative to the start, as no
        // unit is divided out here.
        const auto found = newtonMinimum<2>(
            evaluate, {start.scale, std::clamp(start.shape, -shapeLimit, shapeLimit)},
            {1e-8 * start.scale, -shapeLimit}, {std::numeric_limits<double>::max(), shapeLimit});
        if (found) {
            return ParetoParameters{(*found)[0], (*found)[1]};
        }
        // A fit at the lower limit of the shape is a sample with a sharp upper end: the
        // likelihood grows towards the corner of shape -shapeLimit and scale shapeLimit times
        // the largest excess (the uniform distribution up to it), where its redrawn samples end
        // too.
        if (start.shape <= -shapeLimit * (1.0 - 1e-9)) {
            const double largest = *std::max_element(excesses.begin(), excesses.end());
            return ParetoParameters{largest * (1.0 + 0x1p-40) / shapeLimit, -shapeLimit};
        }
    }
    // Also reached by samples that are too small; fitPareto repeats the size check and reports
    // them as a failure.
    const ParetoFit full = fitPareto(excesses);
    if (full.failure != FitFailure::none) {
        return std::nullopt;
    }
    return full.parameters;
}

double paretoAndersonDarling(const ParetoParameters& p, std::span<const double> sortedExcesses) {
    // ln(1 - H) of each excess, ln H from it (accurate where H is close to 1).
    return andersonDarlingStatistic(sortedExcesses, [&](double y) {
        const double z = y / p.scale;
        const double w = p.shape * z;
        // Beyond the upper end the survival probability is 0 and its logarithm -infinity.
        const double logSurvival = p.shape == 0.0 ? -z
                                   : w > -1.0     ? -std::log1p(w) / p.shape
                                                  : -infinity;
        // The pair is ln H, then ln(1 - H). For shape 0 and z = 2 the second is -2 and the first
        // ln(1 - e^-2) = -0.145; expm1 keeps the digits of H for very small excesses.
        return std::pair{std::log(-std::expm1(logSurvival)), logSurvival};
    });
}
