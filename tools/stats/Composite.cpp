#include "stats/Composite.h"

#include <algorithm>
#include <boost/math/tools/roots.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();

/// The x at which the factor (1 - p) + p G(x) of the component equals exp(logFactor); -infinity
/// when the factor is never below that (1 - p is already above it).
double factorQuantile(const CompositeComponent& c, double logFactor) {
    if (c.share == 1.0) {
        return gevQuantileOfLog(c.distribution, logFactor);  // the factor is G itself
    }
    const double upperTail = -std::expm1(logFactor) / c.share;
    if (!(upperTail < 1.0)) {
        return -std::numeric_limits<double>::infinity();
    }
    return gevUpperQuantile(c.distribution, upperTail);
}

}  // namespace

double CompositeDistribution::logCdf(double x) const {
    if (components_.empty()) {
        return notAvailable;
    }
    double sum = 0.0;
    for (const CompositeComponent& c : components_) {
        if (c.share == 1.0) {
            sum += gevLogCdf(c.distribution, x);  // a kind that every block holds
            continue;
        }
        // ln[(1 - p) + p G] = ln[1 - p (1 - G)], with 1 - G from ln G without cancellation.
        const double survival = -std::expm1(gevLogCdf(c.distribution, x));
        sum += std::log1p(-c.share * survival);
    }
    return sum;
}

double CompositeDistribution::cdf(double x) const {
    return std::exp(logCdf(x));
}

double CompositeDistribution::quantileOfLog(double logTarget) const {
    if (components_.empty() || !(logTarget < 0.0)) {
        return notAvailable;
    }
    // F is at most each factor, so F < target below the largest x where one factor alone
    // reaches the target; F is at least the product of its factors, so F >= target where every
    // one of the K factors has reached the K-th root of the target.
    const double k = static_cast<double>(components_.size());
    double lower = -std::numeric_limits<double>::infinity();
    double upper = -std::numeric_limits<double>::infinity();
    for (const CompositeComponent& c : components_) {
        lower = std::max(lower, factorQuantile(c, logTarget));
        upper = std::max(upper, factorQuantile(c, logTarget / k));
    }
    if (!std::isfinite(upper)) {
        return notAvailable;  // F is above the target everywhere
    }
    if (lower >= upper) {
        return upper;  // one component: its quantile is the level itself
    }
    const auto excess = [&](double x) { return logCdf(x) - logTarget; };
    if (!std::isfinite(lower)) {
        // No single factor falls to the target: start from far down the lowest distribution.
        lower = upper;
        for (const CompositeComponent& c : components_) {
            lower = std::min(lower, gevUpperQuantile(c.distribution, 1.0 - 0x1p-40));
        }
        if (excess(lower) > 0.0) {
            return notAvailable;  // F is above the target even there
        }
    }
    const double fLower = excess(lower);
    const double fUpper = excess(upper);
    // The bounds hold exactly; rounding in F can put the root on or just beyond one of them.
    if (fLower >= 0.0) {
        return lower;
    }
    if (fUpper <= 0.0) {
        return upper;
    }
    using QuietPolicy = boost::math::policies::policy<
        boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;
    std::uintmax_t iterations = 200;
    const auto root = boost::math::tools::toms748_solve(
        excess, lower, upper, fLower, fUpper, boost::math::tools::eps_tolerance<double>(50),
        iterations, QuietPolicy());
    return root.first + (root.second - root.first) / 2.0;
}

double CompositeDistribution::returnLevel(double returnPeriod, double blocksPerYear) const {
    return quantileOfLog(returnLogProbability(returnPeriod, blocksPerYear));
}

double returnLogProbability(double returnPeriod, double blocksPerYear) {
    return std::log1p(-1.0 / returnPeriod) / blocksPerYear;
}
