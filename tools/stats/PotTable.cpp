/*
 * Writes the peaks-over-threshold results as a comma-separated table and as an aligned text
 * summary. Both go through the effects in order, give a row to each sample and close each effect
 * with its composite. The table leaves cells empty where nothing applies, so that its rows stay
 * under the header, while the summary ends a line early after a status. The levels and their
 * intervals run in step with options.returnPeriods, which sets the last columns of the summary and
 * the level columns of the table.
 */
#include <algorithm>
#include <array>
#include <ostream>

#include "stats/NumberFormat.h"
#include "stats/PeaksOverThreshold.h"
#include "stats/ResultTable.h"
#include "text/NumberText.h"

namespace {

// Puts the outcome of the fit into words for both writers. Too few values is split by the event
// count, so that a kind without events reads differently from one with too few of them above the
// threshold.
std::string potStatus(const PotSample& s) {
    switch (s.fit.failure) {
        case FitFailure::none:
            return "fitted";
        case FitFailure::tooFewValues:
            return s.eventCount == 0 ? "no events" : "too few exceedances";
        case FitFailure::degenerate:
            return "all values equal";
        case FitFailure::notConverged:
            return "not converged";
    }
    return {};
}

void identity(std::ostream& out, const PotEffect& e, bool withBridges) {
    writeRowIdentity(out, e.bridgeName, e.spanLength, e.effect, e.label, withBridges);
}

// Adds three cells for each value, so intervals must be at least as long as values, and values
// needs one entry per return period to stay under the header.
void levels(std::ostream& out, const std::vector<double>& values,
            const std::vector<Interval>& intervals) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        out << ',' << tableNumber(values[k]) << ',' << tableNumber(intervals[k].lower) << ','
            << tableNumber(intervals[k].upper);
    }
}

}  // namespace

void writePotTable(std::ostream& out, const std::vector<PotEffect>& effects,
                   const AnalysisOptions& options) {
    // One named bridge is enough to give the whole table the bridge layout, because all rows share
    // one header; the same flag goes to each row's identity cells so that they match it.
    const bool withBridges = std::any_of(effects.begin(), effects.end(),
                                         [](const PotEffect& e) { return !e.bridgeName.empty(); });
    out << (withBridges ? "bridge,span,effect,effect_name,unit," : "span,effect,unit,")
        << "trucks,blocks,events,threshold,exceedances,rate,status,scale,scale_se,scale_lower,"
           "scale_upper,shape,shape_se,shape_lower,shape_upper,loglik,confidence,"
           "bootstrap_samples";
    for (const double r : options.returnPeriods) {
        const std::string c = "return_level_" + toText(r);
        out << ',' << c << ',' << c << "_lower," << c << "_upper";
    }
    out << ",anderson_darling,ad_p_value\n";
    for (const PotEffect& e : effects) {
        for (const PotSample* row : e.samples()) {
            const PotSample& s = *row;
            identity(out, e, withBridges);
            out << ',' << (s.truckCount > 0 ? std::to_string(s.truckCount) : "all types") << ','
                << e.blockCount << ',' << s.eventCount << ',' << tableNumber(s.threshold) << ','
                << s.exceedances << ',' << tableNumber(s.rate) << ',' << potStatus(s);
            // Both branches write eleven separators, for scale to bootstrap_samples. The last of
            // these cells stays empty on a sample's row, because the replicate count is given on
            // the composite's row.
            if (s.fitted()) {
                const ParetoFit& f = s.fit;
                out << ',' << tableNumber(f.parameters.scale) << ','
                    << tableNumber(f.standardErrors.scale) << ',' << tableNumber(s.scale.lower)
                    << ',' << tableNumber(s.scale.upper) << ',' << tableNumber(f.parameters.shape)
                    << ',' << tableNumber(f.standardErrors.shape) << ','
                    << tableNumber(s.shape.lower) << ',' << tableNumber(s.shape.upper) << ','
                    << tableNumber(f.logLikelihood) << ','
                    << (options.intervals ? tableNumber(options.confidence) : std::string()) << ',';
            } else {
                out << ",,,,,,,,,,,";
            }
            levels(out, s.returnLevels, s.levelIntervals);
            out << ',' << tableNumber(s.andersonDarling) << ',' << tableNumber(s.andersonDarlingP)
                << '\n';
        }
        identity(out, e, withBridges);
        const bool bootstrapped = e.bootstrap.replicates > 0;
        // The composite row has no threshold or parameters: five separators after the block count
        // lead to the status, and ten more to the confidence. With at least one fitted type the
        // status is partial unless complete is set.
        out << ",composite," << e.blockCount << ",,,,,"
            << (e.compositeCounts.empty() ? "no fitted type"
                : e.complete              ? "complete"
                                          : "partial")
            << ",,,,,,,,,," << (bootstrapped ? tableNumber(options.confidence) : std::string())
            << ',' << (bootstrapped ? std::to_string(e.bootstrap.replicates) : std::string());
        // The bootstrap intervals are indexed beside the levels even when there are no replicates,
        // so they need an entry for each level.
        levels(out, e.compositeLevels, e.bootstrap.returnLevels);
        out << ",,\n";
    }
}

