#include "stats/ResultTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stats/LoadEffect.h"
#include "text/NumberText.h"

namespace {

/// A number for the table: %.10g, or an empty field when it is not finite.
std::string number(double x) {
    if (!std::isfinite(x)) {
        return {};
    }
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.10g", x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) {
        return "-";
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string padLeft(const std::string& s, std::size_t width) {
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
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

/// The fields that say what a row is of, up to its unit; with bridges also the bridge's name
/// (empty for a span) and the effect's name.
void rowStart(std::ostream& out, const EffectAnalysis& e, bool withBridges) {
    if (withBridges) {
        out << e.bridgeName << ',';
    }
    out << toText(e.spanLength) << ',' << e.effect << ',';
    if (withBridges) {
        out << csvField(e.label.name) << ',';
    }
    out << csvField(e.label.tableUnit);
}

void sampleRow(std::ostream& out, const EffectAnalysis& e, const SampleAnalysis& a,
               bool withBridges) {
    rowStart(out, e, withBridges);
    out << ',' << (a.truckCount > 0 ? std::to_string(a.truckCount) : std::string("all types"))
        << ',' << a.blockCount << ',' << a.eventCount << ',' << number(a.eventShare) << ','
        << sampleStatus(a) << ',';
    if (a.fitted()) {
        const FitResult& r = a.fit.result;
        out << modelName(r.model) << ',' << number(r.parameters.location) << ','
            << number(r.standardErrors.location) << ',' << number(r.parameters.scale) << ','
            << number(r.standardErrors.scale) << ',' << number(r.parameters.shape) << ','
            << number(r.standardErrors.shape) << ',' << number(r.logLikelihood) << ','
            << number(a.fit.aicGumbel) << ',' << number(a.fit.aicGev) << ','
            << number(r.andersonDarling);
    } else {
        out << ",,,,,,,,,,";
    }
    for (const double level : a.returnLevels) {
        out << ',' << number(level);
    }
    out << '\n';
}

void compositeRow(std::ostream& out, const EffectAnalysis& e, bool withBridges) {
    rowStart(out, e, withBridges);
    out << ",composite," << e.blockCount << ",,," << compositeStatus(e.composite) << ",,,,,,,,,,,";
    for (const double level : e.composite.returnLevels) {
        out << ',' << number(level);
    }
    out << '\n';
}

std::string trucksLabel(int n) {
    if (n == 0) {
        return "all types";
    }
    return std::to_string(n) + (n == 1 ? " truck" : " trucks");
}

void summaryLine(std::ostream& out, const SampleAnalysis& a) {
    std::string line = "    " + padRight(trucksLabel(a.truckCount), 11) +
                       padLeft(std::to_string(a.eventCount), 7) + "  " +
                       padLeft(fixed(a.eventShare, 3), 6) + "  ";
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
            padLeft(fixed(r.andersonDarling, 2), 7);
    for (const double level : a.returnLevels) {
        line += padLeft(fixed(level, 1), 11);
    }
    if (r.shapeAtLimit) {
        line += "  (shape at limit)";
    }
    out << line << '\n';
}

}  // namespace

std::string resultTableHeader(const std::vector<double>& returnPeriods, bool withBridges) {
    std::string header = withBridges ? "bridge,span,effect,effect_name,unit," : "span,effect,unit,";
    header +=
        "trucks,blocks,events,p,status,model,location,location_se,scale,"
        "scale_se,shape,shape_se,loglik,aic_gumbel,aic_gev,anderson_darling";
    for (const double r : returnPeriods) {
        header += ",return_level_" + toText(r);
    }
    return header;
}

std::string sampleStatus(const SampleAnalysis& a) {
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
    if (c.truckCounts.empty()) {
        return "no fitted type";
    }
    return c.complete ? "complete" : "partial";
}

void writeResultTable(std::ostream& out, const std::vector<EffectAnalysis>& analyses,
                      const std::vector<double>& returnPeriods) {
    const bool withBridges =
        std::any_of(analyses.begin(), analyses.end(),
                    [](const EffectAnalysis& e) { return !e.bridgeName.empty(); });
    out << resultTableHeader(returnPeriods, withBridges) << '\n';
    for (const EffectAnalysis& e : analyses) {
        for (const SampleAnalysis& t : e.types) {
            sampleRow(out, e, t, withBridges);
        }
        sampleRow(out, e, e.allTypes, withBridges);
        compositeRow(out, e, withBridges);
    }
}

void writeSummary(std::ostream& out, const std::vector<EffectAnalysis>& spanAnalyses, int blockSize,
                  double blocksPerYear, const std::vector<double>& returnPeriods) {
    if (spanAnalyses.empty()) {
        return;
    }
    const EffectAnalysis& first = spanAnalyses.front();
    if (first.bridgeName.empty()) {
        out << "Span " << toText(first.spanLength) << " m: ";
    } else {
        out << "Bridge " << first.bridgeName << " (" << toText(first.spanLength) << " m): ";
    }
    out << first.blockCount << " blocks of " << blockSize << " s (" << toText(blocksPerYear)
        << " blocks per year)";
    if (!first.types.empty()) {
        out << ", truck counts " << first.types.front().truckCount << " to "
            << first.types.back().truckCount;
    }
    out << '\n';
    std::string header = "    " + padRight("kind", 11) + padLeft("events", 7) + "  " +
                         padLeft("p", 6) + "  " + padRight("model", 7) + padLeft("location", 10) +
                         padLeft("scale", 9) + padLeft("shape", 8) + padLeft("AD", 7);
    for (const double r : returnPeriods) {
        header += padLeft(toText(r) + " years", 11);
    }
    out << header << '\n';
    for (const EffectAnalysis& e : spanAnalyses) {
        out << "  Load effect " << e.effect << ", " << e.label.name
            << (e.label.unit.empty() ? "" : " (" + e.label.unit + ")") << '\n';
        for (const SampleAnalysis& t : e.types) {
            summaryLine(out, t);
        }
        summaryLine(out, e.allTypes);
        std::string line = "    " + padRight("composite", 11);
        if (e.composite.truckCounts.empty()) {
            line += "  no fitted truck count: no composite distribution";
        } else {
            line += std::string(7 + 2 + 6 + 2 + 7 + 10 + 9 + 8 + 7, ' ');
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
        }
        out << line << '\n';
    }
}
