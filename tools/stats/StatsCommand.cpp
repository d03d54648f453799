/*
 * Takes a command line to a set of result files and an exit status. The first runStats parses the
 * arguments into a StatsCommand and hands it to the second, which reads the inputs, analyses them,
 * writes the table, draws the plots in parallel and adds the report. The files are placed under
 * temporary names in one ResultSet, so an exit after the first placed file must either commit that
 * set or discard it. Interrupts are checked after the analysis and after the drawing, before their
 * results are used.
 */
#include "stats/StatsCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/BridgeFile.h"
#include "platform/Interrupt.h"
#include "platform/ResultSet.h"
#include "stats/DiagnosticPlot.h"
#include "stats/FatigueSpectrum.h"
#include "stats/GumbelPlot.h"
#include "stats/PotCommand.h"
#include "stats/Report.h"
#include "stats/ReportFile.h"
#include "stats/ResultDirectory.h"
#include "stats/ResultFiles.h"
#include "stats/ResultTable.h"
#include "text/NumberText.h"

namespace {

constexpr const char* programName = "velmorantide-stats";

int defaultThreads() {
    // The standard allows hardware_concurrency to return 0 when the number is unknown. The cap of
    // 256 is the upper end that --threads accepts.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

/// One plot to draw: a Gumbel plot (sample null), a fitted sample's diagnostic plot, or a
/// fatigue file's spectrum (analysis null).
struct PlotJob {
    // The pointers own nothing: they refer to the analyses and spectra held by runStats, which
    // must not be resized or destroyed while the jobs are in use.
    const EffectAnalysis* analysis;
    const SampleAnalysis* sample;
    const FatigueSpectrum* spectrum = nullptr;

    /// The stem of its files.
    std::string stem() const {
        // The spectrum is tested before the sample because a spectrum job has a null sample too,
        // and its null analysis must not be dereferenced.
        return spectrum != nullptr ? spectrumPlotStem(*spectrum)
               : sample == nullptr ? plotFileStem(*analysis)
                                   : diagnosticPlotStem(*analysis, *sample);
    }
};

/// Draws every plot, threads at a time, under the names placed gives; returns the errors, one
/// per plot, empty for a plot drawn. Once the run is asked to stop, the plots not yet begun
/// are not drawn.
std::vector<std::string> drawPlots(const std::vector<PlotJob>& jobs, const StatsCommand& command,
                                   const AnalysisOptions& options,
                                   const std::filesystem::path& directory,
                                   const PlacedName& placed) {
    // One slot per job, allocated before a thread starts. A worker writes only the slots of the
    // indices it drew, so the vector needs no lock.
    std::vector<std::string> errors(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands out each index once, whichever worker asks. The interrupt is
        // checked between plots, so a plot in progress is finished first.
        for (std::size_t i = next++; i < jobs.size() && !interruptRequested(); i = next++) {
            const PlotJob& job = jobs[i];
            errors[i] =
                job.spectrum != nullptr
                    ? drawSpectrumPlot(*job.spectrum, directory, command.gnuplot, placed)
                : job.sample == nullptr
                    ? drawGumbelPlot(*job.analysis, options, directory, command.gnuplot, placed)
                    : drawDiagnosticPlot(*job.analysis, *job.sample, options, directory,
                                         command.gnuplot, placed);
        }
    };
    // No more workers than jobs: 3 jobs with 8 threads give 3 workers, that is two pool threads
    // and the caller. Without jobs the pool stays empty and the caller's own work returns at once.
    const std::size_t workers =
        std::min(jobs.size(), static_cast<std::size_t>(std::max(1, options.threads)));
    {
        // The destructors of the jthreads join them at the end of this block, so the workers are
        // done before errors is returned; they refer to locals of this function.
        std::vector<std::jthread> pool;
        for (std::size_t w = 1; w < workers; ++w) {
            pool.emplace_back(work);
        }
        work();
    }
    return errors;
}

std::string lengths(const std::vector<double>& spans) {
    std::string text;
    for (const double l : spans) {
        if (!text.empty()) {
            text += ", ";
        }
        text += toText(l);
    }
    return text;
}

std::string names(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& n : list) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text;
}

constexpr const char* bridgesHint =
    "; the bridges' block maxima files (Bridge_<name>_ABS_n.txt) are read with --bridges";

}  // namespace

