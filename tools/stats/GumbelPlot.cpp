/*
 * Draws the block maxima of one load effect on Gumbel probability paper, as a PNG and an SVG made
 * by gnuplot. The load effect runs along x and the reduced variate -ln(-ln F) along y, so a Gumbel
 * distribution appears as a straight line. drawGumbelPlot settles the file names, has
 * gumbelPlotScript build the whole script in memory with its data inline, and passes it to
 * renderPlot, which saves it in a temporary directory, starts gnuplot through runGnuplot and
 * checks the outputs. The drawing steps report failure as a text, and an empty text means success.
 */
#include "stats/GumbelPlot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "stats/LoadEffect.h"
#include "text/NumberText.h"

// Handed to posix_spawnp, so that gnuplot runs with the environment of this process.
extern char** environ;

namespace {

// Indexed by the position of the type modulo ten, so an eleventh type takes the first colour
// again. A fitted curve shares the colour of its points.
constexpr std::array<const char*, 10> colours = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                                 "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                                                 "#bcbd22", "#17becf"};
// Cycles after six types while the colours cycle after ten, so a pair of colour and point type
// comes back only after thirty types.
constexpr std::array<int, 6> pointTypes = {7, 5, 9, 11, 13, 15};
/// Points along each fitted curve.
constexpr int curvePoints = 241;

// Ten significant digits for the numbers of the script. The longest results, such as
// -1.234567891e-300 with 17 characters, fit the buffer, so n is the true length of the text.
std::string num(double x) {
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.10g", x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string fixed(double x, int decimals) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string trucksText(int n) {
    return std::to_string(n) + (n == 1 ? " truck" : " trucks");
}

std::string q(const std::string& text) {
    return gnuplotLines(text);
}

// The shape is given for the GEV only, as the Gumbel model has no shape parameter.
std::string modelText(const FitResult& r) {
    if (r.model == Model::gumbel) {
        return "Gumbel fit";
    }
    return "GEV fit, shape " + fixed(r.parameters.shape, 3);
}

// Starts inverted, from +infinity to -infinity, so the first finite value sets both ends. Infinite
// and NaN values are ignored, as one of them would spoil the axis limits.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // True as long as no finite value was added, since the ends are then still inverted.
    bool empty() const { return !(low <= high); }
};

/// One datablock of x y rows.
void datablock(std::ostringstream& s, const std::string& name,
               const std::vector<std::pair<double, double>>& rows) {
    // An inline gnuplot datablock, which has to be defined in the script before the plot command
    // that reads it.
    s << '$' << name << " << EOD\n";
    for (const auto& [x, y] : rows) {
        s << num(x) << ' ' << num(y) << '\n';
    }
    s << "EOD\n";
}

// Pairs the i-th value with the plotting position of rank i, which rises with i. The sample
// therefore has to be in ascending order and hold at least eventCount values. Ranks count from 1,
// indices from 0.
std::vector<std::pair<double, double>> samplePoints(const SampleAnalysis& a) {
    std::vector<std::pair<double, double>> rows;
    const int n = a.eventCount;
    for (int i = 1; i <= n; ++i) {
        rows.emplace_back(a.sample[static_cast<std::size_t>(i - 1)],
                          plottedReducedVariate(i, n, a.eventShare));
    }
    return rows;
}

// Samples the curve at equal steps of y and inverts the distribution for x. As y = -ln(-ln F), the
// logarithm of F is -exp(-y): y = 0 gives ln F = -1, so F is about 0.368. The 241 points make 240
// steps, with both yLow and yHigh included. Points without a finite quantile are left out.
std::vector<std::pair<double, double>> curve(const CompositeDistribution& f, double yLow,
                                             double yHigh) {
    std::vector<std::pair<double, double>> rows;
    for (int k = 0; k < curvePoints; ++k) {
        const double y = yLow + (yHigh - yLow) * k / (curvePoints - 1);
        const double x = f.quantileOfLog(-std::exp(-y));
        if (std::isfinite(x)) {
            rows.emplace_back(x, y);
        }
    }
    return rows;
}

