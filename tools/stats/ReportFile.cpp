/*
 * Gathers what a run has produced into ReportInputs and writes the resulting page through the
 * result set. The settings table is put together first, then the traffic and frequency files are
 * read from the result directory, and last the page is built and stored. The plots must already
 * have been written when this runs, because the page embeds their contents.
 */
#include "stats/ReportFile.h"

#include <fstream>
#include <string>

#include "stats/Report.h"
#include "stats/ResultFiles.h"
#include "text/NumberText.h"

bool writeReport(const StatsCommand& command, const ResultDirectory& input,
                 const ReportedAnalyses& analyses, const AnalysisOptions& options,
                 const std::filesystem::path& outputDirectory, ResultSet& results,
                 std::ostream& out, std::ostream& err) {
    if (!command.report) {
        return true;
    }
    ReportInputs r;
    std::string periods;
    for (const double p : options.returnPeriods) {
        periods += (periods.empty() ? "" : ", ") + toText(p);
    }
    std::string spans;
    for (const SpanMaxima& s : input.spans) {
        spans +=
            (spans.empty() ? "" : ", ") +
            (s.bridgeName.empty() ? toText(s.spanLength) + " m"
                                  : "bridge " + s.bridgeName + " (" + toText(s.spanLength) + " m)");
    }
    // The blocks row reads the first span, so input.spans must not be empty when a report is asked
    // for.
    r.settings = {
        {"result directory", command.directory.string()},
        {"spans and bridges", spans},
        {"blocks", std::to_string(input.spans.front().blockCount) + " of " +
                       std::to_string(input.blockSize) + " s, " + toText(options.blocksPerYear) +
                       " per year"},
        {"return periods (years)", periods},
        {"model", options.model == ModelChoice::gumbel ? "gumbel"
                  : options.model == ModelChoice::gev  ? "gev"
                  : options.selection == ModelSelection::aic
                      ? "auto (lower AIC)"
                      : "auto (likelihood-ratio test of shape 0 at 5 %)"},
        {"confidence", toText(options.confidence)},
        {"bootstrap samples", std::to_string(options.bootstrapSamples)},
        {"seed", std::to_string(options.seed)},
        {"version", std::string("velmorantide-stats ") + VELMORANTIDE_VERSION},
    };
    // The row is found by its name, so the text "model" here must stay equal to the one in the
    // list above.
    if (analyses.peaksOverThreshold != nullptr) {
        // The model row tells the method and its threshold.
        for (auto& [name, value] : r.settings) {
            if (name == "model") {
                name = "method";
                value = "peaks over threshold: generalised Pareto fits above the threshold " +
                        command.threshold;
            }
        }
    }
    // Without a file name traffic stays unset, just as when the file cannot be opened, and the
    // page prints a notice instead of the charts.
    if (!input.trafficFileName.empty()) {
        r.traffic = summariseTraffic(command.directory / input.trafficFileName);
    }
    r.frequencies = readFrequencies(command.directory / "EvProb.txt");
    // These pointers are borrowed; the analyses only have to live until reportHtml returns.
    r.analyses = analyses.blockMaxima;
    r.potEffects = analyses.peaksOverThreshold;
    r.spectra = analyses.spectra;
    r.options = options;
    r.plotDirectory = outputDirectory;
    r.placed = placedIn(results);
    const std::filesystem::path file = outputDirectory / reportName;
    std::ofstream report(results.place(file.string()), std::ios::binary | std::ios::trunc);
    report << reportHtml(r);
    // Closing before the test flushes the buffer, so a full disk is noticed as well as a failed
    // open.
    report.close();
    if (!report) {
        err << "velmorantide-stats: " << file.string() << ": cannot be written\n";
        return false;
    }
    out << "Report written: " << file.string() << '\n';
    return true;
}
