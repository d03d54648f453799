/*
 * Turns a fitted sample of block maxima into a gnuplot script of four diagnostic panels and has it
 * rendered as PNG and SVG. The work runs in two stages: the sample, its fit and its intervals
 * become plain rows of numbers and label texts in a DiagnosticPanels, and those rows then become
 * script text. The second stage knows nothing of the analysis, so other fits can be drawn by
 * filling the same struct. No state is kept between calls, but the order of the commands within
 * the script matters, because gnuplot settings persist from one panel to the next.
 */
#include "stats/DiagnosticPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "stats/GumbelPlot.h"
#include "stats/NumberFormat.h"
#include "text/NumberText.h"

namespace {

std::string num(double x) {
    return tenDigits(x);
}

std::string fixed(double x, int decimals) {
    return fixedOrDash(x, decimals);
}

/// A label text as a gnuplot string expression ('' for a text gnuplot cannot take).
std::string q(const std::string& text) {
    return gnuplotQuoted(text).value_or("''");
}

// The rows become an inline block that the plot commands address as $name, so the name is passed
// without the dollar sign and must match the one used there.
void datablock(std::ostringstream& s, const std::string& name,
               const std::vector<std::vector<double>>& rows) {
    s << '$' << name << " << EOD\n";
    for (const std::vector<double>& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            s << (i == 0 ? "" : " ") << num(row[i]);
        }
        s << '\n';
    }
    s << "EOD\n";
}

/// The return level of the kind for a period of returnPeriod years (Method 6); NaN where the
/// kind cannot reach it.
double kindLevel(const SampleAnalysis& a, double returnPeriod, double blocksPerYear) {
    // Solves (1 - p) + p G = F for the tail 1 - G = (1 - F) / p, where F is the block probability
    // whose blocksPerYear-th power is 1 - 1 / returnPeriod. With 100 years, 250 blocks and a share
    // of 0.5, ln F is -0.01005 / 250 = -4.02e-5 and the tail is 8.04e-5. log1p and expm1 keep the
    // digits that 1 - F would lose so close to 1.
    const double upperTail =
        -std::expm1(std::log1p(-1.0 / returnPeriod) / blocksPerYear) / a.eventShare;
    // A tail of 1 or more means that blocks without this kind are already more frequent than the
    // target probability. The negated test also catches NaN.
    if (!(upperTail > 0.0 && upperTail < 1.0)) {
        return std::nan("");
    }
    return gevUpperQuantile(a.fit.result.parameters, upperTail);
}

}  // namespace

void histogramAndDensity(DiagnosticPanels& panels, const std::vector<double>& sorted,
                         const std::function<double(double)>& density) {
    // The histogram: Sturges' number of bins over the range of the values.
    const int n = static_cast<int>(sorted.size());
    // The first and last elements are read unchecked, so the values must be ascending and there
    // must be at least one.
    const double low = sorted.front();
    const double high = sorted.back();
    // 100 values give ceil(6.64 + 1) = 8 bins, and a single value gives 1.
    const int bins = static_cast<int>(std::ceil(std::log2(static_cast<double>(n)) + 1.0));
    // Equal values have no range; a width of 1 avoids a division by zero below and puts them all
    // into the first bin.
    const double width = high > low ? (high - low) / bins : 1.0;
    std::vector<int> counts(static_cast<std::size_t>(bins), 0);
    for (const double x : sorted) {
        // The largest value yields the index bins, one past the end, and is counted in the last
        // bin instead.
        const int b = std::min(bins - 1, static_cast<int>((x - low) / width));
        ++counts[static_cast<std::size_t>(b)];
    }
    for (int b = 0; b < bins; ++b) {
        // Dividing by n * width gives the bars a total area of 1, the same scale as the density
        // curve: 30 of 100 values in a bin of width 2 stand 0.15 high.
        panels.histogram.push_back(
            {low + (b + 0.5) * width, counts[static_cast<std::size_t>(b)] / (n * width), width});
    }
    for (int k = 0; k <= 200; ++k) {
        const double x = low - width + (high - low + 2.0 * width) * k / 200.0;
        panels.density.push_back({x, density(x)});
    }
}