// Gives the start of a file for an error message: at most 2000 bytes, with "..." added when cut,
// and without line breaks at the end. A file that cannot be opened gives an empty text.
std::string readSome(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) {
        text.resize(2000);
        text += "...";
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// For ranks 1 to n the result lies strictly between 0 and 1, so the logarithms taken later stay
// finite at both ends of the sample. With n = 10, rank 1 gives 0.56 / 10.12 = 0.055 and rank 10
// gives 0.945.
double gringortenPosition(int i, int n) {
    return (i - 0.44) / (n + 0.12);
}

// Blocks without an event count as lying below each event, so F = 1 - share * (1 - position). For
// a single event with share 0.5 the position is 0.5, F is 0.75 and the result is -ln(0.2877) =
// 1.246. log1p keeps the precision when F is close to 1, where the largest values are plotted.
double plottedReducedVariate(int i, int n, double share) {
    const double logF = std::log1p(-share * (1.0 - gringortenPosition(i, n)));
    return -std::log(-logF);
}

// Single quotes make gnuplot take backslashes literally, so only the quote itself needs treatment:
// it's becomes 'it''s'. A line break or a NUL cannot stand in such a string and gives no result,
// which the caller has to handle.
std::optional<std::string> gnuplotQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') {
            return std::nullopt;
        }
        quoted += c;
        if (c == '\'') {
            quoted += '\'';  // a quote inside a single-quoted gnuplot string is doubled
        }
    }
    quoted += '\'';
    return quoted;
}

// Ends a script whose terminal and PNG output are already set. The plot command draws the PNG,
// then replot repeats it on the SVG terminal, and the last unset output closes the SVG file. The
// list must not be empty, and svgName must already be quoted.
void endPlotScript(std::ostream& script, const std::vector<std::string>& plots,
                   const std::string& svgName) {
    script << "plot ";
    for (std::size_t i = 0; i < plots.size(); ++i) {
        script << (i == 0 ? "" : ", \\\n     ") << plots[i];
    }
    script << '\n'
           << "set terminal svg size 1400,860 dynamic noenhanced font 'DejaVu Sans,11' "
              "background rgb 'white'\n"
           << "set output " << svgName << '\n'
           << "replot\n"
           << "unset output\n";
}

// Builds a gnuplot expression that joins the quoted lines with double-quoted line breaks, as
// gnuplot reads \n only in double quotes: two lines a and b become 'a'."\n".'b'. A line that
// cannot be quoted, such as one with a carriage return, becomes an empty string instead of
// breaking the script.
std::string gnuplotLines(const std::string& text) {
    std::string expression;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        expression += gnuplotQuoted(text.substr(start, end - start)).value_or("''");
        if (end == std::string::npos) {
            return expression;
        }
        expression += ".\"\\n\".";
        start = end + 1;
    }
}

std::string plotFileStem(double spanLength, int effect) {
    return spanFileStem(spanLength) + "_Effect_" + std::to_string(effect) + "_Gumbel";
}

std::string plotFileStem(const EffectAnalysis& analysis) {
    return resultFileStem(analysis) + "_Effect_" + std::to_string(analysis.effect) + "_Gumbel";
}

