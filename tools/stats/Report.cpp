/*
 * Builds the whole report page as one string and reads the input files that only the page needs.
 * summariseTraffic and readFrequencies parse text files into plain structs, which the caller puts
 * into ReportInputs beside the finished analyses. reportHtml then walks those inputs in a fixed
 * order and appends to a single stream; the row and section helpers write into that same stream,
 * while the chart helpers return complete SVG fragments. Plots are not drawn here but read from
 * disk by inlineSvg, so their files must exist before reportHtml runs, or they are silently left
 * out.
 */
#include "stats/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "stats/DiagnosticPlot.h"
#include "stats/GumbelPlot.h"
#include "stats/NumberFormat.h"
#include "stats/PotDiagnosticPlot.h"
#include "stats/ResultTable.h"
#include "text/NumberText.h"

namespace {

// Replaces characters in one pass, so the ampersand of an inserted entity is not escaped again.
// Apostrophes pass unchanged: the result fits element text and double-quoted attributes, not
// single-quoted ones.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

/// A bar chart as an inline SVG: one bar per value, its label under it.
std::string barChart(const std::string& title, const std::vector<std::string>& labels,
                     const std::vector<double>& values, const std::string& unit) {
    const double width = 720.0;
    const double height = 260.0;
    const double left = 60.0;
    const double bottom = 40.0;
    const double top = 30.0;
    // Starting from 0 anchors the scale at the baseline, so bar heights compare as ratios and not
    // as differences from the smallest value.
    double largest = 0.0;
    for (const double v : values) {
        largest = std::max(largest, v);
    }
    // With no values, or only zeros, the scale becomes 1. The division by largest below then gives
    // bars of height 0 instead of NaN.
    if (!(largest > 0.0)) {
        largest = 1.0;
    }
    std::ostringstream s;
    s << "<svg class=\"figure\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' ' << height << "\">"
      << "<text x=\"" << width / 2 << "\" y=\"18\" text-anchor=\"middle\" font-size=\"14\">"
      << escaped(title) << "</text>";
    const double plotWidth = width - left - 10.0;
    // The lower bound of 1 keeps the division defined for an empty chart. With 24 values each bar
    // gets 650 / 24, about 27 pixels.
    const double bar = plotWidth / std::max<std::size_t>(1, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The plot area is 260 - 30 - 40 = 190 pixels high. A value of half the largest gives h =
        // 95 and a top edge at y = 220 - 95 = 125, since y grows downwards in SVG.
        const double h = (height - top - bottom) * values[i] / largest;
        const double x = left + bar * static_cast<double>(i);
        // One pixel is left free on each side of a bar. The minimum width of 1 keeps bars visible
        // when there are so many that a slot is narrower than 3 pixels. labels must be at least as
        // long as values, because both are read at index i.
        s << "<rect x=\"" << tenDigits(x + 1.0) << "\" y=\"" << tenDigits(height - bottom - h)
          << "\" width=\"" << tenDigits(std::max(1.0, bar - 2.0)) << "\" height=\"" << tenDigits(h)
          << "\" fill=\"#1f77b4\"><title>" << escaped(labels[i]) << ": " << tenDigits(values[i])
          << "</title></rect>";
        // Above 30 bars only the labels at 0, 4, 8 and so on are printed, so that they do not
        // overlap; the title element of each bar still tells its label and value on hovering.
        if (values.size() <= 30 || i % 4 == 0) {
            s << "<text x=\"" << tenDigits(x + bar / 2) << "\" y=\"" << height - bottom + 14
              << "\" text-anchor=\"middle\" font-size=\"10\">" << escaped(labels[i]) << "</text>";
        }
    }
    s << "<text x=\"" << left - 6 << "\" y=\"" << top + 8
      << "\" text-anchor=\"end\" font-size=\"10\">" << tenDigits(largest) << "</text>"
      << "<text x=\"" << width / 2 << "\" y=\"" << height - 6
      << "\" text-anchor=\"middle\" font-size=\"11\">" << escaped(unit) << "</text>"
      << "<line x1=\"" << left << "\" y1=\"" << height - bottom << "\" x2=\"" << width - 10
      << "\" y2=\"" << height - bottom << "\" stroke=\"#000\"/></svg>\n";
    return s.str();
}

/// A heat map of a square table as an inline SVG: darker for more, the count in each cell.
std::string heatMap(const FrequencyTable& t) {
    const std::size_t n = t.counts.size();
    // Cells are 60 pixels wide up to 8 rows and shrink beyond that, so the grid stays within 480
    // pixels: 10 rows give cells of 48.
    const double cell = std::min(60.0, 480.0 / std::max<std::size_t>(1, n));
    const double left = 90.0;
    const double top = 50.0;
    const double size = cell * static_cast<double>(n);
    double largest = 0.0;
    for (const auto& row : t.counts) {
        for (const double v : row) {
            largest = std::max(largest, v);
        }
    }
    std::ostringstream s;
    s << "<svg class=\"figure\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + size + 20
      << "\" height=\"" << top + size + 40 << "\">"
      << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\">" << escaped(t.heading)
      << ": events by truck count (row) after an event of (column) trucks</text>";
    // Row and column numbers are printed from 1 although the indices start at 0. The factor 0.6
    // instead of 0.5 lowers the text baseline so that the digits look centred in the cell.
    for (std::size_t r = 0; r < n; ++r) {
        s << "<text x=\"" << left - 6 << "\" y=\"" << tenDigits(top + cell * (r + 0.6))
          << "\" text-anchor=\"end\" font-size=\"11\">" << r + 1 << "</text>";
        // The bound is the row's own length, not n, so a row shorter than the table leaves its
        // last cells blank instead of being read past its end.
        for (std::size_t c = 0; c < t.counts[r].size(); ++c) {
            const double v = t.counts[r][c];
            // A logarithmic shade, so that rare kinds show.
            const double shade =
                largest > 0.0 && v > 0.0 ? std::log1p(v) / std::log1p(largest) : 0.0;
            // A count of 0 gives 255, which is white, and the largest count gives 55. With a
            // largest count of 99, a count of 9 has the shade ln 10 / ln 100 = 0.5 and so the
            // level 155. Blue stays at 255, so the scale runs from white to blue.
            const int light = static_cast<int>(std::lround(255.0 - 200.0 * shade));
            s << "<rect x=\"" << tenDigits(left + cell * c) << "\" y=\""
              << tenDigits(top + cell * r) << "\" width=\"" << tenDigits(cell) << "\" height=\""
              << tenDigits(cell) << "\" fill=\"rgb(" << light << ',' << light
              << ",255)\" stroke=\"#fff\"/>"
              << "<text x=\"" << tenDigits(left + cell * (c + 0.5)) << "\" y=\""
              << tenDigits(top + cell * (r + 0.6)) << "\" text-anchor=\"middle\" font-size=\"9\">"
              << tenDigits(v) << "</text>";
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        s << "<text x=\"" << tenDigits(left + cell * (c + 0.5)) << "\" y=\"" << top - 6
          << "\" text-anchor=\"middle\" font-size=\"11\">" << c + 1 << "</text>";
    }
    s << "</svg>\n";
    return s.str();
}

/// The SVG of the plot file name (read where inputs.placed puts it) without its XML declaration
/// and document type, to be put into the
/// page; empty when the file cannot be read.
std::string inlineSvg(const ReportInputs& inputs, const std::filesystem::path& name) {
    std::ifstream in(inputs.placed ? inputs.placed(name) : name, std::ios::binary);
    if (!in) {
        return {};
    }
    // The whole file is taken into memory, because the start of the root element is searched for
    // and everything before it is cut off.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = text.find("<svg");
    // A file without an SVG element is treated like an unreadable one: the page gets nothing
    // rather than foreign text.
    if (start == std::string::npos) {
        return {};
    }
    text.erase(0, start);
    // Position 4 is just behind the tag name found above. The class is what the page's style rule
    // and its closing script select, so a plot without it would be neither scaled nor counted.
    text.insert(4, " class=\"figure\"");
    return text;
}

std::string levelCell(double level, const Interval& i) {
    return "<td>" + fixedOrDash(level, 1) + "<br><small>" + fixedOrDash(i.lower, 1) + " to " +
           fixedOrDash(i.upper, 1) + "</small></td>";
}

// Writes one row of a block maxima table; the order of the cells must match the header that
// reportHtml writes. A sample that is not fitted shows its status in place of the parameters and
// ends there, without cells for the return levels.
void sampleRow(std::ostringstream& s, const SampleAnalysis& a) {
    s << "<tr><td>" << escaped(trucksLabel(a.truckCount)) << "</td><td>" << a.eventCount
      << "</td><td>" << fixedOrDash(a.eventShare, 3) << "</td>";
    if (!a.fitted()) {
        s << "<td colspan=\"7\">" << escaped(sampleStatus(a)) << "</td></tr>\n";
        return;
    }
    const FitResult& r = a.fit.result;
    s << "<td>" << modelName(r.model) << "</td><td>" << fixedOrDash(r.parameters.location, 1)
      << "</td><td>" << fixedOrDash(r.parameters.scale, 1) << "</td><td>"
      << fixedOrDash(r.parameters.shape, 3) << "</td><td>" << fixedOrDash(r.andersonDarling, 2)
      << "</td><td>" << fixedOrDash(a.andersonDarlingP, 3) << "</td>";
    // Levels and intervals are matched by index, so intervals.quantiles must hold at least as many
    // entries as returnLevels.
    for (std::size_t k = 0; k < a.returnLevels.size(); ++k) {
        s << levelCell(a.returnLevels[k], a.intervals.quantiles[k]);
    }
    s << "</tr>\n";
}

/// The row of a peaks-over-threshold sample.
void potRow(std::ostringstream& s, const PotSample& a) {
    s << "<tr><td>" << escaped(trucksLabel(a.truckCount)) << "</td><td>" << a.eventCount
      << "</td><td>" << fixedOrDash(a.threshold, 1) << "</td><td>" << a.exceedances << "</td><td>"
      << fixedOrDash(a.rate, 3) << "</td>";
    if (!a.fitted()) {
        // Too few values are told apart by the event count: none at all, or events of which too
        // few exceed the threshold. Any failure that is neither this nor equal values is shown as
        // not converged.
        s << "<td colspan=\"4\">"
          << (a.fit.failure == FitFailure::tooFewValues
                  ? (a.eventCount == 0 ? "no events" : "too few exceedances: not fitted")
              : a.fit.failure == FitFailure::degenerate ? "all values equal"
                                                        : "not converged")
          << "</td>";
    } else {
        s << "<td>" << fixedOrDash(a.fit.parameters.scale, 1) << "<br><small>"
          << fixedOrDash(a.scale.lower, 1) << " to " << fixedOrDash(a.scale.upper, 1)
          << "</small></td><td>" << fixedOrDash(a.fit.parameters.shape, 3) << "<br><small>"
          << fixedOrDash(a.shape.lower, 3) << " to " << fixedOrDash(a.shape.upper, 3)
          << "</small></td><td>" << fixedOrDash(a.andersonDarling, 2) << "</td><td>"
          << fixedOrDash(a.andersonDarlingP, 3) << "</td>";
    }
    // Unlike in sampleRow, the level cells follow for unfitted samples too, as many as
    // returnLevels holds. levelIntervals must be at least as long.
    for (std::size_t k = 0; k < a.returnLevels.size(); ++k) {
        s << levelCell(a.returnLevels[k], a.levelIntervals[k]);
    }
    s << "</tr>\n";
}

/// The opening of a load effect's section heading: its span or bridge, its number, name and
/// unit (the caller ends the heading).
void effectHeading(std::ostringstream& s, const std::string& bridgeName, double spanLength,
                   int effect, const EffectLabel& label) {
    // An empty bridge name marks a plain span, which is then named by its length alone. The text
    // is escaped as a whole when it is written.
    const std::string of = bridgeName.empty()
                               ? "Span " + toText(spanLength) + " m"
                               : "Bridge " + bridgeName + " (" + toText(spanLength) + " m)";
    s << "<h2>" << escaped(of) << ", load effect " << effect << ": " << escaped(label.name)
      << (label.unit.empty() ? "" : " (" + escaped(label.unit) + ")");
}

/// The sections of the peaks-over-threshold analyses: per load effect its table, then the
/// diagnostic and threshold plots of its samples.
void potSections(std::ostringstream& s, const ReportInputs& in) {
    const std::string confidence = toText(100.0 * in.options.confidence) + "%";
    // potEffects must not be null here; reportHtml calls this function only after checking that.
    for (const PotEffect& e : *in.potEffects) {
        effectHeading(s, e.bridgeName, e.spanLength, e.effect, e.label);
        s << ", peaks over threshold</h2>\n<table><tr><th>kind</th><th>events</th>"
             "<th>threshold</th><th>exceedances</th><th>rate per block</th><th>scale</th>"
             "<th>shape</th><th>AD</th><th>AD p</th>";
        for (const double r : in.options.returnPeriods) {
            s << "<th>" << toText(r) << " years<br><small>" << confidence
              << " interval</small></th>";
        }
        s << "</tr>\n";
        for (const PotSample* t : e.samples()) {
            potRow(s, *t);
        }
        // The empty case is tested first, so a composite without any fitted type is not called
        // complete or partial, whatever its complete flag says.
        s << "<tr><td>composite</td><td colspan=\"8\">"
          << (e.compositeCounts.empty() ? "no fitted type"
              : e.complete              ? "complete"
                                        : "partial")
          << "</td>";
        for (std::size_t k = 0; k < e.compositeLevels.size(); ++k) {
            s << levelCell(e.compositeLevels[k], e.bootstrap.returnLevels[k]);
        }
        s << "</tr></table>\n";
        // Diagnostic plots are looked up for fitted samples only, whereas the threshold plots
        // below are looked up for every sample. A plot file that does not exist adds nothing to
        // the page.
        for (const PotSample* t : e.samples()) {
            if (t->fitted()) {
                s << inlineSvg(in, in.plotDirectory / (potDiagnosticPlotStem(e, *t) + ".svg"));
            }
        }
        for (const PotSample* t : e.samples()) {
            s << inlineSvg(in,
                           in.plotDirectory / (potThresholdPlotStem(e, t->truckCount) + ".svg"));
        }
    }
}

}  // namespace

std::optional<TrafficSummary> summariseTraffic(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    TrafficSummary t;
    // A day is added only when it differs from the day of the truck before, so a file in time
    // order stores one entry per day instead of one per truck.
    std::vector<int> seenDays;
    std::string line;
    // Reads a number from fixed columns, counted from 0, of the current line. Characters that are
    // not digits are skipped: " 437" gives 437 and blank columns give 0. There is no bounds check,
    // so from + length must stay within the 31 characters ensured in the loop.
    const auto field = [&](std::size_t from, std::size_t length) {
        int v = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            const char c = line[i];
            v = c >= '0' && c <= '9' ? 10 * v + (c - '0') : v;
        }
        return v;
    };
    while (std::getline(in, line)) {
        if (line.size() < 31) {
            continue;
        }
        ++t.trucks;
        // A field of 437 means 43.7 t and falls into class 437 / 25 = 17, which starts at 42.5 t.
        // Four digits give at most 9999 / 25 = 399, so the vector cannot grow past 400 classes.
        const int weightClass = field(21, 4) / 25;  // 0.1 t units, 2.5 t classes
        if (static_cast<std::size_t>(weightClass) >= t.weightClasses.size()) {
            t.weightClasses.resize(static_cast<std::size_t>(weightClass) + 1, 0);
        }
        ++t.weightClasses[static_cast<std::size_t>(weightClass)];
        // The limits on this and the next line keep the index inside the arrays of 10 and 24
        // entries; an hour above 23 is counted in the last one.
        ++t.axleCounts[static_cast<std::size_t>(std::min(9, field(28, 1)))];
        ++t.perHour[static_cast<std::size_t>(std::min(23, field(10, 2)))];
        // Packs three two-digit fields into one number that is only compared for equality and
        // sorted. The keys stay distinct while the lowest field runs from 1 to 25 and the middle
        // one from 1 to 10: the values 3, 2 and 1 give 250 + 50 + 3 = 303.
        const int day = field(8, 2) * 250 + field(6, 2) * 25 + field(4, 2);
        if (seenDays.empty() || seenDays.back() != day) {
            seenDays.push_back(day);
        }
    }
    // Days that come back later in the file were stored again; std::unique drops only neighbouring
    // duplicates and therefore needs the sorted order.
    std::sort(seenDays.begin(), seenDays.end());
    t.days = static_cast<int>(std::unique(seenDays.begin(), seenDays.end()) - seenDays.begin());
    return t;
}

