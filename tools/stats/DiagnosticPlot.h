#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

/// What the four diagnostic panels of a fit show: rows of the points and lines of each panel,
/// and their texts.
struct DiagnosticPanels {
    std::string title;
    /// The unit in parentheses with a space before it, or empty.
    std::string unit;
    /// What the points are ("block maxima") and the axis of their values ("Block maximum").
    std::string points;
    std::string value;
    /// The axis of the fitted distribution function at each value.
    std::string probabilityAxis;
    double confidence = 0.95;
    /// (position, fitted probability), (fitted quantile, value), (return period, value),
    /// (return period, fitted level), (return period, level, lower, upper), (bin centre,
    /// density, width), (value, fitted density).
    std::vector<std::vector<double>> probability;
    std::vector<std::vector<double>> quantile;
    std::vector<std::vector<double>> levels;
    std::vector<std::vector<double>> curve;
    std::vector<std::vector<double>> intervals;
    std::vector<std::vector<double>> histogram;
    std::vector<std::vector<double>> density;
};

/// Fills the histogram of the ascending values (Sturges' number of bins over their range) and
/// the density curve over it, one bin beyond either end.
void histogramAndDensity(DiagnosticPanels& panels, const std::vector<double>& sorted,
                         const std::function<double(double)>& density);

/// The gnuplot script of the four panels into pngFile and svgFile (1400 x 1000); nothing when a
/// file name cannot be written in a script.
std::optional<std::string> diagnosticPanelsScript(const DiagnosticPanels& panels,
                                                  const std::string& pngFile,
                                                  const std::string& svgFile);

/// Draws the PNG and SVG diagnostic plots of one fitted sample into the directory through
/// gnuplot. Returns an error text; empty on success.
std::string drawDiagnosticPlot(const EffectAnalysis& analysis, const SampleAnalysis& sample,
                               const AnalysisOptions& options,
                               const std::filesystem::path& directory, const std::string& gnuplot,
                               const PlacedName& placed = {});
