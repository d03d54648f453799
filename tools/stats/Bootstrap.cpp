/*
 * Measures the sampling uncertainty of fitted extreme value distributions by drawing new samples
 * from them, refitting and looking at the spread of the outcome. One path turns Anderson-Darling
 * statistics of refitted samples into a p-value; the other rebuilds the composite distribution
 * from redrawn components and takes percentile intervals of its levels. Each pair of replicate and
 * component seeds its own generator, so no draw depends on how many numbers another one used.
 * Replicates that cannot be refitted are left out of the results instead of ending the run.
 */
#include "stats/Bootstrap.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();

// The SplitMix64 step, with arithmetic modulo 2^64. Each operation can be undone, so different
// inputs always give different outputs.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/// A draw of the distribution by inversion: the quantile at a uniform number in (0, 1) made
/// from the generator's top 53 bits.
double draw(const GevParameters& g, std::mt19937_64& engine) {
    // The added half keeps u above 0, where the logarithm would be minus infinity: the smallest
    // value is 2^-54.
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
    return gevQuantileOfLog(g, std::log(u));
}

// Sorts the caller's values in place. A confidence of 0.95 takes the quantiles at 0.025 and 0.975;
// fewer than two values show no spread and give a default Interval.
Interval percentileInterval(std::vector<double>& values, double confidence) {
    std::sort(values.begin(), values.end());
    if (values.size() < 2) {
        return {};
    }
    return {sampleQuantile(values, (1.0 - confidence) / 2.0),
            sampleQuantile(values, (1.0 + confidence) / 2.0)};
}

}  // namespace

std::uint64_t replicateSeed(std::uint64_t seed, std::uint64_t key, std::uint64_t replicate,
                            std::uint64_t component) {
    // Mixing between the steps makes the order of the numbers matter: a plain exclusive or of them
    // all would give key 1, replicate 2 the same seed as key 2, replicate 1.
    return splitmix(splitmix(splitmix(splitmix(seed) ^ key) ^ replicate) ^ component);
}