// Works as a small state machine over the lines: a heading starts a table, an effect line decides
// whether its rows are wanted, a line of dashes opens the rows and an empty line closes them. A
// file that cannot be opened yields no lines and so an empty result.
std::vector<FrequencyTable> readFrequencies(const std::filesystem::path& file) {
    std::vector<FrequencyTable> tables;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool inTable = false;
    bool wanted = false;
    while (std::getline(in, line)) {
        // Binary mode keeps the carriage return of CRLF files. Left in place it would break the
        // exact comparison with "Effect 1:" and the test for an empty line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("Bridge Length: ", 0) == 0 || line.rfind("Bridge: ", 0) == 0) {
            // The offsets 8 and 15 are the lengths of the two prefixes, so the substring is the
            // name or the length that follows them.
            tables.push_back({line.rfind("Bridge: ", 0) == 0 ? "Bridge " + line.substr(8)
                                                             : "Span " + line.substr(15) + " m",
                              {}});
            inTable = false;
            continue;
        }
        if (line.rfind("Effect ", 0) == 0) {
            // Demanding a table here is what makes tables.back() valid further down: rows in front
            // of any heading are never collected.
            wanted = line == "Effect 1:" && !tables.empty();
            inTable = false;
            continue;
        }
        if (line.rfind("---", 0) == 0) {
            inTable = wanted;
            continue;
        }
        if (!inTable || line.empty()) {
            inTable = inTable && !line.empty();
            continue;
        }
        std::istringstream cells(line);
        std::vector<double> row;
        // Reading stops at the first cell that is not a number, keeping those before it. A line
        // that starts with text gives an empty row, which is not stored.
        for (double v = 0.0; cells >> v;) {
            row.push_back(v);
        }
        if (!row.empty()) {
            tables.back().counts.push_back(std::move(row));
        }
    }
    return tables;
}

