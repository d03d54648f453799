#pragma once

#include <optional>
#include <string>

#include "stats/PeaksOverThreshold.h"

/// The stem of the diagnostic plot files of one fitted peaks-over-threshold sample:
/// "Span_" L "_Effect_" k "_Trucks_" n "_PotDiagnostics" ("_AllTypes_" for all truck counts;
/// "Bridge_" name for a bridge), apart from the block maxima's diagnostic plots.
std::string potDiagnosticPlotStem(const PotEffect& effect, const PotSample& sample);

/// The stem of the threshold plot files of one sample: "Span_" L "_Effect_" k "_Trucks_" n
/// "_Threshold" ("_AllTypes_" for all truck counts; "Bridge_" name for a bridge).
std::string potThresholdPlotStem(const PotEffect& effect, int truckCount);

/// The density of the excess y over the threshold: (1 / scale) (1 + shape y / scale)^(-1 /
/// shape - 1), 0 outside the support.
double paretoDensity(const ParetoParameters& p, double y);

/// The gnuplot script of the four diagnostic panels of a fitted sample's exceedances, into
/// pngFile and svgFile, as for the block maxima (see diagnosticPlotScript): the probability
/// plot (fitted H of the excesses against the Gringorten positions), the quantile plot, the
/// return levels of the kind with their intervals (a value exceeded by the fraction 1 - P of
/// the exceedances at their rate per block is the level of the period 1 / (1 - exp(-B rate (1 -
/// P))) years), and the fitted density over the histogram. Nothing when a file name cannot be
/// written in a script or the sample has no fit.
std::optional<std::string> potDiagnosticPlotScript(const PotEffect& effect, const PotSample& sample,
                                                   const AnalysisOptions& options,
                                                   const std::string& pngFile,
                                                   const std::string& svgFile);