// Works in passes: first the axis ranges from everything to be drawn, then the settings, then the
// datablocks with their plot clauses. The ranges must be final before the curves, as these are
// sampled from yLow to yHigh. No script is returned when a file name cannot be quoted.
std::optional<std::string> gumbelPlotScript(const EffectAnalysis& a, const AnalysisOptions& options,
                                            const std::string& pngFile,
                                            const std::string& svgFile) {
    const auto pngName = gnuplotQuoted(pngFile);
    const auto svgName = gnuplotQuoted(svgFile);
    if (!pngName || !svgName) {
        return std::nullopt;
    }
    std::ostringstream s;
    Range xs;
    Range ys;
    std::vector<const SampleAnalysis*> samples;
    for (const SampleAnalysis& t : a.types) {
        samples.push_back(&t);
    }
    samples.push_back(&a.allTypes);
    bool anyFit = false;
    for (const SampleAnalysis* t : samples) {
        for (const auto& [x, y] : samplePoints(*t)) {
            xs.add(x);
            ys.add(y);
        }
        anyFit = anyFit || t->fitted();
    }
    // The height of each return period on the paper, by the same transform as the points. The
    // lists of return levels and intervals are read with the same index k, so they need an entry
    // for each return period once there is a fit.
    std::vector<double> levelY;
    for (const double r : options.returnPeriods) {
        levelY.push_back(-std::log(-returnLogProbability(r, options.blocksPerYear)));
    }
    if (anyFit) {
        for (std::size_t k = 0; k < levelY.size(); ++k) {
            ys.add(levelY[k]);
            xs.add(a.composite.returnLevels[k]);
            xs.add(a.allTypes.returnLevels[k]);
        }
        // The intervals of the levels are shown as far as the width of the points and levels
        // again on either side: a very wide one would leave nothing else to see.
        if (!xs.empty()) {
            // The limits come from a copy because xs grows inside the loop; otherwise each wide
            // interval would let the next reach further. With points and levels from 100 to 300
            // the width is 200, and interval ends are cut to the range from -100 to 500.
            const double width = xs.high - xs.low;
            const Range within = xs;
            for (std::size_t k = 0; k < levelY.size(); ++k) {
                for (const Interval& i :
                     {a.composite.bootstrap.returnLevels[k], a.allTypes.intervals.quantiles[k]}) {
                    for (const double end : {i.lower, i.upper}) {
                        if (std::isfinite(end)) {
                            xs.add(std::clamp(end, within.low - width, within.high + width));
                        }
                    }
                }
            }
        }
    }
    // Direct levels need no fit, so they can widen the axes and be drawn without one. The list may
    // be shorter than the return periods, and levels that are not finite are dropped.
    std::vector<std::pair<double, double>> direct;
    for (std::size_t k = 0; k < a.directLevels.size() && k < levelY.size(); ++k) {
        if (std::isfinite(a.directLevels[k])) {
            direct.emplace_back(a.directLevels[k], levelY[k]);
            xs.add(a.directLevels[k]);
            ys.add(levelY[k]);
        }
    }
    // Remembered before the stand-by ranges are added, because xs no longer counts as empty
    // afterwards. Without these ranges the axis limits would be infinite.
    const bool noPoints = xs.empty();
    if (noPoints) {
        xs.add(0.0);
        xs.add(1.0);
        ys.add(-2.0);
        ys.add(2.0);
    }
    // The second term keeps the x axis from collapsing when the values are equal: a single value
    // of 500 has width 0, gets a margin of 0.5 and is drawn from 499.5 to 500.5.
    const double xPad = std::max(0.05 * (xs.high - xs.low), 1e-3 * std::max(1.0, xs.high));
    const double yLow = ys.low - 0.5;
    const double yHigh = ys.high + 0.8;

    const std::string of = a.bridgeName.empty()
                               ? "Span " + toText(a.spanLength) + " m"
                               : "Bridge " + a.bridgeName + " (" + toText(a.spanLength) + " m)";
    const std::string unit = a.label.unit.empty() ? "" : " (" + a.label.unit + ")";
    // With noenhanced, characters such as _ and ^ in names are printed as they are instead of
    // becoming subscripts and superscripts.
    s << "set encoding utf8\n"
      << "set terminal pngcairo size 1400,860 noenhanced font 'DejaVu Sans,11'\n"
      << "set output " << *pngName << '\n'
      << "set title "
      << q(of + ", load effect " + std::to_string(a.effect) + " (" + a.label.name +
           "): block maxima on Gumbel probability paper\n" + std::to_string(a.blockCount) +
           " blocks, " + toText(options.blocksPerYear) +
           " blocks per year; Gringorten plotting positions; F includes the blocks without an "
           "event")
      << '\n'
      << "set xlabel " << q("Load effect " + std::to_string(a.effect) + ", " + a.label.name + unit)
      << '\n'
      << "set ylabel " << q("Reduced variate -ln(-ln F) of the block maximum") << '\n'
      << "set key outside right top vertical Left reverse box opaque samplen 3 spacing 1.1\n"
      << "set grid back xtics ytics linetype 1 linecolor rgb '#e2e2e2' linewidth 1\n"
      << "set xrange [" << num(xs.low - xPad) << ':' << num(xs.high + xPad) << "]\n"
      << "set yrange [" << num(yLow) << ':' << num(yHigh) << "]\n";
    if (anyFit) {
        for (std::size_t k = 0; k < levelY.size(); ++k) {
            // The label sits above its line, or below it when the next line is too close.
            bool below = false;
            // A positive gap leaves out the line itself and those under it. On an axis 10 units
            // high the limit is 0.5: for levels at 4.0 and 4.3 the lower label moves below its
            // line, while the upper one stays above.
            for (std::size_t j = 0; j < levelY.size(); ++j) {
                const double gap = levelY[j] - levelY[k];
                below = below || (gap > 0.0 && gap < 0.05 * (yHigh - yLow));
            }
            s << "set arrow from graph 0, first " << num(levelY[k]) << " to graph 1, first "
              << num(levelY[k]) << " nohead dashtype 2 lc rgb '#909090'\n"
              << "set label " << q(toText(options.returnPeriods[k]) + "-year return period")
              << " at graph 0.01, first " << num(levelY[k]) << " offset 0,"
              << (below ? "-0.7" : "0.7") << " tc rgb '#606060'\n";
        }
    } else if (!noPoints) {
        s << "set label "
          << q("No fit: fewer than " + std::to_string(minimumSampleSize) +
               " events of every kind, so no fitted curve and no return level")
          << " at graph 0.02, graph 0.95 tc rgb '#b00000'\n";
    }
    if (noPoints) {
        s << "set label " << q("No events") << " at graph 0.45, graph 0.5\n";
    }

    // The clauses are collected here while their datablocks go straight into the script, so the
    // data precede the single plot command at the end. Gnuplot draws the clauses in order, which
    // puts the band beneath the points and curves.
    std::vector<std::string> plots;
    const std::string confidence = toText(100.0 * options.confidence) + "%";
    const std::vector<BandPoint>& band = a.composite.bootstrap.band;
    if (band.size() >= 2) {
        // The band as one closed outline: up its lower edge, down its upper edge.
        std::vector<std::pair<double, double>> outline;
        // The points have to be in order of the reduced variate for the outline not to cross
        // itself. Those outside the y range or without a finite bound are skipped, on each edge
        // separately.
        for (const BandPoint& b : band) {
            if (std::isfinite(b.level.lower) && b.reducedVariate >= yLow &&
                b.reducedVariate <= yHigh) {
                outline.emplace_back(b.level.lower, b.reducedVariate);
            }
        }
        for (auto b = band.rbegin(); b != band.rend(); ++b) {
            if (std::isfinite(b->level.upper) && b->reducedVariate >= yLow &&
                b->reducedVariate <= yHigh) {
                outline.emplace_back(b->level.upper, b->reducedVariate);
            }
        }
        datablock(s, "band", outline);
        plots.push_back(
            "$band using 1:2 with filledcurves closed fs transparent solid 0.18 "
            "noborder lc rgb '#000000' title " +
            q(confidence + " bootstrap band of the composite (" +
              std::to_string(a.composite.bootstrap.replicates) + " samples)"));
    }
    for (std::size_t i = 0; i < a.types.size(); ++i) {
        const SampleAnalysis& t = a.types[i];
        // A type without events is skipped, but its index still counts, so the other types keep
        // their colours.
        if (t.eventCount == 0) {
            continue;
        }
        const std::string colour = colours[i % colours.size()];
        // A datablock name must begin with a letter: three trucks give $t3 for the points and $ft3
        // for the fit. The truck counts of the types have to differ, or a later block would
        // replace an earlier one before anything is plotted.
        std::string name = std::to_string(t.truckCount);
        name.insert(name.begin(), 't');
        datablock(s, name, samplePoints(t));
        plots.push_back("$" + name + " using 1:2 with points pt " +
                        std::to_string(pointTypes[i % pointTypes.size()]) + " ps 0.9 lc rgb '" +
                        colour + "' title " +
                        q(trucksText(t.truckCount) + ": " + std::to_string(t.eventCount) +
                          (t.eventCount == 1 ? " event" : " events") +
                          ", p = " + fixed(t.eventShare, 3)));
        // A composite of this one type brings its event share into the curve, so that the curve
        // has the same F, blocks without an event included, as the plotted points.
        if (t.fitted()) {
            datablock(s, "f" + name,
                      curve(CompositeDistribution({{t.eventShare, t.fit.result.parameters}}), yLow,
                            yHigh));
            plots.push_back("$f" + name + " using 1:2 with lines lw 1.5 lc rgb '" + colour +
                            "' title " +
                            q(trucksText(t.truckCount) + ": " + modelText(t.fit.result)));
        }
    }
    if (a.allTypes.eventCount > 0) {
        datablock(s, "all", samplePoints(a.allTypes));
        plots.push_back("$all using 1:2 with points pt 6 ps 1.7 lc rgb '#000000' title " +
                        q("all types: " + std::to_string(a.allTypes.eventCount) +
                          (a.allTypes.eventCount == 1 ? " block" : " blocks") + " with events"));
        if (a.allTypes.fitted()) {
            datablock(s, "fall",
                      curve(CompositeDistribution(
                                {{a.allTypes.eventShare, a.allTypes.fit.result.parameters}}),
                            yLow, yHigh));
            plots.push_back("$fall using 1:2 with lines lw 2 dashtype 3 lc rgb '#404040' title " +
                            q("all types: " + modelText(a.allTypes.fit.result)));
        }
    }
    if (!a.composite.truckCounts.empty()) {
        datablock(s, "comp", curve(a.composite.distribution, yLow, yHigh));
        std::string of;
        for (const int n : a.composite.truckCounts) {
            of += (of.empty() ? "" : ", ") + std::to_string(n);
        }
        plots.push_back("$comp using 1:2 with lines lw 3 lc rgb '#000000' title " +
                        q("composite F of the fits of " + of +
                          (a.composite.truckCounts.size() == 1 && a.composite.truckCounts[0] == 1
                               ? " truck"
                               : " trucks")));
        // The columns are level, reduced variate, quoted label, lower and upper bound, for example
        // 512.34 6.9 "512.3" 480 560. The clauses below pick them by number: 1:2:4:5 for the error
        // bars and 1:2:3 for the labels.
        s << "$levels << EOD\n";
        bool anyInterval = false;
        for (std::size_t k = 0; k < levelY.size(); ++k) {
            if (std::isfinite(a.composite.returnLevels[k])) {
                const Interval& i = a.composite.bootstrap.returnLevels[k];
                anyInterval = anyInterval || std::isfinite(i.lower);
                s << num(a.composite.returnLevels[k]) << ' ' << num(levelY[k]) << " \""
                  << fixed(a.composite.returnLevels[k], 1) << "\" " << num(i.lower) << ' '
                  << num(i.upper) << '\n';
            }
        }
        s << "EOD\n";
        plots.push_back(
            "$levels using 1:2 with points pt 13 ps 2 lc rgb '#000000' title "
            "'composite return levels'");
        // The bars, and with them their legend entry, are left out when no level has a finite
        // lower bound. They have point size 0 because the clause before has drawn the markers.
        if (anyInterval) {
            plots.push_back(
                "$levels using 1:2:4:5 with xerrorbars pt 13 ps 0 lw 1.5 lc rgb "
                "'#000000' title " +
                q("composite: " + confidence + " bootstrap intervals"));
        }
        plots.push_back(
            "$levels using 1:2:3 with labels right offset -1.5,0 font ',10' tc rgb '#000000' "
            "notitle");
    }
    if (a.allTypes.fitted()) {
        // There is no label column here, so the bounds are columns 3 and 4, not 4 and 5 as in
        // $levels.
        s << "$alllevels << EOD\n";
        bool anyInterval = false;
        for (std::size_t k = 0; k < levelY.size(); ++k) {
            if (std::isfinite(a.allTypes.returnLevels[k])) {
                const Interval& i = a.allTypes.intervals.quantiles[k];
                anyInterval = anyInterval || std::isfinite(i.lower);
                s << num(a.allTypes.returnLevels[k]) << ' ' << num(levelY[k]) << ' ' << num(i.lower)
                  << ' ' << num(i.upper) << '\n';
            }
        }
        s << "EOD\n";
        plots.push_back(
            "$alllevels using 1:2 with points pt 12 ps 2 lc rgb '#404040' title "
            "'all-types return levels'");
        if (anyInterval) {
            plots.push_back(
                "$alllevels using 1:2:3:4 with xerrorbars pt 12 ps 0 lw 1 dashtype 2 "
                "lc rgb '#404040' title " +
                q("all types: " + confidence + " profile-likelihood intervals"));
        }
    }
    if (!direct.empty()) {
        datablock(s, "direct", direct);
        plots.push_back("$direct using 1:2 with points pt 4 ps 2.2 lw 2 lc rgb '#d62728' title " +
                        q("direct return levels: empirical quantiles of " +
                          std::to_string(options.simulatedYears) + " simulated years"));
    }
    // Gnuplot needs something to plot before it draws axes and labels; a NaN function gives an
    // empty diagram that still shows the title and the message.
    if (plots.empty()) {
        plots.push_back("NaN notitle");
    }
    endPlotScript(s, plots, *svgName);
    return s.str();
}