std::string reportHtml(const ReportInputs& in) {
    std::ostringstream s;
    // The error counter stands at the start of the head so that it is listening before the body is
    // parsed; the script at the end of the page copies its value into an attribute of the body.
    s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<title>velmorantide-stats report</title>"
      // Counts the errors of the page, for the check in a browser.
      << "<script>var pageErrors=0;window.addEventListener('error',function(){pageErrors++;});"
         "</script><style>"
      << "body{font-family:sans-serif;margin:2em;max-width:1500px}"
      << "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #ccc;"
         "padding:2px 6px;text-align:right}th{background:#eee}"
      << ".warning{color:#b00000;font-weight:bold}svg.figure{display:block;margin:1em 0;"
         "max-width:100%;height:auto}</style></head><body>\n"
      << "<h1>Characteristic load effects</h1>\n<h2>Settings</h2>\n<table>";
    for (const auto& [name, value] : in.settings) {
        s << "<tr><th>" << escaped(name) << "</th><td>" << escaped(value) << "</td></tr>";
    }
    s << "</table>\n<h2>Traffic</h2>\n";
    if (in.traffic) {
        const TrafficSummary& t = *in.traffic;
        s << "<p>" << t.trucks << " trucks on " << t.days << " days.</p>\n";
        // Both vectors are refilled for each chart and always pushed in pairs, as barChart
        // requires.
        std::vector<std::string> labels;
        std::vector<double> values;
        for (std::size_t i = 0; i < t.weightClasses.size(); ++i) {
            // The label is the lower edge of the class, so index 17 is shown as 42.5.
            labels.push_back(toText(2.5 * static_cast<double>(i)));
            values.push_back(static_cast<double>(t.weightClasses[i]));
        }
        s << barChart("Gross weight", labels, values, "gross weight from (t), classes of 2.5 t");
        labels.clear();
        values.clear();
        for (std::size_t i = 0; i < t.axleCounts.size(); ++i) {
            labels.push_back(std::to_string(i));
            // A file without a usable line has no trucks and would otherwise divide by zero. With
            // 50 of 200 trucks the bar is 25.
            values.push_back(t.trucks > 0 ? 100.0 * t.axleCounts[i] / t.trucks : 0.0);
        }
        s << barChart("Share of trucks by number of axles (%)", labels, values, "axles");
        labels.clear();
        values.clear();
        for (std::size_t h = 0; h < 24; ++h) {
            labels.push_back(std::to_string(h));
            // The mean is taken over days that have trucks, not over the calendar: 1200 trucks in
            // one hour of 5 such days give 240.
            values.push_back(t.days > 0 ? static_cast<double>(t.perHour[h]) / t.days : 0.0);
        }
        s << barChart("Flow per hour (trucks per hour, mean over the days)", labels, values,
                      "hour of the day");
    } else {
        s << "<p>The traffic file is not in the directory.</p>\n";
    }
    s << "<h2>Event frequencies</h2>\n";
    for (const FrequencyTable& t : in.frequencies) {
        s << heatMap(t);
    }
    if (in.frequencies.empty()) {
        s << "<p>No EvProb.txt in the directory.</p>\n";
    }
    if (in.potEffects != nullptr) {
        potSections(s, in);
    }
    const std::string confidence = toText(100.0 * in.options.confidence) + "%";
    static const std::vector<EffectAnalysis> none;
    for (const EffectAnalysis& e : in.analyses != nullptr ? *in.analyses : none) {
        effectHeading(s, e.bridgeName, e.spanLength, e.effect, e.label);
        s << "</h2>\n<table><tr><th>kind</th><th>events</th><th>p</th><th>model</th>"
             "<th>location</th><th>scale</th><th>shape</th><th>AD</th><th>AD p</th>";
        for (const double r : in.options.returnPeriods) {
            s << "<th>" << toText(r) << " years<br><small>" << confidence
              << " interval</small></th>";
        }
        s << "</tr>\n";
        for (const SampleAnalysis& t : e.types) {
            sampleRow(s, t);
        }
        sampleRow(s, e.allTypes);
        s << "<tr><td>composite</td><td colspan=\"8\">" << escaped(compositeStatus(e.composite))
          << "</td>";
        for (std::size_t k = 0; k < e.composite.returnLevels.size(); ++k) {
            s << levelCell(e.composite.returnLevels[k], e.composite.bootstrap.returnLevels[k]);
        }
        s << "</tr></table>\n";
        if (const std::string w = compositeWarning(e.composite); !w.empty()) {
            s << "<p class=\"warning\">Warning: " << escaped(w) << "</p>\n";
        }
        s << inlineSvg(in, in.plotDirectory / (plotFileStem(e) + ".svg"));
        // Collects pointers to the samples of the single types and then to the sample of all
        // types, so that one loop handles both in the order of the table rows. The pointers refer
        // into e, and the temporary vector lives until the loop ends.
        for (const SampleAnalysis* t : [&] {
                 std::vector<const SampleAnalysis*> all;
                 for (const SampleAnalysis& x : e.types) {
                     all.push_back(&x);
                 }
                 all.push_back(&e.allTypes);
                 return all;
             }()) {
            if (t->fitted()) {
                s << inlineSvg(in, in.plotDirectory / (diagnosticPlotStem(e, *t) + ".svg"));
            }
        }
    }
    if (in.spectra != nullptr) {
        for (const FatigueSpectrum& f : *in.spectra) {
            s << "<h2>Fatigue: " << escaped(f.heading) << "</h2>\n<p>" << escaped(f.fileName)
              << ": " << tenDigits(f.cycles) << " rainflow cycles, largest range "
              << tenDigits(f.largestRange) << ", bins " << tenDigits(f.binWidth)
              << " wide.</p>\n<table><tr><th>S-N slope m</th><th>damage sum</th>"
                 "<th>equivalent range at 2000000 cycles</th></tr>\n";
            for (const FatigueSlope& m : f.slopes) {
                // Scientific notation keeps ten significant digits whatever the magnitude:
                // 12345.678 becomes 1.234567800e+04. The longest finite double needs 17 characters
                // in this format, well within the buffer.
                char damage[48];
                std::snprintf(damage, sizeof damage, "%.9e", m.damageSum);
                s << "<tr><td>" << tenDigits(m.slope) << "</td><td>" << damage << "</td><td>"
                  << tenDigits(m.equivalentRange) << "</td></tr>\n";
            }
            s << "</table>\n" << inlineSvg(in, in.plotDirectory / (spectrumPlotStem(f) + ".svg"));
        }
    }
    // Checks in the browser that every figure is drawn: each SVG has a box of its own.
    s << "<script>window.addEventListener('load',function(){var f=document.querySelectorAll("
         "'svg.figure'),ok=0;for(var i=0;i<f.length;i++){var b=f[i].getBoundingClientRect();"
         "if(b.width>0&&b.height>0&&f[i].childElementCount>0)ok++;}document.body.setAttribute("
         "'data-figures',f.length);document.body.setAttribute('data-figures-drawn',ok);"
         "document.body.setAttribute('data-errors',pageErrors);});"
         "</script>\n</body></html>\n";
    return s.str();
}