int runStats(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    StatsCommand command;
    command.analysis.threads = defaultThreads();
    CLI::App app{
        "Characteristic load effects from the block maxima files of a velmorantide run: for\n"
        "every span, load effect and truck count a Gumbel or GEV fit by maximum likelihood,\n"
        "the composite distribution of the block maximum over the truck counts, a fit of the\n"
        "largest event of each block, their return levels, a CSV table and Gumbel plots.",
        programName};
    app.add_option("directory", command.directory,
                   "result directory with VRin.txt and the Span_L_ABS_n.txt files")
        ->check(CLI::ExistingDirectory)
        ->capture_default_str();
    app.add_option("--bridges", command.bridgeFile,
                   "the bridge file of the run: also analyse its bridges' Bridge_<name>_ABS_n.txt "
                   "files, each effect labelled with its name and unit");
    // Each -r takes one argument, split at its commas, so that a directory after it is not
    // swallowed as a further period, as in "-r 50,100 results". Repeated -r options add up through
    // TakeAll.
    app.add_option("-r,--return-periods", command.analysis.returnPeriods,
                   "return periods in years, each greater than 1")
        ->delimiter(',')
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double v = 0.0;
                const char* end = text.data() + text.size();
                const auto [ptr, ec] = std::from_chars(text.data(), end, v);
                // ptr != end refuses trailing characters, as in "50y", and isfinite refuses the
                // "inf" and "nan" that from_chars reads as numbers. A period of exactly 1 is
                // refused as well.
                if (ec != std::errc() || ptr != end || !std::isfinite(v) || !(v > 1.0)) {
                    return "a return period must be a number of years greater than 1, not '" +
                           text + "'";
                }
                return {};
            },
            "YEARS>1"))
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->capture_default_str();
    app.add_option("--confidence", command.analysis.confidence,
                   "confidence level of every interval, between 0 and 1")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double v = 0.0;
                const char* end = text.data() + text.size();
                const auto [ptr, ec] = std::from_chars(text.data(), end, v);
                // The range is tested in negated form so that NaN, for which both comparisons are
                // false, is refused too.
                if (ec != std::errc() || ptr != end || !(v > 0.0 && v < 1.0)) {
                    return "a confidence level must be a number between 0 and 1 (both "
                           "excluded), not '" +
                           text + "'";
                }
                return {};
            },
            "(0,1)"))
        ->capture_default_str();
    app.add_option("--bootstrap", command.analysis.bootstrapSamples,
                   "bootstrap samples of each composite (its interval)")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--seed", command.analysis.seed,
                   "seed of the bootstrap (the results do not depend on the threads)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    std::string model = "auto";
    app.add_option("-m,--model", model,
                   "gumbel, gev, or auto: GEV where the likelihood-ratio test rejects a shape "
                   "of 0 at 5 % (see --select)")
        ->check(CLI::IsMember({"gumbel", "gev", "auto"}))
        ->capture_default_str();
    app.add_option("--method", command.method,
                   "bm: block maxima; pot: peaks over threshold of the all-events files")
        ->check(CLI::IsMember({"bm", "pot"}))
        ->capture_default_str();
    app.add_option("--threshold", command.threshold,
                   "the threshold of --method pot: a value of the load effect, or qP, the "
                   "P-quantile of each sample's events (0 < P < 1)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (!parseThreshold(text)) {
                    return "a threshold must be a number or q and a probability between 0 and "
                           "1 (q0.95), not '" +
                           text + "'";
                }
                return {};
            },
            "VALUE|qP"))
        ->capture_default_str();
    std::string select = "lrt";
    app.add_option("--select", select,
                   "the rule of --model auto: lrt (the likelihood-ratio test) or aic (the "
                   "model of lower AIC)")
        ->check(CLI::IsMember({"lrt", "aic"}))
        ->capture_default_str();
    app.add_option("-o,--output", command.outputDirectory,
                   "directory for the table and the plots (created; default: the result "
                   "directory)");
    bool noPlots = false;
    app.add_flag("--no-plots", noPlots, "write the table only, no plots");
    app.add_option("--gnuplot", command.gnuplot, "the gnuplot program that draws the plots")
        ->capture_default_str();
    app.add_option("-j,--threads", command.analysis.threads,
                   "worker threads (default: one per processor; the results do not depend on "
                   "it)")
        ->check(CLI::Range(1, 256));
    app.add_flag("-q,--quiet", command.quiet, "print no summary");
    app.add_flag("--report", command.report,
                 "also write report.html: the run, its traffic, the event frequencies and every "
                 "analysis with its plots on one page");
    app.set_version_flag("--version", std::string(programName) + " " + VELMORANTIDE_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Requests for help or the version arrive here as exceptions too; app.exit prints their
        // text to out and returns 0. The library's other codes are replaced by the program's own
        // usage status.
        const int status = app.exit(e, out, err);
        return status == 0 ? exitDone : exitUsageError;
    }
    // IsMember has let through three words only, so the last branch stands for auto.
    command.analysis.model = model == "gumbel" ? ModelChoice::gumbel
                             : model == "gev"  ? ModelChoice::gev
                                               : ModelChoice::automatic;
    command.analysis.selection =
        select == "aic" ? ModelSelection::aic : ModelSelection::likelihoodRatio;
    command.drawPlots = !noPlots;
    return runStats(command, out, err);
}

