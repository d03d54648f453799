#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "stats/BlockMaximaFile.h"
#include "stats/Bootstrap.h"
#include "stats/Composite.h"
#include "stats/ExtremeValue.h"
#include "stats/LoadEffect.h"
#include "stats/ProfileLikelihood.h"

/// The choices of one analysis.
struct AnalysisOptions {
    /// Return periods in years, each greater than 1.
    std::vector<double> returnPeriods = {75.0, 100.0, 1000.0};
    ModelChoice model = ModelChoice::automatic;
    /// The rule of the automatic choice.
    ModelSelection selection = ModelSelection::likelihoodRatio;
    /// Blocks per year of the traffic calendar.
    double blocksPerYear = 250.0;
    /// Worker threads over the load effects of all spans; 1 analyses them in turn. Every
    /// result is the same whatever the number.
    int threads = 1;
    /// Confidence level of every interval, in (0, 1).
    double confidence = 0.95;
    /// Profile-likelihood intervals of every fit's parameters and return levels.
    bool intervals = true;
    /// Replicates of the parametric bootstrap of each composite; 0 for none.
    int bootstrapSamples = 1000;
    /// The bootstrap band of each composite over the reduced variates of its plot (only the
    /// Gumbel plot shows it).
    bool compositeBands = true;
    /// The seed of the bootstrap.
    std::uint64_t seed = 1;
    /// Parametric bootstrap samples of the p-value of each fit's Anderson-Darling statistic;
    /// 0 for none.
    int andersonDarlingSamples = 99;
    /// The years a long run simulated (its LongRun.txt); 0 for any other run, which has no
    /// direct return levels.
    int simulatedYears = 0;
};

/// The analysis of one kind of block maximum: the events of one truck count, or the largest
/// event of every truck count together.
struct SampleAnalysis {
    /// The truck count; 0 for the maxima of all truck counts together.
    int truckCount = 0;
    int blockCount = 0;
    /// Blocks that hold an event of this kind: the size of the sample.
    int eventCount = 0;
    /// eventCount / blockCount: the chance that a block holds such an event.
    double eventShare = 0.0;
    /// The fit; its failure is tooFewValues below minimumSampleSize events.
    FitOutcome fit;
    /// The bootstrap p-value of the fit's Anderson-Darling statistic; NaN without.
    double andersonDarlingP = std::numeric_limits<double>::quiet_NaN();
    /// One per return period: the level that the block maximum of this kind exceeds once in
    /// that period, [(1 - p) + p G(x)]^B = 1 - 1 / R; NaN without a fit.
    std::vector<double> returnLevels;
    /// The magnitudes |value| of the events, ascending.
    std::vector<double> sample;
    /// Profile-likelihood intervals of the parameters and, in returnLevels' order, of the
    /// return levels; NaN ends without a fit or without intervals asked for.
    FitIntervals intervals;

    bool fitted() const { return fit.failure == FitFailure::none; }
};

/// A truck count with fewer events than this that dominates a composite return level is warned
/// of.
inline constexpr int dominantMinimumEvents = 50;

/// The truck count that contributes most to the composite's chance of exceeding one of its
/// return levels x: the largest term -ln[1 - p_n (1 - G_n(x))] of -ln F(x).
struct DominantCount {
    /// 0 where the level is not defined.
    int truckCount = 0;
    /// Its term's part of -ln F(x), from 0 to 1.
    double share = 0.0;
    int eventCount = 0;
    double shape = 0.0;

    /// Dominates (at least half of -ln F) while resting on fewer than dominantMinimumEvents
    /// events or on a heavy tail (shape above 0).
    bool doubtful() const {
        return truckCount > 0 && share >= 0.5 &&
               (eventCount < dominantMinimumEvents || shape > 0.0);
    }
};

/// The composite distribution of the block maximum over the fitted truck counts.
struct CompositeAnalysis {
    /// The truck counts it combines: those with a fit.
    std::vector<int> truckCounts;
    /// True when every truck count with at least one event has a fit and is combined.
    bool complete = false;
    CompositeDistribution distribution;
    /// One per return period: F(x)^B = 1 - 1 / R; NaN without any fitted truck count.
    std::vector<double> returnLevels;
    /// The parametric bootstrap of the fitted truck counts: the intervals of returnLevels and
    /// the band of the composite for the plot.
    BootstrapResult bootstrap;
    /// The return periods of returnLevels.
    std::vector<double> returnPeriods;
    /// One per return level: the truck count that dominates it.
    std::vector<DominantCount> dominant;
};

/// Everything found for one load effect of one span or bridge.
struct EffectAnalysis {
    /// The span length, or the bridge's length.
    double spanLength = 0.0;
    /// The bridge's name; empty for a span of the settings.
    std::string bridgeName;
    /// Load effect number, from 1 (for a bridge, in its file's order).
    int effect = 0;
    /// The effect's name and unit.
    EffectLabel label;
    int blockCount = 0;
    /// One per truck count with a block maxima file, ascending.
    std::vector<SampleAnalysis> types;
    SampleAnalysis allTypes;
    CompositeAnalysis composite;
    /// With a long run (simulatedYears > 0), one per return period: the direct return level
    /// (directReturnLevel of the all-types block maxima), NaN where the run is too short;
    /// empty otherwise.
    std::vector<double> directLevels;
};

/// The direct return level of a period of returnPeriod years from the block maxima of a run of
/// years years of blocksPerYear blocks (ascending: the maxima of the blocks with an event; the
/// other blocks lie below them): the empirical quantile of the N = years x blocksPerYear block
/// maxima at the Weibull plotting position, the i-th largest taken to be exceeded with chance
/// i / (N + 1) per block, so that the level exceeded with chance 1 / (returnPeriod x
/// blocksPerYear) is at rank i = (N + 1) / (returnPeriod x blocksPerYear) from the top,
/// interpolated linearly between neighbouring ranks. NaN when the run is shorter than the
/// period (years < returnPeriod) or the rank falls below the blocks with an event.
double directReturnLevel(const std::vector<double>& ascendingMaxima, int years,
                         double blocksPerYear, double returnPeriod);

/// Analyses load effect number effect (from 1) of the span.
EffectAnalysis analyseEffect(const SpanMaxima& span, int effect, const AnalysisOptions& options);

/// The reduced variates -ln(-ln F) at which the band of a composite is computed: from -2 to
/// 1 above the largest return period's, in steps of 0.25.
std::vector<double> bandVariates(const AnalysisOptions& options);

/// The bootstrap key of a load effect: FNV-1a of its result file stem, "_" and its effect
/// number, so that the bootstraps of each effect draw their own numbers, the same in every run.
std::uint64_t effectKey(const EffectAnalysis& analysis);

/// "Span_" L or "Bridge_" name: the start of the file names of the analysis's span or bridge.
std::string resultFileStem(const EffectAnalysis& analysis);

/// Analyses every load effect of every span, in order (span by span, effect by effect). Once
/// the run is asked to stop (interruptRequested), the effects not yet begun are left as they
/// are default-constructed.
std::vector<EffectAnalysis> analyseSpans(const std::vector<SpanMaxima>& spans,
                                         const AnalysisOptions& options);

/// Fits a sample of magnitudes (any order) and computes its return levels for the share of
/// blocks that hold it; key tells the bootstraps of the run's samples apart (see
/// BootstrapSettings).
SampleAnalysis analyseSample(std::vector<double> magnitudes, int truckCount, int blockCount,
                             const AnalysisOptions& options, std::uint64_t key = 0);