std::optional<std::string> diagnosticPanelsScript(const DiagnosticPanels& p,
                                                  const std::string& pngFile,
                                                  const std::string& svgFile) {
    const auto pngName = gnuplotQuoted(pngFile);
    const auto svgName = gnuplotQuoted(svgFile);
    if (!pngName || !svgName) {
        return std::nullopt;
    }
    std::ostringstream s;
    datablock(s, "prob", p.probability);
    datablock(s, "quant", p.quantile);
    datablock(s, "points", p.levels);
    datablock(s, "curve", p.curve);
    datablock(s, "intervals", p.intervals);
    datablock(s, "hist", p.histogram);
    datablock(s, "dens", p.density);
    const std::string& unit = p.unit;
    const std::string confidence = toText(100.0 * p.confidence) + "%";
    // The drawing commands are collected apart from the data because they are written twice, once
    // for each output. Their order matters: the fixed 0 to 1 ranges of the first panel last until
    // autoscale, and the logarithmic axis must be unset before the histogram is drawn.
    std::ostringstream body;
    body << "set multiplot layout 2,2 title " << q(p.title) << '\n'
         << "set grid back linecolor rgb '#e2e2e2'\n"
         << "set key top left box opaque\n"
         << "set title 'Probability plot'\n"
         << "set xlabel 'Empirical probability (Gringorten)'\n"
         << "set ylabel " << q(p.probabilityAxis) << '\n'
         << "set xrange [0:1]\nset yrange [0:1]\n"
         << "plot $prob using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title " << q(p.points)
         << ", x with lines dashtype 2 lc rgb '#606060' title 'y = x'\n"
         << "set title 'Quantile plot'\n"
         << "set xlabel " << q("Fitted quantile" + unit) << '\n'
         << "set ylabel " << q(p.value + unit) << '\n'
         << "set autoscale xy\n"
         << "plot $quant using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title " << q(p.points)
         << ", x with lines dashtype 2 lc rgb '#606060' title 'y = x'\n"
         << "set title "
         << q("Return level of the kind, " + confidence + " profile-likelihood intervals") << '\n'
         << "set xlabel 'Return period (years)'\n"
         << "set ylabel " << q("Return level" + unit) << '\n'
         << "set logscale x\n"
         << "plot $curve using 1:2 with lines lw 2 lc rgb '#000000' title 'fitted', "
            "$points using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title "
         << q(p.points)
         << ", $intervals using 1:2:3:4 with yerrorbars pt 13 ps 1.5 lc rgb '#d62728' title "
         << q("return levels, " + confidence + " intervals") << '\n'
         << "unset logscale x\n"
         << "set title 'Density over the histogram'\n"
         << "set xlabel " << q(p.value + unit) << '\n'
         << "set ylabel 'Density'\n"
         << "set key top right\n"
         << "set style fill solid 0.3 border lc rgb '#1f77b4'\n"
         << "plot $hist using 1:2:3 with boxes lc rgb '#1f77b4' title 'histogram', "
            "$dens using 1:2 with lines lw 2 lc rgb '#000000' title 'fitted density'\n"
         << "unset multiplot\n";
    // Both passes read the data blocks written once above. The final unset output closes the SVG
    // file.
    s << "set encoding utf8\n"
      << "set terminal pngcairo size 1400,1000 noenhanced font 'DejaVu Sans,10'\n"
      << "set output " << *pngName << '\n'
      << body.str()
      << "set terminal svg size 1400,1000 dynamic noenhanced font 'DejaVu Sans,10' "
         "background rgb 'white'\n"
      << "set output " << *svgName << '\n'
      << "set xrange [0:1]\nset yrange [0:1]\nunset logscale x\nset key top left\n"
      << body.str() << "unset output\n";
    return s.str();
}

std::string diagnosticPlotStem(const EffectAnalysis& analysis, const SampleAnalysis& sample) {
    return resultFileStem(analysis) + "_Effect_" + std::to_string(analysis.effect) +
           (sample.truckCount > 0 ? "_Trucks_" + std::to_string(sample.truckCount)
                                  : std::string("_AllTypes")) +
           "_Diagnostics";
}

double gevDensity(const GevParameters& g, double x) {
    const double w = -gevLogCdf(g, x);
    // w is 0 at and above an upper end point and infinite at and below a lower one; the density is
    // 0 in both cases.
    if (!(w > 0.0) || !std::isfinite(w)) {
        return 0.0;
    }
    // At x = location w is 1, so a scale of 2 gives e^-1 / 2 = 0.184 for every shape.
    return std::pow(w, 1.0 + g.shape) * std::exp(-w) / g.scale;
}