// Starts the program directly, without a shell, so spaces and quotes in the script path need no
// escaping. A program name without a slash is searched for in PATH. The call blocks until the
// program ends.
std::string runGnuplot(const std::string& program, const std::filesystem::path& scriptFile,
                       const std::filesystem::path& errorFile) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return "cannot prepare to start " + program;
    }
    // An empty standard input keeps gnuplot from waiting for the terminal, and its normal output
    // is discarded. Error messages go to a file, which is read back only on failure.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string errorName = errorFile.string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorName.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument array takes pointers to non-const characters, so it gets writable copies that
    // live until the process has started.
    std::string programCopy = program;
    std::string scriptCopy = scriptFile.string();
    char* argv[] = {programCopy.data(), scriptCopy.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the text comes from started and not from
    // errno.
    if (started != 0) {
        return "cannot run " + program + ": " + std::strerror(started);
    }
    int status = 0;
    // A signal to this process can interrupt the wait; the child is then still running, so the
    // wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return "cannot wait for " + program + ": " + std::strerror(errno);
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    // Without extra options waitpid reports only children that have ended, so one that did not
    // exit by itself was stopped by a signal.
    std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "stopped by signal " + std::to_string(WTERMSIG(status));
    const std::string messages = readSome(errorFile);
    return program + " failed (" + why + ")" + (messages.empty() ? "" : ":\n" + messages);
}