void writePotSummary(std::ostream& out, const std::vector<PotEffect>& effects,
                     const AnalysisOptions& options) {
    if (effects.empty()) {
        return;
    }
    // The heading takes bridge, span and block count from the first effect alone, so the effects
    // passed in must belong to one span or bridge.
    const PotEffect& first = effects.front();
    out << (first.bridgeName.empty()
                ? "Span " + toText(first.spanLength) + " m"
                : "Bridge " + first.bridgeName + " (" + toText(first.spanLength) + " m)")
        << ": " << first.blockCount << " blocks (" << toText(options.blocksPerYear)
        << " blocks per year), peaks over threshold\n";
    std::string header = "    " + padRight("kind", 11) + padLeft("events", 7) +
                         padLeft("threshold", 11) + padLeft("exc.", 6) + padLeft("rate", 8) +
                         padLeft("scale", 9) + padLeft("shape", 8) + padLeft("AD", 7) +
                         padLeft("AD p", 7);
    for (const double r : options.returnPeriods) {
        header += padLeft(toText(r) + " years", 11);
    }
    out << header << '\n';
    // The width up to the scale column, 47, repeats the paddings of the header and has to change
    // with them.
    const std::size_t before = 4 + 11 + 7 + 11 + 6 + 8;
    // Prints the lower ends on one line and the upper ends on the next, under the columns of the
    // estimates. Without parameters, 17 blanks stand in for the scale (9) and shape (8) columns.
    const auto intervalLines = [&](const std::array<Interval, 2>& parameters, bool withParameters,
                                   const std::vector<Interval>& levels) {
        for (const bool upper : {false, true}) {
            const auto end = [&](const Interval& i) { return upper ? i.upper : i.lower; };
            std::string line = padRight(upper ? "      upper" : "      lower", before);
            line += withParameters ? padLeft(fixedOrDash(end(parameters[0]), 1), 9) +
                                         padLeft(fixedOrDash(end(parameters[1]), 3), 8)
                                   : std::string(17, ' ');
            line += std::string(7 + 7, ' ');
            for (const Interval& i : levels) {
                line += padLeft(fixedOrDash(end(i), 1), 11);
            }
            // With no return periods the line would end in the blanks kept for the two
            // Anderson-Darling columns.
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            out << line << '\n';
        }
    };
    for (const PotEffect& e : effects) {
        out << "  Load effect " << e.effect << ", " << e.label.name
            << (e.label.unit.empty() ? "" : " (" + e.label.unit + ")") << '\n';
        for (const PotSample* row : e.samples()) {
            const PotSample& s = *row;
            std::string line = "    " + padRight(trucksLabel(s.truckCount), 11) +
                               padLeft(std::to_string(s.eventCount), 7) +
                               padLeft(fixedOrDash(s.threshold, 1), 11) +
                               padLeft(std::to_string(s.exceedances), 6) +
                               padLeft(fixedOrDash(s.rate, 3), 8);
            if (!s.fitted()) {
                line += "  " + potStatus(s);
                if (s.fit.failure == FitFailure::tooFewValues && s.eventCount > 0) {
                    line += " (fewer than " + std::to_string(minimumSampleSize) + "): not fitted";
                }
                out << line << '\n';
                continue;
            }
            line += padLeft(fixedOrDash(s.fit.parameters.scale, 1), 9) +
                    padLeft(fixedOrDash(s.fit.parameters.shape, 3), 8) +
                    padLeft(fixedOrDash(s.andersonDarling, 2), 7) +
                    padLeft(fixedOrDash(s.andersonDarlingP, 3), 7);
            for (const double level : s.returnLevels) {
                line += padLeft(fixedOrDash(level, 1), 11);
            }
            out << line << '\n';
            if (options.intervals) {
                intervalLines({s.scale, s.shape}, true, s.levelIntervals);
            }
        }
        std::string line = "    " + padRight("composite", 11);
        if (e.compositeCounts.empty()) {
            out << line << "  no fitted truck count: no composite distribution\n";
            continue;
        }
        // The 15 characters already in the line are taken off, then scale, shape and the two
        // Anderson-Darling columns are skipped: 47 - 15 + 31 = 63 blanks, so the first level
        // starts after 78 characters, as in the header.
        line += std::string(before - 15 + 17 + 7 + 7, ' ');
        for (const double level : e.compositeLevels) {
            line += padLeft(fixedOrDash(level, 1), 11);
        }
        out << line << '\n';
        if (options.bootstrapSamples > 0) {
            intervalLines({}, false, e.bootstrap.returnLevels);
        }
    }
}