std::optional<std::string> diagnosticPlotScript(const EffectAnalysis& e, const SampleAnalysis& a,
                                                const AnalysisOptions& options,
                                                const std::string& pngFile,
                                                const std::string& svgFile) {
    if (!a.fitted() || a.sample.empty()) {
        return std::nullopt;
    }
    const GevParameters& g = a.fit.result.parameters;
    const int n = a.eventCount;
    std::vector<std::vector<double>> probability;
    std::vector<std::vector<double>> quantile;
    std::vector<std::vector<double>> levels;
    double longest = 1.0;
    // The i-th value is paired with the i-th plotting position, which relies on the sample being
    // ascending and holding at least eventCount values.
    for (int i = 1; i <= n; ++i) {
        const double x = a.sample[static_cast<std::size_t>(i - 1)];
        const double position = gringortenPosition(i, n);
        probability.push_back({position, gevCdf(g, x)});
        quantile.push_back({gevQuantileOfLog(g, std::log(position)), x});
        // The block maximum distribution of the kind at the value, raised to a year of blocks.
        const double logBlock = std::log1p(-a.eventShare * (1.0 - position));
        // The inverse of kindLevel: the reciprocal of the chance that a year exceeds the value.
        // With a share of 1, position 0.99 and 250 blocks, that chance is 1 - 0.99^250 = 0.919 and
        // the period 1.09 years.
        const double period = 1.0 / -std::expm1(options.blocksPerYear * logBlock);
        if (std::isfinite(period) && period > 0.0) {
            levels.push_back({period, x});
        }
    }
    for (const double r : options.returnPeriods) {
        longest = std::max(longest, r);
    }
    for (const auto& row : levels) {
        longest = std::max(longest, row[0]);
    }
    std::vector<std::vector<double>> curve;
    constexpr int curvePoints = 160;
    // A period of exactly 1 year would need a tail of at least 1, for which kindLevel has no
    // level, so the curve starts just above it.
    const double shortest = 1.0 + 1e-3;
    for (int k = 0; k < curvePoints; ++k) {
        // Geometric steps are evenly spaced on the logarithmic axis, from 1.001 to twice the
        // longest period: 2000 years when that is 1000.
        const double r = shortest * std::pow(2.0 * longest / shortest,
                                             static_cast<double>(k) / (curvePoints - 1));
        const double x = kindLevel(a, r, options.blocksPerYear);
        if (std::isfinite(x)) {
            curve.push_back({r, x});
        }
    }
    std::vector<std::vector<double>> intervals;
    for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
        // The intervals and the return levels are indexed in parallel with returnPeriods and must
        // have an entry for each.
        const Interval& i = a.intervals.quantiles[k];
        if (std::isfinite(a.returnLevels[k])) {
            // A bound that is not finite is replaced by the level itself, so the error bar has no
            // length on that side and the point is still drawn.
            intervals.push_back({options.returnPeriods[k], a.returnLevels[k],
                                 std::isfinite(i.lower) ? i.lower : a.returnLevels[k],
                                 std::isfinite(i.upper) ? i.upper : a.returnLevels[k]});
        }
    }
    DiagnosticPanels panels;
    panels.probability = std::move(probability);
    panels.quantile = std::move(quantile);
    panels.levels = std::move(levels);
    panels.curve = std::move(curve);
    panels.intervals = std::move(intervals);
    histogramAndDensity(panels, a.sample, [&](double x) { return gevDensity(g, x); });
    const std::string of = e.bridgeName.empty()
                               ? "Span " + toText(e.spanLength) + " m"
                               : "Bridge " + e.bridgeName + " (" + toText(e.spanLength) + " m)";
    const std::string kind =
        a.truckCount > 0 ? std::to_string(a.truckCount) + (a.truckCount == 1 ? " truck" : " trucks")
                         : std::string("all types");
    const FitResult& r = a.fit.result;
    const std::string model =
        r.model == Model::gumbel ? "Gumbel" : "GEV, shape " + fixed(r.parameters.shape, 3);
    // The leading space lets the unit be appended directly to an axis text, and a missing unit
    // leaves no empty parentheses.
    panels.unit = e.label.unit.empty() ? "" : " (" + e.label.unit + ")";
    panels.title = of + ", load effect " + std::to_string(e.effect) + " (" + e.label.name + "), " +
                   kind + ": " + model + " fit of " + std::to_string(n) +
                   " block maxima; Anderson-Darling A\u00b2 = " + fixed(r.andersonDarling, 3) +
                   ", bootstrap p = " + fixed(a.andersonDarlingP, 3);
    panels.points = "block maxima";
    panels.value = "Block maximum";
    panels.probabilityAxis = "Fitted G(x)";
    panels.confidence = options.confidence;
    return diagnosticPanelsScript(panels, pngFile, svgFile);
}

std::string drawDiagnosticPlot(const EffectAnalysis& analysis, const SampleAnalysis& sample,
                               const AnalysisOptions& options,
                               const std::filesystem::path& directory, const std::string& gnuplot,
                               const PlacedName& placed) {
    const std::string stem = diagnosticPlotStem(analysis, sample);
    const auto [png, svg] = plotFiles(directory, stem, placed);
    // The script embeds the output paths, so they are fixed first and the same two are handed to
    // renderPlot.
    const auto script = diagnosticPlotScript(analysis, sample, options, png.string(), svg.string());
    if (!script) {
        return "the output directory name cannot be passed to gnuplot (it holds a line break)";
    }
    return renderPlot(*script, stem, {png, svg}, gnuplot);
}
