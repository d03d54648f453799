/*
 * Runs the peaks-over-threshold analysis of a result directory from input files to exit code. The
 * all-events file of each load effect becomes a job, and worker threads turn each job into an
 * entry of a vector with the same index, so later steps pair input and result by position. The
 * table is written first, then the console summary, the plots if asked for, and the report. Output
 * files are placed through a shared result set, which is committed at the end or discarded when
 * the table or report fails. An interrupt is checked after each threaded stage, before its results
 * are used.
 */
#include "stats/PotCommand.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/Interrupt.h"
#include "stats/GumbelPlot.h"
#include "stats/NumberFormat.h"
#include "stats/PotDiagnosticPlot.h"
#include "stats/ReportFile.h"
#include "stats/ResultFiles.h"
#include "stats/ResultTable.h"
#include "text/NumberText.h"

namespace {

constexpr const char* prefix = "velmorantide-stats: ";

/// What identifies a load effect, for the analysis of its events.
EffectAnalysis identityOf(const SpanMaxima& span, int effect) {
    EffectAnalysis e;
    e.spanLength = span.spanLength;
    e.bridgeName = span.bridgeName;
    e.effect = effect;
    // Effects count from 1 and labels from 0, so effect 1 of a bridge takes effectLabels[0]. A
    // bridge with fewer labels than effects makes at() throw std::out_of_range.
    e.label = span.bridgeName.empty() ? spanEffectLabel(effect)
                                      : span.effectLabels.at(static_cast<std::size_t>(effect - 1));
    e.blockCount = span.blockCount;
    return e;
}

/// work(i) for i from 0 to jobs - 1, threads at a time; once the run is asked to stop, the
/// jobs not yet begun are not done.
template <typename Work>
void onThreads(std::size_t jobs, int threads, Work work) {
    // The shared counter hands each index to exactly one thread, so work may write to slot i of a
    // presized vector without a lock.
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        // The interrupt is tested after an index is taken and before its work begins: a job under
        // way is finished, and the index just taken is dropped.
        for (std::size_t i = next++; i < jobs && !interruptRequested(); i = next++) {
            work(i);
        }
    };
    // At least one worker is asked for even if threads is 0 or negative, and no more than there
    // are jobs: 8 threads for 3 jobs give 3 workers.
    const std::size_t workers = std::min(jobs, static_cast<std::size_t>(std::max(1, threads)));
    // Declared after next and loop, so it is destroyed first: each jthread joins on destruction,
    // and the function returns only once the pool has finished using both.
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread is itself a worker; with one worker no thread is
    // created.
    for (std::size_t w = 1; w < workers; ++w) {
        pool.emplace_back(loop);
    }
    loop();
}

}  // namespace