double sampleQuantile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return notAvailable;
    }
    // Interpolates between order statistics: four values at p = 0.5 give h = 1.5, halfway between
    // the second and third. p must lie in [0, 1], since the floor becomes an unsigned index.
    const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t i = static_cast<std::size_t>(std::floor(h));
    if (i + 1 >= sorted.size()) {
        return sorted.back();
    }
    return sorted[i] + (h - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

double bootstrapPValue(double statistic, int replicates, std::uint64_t seed, std::uint64_t key,
                       std::uint64_t component, const ReplicateStatistic& replicateStatistic) {
    int fitted = 0;
    int atLeast = 0;
    for (int r = 0; r < replicates; ++r) {
        std::mt19937_64 engine(replicateSeed(seed, key, static_cast<std::uint64_t>(r), component));
        const std::optional<double> a2 = replicateStatistic(engine);
        // A replicate without a statistic counts in neither number, so the p-value rests on the
        // fitted ones alone.
        if (!a2) {
            continue;
        }
        ++fitted;
        atLeast += *a2 >= statistic ? 1 : 0;
    }
    if (fitted == 0) {
        return notAvailable;
    }
    // The observed sample counts as one more replicate, so the p-value is never 0: 4 of 99
    // replicates at or above the statistic give 5 / 100 = 0.05.
    return (1.0 + atLeast) / (1.0 + fitted);
}

double andersonDarlingPValue(const FitResult& fit, int sampleSize, double statistic, int replicates,
                             std::uint64_t seed, std::uint64_t key, std::uint64_t component) {
    // One buffer serves all replicates; each overwrites every element before sorting it.
    std::vector<double> sample(static_cast<std::size_t>(sampleSize));
    return bootstrapPValue(statistic, replicates, seed, key, component,
                           [&](std::mt19937_64& engine) -> std::optional<double> {
                               for (double& x : sample) {
                                   x = draw(fit.parameters, engine);
                               }
                               std::sort(sample.begin(), sample.end());
                               // The observed statistic was measured against parameters fitted to
                               // its own sample, so each replicate is refitted as well. Measured
                               // against the parameters it was drawn from, its statistic would
                               // tend to be larger and the p-value too high.
                               const std::optional<GevParameters> refit =
                                   refitFrom(sample, fit.model, fit.parameters);
                               if (!refit) {
                                   return std::nullopt;
                               }
                               return andersonDarling(*refit, sample);
                           });
}

int binomialDraw(int n, double p, std::mt19937_64& engine) {
    // Drawn before the early returns, so the generator advances by one number whatever n and p
    // are.
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
    // Written as a negation so that a NaN share also gives 0.
    if (!(p > 0.0) || n <= 0) {
        return 0;
    }
    if (!(p < 1.0)) {
        return n;
    }
    // From the mode outwards, below and above in turn, each value taking its probability of
    // [0, 1); the ratios of neighbouring probabilities give each from the last.
    const int mode = std::min(n, static_cast<int>(std::floor((n + 1.0) * p)));
    const double atMode = boost::math::pdf(boost::math::binomial_distribution<double>(n, p), mode);
    const double odds = p / (1.0 - p);
    double covered = atMode;
    if (u < covered) {
        return mode;
    }
    int below = mode;
    int above = mode;
    double fBelow = atMode;
    double fAbove = atMode;
    // Starting at the mode covers the likely values in few steps. With n = 10, p = 0.3 and u =
    // 0.6, the sum is 0.267 at 3, 0.500 after adding 2 and 0.700 after adding 4, so 4 is returned.
    while (below > 0 || above < n) {
        if (below > 0) {
            // f(k - 1) = f(k) k / ((n - k + 1) odds)
            fBelow *= below / ((n - below + 1.0) * odds);
            --below;
            covered += fBelow;
            if (u < covered) {
                return below;
            }
        }
        if (above < n) {
            // f(k + 1) = f(k) (n - k) odds / (k + 1)
            fAbove *= (n - above) * odds / (above + 1.0);
            ++above;
            covered += fAbove;
            if (u < covered) {
                return above;
            }
        }
    }
    return mode;  // u beyond the rounded sum of the probabilities
}

BootstrapResult bootstrapComposite(const std::vector<BootstrapComponent>& components,
                                   const std::vector<double>& logTargets,
                                   const std::vector<double>& bandVariates,
                                   const BootstrapSettings& settings) {
    std::vector<double> sample;
    const auto redraw = [&](std::size_t c,
                            std::mt19937_64& engine) -> std::optional<CompositeComponent> {
        const BootstrapComponent& k = components[c];
        int size = k.eventCount;
        double share = k.share;
        // With a block count, the number of events is redrawn too, so the uncertainty of the share
        // enters the intervals. Without one, the size and share stay fixed.
        if (k.blockCount > 0) {
            size = binomialDraw(k.blockCount, k.share, engine);
            share = static_cast<double>(size) / k.blockCount;
            if (size < minimumSampleSize) {
                // Share 0 tells bootstrapCompositeWith to leave out this component only; an empty
                // result would discard the whole replicate.
                return CompositeComponent{0.0, k.parameters};
            }
        }
        sample.resize(static_cast<std::size_t>(size));
        for (double& x : sample) {
            x = draw(k.parameters, engine);
        }
        // The drawn values are sorted only for the general fit, where Newton's method does not
        // converge.
        std::optional<GevParameters> refit = refitByNewton(sample, k.model, k.parameters);
        if (!refit) {
            std::sort(sample.begin(), sample.end());
            refit = refitFrom(sample, k.model, k.parameters);
        }
        if (!refit) {
            return std::nullopt;
        }
        return CompositeComponent{share, *refit};
    };
    return bootstrapCompositeWith(components.size(), redraw, logTargets, bandVariates, settings);
}

BootstrapResult bootstrapCompositeWith(std::size_t componentCount, const ComponentRedraw& redraw,
                                       const std::vector<double>& logTargets,
                                       const std::vector<double>& bandVariates,
                                       const BootstrapSettings& settings) {
    BootstrapResult result;
    result.returnLevels.resize(logTargets.size());
    // returnLevels already has its size here, so the caller still finds one default interval per
    // target, while the band stays empty.
    if (componentCount == 0 || settings.replicates <= 0) {
        return result;
    }
    std::vector<std::vector<double>> levels(logTargets.size());
    std::vector<std::vector<double>> bandLevels(bandVariates.size());
    for (int r = 0; r < settings.replicates; ++r) {
        std::vector<CompositeComponent> refitted;
        bool failed = false;
        // Stopping at the first failure is harmless to later replicates, because each component
        // starts from its own seed.
        for (std::size_t c = 0; c < componentCount && !failed; ++c) {
            std::mt19937_64 engine(
                replicateSeed(settings.seed, settings.key, static_cast<std::uint64_t>(r), c));
            const std::optional<CompositeComponent> fit = redraw(c, engine);
            failed = !fit;
            // A component of share 0 (too few events in this replicate) is left out.
            if (fit && fit->share > 0.0) {
                refitted.push_back(*fit);
            }
        }
        // One failed component discards the replicate, since a composite without it would be a
        // different distribution; so does having no component left.
        if (failed || refitted.empty()) {
            ++result.failed;
            continue;
        }
        ++result.replicates;
        const CompositeDistribution f(std::move(refitted));
        for (std::size_t i = 0; i < logTargets.size(); ++i) {
            const double level = f.quantileOfLog(logTargets[i]);
            // Levels that are not finite are left out, also because a NaN would break the ordering
            // that the later sort relies on.
            if (std::isfinite(level)) {
                levels[i].push_back(level);
            }
        }
        for (std::size_t j = 0; j < bandVariates.size(); ++j) {
            // A variate y = -ln(-ln F) means ln F = -exp(-y): y = 0 asks for the level at ln F =
            // -1, where F is about 0.368.
            const double level = f.quantileOfLog(-std::exp(-bandVariates[j]));
            if (std::isfinite(level)) {
                bandLevels[j].push_back(level);
            }
        }
    }
    for (std::size_t i = 0; i < logTargets.size(); ++i) {
        result.returnLevels[i] = percentileInterval(levels[i], settings.confidence);
    }
    for (std::size_t j = 0; j < bandVariates.size(); ++j) {
        // A point that most replicates cannot reach has no band.
        if (2 * bandLevels[j].size() < static_cast<std::size_t>(result.replicates)) {
            continue;
        }
        result.band.push_back(
            {bandVariates[j], percentileInterval(bandLevels[j], settings.confidence)});
    }
    return result;
}
