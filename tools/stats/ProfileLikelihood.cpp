#include "stats/ProfileLikelihood.h"

#include <nlopt.h>

#include <array>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/tools/roots.hpp>
#include <cmath>
#include <cstdint>
#include <memory>

#include "stats/GevLikelihood.h"

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
/// Steps outward from the estimate before an end is given up as not found.
constexpr int maximumSteps = 40;

enum class Quantity { location, logScale, shape, quantile };

/// y(shape) = ((-ln(1 - u))^(-shape) - 1) / shape = expm1(-shape L) / shape with
/// L = ln(-ln(1 - u)), the standardised quantile, and its derivative in the shape; from the
/// power series near shape L = 0, where both tend to their Gumbel limits.
struct QuantileTerm {
    double y;
    double dy;
};

QuantileTerm quantileTerm(double shape, double logA) {
    const double w = shape * logA;
    if (std::fabs(w) < 1e-2) {
        // y = sum over k >= 1 of c_k shape^(k-1), c_k = (-L)^k / k!, and dy its derivative,
        // by Horner's rule.
        constexpr int terms = 14;
        std::array<double, terms + 1> c{};
        c[1] = -logA;
        for (int k = 1; k < terms; ++k) {
            c[k + 1] = c[k] * -logA / (k + 1);
        }
        double y = c[terms];
        double dy = (terms - 1) * c[terms];
        for (int k = terms - 1; k >= 1; --k) {
            y = y * shape + c[k];
            if (k >= 2) {
                dy = dy * shape + (k - 1) * c[k];
            }
        }
        return {y, dy};
    }
    const double y = std::expm1(-w) / shape;
    return {y, (-logA * std::exp(-w) * shape - std::expm1(-w)) / (shape * shape)};
}

/// The sample standardised as for the fit, and the profile of one quantity.
class Profile {
public:
    Profile(const WeightedSample& z, Model model, Quantity quantity, double logA)
        : z_(z), model_(model), quantity_(quantity), logA_(logA) {}

    /// The full parameters (location, scale, shape) for the quantity's value t and the free
    /// parameters v.
    std::array<double, 3> parameters(double t, const std::array<double, 2>& v) const {
        const bool gev = model_ == Model::gev;
        switch (quantity_) {
            case Quantity::location:
                return {t, v[0], gev ? v[1] : 0.0};
            case Quantity::logScale:
                return {v[0], std::exp(t), gev ? v[1] : 0.0};
            case Quantity::shape:
                return {v[0], v[1], t};
            case Quantity::quantile: {
                const double shape = gev ? v[1] : 0.0;
                return {t - v[0] * quantileTerm(shape, logA_).y, v[0], shape};
            }
        }
        return {};
    }

    /// The free parameters of full parameters theta.
    std::array<double, 2> freeOf(const std::array<double, 3>& theta) const {
        switch (quantity_) {
            case Quantity::location:
            case Quantity::quantile:
                return {theta[1], theta[2]};
            case Quantity::logScale:
                return {theta[0], theta[2]};
            case Quantity::shape:
                return {theta[0], theta[1]};
        }
        return {};
    }

    /// The value of the quantity at full parameters theta.
    double valueOf(const std::array<double, 3>& theta) const {
        switch (quantity_) {
            case Quantity::location:
                return theta[0];
            case Quantity::logScale:
                return std::log(theta[1]);
            case Quantity::shape:
                return theta[2];
            case Quantity::quantile:
                return theta[0] + theta[1] * quantileTerm(theta[2], logA_).y;
        }
        return notAvailable;
    }

    int freeCount() const { return model_ == Model::gev ? 2 : 1; }

    /// The negative log-likelihood at value t and free parameters v, with its gradient in v.
    double value(double t, const double* v, double* grad) const {
        const std::array<double, 2> free = {v[0], freeCount() == 2 ? v[1] : 0.0};
        const std::array<double, 3> theta = parameters(t, free);
        std::array<double, 3> g{};
        const double f = negativeLogLikelihood(z_, model_, theta.data(), g.data());
        if (grad == nullptr) {
            return f;
        }
        if (!std::isfinite(f)) {
            grad[0] = 0.0;
            if (freeCount() == 2) {
                grad[1] = 0.0;
            }
            return f;
        }
        switch (quantity_) {
            case Quantity::location:
                grad[0] = g[1];
                if (freeCount() == 2) {
                    grad[1] = g[2];
                }
                break;
            case Quantity::logScale:
                grad[0] = g[0];
                if (freeCount() == 2) {
                    grad[1] = g[2];
                }
                break;
            case Quantity::shape:
                grad[0] = g[0];
                grad[1] = g[1];
                break;
            case Quantity::quantile: {
                const QuantileTerm q = quantileTerm(theta[2], logA_);
                grad[0] = g[1] - q.y * g[0];
                if (freeCount() == 2) {
                    grad[1] = g[2] - v[0] * q.dy * g[0];
                }
                break;
            }
        }
        return f;
    }