// Builds one gnuplot script that draws the same three stacked panels into a PNG and an SVG file.
// Returns nothing if either file name cannot be quoted for gnuplot.
std::optional<std::string> thresholdPlotScript(const std::string& title,
                                               const std::vector<ThresholdPoint>& points,
                                               double chosen, const std::string& pngFile,
                                               const std::string& svgFile) {
    const auto png = gnuplotQuoted(pngFile);
    const auto svg = gnuplotQuoted(svgFile);
    if (!png || !svg) {
        return std::nullopt;
    }
    // The columns of the data block are addressed by number in the plot commands: 1 threshold, 2
    // and 3 mean excess and half-width, 4 and 5 modified scale and half-width, 6 and 7 shape and
    // half-width. A change of order here must be made there too.
    std::ostringstream s;
    s << "$points << EOD\n";
    for (const ThresholdPoint& p : points) {
        s << tenDigits(p.threshold) << ' ' << tenDigits(p.meanExcess) << ' '
          << tenDigits(p.meanExcessHalfWidth) << ' ' << tenDigits(p.modifiedScale) << ' '
          << tenDigits(p.modifiedScaleHalfWidth) << ' ' << tenDigits(p.shape) << ' '
          << tenDigits(p.shapeHalfWidth) << '\n';
    }
    s << "EOD\n";
    // Kept apart from the data because it is run once per terminal. The arrow takes x from the
    // threshold axis and y from the panel's height (0 to 1), so it marks the chosen threshold from
    // bottom to top of each panel. The x label is unset at the end, or the second run would show
    // it under the upper panels as well.
    std::ostringstream body;
    body << "set multiplot layout 3,1 title " << gnuplotQuoted(title).value_or("''") << '\n'
         << "set grid back linecolor rgb '#e2e2e2'\nset key off\n"
         << "set arrow 1 from first " << tenDigits(chosen) << ", graph 0 to first "
         << tenDigits(chosen) << ", graph 1 nohead dashtype 2 lc rgb '#d62728'\n"
         << "set ylabel 'Mean excess'\n"
         << "plot $points using 1:($2-$3):($2+$3) with filledcurves fs transparent solid 0.2 "
            "lc rgb '#1f77b4', $points using 1:2 with lines lw 2 lc rgb '#1f77b4'\n"
         << "set ylabel 'Modified scale'\n"
         << "plot $points using 1:($4-$5):($4+$5) with filledcurves fs transparent solid 0.2 "
            "lc rgb '#2ca02c', $points using 1:4 with linespoints pt 7 ps 0.5 lc rgb '#2ca02c'\n"
         << "set ylabel 'Shape'\nset xlabel 'Threshold (dashed: the one chosen)'\n"
         << "plot $points using 1:($6-$7):($6+$7) with filledcurves fs transparent solid 0.2 "
            "lc rgb '#9467bd', $points using 1:6 with linespoints pt 7 ps 0.5 lc rgb '#9467bd'\n"
         << "unset multiplot\nunset xlabel\n";
    // Each terminal is set before its output file is opened, and the final unset output closes the
    // SVG file.
    s << "set encoding utf8\n"
      << "set terminal pngcairo size 1000,1100 noenhanced font 'DejaVu Sans,10'\n"
      << "set output " << *png << '\n'
      << body.str()
      << "set terminal svg size 1000,1100 dynamic noenhanced font 'DejaVu Sans,10' "
         "background rgb 'white'\n"
      << "set output " << *svg << '\n'
      << body.str() << "unset output\n";
    return s.str();
}

