#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/ResultSet.h"
#include "stats/Analysis.h"
#include "stats/FatigueSpectrum.h"
#include "stats/PeaksOverThreshold.h"
#include "stats/ResultDirectory.h"
#include "stats/StatsCommand.h"

/// The analyses of a run for its report: those of one method, and the fatigue files.
struct ReportedAnalyses {
    const std::vector<EffectAnalysis>* blockMaxima = nullptr;
    const std::vector<PotEffect>* peaksOverThreshold = nullptr;
    /// None: no fatigue section.
    const std::vector<FatigueSpectrum>* spectra = nullptr;
};

/// Writes report.html into the output directory with --report, through the result set (the
/// plots' SVG read from their temporary names). True when it is written or not asked for;
/// false (and a line on err) when it cannot be written.
bool writeReport(const StatsCommand& command, const ResultDirectory& input,
                 const ReportedAnalyses& analyses, const AnalysisOptions& options,
                 const std::filesystem::path& outputDirectory, ResultSet& results,
                 std::ostream& out, std::ostream& err);
