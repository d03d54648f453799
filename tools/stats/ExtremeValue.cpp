#include "stats/ExtremeValue.h"

#include "stats/GevLikelihood.h"
#include "stats/Newton.h"

#include <nlopt.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <boost/math/constants/constants.hpp>
#include <boost/math/distributions/extreme_value.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

/// Below this |shape (x - location) / scale| the terms of the GEV likelihood that divide by the
/// shape are taken from their power series, which has no cancellation and tends to the Gumbel
/// terms; seriesTerms powers of w reach full double precision at this limit.
constexpr double seriesLimit = 1e-2;
constexpr int seriesTerms = 10;

/// Coefficients of w^j in l / y, d / y^2 and d2 / y^3 (see shapeTerms):
/// l / y = sum over k >= 1 of (-1)^(k+1) w^(k-1) / k, and its derivatives in the shape.
struct SeriesCoefficients {
    double l[seriesTerms];
    double d[seriesTerms];
    double d2[seriesTerms];
};

constexpr SeriesCoefficients makeSeries() {
    SeriesCoefficients c{};
    for (int j = 0; j < seriesTerms; ++j) {
        const double k1 = j + 1;
        const double k2 = j + 2;
        const double k3 = j + 3;
        c.l[j] = (j % 2 == 0 ? 1.0 : -1.0) / k1;
        c.d[j] = (j % 2 == 0 ? -1.0 : 1.0) * (k2 - 1.0) / k2;
        c.d2[j] = (j % 2 == 0 ? 1.0 : -1.0) * (k3 - 1.0) * (k3 - 2.0) / k3;
    }
    return c;
}
constexpr SeriesCoefficients series = makeSeries();

/// Domain errors and overflows give NaN or infinity instead of an exception.
using QuietPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

boost::math::extreme_value_distribution<double, QuietPolicy> gumbelOf(const GevParameters& g) {
    return boost::math::extreme_value_distribution<double, QuietPolicy>(g.location, g.scale);
}

int parameterCount(Model model) {
    return model == Model::gumbel ? 2 : 3;
}

}  // namespace

std::pair<double, double> meanAndDeviation(std::span<const double> sample) {
    const double n = static_cast<double>(sample.size());
    double mean = 0.0;
    for (const double x : sample) {
        mean += x;
    }
    mean /= n;
    double squares = 0.0;
    for (const double x : sample) {
        squares += (x - mean) * (x - mean);
    }
    return {mean, std::sqrt(squares / (n - 1.0))};
}

WeightedSample weighted(std::span<const double> sorted, double offset, double scale) {
    WeightedSample w;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[i]) {
            ++j;
        }
        w.values.push_back((sorted[i] - offset) / scale);
        w.counts.push_back(static_cast<double>(j - i));
        i = j;
    }
    return w;
}

namespace {

/// For w = shape y: l = ln(1 + w) / shape and its first (d) and second (d2, only when asked
/// for) derivatives with respect to the shape at fixed y; invT = 1 / (1 + w).
struct ShapeTerms {
    double l;
    double d;
    double d2;
};

/// invXi = 1 / xi, computed once by the caller for a whole sample.
inline ShapeTerms shapeTerms(double y, double invXi, double w, double invT, double logT,
                             bool second) {
    ShapeTerms r{0.0, 0.0, 0.0};
    if (std::fabs(w) < seriesLimit) {
        double sl = 0.0;
        double sd = 0.0;
        double sd2 = 0.0;
        for (int j = seriesTerms - 1; j >= 0; --j) {
            sl = sl * w + series.l[j];
            sd = sd * w + series.d[j];
            if (second) {
                sd2 = sd2 * w + series.d2[j];
            }
        }
        r.l = y * sl;
        r.d = y * y * sd;
        r.d2 = y * y * y * sd2;
        return r;
    }
    r.l = logT * invXi;
    r.d = (y * invT - r.l) * invXi;
    if (second) {
        r.d2 = -(y * y * invT * invT + 2.0 * r.d) * invXi;
    }
    return r;
}

}  // namespace

