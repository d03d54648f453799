#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "stats/Analysis.h"

/// The settings of one run of velmorantide-stats, from its command line.
struct StatsCommand {
    /// The result directory of the main program: "VRin.txt" and the block maxima files.
    std::filesystem::path directory = ".";
    /// Where the table and the plots go; empty for the result directory itself.
    std::filesystem::path outputDirectory;
    /// The bridge file of the run, whose bridges' block maxima files are analysed too; empty
    /// for the spans only.
    std::string bridgeFile;
    AnalysisOptions analysis;
    bool drawPlots = true;
    /// The gnuplot program, searched in PATH when it has no slash.
    std::string gnuplot = "gnuplot";
    /// Print no summary, only the files written and any problem.
    bool quiet = false;
    /// Also write report.html.
    bool report = false;
    /// "bm", block maxima, or "pot", peaks over threshold.
    std::string method = "bm";
    /// The threshold of "pot": a value or "q" and a probability.
    std::string threshold = "q0.95";
};

/// Exit statuses of velmorantide-stats.
inline constexpr int exitDone = 0;
inline constexpr int exitInputError = 1;  ///< the input could not be read or the table written
inline constexpr int exitUsageError = 2;  ///< invalid command line, bad input (a malformed
                                          ///< block maxima or all-events file, a bridge file
                                          ///< that is invalid or does not fit the results)
inline constexpr int exitPlotError = 3;   ///< the table is written but a plot is missing

/// Runs velmorantide-stats with its command line; the summary goes to out, messages to err.
/// Returns the exit status.
int runStats(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

/// Analyses and writes everything for a command already read. Returns the exit status.
int runStats(const StatsCommand& command, std::ostream& out, std::ostream& err);