    /// The smallest negative log-likelihood with the quantity at t, from the free parameters v
    /// (updated to the minimiser when a finite one is found).
    double minimum(double t, std::array<double, 2>& v) const;

private:
    const WeightedSample& z_;
    Model model_;
    Quantity quantity_;
    double logA_;
};

struct ProfileAt {
    const Profile* profile;
    double t;
};

double profileObjective(unsigned /*n*/, const double* v, double* grad, void* data) {
    const auto* p = static_cast<const ProfileAt*>(data);
    const double f = p->profile->value(p->t, v, grad);
    return std::isfinite(f) ? f : std::numeric_limits<double>::max();
}

struct OptimiserDeleter {
    void operator()(nlopt_opt o) const { nlopt_destroy(o); }
};

double Profile::minimum(double t, std::array<double, 2>& v) const {
    const unsigned n = static_cast<unsigned>(freeCount());
    // The free parameters' bounds: a scale (the first free one of the location and quantile
    // profiles, the second of the shape profile) above 0, a shape within its limits.
    std::array<double, 2> lower = {-std::numeric_limits<double>::max(), -shapeLimit};
    std::array<double, 2> upper = {std::numeric_limits<double>::max(), shapeLimit};
    if (quantity_ == Quantity::location || quantity_ == Quantity::quantile) {
        lower[0] = 1e-8;
    }
    if (quantity_ == Quantity::shape) {
        lower[1] = 1e-8;
        upper[1] = std::numeric_limits<double>::max();
    }
    std::array<double, 2> x = v;
    // A start outside the support is moved in: the shape halved towards 0, the scale widened.
    const int shapeIndex = n == 2 && quantity_ != Quantity::shape ? 1 : -1;
    const int scaleIndex = quantity_ == Quantity::shape      ? 1
                           : quantity_ == Quantity::logScale ? -1
                                                             : 0;
    for (int k = 0; k < 40 && !std::isfinite(value(t, x.data(), nullptr)); ++k) {
        if (shapeIndex >= 0) {
            x[static_cast<std::size_t>(shapeIndex)] *= 0.5;
        }
        if (scaleIndex >= 0 && (k % 2 == 1 || shapeIndex < 0)) {
            x[static_cast<std::size_t>(scaleIndex)] *= 2.0;
        }
    }
    if (!std::isfinite(value(t, x.data(), nullptr))) {
        return infinity;
    }
    ProfileAt at{this, t};
    double best = infinity;
    for (const nlopt_algorithm algorithm : {NLOPT_LD_LBFGS, NLOPT_LN_NELDERMEAD, NLOPT_LD_LBFGS}) {
        std::unique_ptr<std::remove_pointer_t<nlopt_opt>, OptimiserDeleter> opt(
            nlopt_create(algorithm, n));
        if (!opt) {
            return infinity;
        }
        nlopt_set_lower_bounds(opt.get(), lower.data());
        nlopt_set_upper_bounds(opt.get(), upper.data());
        nlopt_set_min_objective(opt.get(), profileObjective, &at);
        nlopt_set_xtol_rel(opt.get(), 1e-11);
        nlopt_set_ftol_rel(opt.get(), 1e-15);
        nlopt_set_maxeval(opt.get(), 1000);
        if (algorithm == NLOPT_LN_NELDERMEAD) {
            const std::array<double, 2> step = {0.05 * std::max(std::fabs(x[0]), 0.1), 0.05};
            nlopt_set_initial_step(opt.get(), step.data());
        }
        std::array<double, 2> y = x;
        double f = infinity;
        nlopt_optimize(opt.get(), y.data(), &f);
        const double found = value(t, y.data(), nullptr);
        if (std::isfinite(found) && found <= best) {
            best = found;
            x = y;
        }
        // A quasi-Newton run that ended at a stationary point needs no simplex.
        std::array<double, 2> g{};
        value(t, x.data(), g.data());
        double norm = 0.0;
        for (unsigned i = 0; i < n; ++i) {
            const bool atBound =
                (x[i] <= lower[i] && g[i] > 0.0) || (x[i] >= upper[i] && g[i] < 0.0);
            norm = std::max(norm, atBound ? 0.0 : std::fabs(g[i]));
        }
        if (algorithm == NLOPT_LD_LBFGS && std::isfinite(best) && norm < 1e-7 * z_.values.size()) {
            break;
        }
    }
    if (std::isfinite(best)) {
        v = x;
    }
    return best;
}