double negativeLogLikelihood(const WeightedSample& z, Model model, const double* theta,
                             double* grad, Eigen::Matrix3d* hessian) {
    const double mu = theta[0];
    const double sigma = theta[1];
    const double xi = model == Model::gev ? theta[2] : 0.0;
    if (!(sigma > 0.0) || !std::isfinite(mu) || !std::isfinite(xi)) {
        return infinity;
    }
    const double logSigma = std::log(sigma);
    double nll = 0.0;
    double n = 0.0;
    // Sums over the sample of the derivatives of the per-value term f(y, shape).
    double fy = 0.0;
    double fyY = 0.0;
    double fyy = 0.0;
    double fyyY = 0.0;
    double fyyYY = 0.0;
    double fyx = 0.0;
    double fyxY = 0.0;
    double fx = 0.0;
    double fxx = 0.0;
    const double invSigma = 1.0 / sigma;
    const double invXi = 1.0 / xi;
    const std::size_t m = z.values.size();
    for (std::size_t i = 0; i < m; ++i) {
        const double c = z.counts[i];
        const double y = (z.values[i] - mu) * invSigma;
        double f = 0.0;
        double dy = 0.0;
        double dyy = 0.0;
        double dyx = 0.0;
        double dx = 0.0;
        double dxx = 0.0;
        if (model == Model::gumbel) {
            const double u = std::exp(-y);
            f = y + u;
            dy = 1.0 - u;
            dyy = u;
        } else {
            const double w = xi * y;
            const double t = 1.0 + w;
            if (!(t > 0.0)) {
                return infinity;
            }
            const double logT = std::log1p(w);
            const double invT = 1.0 / t;
            const ShapeTerms s = shapeTerms(y, invXi, w, invT, logT, hessian != nullptr);
            const double u = std::exp(-s.l);
            f = logT + s.l + u;
            dy = (1.0 + xi - u) * invT;
            dx = y * invT + (1.0 - u) * s.d;
            if (hessian != nullptr) {
                const double invT2 = invT * invT;
                dyy = (1.0 + xi) * (u - xi) * invT2;
                dyx = invT2 + u * s.d * invT - (1.0 - u) * y * invT2;
                dxx = -y * y * invT2 + u * s.d * s.d + (1.0 - u) * s.d2;
            }
        }
        n += c;
        nll += c * (logSigma + f);
        fy += c * dy;
        fyY += c * dy * y;
        fx += c * dx;
        if (hessian != nullptr) {
            fyy += c * dyy;
            fyyY += c * dyy * y;
            fyyYY += c * dyy * y * y;
            fyx += c * dyx;
            fyxY += c * dyx * y;
            fxx += c * dxx;
        }
    }
    if (!std::isfinite(nll)) {
        return infinity;
    }
    // Chain rule with y = (x - location) / scale.
    if (grad != nullptr) {
        grad[0] = -fy / sigma;
        grad[1] = (n - fyY) / sigma;
        if (model == Model::gev) {
            grad[2] = fx;
        }
    }
    if (hessian != nullptr) {
        Eigen::Matrix3d& h = *hessian;
        const double s2 = sigma * sigma;
        h.setIdentity();
        h(0, 0) = fyy / s2;
        h(0, 1) = h(1, 0) = (fyyY + fy) / s2;
        h(1, 1) = (-n + fyyYY + 2.0 * fyY) / s2;
        if (model == Model::gev) {
            h(0, 2) = h(2, 0) = -fyx / sigma;
            h(1, 2) = h(2, 1) = -fyxY / sigma;
            h(2, 2) = fxx;
        }
    }
    return nll;
}

