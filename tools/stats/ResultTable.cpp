/*
 * Turns finished analyses into text in two forms: writeResultTable gives CSV rows, writeSummary
 * gives aligned columns for the console. Both format values that were computed before and share
 * the wording of sampleStatus and compositeWarning. A CSV row is built from its identity, its
 * counts and status, an array of cells indexed by Column and then the return levels, and it has to
 * match resultTableHeader field for field. The console widths are repeated as literal sums in
 * several functions, so a changed width has to be changed in each of them.
 */
#include "stats/ResultTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "stats/LoadEffect.h"
#include "stats/NumberFormat.h"
#include "text/NumberText.h"

std::string padLeft(const std::string& s, std::size_t width) {
    // The length test comes first because width - s.size() is unsigned and would wrap to a huge
    // count for a longer text. Such a text is returned uncut and pushes the rest of its line to
    // the right.
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padRight(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

/// A text as a CSV field: as it is, or in double quotes with each quote doubled when it holds a
/// comma or a quote.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        // The quote itself was appended just above, so this adds its second one: a"b ends up as
        // "a""b".
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string trucksLabel(int n) {
    if (n == 0) {
        return "all types";
    }
    return std::to_string(n) + (n == 1 ? " truck" : " trucks");
}

void writeRowIdentity(std::ostream& out, const std::string& bridgeName, double spanLength,
                      int effect, const EffectLabel& label, bool withBridges) {
    // Five fields with bridges, three without, in the order in which resultTableHeader starts; a
    // change here needs the same change there.
    if (withBridges) {
        out << bridgeName << ',';
    }
    out << toText(spanLength) << ',' << effect << ',';
    if (withBridges) {
        out << csvField(label.name) << ',';
    }
    out << csvField(label.tableUnit);
}

namespace {

std::string number(double x) {
    return tableNumber(x);
}

std::string fixed(double x, int decimals) {
    return fixedOrDash(x, decimals);
}

/// What every row of a table shares.
struct RowSettings {
    // One value for the whole table, since a bridge field in some rows only would shift their
    // columns against the header.
    bool withBridges = false;
    bool intervals = true;
    double confidence = 0.95;
    /// The direct return level columns of a long run: one per return period; 0 otherwise.
    std::size_t directColumns = 0;
};

void rowStart(std::ostream& out, const EffectAnalysis& e, bool withBridges) {
    writeRowIdentity(out, e.bridgeName, e.spanLength, e.effect, e.label, withBridges);
}

/// The columns of a row after its status, up to the return levels.
enum Column {
    // Each value indexes both the cell array of a row and columnNames, so a new column goes at the
    // same position in both lists and before columnCount, which gives the arrays their size.
    model,
    location,
    locationSe,
    locationLower,
    locationUpper,
    scale,
    scaleSe,
    scaleLower,
    scaleUpper,
    shape,
    shapeSe,
    shapeLower,
    shapeUpper,
    logLikelihood,
    aicGumbel,
    aicGev,
    deviance,
    andersonDarling,
    andersonDarlingP,
    confidence,
    bootstrapSamples,
    warning,
    columnCount
};

// A list shorter than columnCount would still compile and leave null pointers at its end, which
// resultTableHeader would append as text.
constexpr const char* columnNames[columnCount] = {
    "model",          "location",       "location_se",
    "location_lower", "location_upper", "scale",
    "scale_se",       "scale_lower",    "scale_upper",
    "shape",          "shape_se",       "shape_lower",
    "shape_upper",    "loglik",         "aic_gumbel",
    "aic_gev",        "lr_deviance",    "anderson_darling",
    "ad_p_value",     "confidence",     "bootstrap_samples",
    "warning"};

/// Writes the columns, then each return level with its interval, and ends the row.
/// Then a long run's direct return levels (empty fields past the levels given).
void rowEnd(std::ostream& out, const std::array<std::string, columnCount>& columns,
            const std::vector<double>& levels, const std::vector<Interval>& intervals,
            std::size_t directColumns, const std::vector<double>& direct = {}) {
    for (const std::string& c : columns) {
        out << ',' << c;
    }
    // Three fields per level. The intervals are indexed without a check, so the caller has to pass
    // at least as many of them as there are levels.
    for (std::size_t k = 0; k < levels.size(); ++k) {
        out << ',' << number(levels[k]) << ',' << number(intervals[k].lower) << ','
            << number(intervals[k].upper);
    }
    // The fields are written even when direct is shorter, to keep the row as long as the header:
    // three columns and a single level x give ",x,,".
    for (std::size_t k = 0; k < directColumns; ++k) {
        out << ',' << (k < direct.size() ? number(direct[k]) : std::string());
    }
    out << '\n';
}

void sampleRow(std::ostream& out, const EffectAnalysis& e, const SampleAnalysis& a,
               const RowSettings& settings) {
    rowStart(out, e, settings.withBridges);
    out << ',' << (a.truckCount > 0 ? std::to_string(a.truckCount) : std::string("all types"))
        << ',' << a.blockCount << ',' << a.eventCount << ',' << number(a.eventShare) << ','
        << sampleStatus(a);
    // The cells start empty and stay so without a fit, while rowEnd still writes their commas. The
    // warning cell stays empty in sample rows, as a warning concerns the composite.
    std::array<std::string, columnCount> c;
    if (a.fitted()) {
        const FitResult& r = a.fit.result;
        const FitIntervals& i = a.intervals;
        c[model] = modelName(r.model);
        c[location] = number(r.parameters.location);
        c[locationSe] = number(r.standardErrors.location);
        c[locationLower] = number(i.location.lower);
        c[locationUpper] = number(i.location.upper);
        c[scale] = number(r.parameters.scale);
        c[scaleSe] = number(r.standardErrors.scale);
        c[scaleLower] = number(i.scale.lower);
        c[scaleUpper] = number(i.scale.upper);
        c[shape] = number(r.parameters.shape);
        c[shapeSe] = number(r.standardErrors.shape);
        c[shapeLower] = number(i.shape.lower);
        c[shapeUpper] = number(i.shape.upper);
        c[logLikelihood] = number(r.logLikelihood);
        c[aicGumbel] = number(a.fit.aicGumbel);
        c[aicGev] = number(a.fit.aicGev);
        c[deviance] = number(a.fit.deviance);
        c[andersonDarling] = number(r.andersonDarling);
        c[andersonDarlingP] = number(a.andersonDarlingP);
        c[confidence] = settings.intervals ? number(settings.confidence) : std::string();
    }
    rowEnd(out, c, a.returnLevels, a.intervals.quantiles, settings.directColumns);
}

void compositeRow(std::ostream& out, const EffectAnalysis& e, const RowSettings& settings) {
    rowStart(out, e, settings.withBridges);
    const BootstrapResult& b = e.composite.bootstrap;
    // The three commas after the block count leave events and p empty, so that the status lands in
    // its own column.
    out << ",composite," << e.blockCount << ",,," << compositeStatus(e.composite);
    std::array<std::string, columnCount> c;
    // The confidence level in this row is that of the bootstrap interval, so it depends on the
    // replicates and not on settings.intervals.
    if (b.replicates > 0) {
        c[confidence] = number(settings.confidence);
        c[bootstrapSamples] = std::to_string(b.replicates);
    }
    // rowEnd writes the cells without csvField, so this text must hold no comma; compositeWarning
    // joins its parts with semicolons and its periods with spaces.
    c[warning] = compositeWarning(e.composite);
    rowEnd(out, c, e.composite.returnLevels, b.returnLevels, settings.directColumns,
           e.directLevels);
}

/// The width of the columns before the parameters: kind, events and p.
constexpr std::size_t kindWidth = 4 + 11 + 7 + 2 + 6 + 2;

/// The lines "lower" and "upper" of an interval under the parameters (NaN: no column of it)
/// and the return levels of a line.
void intervalLines(std::ostream& out, const std::array<Interval, 3>& parameters,
                   bool withParameters, const std::vector<Interval>& levels) {
    for (const bool upper : {false, true}) {
        const auto end = [&](const Interval& i) { return upper ? i.upper : i.lower; };
        // kindWidth is 32 and the model column takes 7, so the first bound starts after 39
        // characters, under its estimate.
        std::string line = padRight(upper ? "      upper" : "      lower", kindWidth + 7);
        if (withParameters) {
            // A NaN bound of the shape leaves its column blank, whereas location and scale go
            // through fixed whatever their value.
            line += padLeft(fixed(end(parameters[0]), 1), 10) +
                    padLeft(fixed(end(parameters[1]), 1), 9) +
                    padLeft(std::isnan(end(parameters[2])) ? "" : fixed(end(parameters[2]), 3), 8);
        } else {
            // 27 blanks replace the three parameters, which keeps the levels of a composite under
            // their columns.
            line += std::string(10 + 9 + 8, ' ');
        }
        line += std::string(7 + 7, ' ');
        for (const Interval& i : levels) {
            line += padLeft(fixed(end(i), 1), 11);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out << line << '\n';
    }
}

void summaryLine(std::ostream& out, const SampleAnalysis& a, bool withIntervals) {
    std::string line = "    " + padRight(trucksLabel(a.truckCount), 11) +
                       padLeft(std::to_string(a.eventCount), 7) + "  " +
                       padLeft(fixed(a.eventShare, 3), 6) + "  ";
    // An unfitted sample ends here with its status in place of the model, so neither the
    // parameters nor the intervals below are read.
    if (!a.fitted()) {
        line += sampleStatus(a);
        if (a.fit.failure == FitFailure::tooFewValues) {
            line += " (fewer than " + std::to_string(minimumSampleSize) + "): not fitted";
        }
        out << line << '\n';
        return;
    }
    const FitResult& r = a.fit.result;
    line += padRight(std::string(modelName(r.model)), 7) +
            padLeft(fixed(r.parameters.location, 1), 10) +
            padLeft(fixed(r.parameters.scale, 1), 9) + padLeft(fixed(r.parameters.shape, 3), 8) +
            padLeft(fixed(r.andersonDarling, 2), 7) + padLeft(fixed(a.andersonDarlingP, 3), 7);
    for (const double level : a.returnLevels) {
        line += padLeft(fixed(level, 1), 11);
    }
    if (r.shapeAtLimit) {
        line += "  (shape at limit)";
    }
    out << line << '\n';
    if (withIntervals) {
        const FitIntervals& i = a.intervals;
        intervalLines(out, {i.location, i.scale, i.shape}, true, i.quantiles);
    }
}

}  // namespace

std::string resultTableHeader(const std::vector<double>& returnPeriods, bool withBridges,
                              bool withDirect) {
    // With bridges, two return periods and direct levels a row has 5 + 5 + 22 + 6 + 2 = 40 fields:
    // the identity, the counts with the status, the Column cells, three per period and one direct
    // level per period.
    std::string header = withBridges ? "bridge,span,effect,effect_name,unit," : "span,effect,unit,";
    header += "trucks,blocks,events,p,status";
    for (const char* name : columnNames) {
        header += ',';
        header += name;
    }
    for (const double r : returnPeriods) {
        const std::string column = "return_level_" + toText(r);
        header += "," + column + "," + column + "_lower," + column + "_upper";
    }
    if (withDirect) {
        // A second loop puts the direct columns behind the others, so the columns before them keep
        // their positions whether or not the run is a long one.
        for (const double r : returnPeriods) {
            header += ",return_level_" + toText(r) + "_direct";
        }
    }
    return header;
}

std::string compositeWarning(const CompositeAnalysis& c) {
    // One text per truck count that dominates a level and is doubtful, naming the levels.
    std::string text;
    // A truck count can dominate at several return periods but gets one text. If 4, 4 and 5 trucks
    // dominate three periods and all are doubtful, the first text names 4 with two periods and the
    // second names 5.
    std::vector<int> named;
    for (const DominantCount& d : c.dominant) {
        if (!d.doubtful() || std::find(named.begin(), named.end(), d.truckCount) != named.end()) {
            continue;
        }
        named.push_back(d.truckCount);
        std::string periods;
        // dominant and returnPeriods are read with the same index, so entry k of one must belong
        // to entry k of the other.
        for (std::size_t k = 0; k < c.dominant.size(); ++k) {
            if (c.dominant[k].truckCount == d.truckCount && c.dominant[k].doubtful()) {
                periods += (periods.empty() ? "" : " ") + toText(c.returnPeriods[k]);
            }
        }
        text += (text.empty() ? "" : "; ") + std::to_string(d.truckCount) +
                "-truck events dominate the composite at " + periods + " years:";
        // The event count and the shape are those of the first doubtful entry of this truck count
        // and stand for all the periods named.
        if (d.eventCount < dominantMinimumEvents) {
            text += " " + std::to_string(d.eventCount) + " events (fewer than " +
                    std::to_string(dominantMinimumEvents) + ")";
        }
        // The word "and" appears only after an event text: 12 events with a shape of 0.08 give
        // both reasons, 200 events with that shape give the shape alone.
        if (d.shape > 0.0) {
            text += std::string(d.eventCount < dominantMinimumEvents ? " and" : "") + " shape " +
                    fixed(d.shape, 3) + " (above 0)";
        }
    }
    return text;
}

std::string sampleStatus(const SampleAnalysis& a) {
    // These words go into the table unquoted, so a new one must be free of commas and quotes.
    switch (a.fit.failure) {
        case FitFailure::none:
            return a.fit.result.shapeAtLimit ? "fitted at shape limit" : "fitted";
        case FitFailure::tooFewValues:
            return a.eventCount == 0 ? "no events" : "too few events";
        case FitFailure::degenerate:
            return "all values equal";
        case FitFailure::notConverged:
            return "not converged";
    }
    return {};
}

std::string compositeStatus(const CompositeAnalysis& c) {
    // Tested first, so that a composite without a single fitted truck count is not called complete
    // or partial, whatever its flag says.
    if (c.truckCounts.empty()) {
        return "no fitted type";
    }
    return c.complete ? "complete" : "partial";
}

void writeResultTable(std::ostream& out, const std::vector<EffectAnalysis>& analyses,
                      const AnalysisOptions& options) {
    RowSettings settings;
    // A single bridge gives every row the two extra fields; the rows of spans then start with an
    // empty bridge name.
    settings.withBridges =
        std::any_of(analyses.begin(), analyses.end(),
                    [](const EffectAnalysis& e) { return !e.bridgeName.empty(); });
    settings.intervals = options.intervals;
    settings.confidence = options.confidence;
    settings.directColumns = options.simulatedYears > 0 ? options.returnPeriods.size() : 0;
    out << resultTableHeader(options.returnPeriods, settings.withBridges,
                             settings.directColumns > 0)
        << '\n';
    for (const EffectAnalysis& e : analyses) {
        for (const SampleAnalysis& t : e.types) {
            sampleRow(out, e, t, settings);
        }
        sampleRow(out, e, e.allTypes, settings);
        compositeRow(out, e, settings);
    }
}

namespace {

/// The line of a long run's direct return levels ("-" where the run is too short).
void directLine(std::ostream& out, const EffectAnalysis& e, const AnalysisOptions& options) {
    if (e.directLevels.empty()) {
        return;
    }
    // 4 + 11 + 65 = 80 characters come before the first level, the same as in the header line of
    // writeSummary.
    std::string line =
        "    " + padRight("direct", 11) + std::string(7 + 2 + 6 + 2 + 7 + 10 + 9 + 8 + 7 + 7, ' ');
    for (const double level : e.directLevels) {
        line += padLeft(fixed(level, 1), 11);
    }
    out << line << "  (empirical, " << options.simulatedYears
        << (options.simulatedYears == 1 ? " year" : " years") << " simulated)\n";
}

}  // namespace

void writeSummary(std::ostream& out, const std::vector<EffectAnalysis>& spanAnalyses, int blockSize,
                  const AnalysisOptions& options) {
    if (spanAnalyses.empty()) {
        return;
    }
    // The heading is taken from the first analysis alone, so the caller must pass the effects of
    // one span or bridge, all with the same block count.
    const EffectAnalysis& first = spanAnalyses.front();
    if (first.bridgeName.empty()) {
        out << "Span " << toText(first.spanLength) << " m: ";
    } else {
        out << "Bridge " << first.bridgeName << " (" << toText(first.spanLength) << " m): ";
    }
    out << first.blockCount << " blocks of " << blockSize << " s (" << toText(options.blocksPerYear)
        << " blocks per year)";
    // The range is read from the two ends of types, which holds if the samples are ordered by
    // truck count.
    if (!first.types.empty()) {
        out << ", truck counts " << first.types.front().truckCount << " to "
            << first.types.back().truckCount;
    }
    out << '\n';
    std::string header = "    " + padRight("kind", 11) + padLeft("events", 7) + "  " +
                         padLeft("p", 6) + "  " + padRight("model", 7) + padLeft("location", 10) +
                         padLeft("scale", 9) + padLeft("shape", 8) + padLeft("AD", 7) +
                         padLeft("AD p", 7);
    for (const double r : options.returnPeriods) {
        header += padLeft(toText(r) + " years", 11);
    }
    out << header << '\n';
    const std::string confidence = toText(100.0 * options.confidence) + "%";
    if (options.intervals || options.bootstrapSamples > 0) {
        std::string what;
        if (options.intervals) {
            what = confidence + " profile-likelihood intervals of each fit";
        }
        if (options.bootstrapSamples > 0) {
            what += (what.empty() ? "" : ", ") + confidence + " bootstrap intervals of the " +
                    "composite (" + std::to_string(options.bootstrapSamples) + " samples)";
        }
        out << "    lower, upper: " << what << '\n';
    }
    for (const EffectAnalysis& e : spanAnalyses) {
        out << "  Load effect " << e.effect << ", " << e.label.name
            << (e.label.unit.empty() ? "" : " (" + e.label.unit + ")") << '\n';
        for (const SampleAnalysis& t : e.types) {
            summaryLine(out, t, options.intervals);
        }
        summaryLine(out, e.allTypes, options.intervals);
        std::string line = "    " + padRight("composite", 11);
        if (e.composite.truckCounts.empty()) {
            line += "  no fitted truck count: no composite distribution";
            out << line << '\n';
            continue;
        }
        line += std::string(7 + 2 + 6 + 2 + 7 + 10 + 9 + 8 + 7 + 7, ' ');
        for (const double level : e.composite.returnLevels) {
            line += padLeft(fixed(level, 1), 11);
        }
        if (!e.composite.complete) {
            line += "  (of truck counts";
            for (const int n : e.composite.truckCounts) {
                line += ' ';
                line += std::to_string(n);
            }
            line += " only)";
        }
        const BootstrapResult& b = e.composite.bootstrap;
        if (b.failed > 0) {
            // replicates does not include the failed samples, so the total is the sum: 3 failed
            // and 997 fitted read as 3 of 1000.
            line += "  (" + std::to_string(b.failed) + " of " +
                    std::to_string(b.failed + b.replicates) +
                    " bootstrap samples not fitted, left out)";
        }
        out << line << '\n';
        if (options.bootstrapSamples > 0) {
            // The empty parameter array is a filler: with withParameters false its values are not
            // read.
            intervalLines(out, {}, false, b.returnLevels);
        }
        if (const std::string warning = compositeWarning(e.composite); !warning.empty()) {
            out << "    warning: " << warning << '\n';
        }
        directLine(out, e, options);
    }
}
