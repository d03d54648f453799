#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/Analysis.h"

/// Gringorten plotting position of the i-th smallest (from 1) of n values:
/// (i - 0.44) / (n + 0.12), the position of choice for Gumbel probability paper.
double gringortenPosition(int i, int n);

/// The reduced variate -ln(-ln F) of the block maximum distribution at the i-th smallest of n
/// events of a kind that a block holds with probability share: F = (1 - share) + share P_i,
/// with P_i the Gringorten position.
double plottedReducedVariate(int i, int n, double share);

/// A text as a gnuplot single-quoted string ('it''s'); nothing when gnuplot cannot take it
/// in one (it holds a line feed, a carriage return or a NUL character).
std::optional<std::string> gnuplotQuoted(std::string_view text);

/// A label text of this program as a gnuplot string expression: its lines single-quoted and
/// joined by a double-quoted line feed.
std::string gnuplotLines(const std::string& text);

/// Ends a plot script: the plot command of the curves (drawn into the PNG output already set),
/// then the same figure again as SVG into svgName (a quoted file name).
void endPlotScript(std::ostream& script, const std::vector<std::string>& plots,
                   const std::string& svgName);

/// "Span_" L "_Effect_" k "_Gumbel": the stem of the plot files of one load effect.
std::string plotFileStem(double spanLength, int effect);
/// The stem of the plot files of one analysis: as above for a span, "Bridge_" name "_Effect_"
/// k "_Gumbel" for a bridge.
std::string plotFileStem(const EffectAnalysis& analysis);

/// The gnuplot script that draws the analysis of one load effect on Gumbel probability paper
/// into pngFile and svgFile; nothing when a file name cannot be written in a script.
std::optional<std::string> gumbelPlotScript(const EffectAnalysis& analysis,
                                            const AnalysisOptions& options,
                                            const std::string& pngFile, const std::string& svgFile);

/// Runs gnuplot on a script file, without a shell: program (searched in PATH when it has no
/// slash) with the script file as its one argument, standard input from /dev/null and
/// standard error into errorFile. Returns an error text; empty when gnuplot succeeded.
std::string runGnuplot(const std::string& program, const std::filesystem::path& scriptFile,
                       const std::filesystem::path& errorFile);

/// Runs a gnuplot script (written as stem.gp into a private temporary directory, removed
/// afterwards) that writes the outputs. Returns an error text; empty when every output file
/// was written and is not empty.
std::string renderPlot(const std::string& script, const std::string& stem,
                       const std::vector<std::filesystem::path>& outputs,
                       const std::string& gnuplot);

/// The name to write a plot file under for its name: a result set's temporary name; empty (no
/// function) for the name itself.
using PlacedName = std::function<std::filesystem::path(const std::filesystem::path&)>;

/// The files stem.png and stem.svg of the directory, each under the name placed gives it.
std::pair<std::filesystem::path, std::filesystem::path> plotFiles(
    const std::filesystem::path& directory, const std::string& stem, const PlacedName& placed);

/// Draws the PNG and SVG plots of one load effect into the directory through gnuplot (under
/// the names placed gives). Returns an error text; empty on success.
std::string drawGumbelPlot(const EffectAnalysis& analysis, const AnalysisOptions& options,
                           const std::filesystem::path& directory, const std::string& gnuplot,
                           const PlacedName& placed = {});