namespace {

struct Objective {
    const WeightedSample& z;
    Model model;
};

double objective(unsigned /*n*/, const double* x, double* grad, void* data) {
    const auto* o = static_cast<const Objective*>(data);
    const double f = negativeLogLikelihood(o->z, o->model, x, grad);
    if (!std::isfinite(f) && grad != nullptr) {
        // The optimiser only backtracks from such a point; the gradient is never used.
        for (int i = 0; i < parameterCount(o->model); ++i) {
            grad[i] = 0.0;
        }
    }
    return std::isfinite(f) ? f : std::numeric_limits<double>::max();
}

struct OptimiserDeleter {
    void operator()(nlopt_opt o) const { nlopt_destroy(o); }
};
using Optimiser = std::unique_ptr<std::remove_pointer_t<nlopt_opt>, OptimiserDeleter>;

/// Minimises the objective from theta with the given algorithm; theta is updated in place.
/// Returns the minimum found (+infinity when none is finite).
double minimise(nlopt_algorithm algorithm, Objective& problem, std::array<double, 3>& theta,
                double tolerance = 1e-12) {
    const unsigned n = static_cast<unsigned>(parameterCount(problem.model));
    Optimiser opt(nlopt_create(algorithm, n));
    if (!opt) {
        return infinity;
    }
    const std::array<double, 3> lower = {-std::numeric_limits<double>::max(), 1e-8, -shapeLimit};
    const std::array<double, 3> upper = {std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::max(), shapeLimit};
    nlopt_set_lower_bounds(opt.get(), lower.data());
    nlopt_set_upper_bounds(opt.get(), upper.data());
    nlopt_set_min_objective(opt.get(), objective, &problem);
    nlopt_set_xtol_rel(opt.get(), tolerance);
    nlopt_set_ftol_rel(opt.get(), tolerance * 1e-3);
    nlopt_set_maxeval(opt.get(), 2000);
    if (algorithm == NLOPT_LN_NELDERMEAD) {
        const std::array<double, 3> step = {0.1, 0.1, 0.05};
        nlopt_set_initial_step(opt.get(), step.data());
    }
    std::array<double, 3> x = theta;
    double f = infinity;
    nlopt_optimize(opt.get(), x.data(), &f);
    // A stop on a round-off limit still leaves the best point found in x.
    const double value = negativeLogLikelihood(problem.z, problem.model, x.data(), nullptr);
    if (std::isfinite(value)) {
        theta = x;
    }
    return value;
}

/// Standard errors from the inverse of the observed information (the analytic Hessian of the
/// negative log-likelihood); NaN when that matrix is not positive definite.
std::array<double, 3> standardErrors(const Objective& problem, const std::array<double, 3>& theta) {
    const int n = parameterCount(problem.model);
    // The unused row and column of the two-parameter model keep the identity.
    Eigen::Matrix3d h;
    std::array<double, 3> errors = {notAvailable, notAvailable, notAvailable};
    if (!std::isfinite(
            negativeLogLikelihood(problem.z, problem.model, theta.data(), nullptr, &h))) {
        return errors;
    }
    const Eigen::LLT<Eigen::Matrix3d> cholesky(h);
    if (cholesky.info() != Eigen::Success) {
        return errors;
    }
    const Eigen::Matrix3d covariance = cholesky.solve(Eigen::Matrix3d::Identity());
    for (int i = 0; i < n; ++i) {
        if (!(covariance(i, i) > 0.0) || !std::isfinite(covariance(i, i))) {
            return {notAvailable, notAvailable, notAvailable};
        }
        errors[i] = std::sqrt(covariance(i, i));
    }
    return errors;
}

/// A starting point inside the support: the shape is halved towards 0 until the sample lies in
/// the support (the Gumbel support is the whole line).
GevParameters feasible(GevParameters start, const WeightedSample& z) {
    for (int i = 0; i < 60; ++i) {
        const std::array<double, 3> theta = {start.location, start.scale, start.shape};
        if (std::isfinite(negativeLogLikelihood(z, Model::gev, theta.data(), nullptr))) {
            return start;
        }
        start.shape *= 0.5;
    }
    start.shape = 0.0;
    return start;
}

}  // namespace

std::string_view modelName(Model model) {
    return model == Model::gumbel ? "gumbel" : "gev";
}

double gevCdf(const GevParameters& g, double x) {
    if (g.shape == 0.0) {
        return boost::math::cdf(gumbelOf(g), x);
    }
    return std::exp(gevLogCdf(g, x));
}

double gevLogCdf(const GevParameters& g, double x) {
    const double y = (x - g.location) / g.scale;
    if (g.shape == 0.0) {
        return -std::exp(-y);
    }
    const double w = g.shape * y;
    if (!(1.0 + w > 0.0)) {
        return g.shape > 0.0 ? -infinity : 0.0;
    }
    const ShapeTerms s = shapeTerms(y, 1.0 / g.shape, w, 1.0 / (1.0 + w), std::log1p(w), false);
    return -std::exp(-s.l);
}

