/*
 * Turns a fitted sample of exceedances into the gnuplot script of its four diagnostic panels, and
 * builds the file name stems of this and the threshold plot. The generalised Pareto functions work
 * on the excess over the threshold, so the script builder subtracts the threshold before calling
 * them and adds it back to a quantile. Points, curve and intervals are gathered in one
 * DiagnosticPanels, from which diagnosticPanelsScript makes the text.
 */
#include "stats/PotDiagnosticPlot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stats/DiagnosticPlot.h"
#include "stats/GumbelPlot.h"
#include "stats/NumberFormat.h"
#include "stats/ResultTable.h"
#include "text/NumberText.h"

namespace {

/// The excess quantile of H at probability P.
double paretoQuantile(const ParetoParameters& p, double probability) {
    // log1p keeps precision at small P, and shape 0 needs its own branch because the general form
    // divides by the shape. With scale 2 and P = 0.5, shape 0 gives 1.386 and shape 0.5 gives
    // 1.657.
    const double logSurvival = std::log1p(-probability);
    return p.shape == 0.0 ? -p.scale * logSurvival
                          : p.scale * std::expm1(-p.shape * logSurvival) / p.shape;
}

double paretoCdf(const ParetoParameters& p, double y) {
    if (p.shape == 0.0) {
        return -std::expm1(-y / p.scale);
    }
    const double t = 1.0 + p.shape * y / p.scale;
    // For a negative shape the support ends at -scale / shape, and an excess there or beyond has
    // probability 1: scale 2 and shape -0.5 end it at 4. The test also keeps 0 and negative values
    // out of the logarithm below.
    if (!(t > 0.0)) {
        return 1.0;
    }
    return -std::expm1(-std::log(t) / p.shape);
}

}  // namespace

namespace {

/// The start of a sample's plot file names, before what the plot is.
std::string sampleStem(const PotEffect& e, int truckCount) {
    return (e.bridgeName.empty() ? spanFileStem(e.spanLength) : bridgeFileStem(e.bridgeName)) +
           "_Effect_" + std::to_string(e.effect) +
           (truckCount > 0 ? "_Trucks_" + std::to_string(truckCount) : std::string("_AllTypes"));
}

}  // namespace

std::string potDiagnosticPlotStem(const PotEffect& e, const PotSample& s) {
    return sampleStem(e, s.truckCount) + "_PotDiagnostics";
}

std::string potThresholdPlotStem(const PotEffect& e, int truckCount) {
    return sampleStem(e, truckCount) + "_Threshold";
}

double paretoDensity(const ParetoParameters& p, double y) {
    if (!(y >= 0.0)) {
        return 0.0;
    }
    if (p.shape == 0.0) {
        return std::exp(-y / p.scale) / p.scale;
    }
    const double t = 1.0 + p.shape * y / p.scale;
    if (!(t > 0.0)) {
        return 0.0;
    }
    return std::exp(-(1.0 / p.shape + 1.0) * std::log(t)) / p.scale;
}

std::optional<std::string> potDiagnosticPlotScript(const PotEffect& e, const PotSample& s,
                                                   const AnalysisOptions& options,
                                                   const std::string& pngFile,
                                                   const std::string& svgFile) {
    if (!s.fitted() || s.exceedanceValues.empty()) {
        return std::nullopt;
    }
    const ParetoParameters& p = s.fit.parameters;
    const int n = s.exceedances;
    DiagnosticPanels panels;
    double longest = 1.0;
    // Pairing the i-th value with the i-th plotting position needs the values in ascending order,
    // and at least n of them.
    for (int i = 1; i <= n; ++i) {
        const double x = s.exceedanceValues[static_cast<std::size_t>(i - 1)];
        const double position = gringortenPosition(i, n);
        panels.probability.push_back({position, paretoCdf(p, x - s.threshold)});
        panels.quantile.push_back({s.threshold + paretoQuantile(p, position), x});
        // With 250 blocks a year, a rate of 0.1 and 1 - P = 0.01 the exponent is -0.25 and the
        // period 1 / 0.2212 = 4.52 years.
        const double period = 1.0 / -std::expm1(-options.blocksPerYear * s.rate * (1.0 - position));
        if (std::isfinite(period) && period > 1.0) {
            panels.levels.push_back({period, x});
            longest = std::max(longest, period);
        }
    }
    for (const double r : options.returnPeriods) {
        longest = std::max(longest, r);
    }
    constexpr int curvePoints = 160;
    const double shortest = 1.0 + 1e-3;
    const GevParameters blockMaximum = s.blockMaximum();
    for (int k = 0; k < curvePoints; ++k) {
        // The periods are evenly spaced in their logarithm, from 1.001 to twice the longest one.
        // The yearly probability 1 - 1 / r is then spread over the blocks of a year: r = 100 with
        // 250 blocks gives a log probability of -0.01005 / 250 per block.
        const double r = shortest * std::pow(2.0 * longest / shortest,
                                             static_cast<double>(k) / (curvePoints - 1));
        // Above the threshold, the block maximum of the kind is its GEV.
        const double x =
            gevQuantileOfLog(blockMaximum, std::log1p(-1.0 / r) / options.blocksPerYear);
        if (std::isfinite(x) && x > s.threshold) {
            panels.curve.push_back({r, x});
        }
    }
    for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
        const Interval& i = s.levelIntervals[k];
        const double level = s.returnLevels[k];
        if (std::isfinite(level)) {
            // An end that was not found is set to the level itself, so the interval has no length
            // on that side.
            panels.intervals.push_back({options.returnPeriods[k], level,
                                        std::isfinite(i.lower) ? i.lower : level,
                                        std::isfinite(i.upper) ? i.upper : level});
        }
    }
    histogramAndDensity(panels, s.exceedanceValues,
                        [&](double x) { return paretoDensity(p, x - s.threshold); });
    const std::string of = e.bridgeName.empty()
                               ? "Span " + toText(e.spanLength) + " m"
                               : "Bridge " + e.bridgeName + " (" + toText(e.spanLength) + " m)";
    panels.unit = e.label.unit.empty() ? "" : " (" + e.label.unit + ")";
    panels.title = of + ", load effect " + std::to_string(e.effect) + " (" + e.label.name + "), " +
                   trucksLabel(s.truckCount) + ": generalised Pareto fit, shape " +
                   fixedOrDash(p.shape, 3) + ", of " + std::to_string(n) +
                   " exceedances of the threshold " + fixedOrDash(s.threshold, 1) + " (" +
                   fixedOrDash(s.rate, 3) +
                   " per block); Anderson-Darling A\u00b2 = " + fixedOrDash(s.andersonDarling, 3) +
                   ", bootstrap p = " + fixedOrDash(s.andersonDarlingP, 3);
    panels.points = "exceedances";
    panels.value = "Event";
    panels.probabilityAxis = "Fitted H(x - threshold)";
    panels.confidence = options.confidence;
    return diagnosticPanelsScript(panels, pngFile, svgFile);
}
