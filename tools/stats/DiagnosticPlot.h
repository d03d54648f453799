#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "stats/Analysis.h"
#include "stats/GumbelPlot.h"

/// The stem of the diagnostic plot files of one fitted sample of an analysis:
/// "Span_" L "_Effect_" k "_Trucks_" n "_Diagnostics" ("_AllTypes_" for all truck counts;
/// "Bridge_" name for a bridge).
std::string diagnosticPlotStem(const EffectAnalysis& analysis, const SampleAnalysis& sample);

/// The density g(x) of the distribution: (1 / scale) w^(1 + shape) e^(-w) with w = -ln G(x),
/// 0 outside its support.
double gevDensity(const GevParameters& g, double x);

/// The gnuplot script of the four diagnostic panels of a fitted sample, into pngFile and
/// svgFile: the probability plot (fitted G against the Gringorten positions), the quantile plot
/// (the values against the fitted quantiles at those positions), the return levels of the kind
/// against the return period in years with their intervals, and the fitted density over the
/// histogram of the values. Nothing when a file name cannot be written in a script or the
/// sample has no fit.
std::optional<std::string> diagnosticPlotScript(const EffectAnalysis& analysis,
                                                const SampleAnalysis& sample,
                                                const AnalysisOptions& options,
                                                const std::string& pngFile,
                                                const std::string& svgFile);

/// Draws the PNG and SVG diagnostic plots of one fitted sample into the directory through
/// gnuplot. Returns an error text; empty on success.
std::string drawDiagnosticPlot(const EffectAnalysis& analysis, const SampleAnalysis& sample,
                               const AnalysisOptions& options,
                               const std::filesystem::path& directory, const std::string& gnuplot,
                               const PlacedName& placed = {});
