#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/AllEventsFile.h"
#include "stats/Analysis.h"
#include "stats/Pareto.h"

/// The threshold of the peaks-over-threshold method: a value of the load effect, the same for
/// every sample, or a quantile of each sample's event maxima.
struct ThresholdChoice {
    bool quantile = true;
    /// The quantile's probability (0 < p < 1) or the value (finite).
    double value = 0.95;
};

/// "q0.95" (a probability strictly between 0 and 1 after the q) or a finite number; nothing
/// for anything else.
std::optional<ThresholdChoice> parseThreshold(std::string_view text);

/// The block maximum of exceedances of the threshold at rate exceedances per block whose
/// excesses have the distribution p, as a GEV distribution (see PotSample::blockMaximum).
GevParameters paretoBlockMaximum(double threshold, double rate, const ParetoParameters& p);

/// The peaks-over-threshold analysis of the events of one truck count.
struct PotSample {
    /// The truck count; 0 for the events of every truck count together.
    int truckCount = 0;
    /// The events of this truck count in the all-events file.
    int eventCount = 0;
    double threshold = 0.0;
    /// The events above the threshold.
    int exceedances = 0;
    /// Their magnitudes, ascending.
    std::vector<double> exceedanceValues;
    /// Exceedances per block: the Poisson rate.
    double rate = 0.0;
    ParetoFit fit;
    /// Anderson-Darling statistic A^2 of the excesses against the fitted distribution, and its
    /// parametric-bootstrap p-value; NaN without a fit (the p-value also without its samples).
    double andersonDarling = std::numeric_limits<double>::quiet_NaN();
    double andersonDarlingP = std::numeric_limits<double>::quiet_NaN();
    /// Profile-likelihood intervals of the scale and the shape.
    Interval scale;
    Interval shape;
    /// One per return period: the level its block maximum exceeds once in the period, and its
    /// profile-likelihood interval.
    std::vector<double> returnLevels;
    std::vector<Interval> levelIntervals;

    bool fitted() const { return fit.failure == FitFailure::none; }
    /// The block maximum of this truck count above the threshold as a GEV distribution: with
    /// exceedances at rate r of excesses H, exp(-r (1 + shape (x - u) / scale)^(-1 / shape)) is
    /// the GEV of shape `shape`, scale scale r^shape and location u + scale (r^shape - 1) /
    /// shape (u + scale ln r for shape 0).
    GevParameters blockMaximum() const;
};

/// The peaks-over-threshold analysis of one load effect of one span or bridge.
struct PotEffect {
    double spanLength = 0.0;
    std::string bridgeName;
    int effect = 0;
    EffectLabel label;
    int blockCount = 0;
    /// One per truck count of the all-events file.
    std::vector<PotSample> types;
    /// The events of every truck count pooled, above a threshold chosen for them alike.
    PotSample allTypes;

    /// The truck counts' samples in order, then the all-types sample.
    std::vector<const PotSample*> samples() const {
        std::vector<const PotSample*> all;
        for (const PotSample& s : types) {
            all.push_back(&s);
        }
        all.push_back(&allTypes);
        return all;
    }
    /// The composite of the fitted truck counts: F(x) = product of their block-maximum
    /// distributions; its return levels and their bootstrap intervals.
    std::vector<int> compositeCounts;
    bool complete = false;
    std::vector<double> compositeLevels;
    BootstrapResult bootstrap;
};

/// The peaks-over-threshold analysis of one sample of event magnitudes (any order) of a span
/// of blockCount blocks: its threshold, exceedances, rate, fit, A^2 and its p-value (drawn with
/// key, see paretoAndersonDarlingPValue), return levels and intervals.
PotSample analysePotSample(const std::vector<double>& magnitudes, int truckCount, int blockCount,
                           const ThresholdChoice& threshold, const AnalysisOptions& options,
                           std::uint64_t key);

/// The p-value of the Anderson-Darling statistic of a generalised Pareto fit of sampleSize
/// excesses by a parametric bootstrap: replicates samples of that size drawn from the fitted
/// distribution (generators seeded by (seed, key, replicate, component)), each refitted
/// (refitPareto from the fit) and its A^2 computed against its own fit; (1 + the number at
/// least as large as statistic) / (1 + the number refitted). NaN when none could be refitted.
double paretoAndersonDarlingPValue(const ParetoParameters& fit, int sampleSize, double statistic,
                                   int replicates, std::uint64_t seed, std::uint64_t key,
                                   std::uint64_t component);

/// Analyses the events of one load effect (its all-events file's columns) of a span whose
/// block maxima files give blockCount blocks.
PotEffect analysePotEffect(const EffectAnalysis& identity, const AllEvents& events,
                           const ThresholdChoice& threshold, const AnalysisOptions& options);

/// The mean excess over each threshold and the GPD fits above it, for the threshold plots.
struct ThresholdPoint {
    double threshold = 0.0;
    int exceedances = 0;
    double meanExcess = 0.0;
    /// 1.96 standard deviations of the excesses over the square root of their number.
    double meanExcessHalfWidth = 0.0;
    /// The fit above the threshold: its shape and the modified scale scale - shape u, each with
    /// 1.96 standard errors (NaN without a fit).
    double shape = 0.0;
    double shapeHalfWidth = 0.0;
    double modifiedScale = 0.0;
    double modifiedScaleHalfWidth = 0.0;
};

/// count thresholds evenly from the median of the magnitudes (in a sample of more than 4000, the
/// value with 2000 above it) to the one that leaves minimumSampleSize exceedances.
std::vector<ThresholdPoint> thresholdPoints(std::vector<double> magnitudes, int count);

/// Writes the peaks-over-threshold table: per load effect one row per truck count and one for
/// the composite.
void writePotTable(std::ostream& out, const std::vector<PotEffect>& effects,
                   const AnalysisOptions& options);
/// The console summary of one span's peaks-over-threshold analyses.
void writePotSummary(std::ostream& out, const std::vector<PotEffect>& effects,
                     const AnalysisOptions& options);
