#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "stats/Composite.h"
#include "stats/ExtremeValue.h"
#include "stats/ProfileLikelihood.h"

/// One fitted truck count of a composite, as the bootstrap redraws it.
struct BootstrapComponent {
    double share = 1.0;
    /// The size of its sample.
    int eventCount = 0;
    /// The blocks it is a share of: each replicate draws its number of events from the binomial
    /// distribution of blockCount blocks and the share; 0 keeps the number and the share.
    int blockCount = 0;
    Model model = Model::gumbel;
    GevParameters parameters;
};

/// The settings of a parametric bootstrap of a composite distribution.
struct BootstrapSettings {
    int replicates = 1000;
    double confidence = 0.95;
    std::uint64_t seed = 1;
    /// Tells the composites of a run apart: replicate r of a composite draws from a generator
    /// seeded by (seed, key, r, truck count index) alone, so the results do not depend on the
    /// order or the thread in which composites and replicates are computed.
    std::uint64_t key = 0;
};

/// One point of a band: the reduced variate -ln(-ln F) and the interval of the composite's
/// quantile there.
struct BandPoint {
    double reducedVariate = 0.0;
    Interval level;
};

/// What the bootstrap found.
struct BootstrapResult {
    /// Replicates in which every truck count was fitted again; the intervals are of these.
    int replicates = 0;
    /// Replicates left out because a truck count's fit of the redrawn sample failed.
    int failed = 0;
    /// One per return level asked for: the percentile interval of the replicates' levels.
    std::vector<Interval> returnLevels;
    /// The percentile intervals of the composite quantile at the reduced variates asked for.
    std::vector<BandPoint> band;
};

/// Redraws every component's sample, fits the same model to it, and takes the composite of the
/// refitted components: settings.replicates times. A component of blockCount blocks draws the
/// number of its events, N* from the binomial distribution of blockCount and its share, then
/// N* values from its fitted distribution, and enters the replicate with the share N* /
/// blockCount; with fewer than minimumSampleSize events it is left out of the replicate, as the
/// analysis leaves such a truck count out. Without blockCount it draws its own number of values
/// and keeps its share. Returns the percentile intervals at settings.confidence of the
/// composite's return levels (ln F = logTargets, one per return period) and of its quantiles at
/// the reduced variates bandVariates.
BootstrapResult bootstrapComposite(const std::vector<BootstrapComponent>& components,
                                   const std::vector<double>& logTargets,
                                   const std::vector<double>& bandVariates,
                                   const BootstrapSettings& settings);

/// Draws component c's sample again with the generator and fits it: the component's share and
/// block-maximum distribution in the replicate (a share of 0 leaves it out of the replicate),
/// or nothing when the fit fails.
using ComponentRedraw =
    std::function<std::optional<CompositeComponent>(std::size_t, std::mt19937_64&)>;

/// The bootstrap of bootstrapComposite for components whose samples redraw draws and refits.
BootstrapResult bootstrapCompositeWith(std::size_t componentCount, const ComponentRedraw& redraw,
                                       const std::vector<double>& logTargets,
                                       const std::vector<double>& bandVariates,
                                       const BootstrapSettings& settings);

/// The p-value of the Anderson-Darling statistic of a fit by a parametric bootstrap: replicates
/// samples of the sample's size drawn from the fitted distribution (generators seeded by
/// (seed, key, replicate, component)), each refitted with the same model and its A² computed
/// against its own fit; (1 + the number at least as large as statistic) / (replicates + 1).
/// NaN when no replicate could be refitted.
double andersonDarlingPValue(const FitResult& fit, int sampleSize, double statistic, int replicates,
                             std::uint64_t seed, std::uint64_t key, std::uint64_t component);

/// The statistic of one parametric bootstrap replicate, from its seeded generator: nothing
/// when the replicate's sample could not be refitted.
using ReplicateStatistic = std::function<std::optional<double>(std::mt19937_64&)>;

/// The bootstrap p-value of a goodness-of-fit statistic: replicates draws of replicateStatistic
/// (replicate r's generator seeded by (seed, key, r, component)); (1 + the number at least as
/// large as statistic) / (1 + the number refitted). NaN when no replicate could be refitted.
double bootstrapPValue(double statistic, int replicates, std::uint64_t seed, std::uint64_t key,
                       std::uint64_t component, const ReplicateStatistic& replicateStatistic);

/// The generator seed of one draw: a mix of seed, key, replicate and component that changes
/// thoroughly with each of them (splitmix64 steps).
std::uint64_t replicateSeed(std::uint64_t seed, std::uint64_t key, std::uint64_t replicate,
                            std::uint64_t component);

/// A draw of the binomial distribution of n trials of chance p by inversion of one uniform
/// number of the generator (the chop-down search from the mode), the same on every machine.
int binomialDraw(int n, double p, std::mt19937_64& engine);

/// The p-quantile (0 <= p <= 1) of ascending values by linear interpolation between order
/// statistics (R's type 7); NaN for no values.
double sampleQuantile(const std::vector<double>& sorted, double p);