// Input errors return before anything is placed in results. From the table onwards, each way out
// ends in a discard, a commit or endInterrupted.
int runPeaksOverThreshold(const StatsCommand& command, const ResultDirectory& input,
                          const AnalysisOptions& options,
                          const std::filesystem::path& outputDirectory, ResultSet& results,
                          std::ostream& out, std::ostream& err) {
    struct Job {
        EffectAnalysis identity;
        AllEvents events;
    };
    // Filled span by span and, within a span, by ascending effect; the summary further down relies
    // on this order to find a span's effects.
    std::vector<Job> jobs;
    for (const SpanMaxima& span : input.spans) {
        for (int effect = 1; effect <= span.effectCount; ++effect) {
            Job job{identityOf(span, effect), {}};
            const std::filesystem::path file =
                command.directory / allEventsFileName(resultFileStem(job.identity), effect);
            // With an error code is_regular_file returns false rather than throwing, so a path
            // that cannot be examined gets the same message as an absent file.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) {
                err << prefix << file.string()
                    << ": no all-events file (the run writes them with its all-events output "
                       "on, line 17 of VRin.txt)\n";
                return exitInputError;
            }
            job.events = readAllEvents(file);
            if (!job.events.error.empty()) {
                err << prefix << file.string() << ": " << job.events.error << '\n';
                return exitUsageError;
            }
            jobs.push_back(std::move(job));
        }
    }
    // The text must already be known to parse: dereferencing an empty optional is undefined
    // behaviour.
    const ThresholdChoice threshold = *parseThreshold(command.threshold);
    // A fixed value is refused only if no event of any load effect lies strictly above it. With
    // largest events of 480 and 500 in two effects, 500 is refused and 490 is accepted, although
    // the first effect then has no exceedances.
    if (!threshold.quantile) {
        bool any = false;
        for (const Job& job : jobs) {
            for (const std::vector<double>& column : job.events.columns) {
                any = any || std::any_of(column.begin(), column.end(),
                                         [&](double x) { return x > threshold.value; });
            }
        }
        if (!any) {
            err << prefix << "threshold " << command.threshold
                << " is above every event value of every load effect\n";
            return exitUsageError;
        }
    }
    // Sized before the threads start, so each writes only its own element and the order of the
    // results does not depend on the number of threads.
    std::vector<PotEffect> effects(jobs.size());
    onThreads(jobs.size(), options.threads, [&](std::size_t i) {
        effects[i] = analysePotEffect(jobs[i].identity, jobs[i].events, threshold, options);
    });
    // After an interrupt some elements may still be default-constructed, so the table must not be
    // written from them.
    if (interruptRequested()) {
        return endInterrupted(results, err);
    }

    const std::filesystem::path table = outputDirectory / resultTableName;
    {
        std::ofstream file(results.place(table.string()), std::ios::binary | std::ios::trunc);
        writePotTable(file, effects, options);
        // Closed before the test so that an error in flushing the last buffered bytes is also
        // seen.
        file.close();
        if (!file) {
            results.discard();
            err << prefix << table.string() << ": cannot be written\n";
            return exitInputError;
        }
    }
    int tooFew = 0;
    for (const PotEffect& e : effects) {
        for (const PotSample* sample : e.samples()) {
            const PotSample& s = *sample;
            // Samples without any event are left out of the count; the pooled sample of a load
            // effect counts like those of its truck counts.
            tooFew += s.fit.failure == FitFailure::tooFewValues && s.eventCount > 0 ? 1 : 0;
        }
    }
    if (!command.quiet) {
        std::size_t begin = 0;
        for (const SpanMaxima& span : input.spans) {
            // Each span owns the next effectCount entries: with two spans of 3 effects, the first
            // takes entries 0 to 2 and the second 3 to 5.
            const auto first = effects.begin() + static_cast<std::ptrdiff_t>(begin);
            writePotSummary(out, std::vector<PotEffect>(first, first + span.effectCount), options);
            begin += static_cast<std::size_t>(span.effectCount);
        }
    }
    if (tooFew > 0) {
        out << "Note: " << tooFew << " samples have fewer than " << minimumSampleSize
            << " exceedances of their threshold and are not fitted\n";
    }
    out << "Result table written: " << table.string() << '\n';
    const ReportedAnalyses reported{nullptr, &effects, nullptr};
    if (!command.drawPlots) {
        if (!writeReport(command, input, reported, options, outputDirectory, results, out, err)) {
            results.discard();
            return exitInputError;
        }
        return commitResults(results, exitDone, err);
    }
    // The threshold plots of every sample of enough events, then the diagnostic plot of every
    // fit.
    struct Plot {
        std::string stem;
        /// The plot's script into its PNG and SVG files.
        std::function<std::optional<std::string>(const std::string&, const std::string&)> script;
        bool diagnostic = false;
    };
    std::vector<Plot> plots;
    // Sized once and left unresized, because the plot scripts hold references to its elements
    // until the threads have run them.
    std::vector<std::vector<double>> pooled(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (const std::vector<double>& column : jobs[i].events.columns) {
            pooled[i].insert(pooled[i].end(), column.begin(), column.end());
        }
        for (const PotSample* sample : effects[i].samples()) {
            // Column 0 holds the events of truck count 1; truck count 0 stands for the pooled
            // events.
            const std::vector<double>& magnitudes =
                sample->truckCount > 0
                    ? jobs[i].events.columns[static_cast<std::size_t>(sample->truckCount - 1)]
                    : pooled[i];
            // The plot's thresholds run from the median up to the one that leaves
            // minimumSampleSize exceedances. With twice that many events, about half lie above the
            // median, which leaves room for that range.
            if (magnitudes.size() < static_cast<std::size_t>(2 * minimumSampleSize)) {
                continue;
            }
            const EffectAnalysis& e = jobs[i].identity;
            const std::string title = (e.bridgeName.empty() ? "Span " + toText(e.spanLength) + " m"
                                                            : "Bridge " + e.bridgeName) +
                                      ", load effect " + std::to_string(e.effect) + " (" +
                                      e.label.name + "), " + trucksLabel(sample->truckCount) +
                                      ": choice of the threshold";
            const double chosen = sample->threshold;
            // The title and threshold are copied because they end with this iteration, while
            // magnitudes refers to a vector in jobs or pooled that outlives the drawing. The
            // script is built only when a thread draws the plot.
            plots.push_back(
                {potThresholdPlotStem(effects[i], sample->truckCount),
                 [title, &magnitudes, chosen](const std::string& png, const std::string& svg) {
                     return thresholdPlotScript(title, thresholdPoints(magnitudes, 30), chosen, png,
                                                svg);
                 }});
        }
    }
    for (const PotEffect& e : effects) {
        for (const PotSample* sample : e.samples()) {
            if (sample->fitted()) {
                // Both the reference and the sample pointer lead into effects, which must not be
                // resized before the plots are drawn.
                plots.push_back(
                    {potDiagnosticPlotStem(e, *sample),
                     [&e, sample, &options](const std::string& png, const std::string& svg) {
                         return potDiagnosticPlotScript(e, *sample, options, png, svg);
                     },
                     true});
            }
        }
    }
    // The plots' names are placed in their order before the threads draw them.
    const PlacedName placed = placedIn(results);
    for (const Plot& p : plots) {
        plotFiles(outputDirectory, p.stem, placed);
    }
    // An empty string means that the plot was drawn; each thread writes only the slot of its own
    // plot.
    std::vector<std::string> errors(plots.size());
    onThreads(plots.size(), options.threads, [&](std::size_t i) {
        const Plot& p = plots[i];
        const auto [png, svg] = plotFiles(outputDirectory, p.stem, placed);
        const auto script = p.script(png.string(), svg.string());
        errors[i] = script ? renderPlot(*script, p.stem, {png, svg}, command.gnuplot)
                           : "the output directory name cannot be passed to gnuplot";
    });
    // Must come before the counting: a plot never begun also has an empty error and would be
    // counted as drawn.
    if (interruptRequested()) {
        return endInterrupted(results, err);
    }
    // With 10 plots, 4 of them diagnostic, and one failed threshold plot, the messages say 5 of 6
    // and 4 of 4, and 10 - 5 - 4 = 1 is reported as not drawn.
    std::size_t drawn = 0;
    std::size_t diagnosticsDrawn = 0;
    std::size_t diagnostics = 0;
    std::string firstError;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const std::string& e = errors[i];
        diagnostics += plots[i].diagnostic ? 1 : 0;
        if (e.empty()) {
            ++(plots[i].diagnostic ? diagnosticsDrawn : drawn);
        }
        if (!e.empty()) {
            // What gnuplot wrote of a plot that failed is not moved into place.
            removeFailedPlot(outputDirectory, plots[i].stem, placed);
            // Keeps the first error in the order of the plots, not in the order in which the
            // threads met them.
            if (firstError.empty()) {
                firstError = e;
            }
        }
    }
    out << drawn << " of " << plots.size() - diagnostics
        << " threshold plots written (PNG and SVG): " << outputDirectory.string()
        << "/<span or bridge>_Effect_k_Trucks_n_Threshold.*\n";
    out << diagnosticsDrawn << " of " << diagnostics
        << " diagnostic plots written (PNG and SVG): " << outputDirectory.string()
        << "/<span or bridge>_Effect_k_<kind>_PotDiagnostics.*\n";
    if (!writeReport(command, input, reported, options, outputDirectory, results, out, err)) {
        results.discard();
        return exitInputError;
    }
    // A failed plot does not discard the rest: the table, the report and the plots that were drawn
    // are still committed, and only the exit code differs.
    if (!firstError.empty()) {
        err << prefix << plots.size() - drawn - diagnosticsDrawn
            << " plots not drawn: " << firstError << '\n';
        return commitResults(results, exitPlotError, err);
    }
    return commitResults(results, exitDone, err);
}