/// One end of the interval of the profiled quantity: the value beyond the estimate (in the
/// direction of sign) where the profile deviance reaches limit. bound is the value the
/// quantity cannot pass (NaN: none); an end that reaches it is the bound.
double intervalEnd(const Profile& profile, const std::array<double, 3>& estimate, double nllHat,
                   double limit, double step, int sign, double bound) {
    const double start = profile.valueOf(estimate);
    std::array<double, 2> v = profile.freeOf(estimate);
    const auto deviance = [&](double t) {
        const double m = profile.minimum(t, v);
        return std::isfinite(m) ? 2.0 * (m - nllHat) - limit : infinity;
    };
    double inside = start;
    std::array<double, 2> insideFree = v;
    double insideDeviance = -limit;
    for (int k = 1; k <= maximumSteps; ++k) {
        double t = start + sign * step * (std::ldexp(1.0, k) - 1.0);
        const bool atBound = std::isfinite(bound) && (sign > 0 ? t >= bound : t <= bound);
        if (atBound) {
            t = bound;
        }
        v = insideFree;
        const double d = deviance(t);
        if (d > 0.0) {
            // The root between the last value inside and this one.
            v = insideFree;
            return devianceRoot(deviance, inside, insideDeviance, t, d);
        }
        inside = t;
        insideFree = v;
        insideDeviance = d;
        if (atBound) {
            return bound;
        }
    }
    return notAvailable;
}

}  // namespace

double profileDevianceLimit(double confidence) {
    return boost::math::quantile(boost::math::chi_squared_distribution<double>(1.0), confidence);
}

FitIntervals profileIntervals(std::span<const double> sortedSample, const FitResult& fit,
                              std::span<const double> upperTails, double confidence) {
    FitIntervals result;
    result.quantiles.resize(upperTails.size());
    const std::size_t n = sortedSample.size();
    if (n < 2) {
        return result;
    }
    // The sample standardised as the fit standardises it, so that every parameter is of the
    // order of 1 for the optimiser; intervals are mapped back exactly.
    const auto [mean, sd] = meanAndDeviation(sortedSample);
    if (!(sd > 0.0) || !std::isfinite(sd)) {
        return result;
    }
    const WeightedSample z = weighted(sortedSample, mean, sd);
    const Model model = fit.model;
    const std::array<double, 3> estimate = {(fit.parameters.location - mean) / sd,
                                            fit.parameters.scale / sd,
                                            model == Model::gev ? fit.parameters.shape : 0.0};
    const double nllHat = negativeLogLikelihood(z, model, estimate.data(), nullptr);
    if (!std::isfinite(nllHat)) {
        return result;
    }
    const double limit = profileDevianceLimit(confidence);
    const auto interval = [&](Quantity quantity, double logA, double step, double low,
                              double high) {
        const Profile profile(z, model, quantity, logA);
        return Interval{intervalEnd(profile, estimate, nllHat, limit, step, -1, low),
                        intervalEnd(profile, estimate, nllHat, limit, step, +1, high)};
    };
    const double scaleStep = 0.05 * estimate[1];
    const Interval location =
        interval(Quantity::location, 0.0, scaleStep, notAvailable, notAvailable);
    result.location = {mean + sd * location.lower, mean + sd * location.upper};
    const Interval logScale = interval(Quantity::logScale, 0.0, 0.02, notAvailable, notAvailable);
    result.scale = {sd * std::exp(logScale.lower), sd * std::exp(logScale.upper)};
    if (model == Model::gev) {
        result.shape = interval(Quantity::shape, 0.0, 0.02, -shapeLimit, shapeLimit);
    }
    for (std::size_t i = 0; i < upperTails.size(); ++i) {
        const double u = upperTails[i];
        if (!(u > 0.0 && u < 1.0)) {
            continue;
        }
        const double logA = std::log(-std::log1p(-u));
        const Interval q =
            interval(Quantity::quantile, logA, 2.0 * scaleStep, notAvailable, notAvailable);
        result.quantiles[i] = {mean + sd * q.lower, mean + sd * q.upper};
    }
    return result;
}
