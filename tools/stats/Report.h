#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "stats/Analysis.h"
#include "stats/FatigueSpectrum.h"
#include "stats/GumbelPlot.h"
#include "stats/PeaksOverThreshold.h"
#include "stats/ResultDirectory.h"

/// Name of the report in the output directory.
inline constexpr const char* reportName = "report.html";

/// What the traffic file of a run shows, for the report.
struct TrafficSummary {
    long trucks = 0;
    /// Trucks per gross weight class of 2.5 t, from 0 up.
    std::vector<long> weightClasses;
    /// Trucks per number of axles, 0 to 9.
    std::vector<long> axleCounts = std::vector<long>(10, 0);
    /// Trucks per hour of the day, 0 to 23.
    std::vector<long> perHour = std::vector<long>(24, 0);
    /// The days of the calendar that have trucks.
    int days = 0;
};

/// Summarises a traffic file of the fixed-column format (lines shorter than 31 columns are
/// left out); nothing when it cannot be opened.
std::optional<TrafficSummary> summariseTraffic(const std::filesystem::path& file);

/// The event frequency tables of EvProb.txt: per span or bridge, in file order, its heading and
/// its first load effect's table (the tables of all load effects are the same).
struct FrequencyTable {
    std::string heading;
    std::vector<std::vector<double>> counts;
};
std::vector<FrequencyTable> readFrequencies(const std::filesystem::path& file);

/// Everything the report shows.
struct ReportInputs {
    /// The settings of the run and of the analysis, as (name, value) pairs.
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<TrafficSummary> traffic;
    std::vector<FrequencyTable> frequencies;
    /// The block maxima analyses, or (with --method pot) the peaks-over-threshold ones.
    const std::vector<EffectAnalysis>* analyses = nullptr;
    const std::vector<PotEffect>* potEffects = nullptr;
    /// The fatigue files of the run (none: no fatigue section).
    const std::vector<FatigueSpectrum>* spectra = nullptr;
    AnalysisOptions options;
    /// The directory that holds the plots (their SVG files are put into the page).
    std::filesystem::path plotDirectory;
    /// Where the plot files are while the run is not yet done (a result set's temporary
    /// names); empty: under their names.
    PlacedName placed;
};

/// The report: one self-contained HTML page (inline SVG, no script or style from elsewhere).
std::string reportHtml(const ReportInputs& inputs);
