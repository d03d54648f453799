#pragma once

#include <boost/math/tools/roots.hpp>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "stats/ExtremeValue.h"

/// A confidence interval; an end is NaN where it could not be found (the profile does not fall
/// far enough within the searched range, or the quantity is not defined).
struct Interval {
    double lower = std::numeric_limits<double>::quiet_NaN();
    double upper = std::numeric_limits<double>::quiet_NaN();
};

/// The profile-likelihood intervals of one fit.
struct FitIntervals {
    Interval location;
    Interval scale;
    /// For a Gumbel fit both ends are NaN (its shape is fixed at 0).
    Interval shape;
    /// One per upper-tail probability asked for: the interval of the quantile G^-1(1 - u).
    std::vector<Interval> quantiles;
};

/// The point between a and b (in either order, the deviance fa <= 0 at a and fb > 0 at b)
/// where the deviance reaches 0, by TOMS 748 to 36 bits: an end of a profile interval.
template <class Deviance>
double devianceRoot(const Deviance& deviance, double a, double fa, double b, double fb) {
    if (a > b) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    std::uintmax_t iterations = 60;
    const auto root = boost::math::tools::toms748_solve(
        deviance, a, b, fa, fb, boost::math::tools::eps_tolerance<double>(36), iterations);
    return 0.5 * (root.first + root.second);
}

/// The critical value of the deviance for the confidence level: the confidence quantile of
/// the chi-square distribution with one degree of freedom.
double profileDevianceLimit(double confidence);

/// The profile-likelihood intervals at the confidence level of the fit of a sorted sample:
/// for each quantity the set of values whose profile deviance 2 [ln L(fit) - max ln L given
/// the value] is at most profileDevianceLimit(confidence). The quantiles are those of the
/// upper-tail probabilities upperTails (each in (0, 1); any other value gives NaN ends). A
/// shape interval that reaches a limit of the searched range (see shapeLimit) ends there.
FitIntervals profileIntervals(std::span<const double> sortedSample, const FitResult& fit,
                              std::span<const double> upperTails, double confidence);