double gevUpperQuantile(const GevParameters& g, double upperTail) {
    if (g.shape == 0.0) {
        return boost::math::quantile(boost::math::complement(gumbelOf(g), upperTail));
    }
    return gevQuantileOfLog(g, std::log1p(-upperTail));
}

double gevQuantileOfLog(const GevParameters& g, double logCdf) {
    // -ln G = (1 + shape y)^(-1/shape), so y = ((-ln G)^(-shape) - 1) / shape.
    const double logMinusLogG = std::log(-logCdf);
    if (g.shape == 0.0) {
        return g.location - g.scale * logMinusLogG;
    }
    return g.location + g.scale * std::expm1(-g.shape * logMinusLogG) / g.shape;
}

double gevLogLikelihood(const GevParameters& g, std::span<const double> sample) {
    const std::array<double, 3> theta = {g.location, g.scale, g.shape};
    const Model model = g.shape == 0.0 ? Model::gumbel : Model::gev;
    return -negativeLogLikelihood(weighted(sample, 0.0, 1.0), model, theta.data(), nullptr);
}

double andersonDarlingStatistic(std::span<const double> sortedSample,
                                const LogCdfAndSurvival& logs) {
    const std::size_t n = sortedSample.size();
    // ln F and ln(1 - F) of each value; equal values share them.
    std::vector<double> logF(n);
    std::vector<double> logSurvival(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && sortedSample[i] == sortedSample[i - 1]) {
            logF[i] = logF[i - 1];
            logSurvival[i] = logSurvival[i - 1];
        } else {
            std::tie(logF[i], logSurvival[i]) = logs(sortedSample[i]);
        }
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<double>(2 * i + 1) * (logF[i] + logSurvival[n - 1 - i]);
    }
    const double a2 = -static_cast<double>(n) - sum / static_cast<double>(n);
    return std::isnan(a2) ? infinity : a2;
}

double andersonDarling(const GevParameters& g, std::span<const double> sortedSample) {
    return andersonDarlingStatistic(sortedSample, [&](double x) {
        const double logF = gevLogCdf(g, x);
        return std::pair{logF, std::log(-std::expm1(logF))};
    });
}

GevParameters lMomentEstimate(std::span<const double> sortedSample, Model model) {
    const std::size_t n = sortedSample.size();
    const double nd = static_cast<double>(n);
    // Unbiased probability-weighted moments b0, b1, b2 of the ordered sample.
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double j = static_cast<double>(i);
        const double x = sortedSample[i];
        b0 += x;
        b1 += x * j / (nd - 1.0);
        b2 += n > 2 ? x * j * (j - 1.0) / ((nd - 1.0) * (nd - 2.0)) : 0.0;
    }
    b0 /= nd;
    b1 /= nd;
    b2 /= nd;
    const double l1 = b0;
    const double l2 = 2.0 * b1 - b0;
    const double l3 = 6.0 * b2 - 6.0 * b1 + b0;
    const double ln2 = boost::math::constants::ln_two<double>();
    const double euler = boost::math::constants::euler<double>();
    GevParameters g;
    if (model == Model::gumbel || !(l2 > 0.0)) {
        g.scale = l2 / ln2;
        g.location = l1 - euler * g.scale;
        return g;
    }
    const double t3 = l3 / l2;
    const double c = 2.0 / (3.0 + t3) - ln2 / std::log(3.0);
    // Hosking's k is the negative of the Coles shape; kept inside the searched range.
    double k = 7.8590 * c + 2.9554 * c * c;
    k = std::clamp(k, -0.9 * shapeLimit, 0.9 * shapeLimit);
    if (std::fabs(k) < 1e-6) {
        g.scale = l2 / ln2;
        g.location = l1 - euler * g.scale;
        return g;
    }
    const double gamma = boost::math::tgamma(1.0 + k, QuietPolicy());
    g.scale = l2 * k / ((1.0 - std::pow(2.0, -k)) * gamma);
    g.location = l1 - g.scale * (1.0 - gamma) / k;
    g.shape = -k;
    return g;
}