int runStats(const StatsCommand& command, std::ostream& out, std::ostream& err) {
    const std::string prefix = std::string(programName) + ": ";
    BridgeSet bridges;
    if (!command.bridgeFile.empty()) {
        if (const auto problem = readBridgeFile(command.bridgeFile, bridges)) {
            err << prefix << *problem << '\n';
            return exitUsageError;
        }
    }
    // A null pointer tells the loader that no bridge file was given, which differs from an empty
    // set of bridges: the bridges found are then listed in bridgesNotRead.
    ResultDirectory input =
        loadResultDirectory(command.directory, command.bridgeFile.empty() ? nullptr : &bridges);
    if (!input.error.empty()) {
        err << prefix << input.error << '\n';
        return input.badInput ? exitUsageError : exitInputError;
    }
    // The code below needs at least one span or bridge, as it calls front() and back() on this
    // list.
    if (input.spans.empty()) {
        err << prefix << "no block maxima files (Span_L_ABS_n.txt) in "
            << command.directory.string() << " for the spans of "
            << (command.directory / "VRin.txt").string() << " ("
            << (input.spanLengths.empty() ? std::string("none") : lengths(input.spanLengths)) << ")"
            << (input.bridgesNotRead.empty() ? "" : bridgesHint) << "\n";
        return exitInputError;
    }
    const std::filesystem::path outputDirectory =
        command.outputDirectory.empty() ? command.directory : command.outputDirectory;
    std::error_code ec;
    std::filesystem::create_directories(outputDirectory, ec);
    if (ec || !std::filesystem::is_directory(outputDirectory, ec)) {
        err << prefix << outputDirectory.string() << ": cannot be created as a directory\n";
        return exitInputError;
    }

    // A copy, because the command is const and the values that depend on this run still have to be
    // filled in. A block size of 86400 s gives 250 blocks per year.
    AnalysisOptions options = command.analysis;
    options.compositeBands = command.drawPlots;
    options.blocksPerYear = input.blocksPerYear();
    options.simulatedYears = input.simulatedYears;
    // Every file is written under a temporary name and moved into place when the run is done:
    // a run that stops early leaves the previous results as they were.
    ResultSet results(programName);
    if (command.method == "pot") {
        results.removeLeftovers(outputDirectory.string());
        return runPeaksOverThreshold(command, input, options, outputDirectory, results, out, err);
    }
    std::vector<std::string> spanStems;
    for (const double length : input.spanLengths) {
        spanStems.push_back(spanFileStem(length));
    }
    // Read before the analysis, so that a bad fatigue file ends the run early, with nothing placed
    // and the output directory's leftovers untouched.
    const FatigueFiles fatigue = readFatigueFiles(command.directory, spanStems);
    if (!fatigue.error.empty()) {
        err << prefix << fatigue.error << '\n';
        return fatigue.badInput ? exitUsageError : exitInputError;
    }
    results.removeLeftovers(outputDirectory.string());
    // The result is one flat list over all spans; the slicing below needs the effects of a span to
    // be adjacent and in the order of input.spans.
    const std::vector<EffectAnalysis> analyses = analyseSpans(input.spans, options);
    if (interruptRequested()) {
        return endInterrupted(results, err);
    }

    const std::filesystem::path table = outputDirectory / resultTableName;
    {
        // The stream writes to the temporary name, while the messages give the final one. Binary
        // mode keeps the line feeds as written on every platform.
        std::ofstream file(results.place(table.string()), std::ios::binary | std::ios::trunc);
        writeResultTable(file, analyses, options);
        // Closed explicitly so that a failure to flush the last buffer shows in the state tested
        // next; the destructor would hide it.
        file.close();
        if (!file) {
            results.discard();
            err << prefix << table.string() << ": cannot be written\n";
            return exitInputError;
        }
    }

    if (!command.quiet) {
        std::size_t begin = 0;
        for (const SpanMaxima& span : input.spans) {
            // Spans with 3 and 2 effects take the ranges 0 to 3 and 3 to 5, end excluded.
            // effectCount must equal the number of analyses made for the span, or the ranges shift
            // into a neighbour or past the end.
            const auto first = analyses.begin() + static_cast<std::ptrdiff_t>(begin);
            const std::vector<EffectAnalysis> spanAnalyses(first, first + span.effectCount);
            writeSummary(out, spanAnalyses, input.blockSize, options);
            begin += static_cast<std::size_t>(span.effectCount);
        }
    }
    if (!input.spansWithoutFiles.empty()) {
        out << "No block maxima files for span " << lengths(input.spansWithoutFiles)
            << " m (no loading event): not analysed\n";
    }
    if (!input.bridgesNotRead.empty()) {
        out << "Block maxima files of bridge " << names(input.bridgesNotRead) << ": not analysed ("
            << (command.bridgeFile.empty() ? std::string("name their bridge file with --bridges")
                                           : "not in " + command.bridgeFile)
            << ")\n";
    }
    out << "Result table written: " << table.string() << '\n';

    if (!command.drawPlots) {
        if (!writeReport(command, input, {&analyses, nullptr, &fatigue.spectra}, options,
                         outputDirectory, results, out, err)) {
            results.discard();
            return exitInputError;
        }
        return commitResults(results, exitDone, err);
    }
    // The Gumbel plots first, then the diagnostic plot of every fit.
    std::vector<PlotJob> jobs;
    // Exactly one job per analysis, so that the totals printed below can be computed from the
    // sizes of the lists.
    for (const EffectAnalysis& e : analyses) {
        jobs.push_back({&e, nullptr});
    }
    for (const EffectAnalysis& e : analyses) {
        for (const SampleAnalysis& t : e.types) {
            // An unfitted sample gets no diagnostic job, and so it is not counted as a missing
            // plot either.
            if (t.fitted()) {
                jobs.push_back({&e, &t});
            }
        }
        if (e.allTypes.fitted()) {
            jobs.push_back({&e, &e.allTypes});
        }
    }
    for (const FatigueSpectrum& f : fatigue.spectra) {
        jobs.push_back({nullptr, nullptr, &f});
    }
    // The plots' names are placed in their order before the threads draw them.
    const PlacedName placed = placedIn(results);
    for (const PlotJob& job : jobs) {
        // Called for the placing alone; the returned paths are dropped. The threads later ask for
        // the same names in whatever order they run.
        plotFiles(outputDirectory, job.stem(), placed);
    }
    const std::vector<std::string> errors =
        drawPlots(jobs, command, options, outputDirectory, placed);
    // This must come before the counting: a plot that was not begun has an empty error, just like
    // one that was drawn.
    if (interruptRequested()) {
        return endInterrupted(results, err);
    }
    std::vector<std::string> failed;
    std::size_t gumbelDrawn = 0;
    std::size_t diagnosticsDrawn = 0;
    std::size_t spectraDrawn = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!errors[i].empty()) {
            failed.push_back(errors[i]);
            // A failed plot may have left a partial file, which the commit would otherwise move
            // over an earlier result.
            removeFailedPlot(outputDirectory, jobs[i].stem(), placed);
        } else {
            // The conditional expression yields one of the three counters itself, not a copy, so
            // the increment reaches it.
            ++(jobs[i].spectrum != nullptr ? spectraDrawn
               : jobs[i].sample == nullptr ? gumbelDrawn
                                           : diagnosticsDrawn);
        }
    }
    // Spans come before bridges in input.spans, so the first and the last entry tell whether each
    // kind is present.
    const bool anySpan = input.spans.front().bridgeName.empty();
    const bool anyBridge = !input.spans.back().bridgeName.empty();
    const auto patterns = [&](const std::string& ending) {
        std::string text;
        if (anySpan) {
            text += outputDirectory.string() + "/Span_L_Effect_k" + ending;
        }
        if (anyBridge) {
            text += (anySpan ? " and " : "") + outputDirectory.string() +
                    "/Bridge_<name>_Effect_k" + ending;
        }
        return text;
    };
    out << gumbelDrawn << " of " << analyses.size()
        << " plots written (PNG and SVG): " << patterns("_Gumbel.*") << '\n';
    // What is left after one Gumbel job per analysis and one job per spectrum: 20 jobs, 6 analyses
    // and 2 spectra leave 12 diagnostic plots.
    out << diagnosticsDrawn << " of " << jobs.size() - analyses.size() - fatigue.spectra.size()
        << " diagnostic plots written (PNG and SVG): " << patterns("_<kind>_Diagnostics.*") << '\n';
    if (!fatigue.spectra.empty()) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. Looking
        // at the two ends alone needs the spectra of spans to precede those of bridges.
        const bool spanSpectra = fatigue.spectra.front().stem.rfind("Span_", 0) == 0;
        const bool bridgeSpectra = fatigue.spectra.back().stem.rfind("Bridge_", 0) == 0;
        out << spectraDrawn << " of " << fatigue.spectra.size()
            << " fatigue spectrum plots written (PNG and SVG): "
            << (spanSpectra ? outputDirectory.string() + "/Span_L_Fatigue_k_Spectrum.*" : "")
            << (spanSpectra && bridgeSpectra ? " and " : "")
            << (bridgeSpectra ? outputDirectory.string() + "/Bridge_<name>_Fatigue_k_Spectrum.*"
                              : "")
            << '\n';
    }
    // Comes after the removal of failed plots; if the report fails, the table and the finished
    // plots are discarded with it.
    if (!writeReport(command, input, {&analyses, nullptr, &fatigue.spectra}, options,
                     outputDirectory, results, out, err)) {
        results.discard();
        return exitInputError;
    }
    if (!failed.empty()) {
        // Prints the first error only, with the number of failures. Failed plots do not hold back
        // the table or the other plots, which are still committed, under a status of their own.
        err << prefix << failed.size() << " plots not drawn: " << failed.front() << '\n';
        return commitResults(results, exitPlotError, err);
    }
    return commitResults(results, exitDone, err);
}