// The stem names the script inside the temporary directory, so it must be a plain file name. The
// outputs must be the same paths that the script writes, as they are checked after the run.
std::string renderPlot(const std::string& script, const std::string& stem,
                       const std::vector<std::filesystem::path>& outputs,
                       const std::string& gnuplot) {
    std::error_code ec;
    // mkdtemp replaces the six X characters in place with a unique ending, so pattern holds the
    // real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "velmorantide-stats-XXXXXX");
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        return "cannot create a temporary directory for the plot script";
    }
    const std::filesystem::path temporary = pattern;
    const std::filesystem::path scriptFile = temporary / (stem + ".gp");
    std::string error;
    {
        std::ofstream out(scriptFile, std::ios::binary);
        out << script;
        // Closing flushes the buffer, so a write error such as a full disk shows in the test that
        // follows, and gnuplot finds the complete script.
        out.close();
        if (!out) {
            error = "cannot write the plot script " + scriptFile.string();
        }
    }
    if (error.empty()) {
        error = runGnuplot(gnuplot, scriptFile, temporary / "gnuplot-errors.txt");
    }
    // Removed before any error is returned, so that a failed run leaves no directory behind
    // either. The messages of gnuplot are already in the error text by then, and a failed removal
    // is ignored.
    std::filesystem::remove_all(temporary, ec);
    if (!error.empty()) {
        return error;
    }
    for (const auto& file : outputs) {
        // Gnuplot can end with status 0 and still leave no picture. For a missing file file_size
        // returns a huge value, not 0, so ec has to be tested as well; a successful call clears
        // what the removal may have left in it.
        if (std::filesystem::file_size(file, ec) == 0 || ec) {
            return "gnuplot wrote no " + file.string();
        }
    }
    return {};
}

std::pair<std::filesystem::path, std::filesystem::path> plotFiles(
    const std::filesystem::path& directory, const std::string& stem, const PlacedName& placed) {
    const std::filesystem::path png = directory / (stem + ".png");
    const std::filesystem::path svg = directory / (stem + ".svg");
    if (!placed) {
        return {png, svg};
    }
    return {placed(png), placed(svg)};
}

// The same two paths go into the script and into the check of the outputs, so gnuplot writes
// exactly the files that renderPlot looks for.
std::string drawGumbelPlot(const EffectAnalysis& analysis, const AnalysisOptions& options,
                           const std::filesystem::path& directory, const std::string& gnuplot,
                           const PlacedName& placed) {
    const std::string stem = plotFileStem(analysis);
    const auto [png, svg] = plotFiles(directory, stem, placed);
    const auto script = gumbelPlotScript(analysis, options, png.string(), svg.string());
    if (!script) {
        return "the output directory name cannot be passed to gnuplot (it holds a line break)";
    }
    return renderPlot(*script, stem, {png, svg}, gnuplot);
}