namespace {

/// The fit of one model, without its Anderson-Darling statistic.
FitOutcome fitParameters(std::span<const double> sortedSample, Model model) {
    FitOutcome outcome;
    outcome.aicGumbel = notAvailable;
    outcome.aicGev = notAvailable;
    const std::size_t n = sortedSample.size();
    if (n < static_cast<std::size_t>(minimumSampleSize)) {
        outcome.failure = FitFailure::tooFewValues;
        return outcome;
    }
    // The likelihood is maximised for the sample standardised by its mean and standard
    // deviation, so that every parameter is of the order of 1 for the optimiser; the results
    // are scaled back exactly (the shape is unchanged by the linear map).
    const auto [mean, sd] = meanAndDeviation(sortedSample);
    if (!(sortedSample.front() < sortedSample.back()) || !(sd > 0.0) || !std::isfinite(sd)) {
        outcome.failure = FitFailure::degenerate;
        return outcome;
    }
    const WeightedSample z = weighted(sortedSample, mean, sd);
    Objective problem{z, model};
    const auto standardised = [&](GevParameters g) {
        g.location = (g.location - mean) / sd;
        g.scale /= sd;
        return g;
    };

    const GevParameters gumbelStart = standardised(lMomentEstimate(sortedSample, Model::gumbel));
    GevParameters start = gumbelStart;
    if (model == Model::gev) {
        start = feasible(standardised(lMomentEstimate(sortedSample, Model::gev)), z);
        const std::array<double, 3> a = {start.location, start.scale, start.shape};
        const std::array<double, 3> b = {gumbelStart.location, gumbelStart.scale, 0.0};
        if (negativeLogLikelihood(z, model, b.data(), nullptr) <
            negativeLogLikelihood(z, model, a.data(), nullptr)) {
            start = gumbelStart;
        }
    }
    std::array<double, 3> theta = {start.location, start.scale, start.shape};
    double best = minimise(NLOPT_LD_LBFGS, problem, theta);
    // A quasi-Newton run that stalled (an infinite start, or a line search stopped at the edge
    // of the support) is continued by the simplex method, which needs only values, and
    // finished by a second quasi-Newton run.
    std::array<double, 3> gradient{};
    negativeLogLikelihood(z, model, theta.data(), gradient.data());
    if (model == Model::gev && std::fabs(theta[2]) >= shapeLimit && gradient[2] * theta[2] < 0.0) {
        gradient[2] = 0.0;  // the likelihood rises beyond the limit of the shape
    }
    double gradientNorm = 0.0;
    for (int i = 0; i < parameterCount(model); ++i) {
        gradientNorm = std::max(gradientNorm, std::fabs(gradient[i]));
    }
    if (!std::isfinite(best) || !(gradientNorm < 1e-6 * static_cast<double>(n))) {
        std::array<double, 3> retry = theta;
        if (!std::isfinite(best)) {
            retry = {gumbelStart.location, gumbelStart.scale, 0.0};
        }
        const double simplex = minimise(NLOPT_LN_NELDERMEAD, problem, retry);
        const double polished = minimise(NLOPT_LD_LBFGS, problem, retry);
        const double candidate = std::min(simplex, polished);
        if (candidate < best || !std::isfinite(best)) {
            best = candidate;
            theta = retry;
        }
    }
    if (!std::isfinite(best)) {
        outcome.failure = FitFailure::notConverged;
        return outcome;
    }

    FitResult& r = outcome.result;
    r.model = model;
    r.parameters.location = mean + sd * theta[0];
    r.parameters.scale = sd * theta[1];
    r.parameters.shape = model == Model::gev ? theta[2] : 0.0;
    const std::array<double, 3> errors = standardErrors(problem, theta);
    r.standardErrors.location = sd * errors[0];
    r.standardErrors.scale = sd * errors[1];
    r.standardErrors.shape = model == Model::gev ? errors[2] : notAvailable;
    // ln L of the data = ln L of the standardised data - n ln sd (the Jacobian of the map).
    r.logLikelihood = -best - static_cast<double>(n) * std::log(sd);
    r.aic = 2.0 * parameterCount(model) - 2.0 * r.logLikelihood;
    r.shapeAtLimit = model == Model::gev && std::fabs(theta[2]) >= shapeLimit * (1.0 - 1e-9);
    (model == Model::gumbel ? outcome.aicGumbel : outcome.aicGev) = r.aic;
    return outcome;
}

/// The largest component of the gradient of the negative log-likelihood at theta, without a
/// shape component that pushes beyond its limit.
double gradientNorm(const Objective& problem, const std::array<double, 3>& theta) {
    std::array<double, 3> gradient{};
    negativeLogLikelihood(problem.z, problem.model, theta.data(), gradient.data());
    if (problem.model == Model::gev && std::fabs(theta[2]) >= shapeLimit &&
        gradient[2] * theta[2] < 0.0) {
        gradient[2] = 0.0;
    }
    double norm = 0.0;
    for (int i = 0; i < parameterCount(problem.model); ++i) {
        norm = std::max(norm, std::fabs(gradient[i]));
    }
    return norm;
}

/// The minimum of the negative log-likelihood near theta by Newton's method (see newtonMinimum);
/// nothing where it does not converge inside the parameters' range.
template <int N>
std::optional<std::array<double, 3>> newtonMinimumOf(const Objective& problem,
                                                     const std::array<double, 3>& theta) {
    const auto evaluate = [&](const std::array<double, N>& x, Eigen::Matrix<double, N, 1>& g,
                              Eigen::Matrix<double, N, N>& h) {
        std::array<double, 3> full = {x[0], x[1], N == 3 ? x[N - 1] : 0.0};
        std::array<double, 3> gradient{};
        Eigen::Matrix3d hessian;
        const double f =
            negativeLogLikelihood(problem.z, problem.model, full.data(), gradient.data(), &hessian);
        for (int i = 0; i < N; ++i) {
            g(i) = gradient[static_cast<std::size_t>(i)];
        }
        h = hessian.topLeftCorner<N, N>();
        return f;
    };
    std::array<double, N> start{};
    std::array<double, N> lower{};
    std::array<double, N> upper{};
    const std::array<double, 3> low = {-std::numeric_limits<double>::max(), 1e-8, -shapeLimit};
    const std::array<double, 3> high = {std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::max(), shapeLimit};
    for (std::size_t i = 0; i < N; ++i) {
        start[i] = theta[i];
        lower[i] = low[i];
        upper[i] = high[i];
    }
    const auto found = newtonMinimum<N>(evaluate, start, lower, upper);
    if (!found) {
        return std::nullopt;
    }
    return std::array<double, 3>{(*found)[0], (*found)[1], N == 3 ? (*found)[N - 1] : 0.0};
}

std::optional<std::array<double, 3>> newtonRefit(const Objective& problem,
                                                 const std::array<double, 3>& theta) {
    return problem.model == Model::gev ? newtonMinimumOf<3>(problem, theta)
                                       : newtonMinimumOf<2>(problem, theta);
}

}  // namespace

