#include "stats/Bootstrap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/// A draw of the distribution by inversion: the quantile at a uniform number in (0, 1) made
/// from the generator's top 53 bits.
double draw(const GevParameters& g, std::mt19937_64& engine) {
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
    return gevQuantileOfLog(g, std::log(u));
}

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
    return splitmix(splitmix(splitmix(splitmix(seed) ^ key) ^ replicate) ^ component);
}

double sampleQuantile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return notAvailable;
    }
    const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t i = static_cast<std::size_t>(std::floor(h));
    if (i + 1 >= sorted.size()) {
        return sorted.back();
    }
    return sorted[i] + (h - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

double andersonDarlingPValue(const FitResult& fit, int sampleSize, double statistic, int replicates,
                             std::uint64_t seed, std::uint64_t key, std::uint64_t component) {
    int fitted = 0;
    int atLeast = 0;
    std::vector<double> sample(static_cast<std::size_t>(sampleSize));
    for (int r = 0; r < replicates; ++r) {
        std::mt19937_64 engine(replicateSeed(seed, key, static_cast<std::uint64_t>(r), component));
        for (double& x : sample) {
            x = draw(fit.parameters, engine);
        }
        std::sort(sample.begin(), sample.end());
        const std::optional<GevParameters> refit = refitFrom(sample, fit.model, fit.parameters);
        if (!refit) {
            continue;
        }
        ++fitted;
        atLeast += andersonDarling(*refit, sample) >= statistic ? 1 : 0;
    }
    if (fitted == 0) {
        return notAvailable;
    }
    return (1.0 + atLeast) / (1.0 + fitted);
}

BootstrapResult bootstrapComposite(const std::vector<BootstrapComponent>& components,
                                   const std::vector<double>& logTargets,
                                   const std::vector<double>& bandVariates,
                                   const BootstrapSettings& settings) {
    std::vector<double> shares;
    for (const BootstrapComponent& k : components) {
        shares.push_back(k.share);
    }
    std::vector<double> sample;
    const auto redraw = [&](std::size_t c, std::mt19937_64& engine) {
        const BootstrapComponent& k = components[c];
        sample.resize(static_cast<std::size_t>(k.eventCount));
        for (double& x : sample) {
            x = draw(k.parameters, engine);
        }
        std::sort(sample.begin(), sample.end());
        return refitFrom(sample, k.model, k.parameters);
    };
    return bootstrapCompositeWith(shares, redraw, logTargets, bandVariates, settings);
}

BootstrapResult bootstrapCompositeWith(const std::vector<double>& shares,
                                       const ComponentRedraw& redraw,
                                       const std::vector<double>& logTargets,
                                       const std::vector<double>& bandVariates,
                                       const BootstrapSettings& settings) {
    BootstrapResult result;
    result.returnLevels.resize(logTargets.size());
    if (shares.empty() || settings.replicates <= 0) {
        return result;
    }
    std::vector<std::vector<double>> levels(logTargets.size());
    std::vector<std::vector<double>> bandLevels(bandVariates.size());
    for (int r = 0; r < settings.replicates; ++r) {
        std::vector<CompositeComponent> refitted;
        for (std::size_t c = 0; c < shares.size(); ++c) {
            std::mt19937_64 engine(
                replicateSeed(settings.seed, settings.key, static_cast<std::uint64_t>(r), c));
            const std::optional<GevParameters> fit = redraw(c, engine);
            if (!fit) {
                break;
            }
            refitted.push_back({shares[c], *fit});
        }
        if (refitted.size() != shares.size()) {
            ++result.failed;
            continue;
        }
        ++result.replicates;
        const CompositeDistribution f(std::move(refitted));
        for (std::size_t i = 0; i < logTargets.size(); ++i) {
            const double level = f.quantileOfLog(logTargets[i]);
            if (std::isfinite(level)) {
                levels[i].push_back(level);
            }
        }
        for (std::size_t j = 0; j < bandVariates.size(); ++j) {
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
