#pragma once

#include <filesystem>
#include <ostream>

#include "platform/ResultSet.h"
#include "stats/PeaksOverThreshold.h"
#include "stats/ResultDirectory.h"
#include "stats/StatsCommand.h"

/// The peaks-over-threshold method for a read result directory: reads each span's all-events
/// files, analyses, writes the table, the summary and the threshold plots, every file through
/// the result set (moved into place at the end; nothing when the run is asked to stop).
/// Returns the exit status.
int runPeaksOverThreshold(const StatsCommand& command, const ResultDirectory& input,
                          const AnalysisOptions& options,
                          const std::filesystem::path& outputDirectory, ResultSet& results,
                          std::ostream& out, std::ostream& err);

/// The gnuplot script of the threshold plots of one sample (mean residual life, modified scale
/// and shape against the threshold, each with its 95 % band) into pngFile and svgFile; nothing
/// when a name cannot be written in a script.
std::optional<std::string> thresholdPlotScript(const std::string& title,
                                               const std::vector<ThresholdPoint>& points,
                                               double chosen, const std::string& pngFile,
                                               const std::string& svgFile);