std::optional<GevParameters> refitByNewton(std::span<const double> sample, Model model,
                                           const GevParameters& start) {
    if (sample.size() < static_cast<std::size_t>(minimumSampleSize)) {
        return std::nullopt;
    }
    const auto [mean, sd] = meanAndDeviation(sample);
    if (!(sd > 0.0) || !std::isfinite(sd)) {
        return std::nullopt;
    }
    const WeightedSample z = weighted(sample, mean, sd);
    const Objective problem{z, model};
    std::array<double, 3> theta = {(start.location - mean) / sd, start.scale / sd, 0.0};
    if (model == Model::gev) {
        const GevParameters inside =
            feasible({theta[0], theta[1], std::clamp(start.shape, -shapeLimit, shapeLimit)}, z);
        theta = {inside.location, inside.scale, inside.shape};
    }
    const auto found = newtonRefit(problem, theta);
    if (!found) {
        return std::nullopt;
    }
    return GevParameters{mean + sd * (*found)[0], sd * (*found)[1],
                         model == Model::gev ? (*found)[2] : 0.0};
}

std::optional<GevParameters> refitFrom(std::span<const double> sortedSample, Model model,
                                       const GevParameters& start) {
    // Newton's method from the fitted parameters, which lie close to the refit's: a few steps
    // with the analytic Hessian.
    if (const auto quick = refitByNewton(sortedSample, model, start)) {
        return quick;
    }
    const std::size_t n = sortedSample.size();
    if (n >= static_cast<std::size_t>(minimumSampleSize)) {
        const auto [mean, sd] = meanAndDeviation(sortedSample);
        if (sd > 0.0 && std::isfinite(sd)) {
            const WeightedSample z = weighted(sortedSample, mean, sd);
            Objective problem{z, model};
            std::array<double, 3> theta = {(start.location - mean) / sd, start.scale / sd, 0.0};
            if (model == Model::gev) {
                const GevParameters inside = feasible(
                    {theta[0], theta[1], std::clamp(start.shape, -shapeLimit, shapeLimit)}, z);
                theta = {inside.location, inside.scale, inside.shape};
            }
            // Where Newton's method does not converge inside the range of the shape: parameters to
            // about 1e-8 relative, far below the spread of the refits; a quasi-Newton run that
            // stalls (at the edge of the support) is continued by the simplex method and finished
            // by a second one, as in the full fit.
            constexpr double tolerance = 1e-8;
            const double limit = 1e-4 * static_cast<double>(n);
            double best = minimise(NLOPT_LD_LBFGS, problem, theta, tolerance);
            // A run that ends on a limit of the shape is at the edge of the support there (the
            // largest value at the upper end point), where the gradient does not vanish: that
            // point is kept.
            const bool atShapeLimit =
                model == Model::gev && std::fabs(theta[2]) >= shapeLimit * (1.0 - 1e-9);
            if (!std::isfinite(best) ||
                (!atShapeLimit && !(gradientNorm(problem, theta) < limit))) {
                std::array<double, 3> retry = theta;
                const double simplex = minimise(NLOPT_LN_NELDERMEAD, problem, retry, tolerance);
                const double polished = minimise(NLOPT_LD_LBFGS, problem, retry, tolerance);
                if (std::min(simplex, polished) <= best || !std::isfinite(best)) {
                    best = std::min(simplex, polished);
                    theta = retry;
                }
            }
            if (std::isfinite(best)) {
                return GevParameters{mean + sd * theta[0], sd * theta[1],
                                     model == Model::gev ? theta[2] : 0.0};
            }
        }
    }
    // Where the quick start finds no finite maximum, the full fit decides.
    const FitOutcome full = fitParameters(sortedSample, model);
    if (full.failure != FitFailure::none) {
        return std::nullopt;
    }
    return full.result.parameters;
}

namespace {

void addGoodnessOfFit(FitOutcome& outcome, std::span<const double> sortedSample) {
    if (outcome.failure == FitFailure::none) {
        outcome.result.andersonDarling = andersonDarling(outcome.result.parameters, sortedSample);
    }
}

}  // namespace

FitOutcome fitModel(std::span<const double> sortedSample, Model model) {
    FitOutcome outcome = fitParameters(sortedSample, model);
    addGoodnessOfFit(outcome, sortedSample);
    return outcome;
}

FitOutcome fitBlockMaxima(std::span<const double> sortedSample, ModelChoice choice,
                          ModelSelection selection) {
    if (choice == ModelChoice::gumbel) {
        return fitModel(sortedSample, Model::gumbel);
    }
    if (choice == ModelChoice::gev) {
        return fitModel(sortedSample, Model::gev);
    }
    // Both models are fitted; the goodness of fit is computed for the one kept.
    FitOutcome gumbel = fitParameters(sortedSample, Model::gumbel);
    FitOutcome gev = fitParameters(sortedSample, Model::gev);
    if (gumbel.failure != FitFailure::none && gev.failure != FitFailure::none) {
        return gumbel;
    }
    const bool both = gumbel.failure == FitFailure::none && gev.failure == FitFailure::none;
    const double aicGumbel = gumbel.failure == FitFailure::none ? gumbel.result.aic : notAvailable;
    const double aicGev = gev.failure == FitFailure::none ? gev.result.aic : notAvailable;
    const double deviance =
        both ? 2.0 * (gev.result.logLikelihood - gumbel.result.logLikelihood) : notAvailable;
    bool keepGev = gumbel.failure != FitFailure::none;
    if (both) {
        keepGev = selection == ModelSelection::aic ? gev.result.aic < gumbel.result.aic
                                                   : deviance > gumbelRejectionDeviance;
    }
    FitOutcome chosen = keepGev ? gev : gumbel;
    chosen.aicGumbel = aicGumbel;
    chosen.aicGev = aicGev;
    chosen.deviance = deviance;
    addGoodnessOfFit(chosen, sortedSample);
    return chosen;
}
