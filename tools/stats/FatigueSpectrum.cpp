/*
 * Reads text files of rainflow fatigue results, checks them strictly and draws each one's range
 * histogram through gnuplot. readFatigueFiles chooses and orders the files by name and passes the
 * text of each to readFatigueText, which fills a FatigueSpectrum or returns a message with a line
 * number. spectrumPlotScript turns a spectrum into script text, and drawSpectrumPlot pairs that
 * script with its output paths and hands both to renderPlot. The plotting code does not check bins
 * again: it relies on the ascending bounds and positive cycles that the reader enforces.
 */
#include "stats/FatigueSpectrum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <tuple>

#include "stats/GumbelPlot.h"
#include "stats/NumberFormat.h"

namespace {

// Compared with the whole line, tabs included, so a file whose heading differs in a single
// character is refused; the same holds for binHeader.
constexpr const char* slopeHeader =
    "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles";
constexpr const char* binHeader = "Lower bound\tUpper bound\tCycles";
constexpr std::string_view fatigueInfix = "_Fatigue_";

// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one
// empty field. For the last field end is npos, and substr cuts the oversized count to the rest of
// the line.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

// The whole text must be one number: from_chars skips no leading blanks and ignores the locale,
// and the ptr test refuses trailing characters. It does parse "inf" and "nan", which is why
// isfinite is needed.
bool number(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value) && value >= 0.0;
}

/// The fields of a line as numbers after a leading name (empty for none); false when the line
/// is not that name and count numbers.
bool numbers(const std::string& line, const std::string& name, std::size_t count,
             std::vector<double>& values) {
    const std::vector<std::string> fields = splitTabs(line);
    const std::size_t first = name.empty() ? 0 : 1;
    // The count must match exactly, so a stray tab at the end of a line, which adds an empty
    // field, makes the line fail.
    if (fields.size() != first + count || (!name.empty() && fields[0] != name)) {
        return false;
    }
    values.assign(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        if (!number(fields[first + i], values[i])) {
            return false;
        }
    }
    return true;
}

std::string num(double x) {
    return tenDigits(x);
}

// The format must convert one double and give fewer than 48 characters, since n is the length the
// full text needs and not the length stored.
std::string shortNumber(double x, const char* format) {
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, format, x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

/// The load effect number k of a file name stem "_Fatigue_" k ".txt", and the stem; false for
/// any other name.
bool fatigueFileName(const std::string& name, std::string& stem, int& effect) {
    constexpr std::string_view ending = ".txt";
    if (name.size() <= ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
        return false;
    }
    // The last infix counts, so a stem may contain it too: "A_Fatigue_1_Fatigue_2.txt" gives stem
    // "A_Fatigue_1" and effect 2. A name that begins with the infix has no stem and is refused.
    const std::size_t at = name.rfind(fatigueInfix);
    if (at == std::string::npos || at == 0) {
        return false;
    }
    const std::size_t digits = at + fatigueInfix.size();
    const std::size_t digitsEnd = name.size() - ending.size();
    // A leading zero is refused, so "_Fatigue_03.txt" cannot stand beside "_Fatigue_3.txt" for the
    // same effect.
    if (digits == digitsEnd || name[digits] == '0') {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(name.data() + digits, name.data() + digitsEnd, effect);
    if (ec != std::errc() || ptr != name.data() + digitsEnd) {
        return false;
    }
    stem = name.substr(0, at);
    return true;
}

}  // namespace

// Returns an empty string on success, otherwise the first problem found. The lines are consumed in
// fixed order through the index i; on failure s keeps whatever was read up to then. The file name
// and stem are left to the caller.
std::string readFatigueText(const std::string& text, FatigueSpectrum& s) {
    std::vector<std::string> lines;
    {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(std::move(line));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // Turns the index into a line number counted from 1; at the end of the text it names the line
    // after the last one.
    const auto at = [](std::size_t i) { return "line " + std::to_string(i + 1) + ": "; };
    if (lines.empty() || lines[0].empty()) {
        return "line 1: expected the heading of a fatigue file (structure and load effect)";
    }
    s.heading = lines[0];
    std::vector<double> v;
    std::size_t i = 1;
    if (i >= lines.size() || !numbers(lines[i], "Rainflow cycles", 1, v)) {
        return at(i) + "expected 'Rainflow cycles' and the number of cycles";
    }
    s.cycles = v[0];
    ++i;
    if (i >= lines.size() || !numbers(lines[i], "Largest range", 1, v)) {
        return at(i) + "expected 'Largest range' and the largest range";
    }
    s.largestRange = v[0];
    ++i;
    if (i >= lines.size() || lines[i] != slopeHeader) {
        return at(i) + "expected the heading of the S-N slopes";
    }
    ++i;
    s.slopes.clear();
    // The file gives no count of slopes, so the table runs until a line that starts with "Bin
    // width". If the text ends first, the check after the loop reports it.
    while (i < lines.size() && lines[i].rfind("Bin width\t", 0) != 0) {
        if (!numbers(lines[i], "", 3, v) || !(v[0] > 0.0)) {
            return at(i) + "expected an S-N slope, its damage sum and its equivalent range";
        }
        s.slopes.push_back({v[0], v[1], v[2]});
        ++i;
    }
    if (s.slopes.empty() && i < lines.size()) {
        return at(i) + "expected an S-N slope, its damage sum and its equivalent range";
    }
    if (i >= lines.size() || !numbers(lines[i], "Bin width", 1, v)) {
        return at(i) + "expected 'Bin width' and the width of the bins";
    }
    s.binWidth = v[0];
    ++i;
    if (i >= lines.size() || lines[i] != binHeader) {
        return at(i) + "expected the heading of the range histogram";
    }
    ++i;
    s.bins.clear();
    for (; i < lines.size(); ++i) {
        // Only an empty last line is accepted here, as left by two line feeds at the end; an empty
        // line among the bins fails as a bin.
        if (i + 1 == lines.size() && lines[i].empty()) {
            break;  // the line feed that ends the last line
        }
        // Bins must ascend without overlap, but gaps are allowed: after 0 to 10, a bin from 20 to
        // 30 passes and one from 5 to 15 does not.
        if (!numbers(lines[i], "", 3, v) || !(v[1] > v[0]) || !(v[2] > 0.0) ||
            (!s.bins.empty() && v[0] < s.bins.back().upper)) {
            return at(i) +
                   "expected a bin of the range histogram: its lower bound, a greater upper "
                   "bound above the last bin's and its cycles (more than 0)";
        }
        s.bins.push_back({v[0], v[1], v[2]});
    }
    // A cut can leave a line that still parses, such as 35 cycles shortened to 3; the absent line
    // feed is then what reveals it.
    if (text.empty() || text.back() != '\n') {
        return at(lines.size() - 1) + "the file is cut short (no line feed at its end)";
    }
    return {};
}

// Names are collected and sorted before any file is opened. The first problem ends the reading,
// with the spectra read so far still in the result; badInput is set for faulty content but not for
// a file that cannot be opened.
FatigueFiles readFatigueFiles(const std::filesystem::path& directory,
                              const std::vector<std::string>& spanStems) {
    struct Found {
        std::size_t order;
        std::string stem;
        int effect;
        std::string name;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        std::string stem;
        int effect = 0;
        if (!fatigueFileName(name, stem, effect)) {
            continue;
        }
        const auto span = std::find(spanStems.begin(), spanStems.end(), stem);
        if (span != spanStems.end()) {
            found.push_back(
                {static_cast<std::size_t>(span - spanStems.begin()), stem, effect, name});
        } else if (stem.rfind("Bridge_", 0) == 0 && stem.size() > 7) {
            // Stems outside spanStems get an order one past its last index, which places them
            // after all the spans.
            found.push_back({spanStems.size(), stem, effect, name});
        }
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable. Effects
    // compare as numbers, which puts 2 before 10.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.order, a.stem, a.effect) < std::tie(b.order, b.stem, b.effect);
    });
    FatigueFiles files;
    for (const Found& f : found) {
        const std::filesystem::path file = directory / f.name;
        // Binary mode keeps the bytes as stored, leaving carriage returns and the final line feed
        // for readFatigueText to judge.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            files.error = file.string() + ": cannot be opened";
            return files;
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        FatigueSpectrum s;
        s.fileName = f.name;
        // Removes ".txt", whose presence fatigueFileName has checked. Unlike Found::stem, this
        // stem keeps the infix and effect number, so plots of different effects get different
        // names.
        s.stem = f.name.substr(0, f.name.size() - 4);
        if (const std::string problem = readFatigueText(text, s); !problem.empty()) {
            files.error = file.string() + ": " + problem;
            files.badInput = true;
            return files;
        }
        files.spectra.push_back(std::move(s));
    }
    return files;
}

std::string spectrumPlotStem(const FatigueSpectrum& spectrum) {
    return spectrum.stem + "_Spectrum";
}

std::optional<std::string> spectrumPlotScript(const FatigueSpectrum& f, const std::string& pngFile,
                                              const std::string& svgFile) {
    const auto pngName = gnuplotQuoted(pngFile);
    const auto svgName = gnuplotQuoted(svgFile);
    if (!pngName || !svgName) {
        return std::nullopt;
    }
    double most = 0.0;
    double least = 0.0;
    for (const FatigueBin& b : f.bins) {
        most = std::max(most, b.cycles);
        // Zero means that no bin has been seen yet, which works because the reader admits only
        // bins with cycles above 0.
        least = least == 0.0 ? b.cycles : std::min(least, b.cycles);
    }
    const bool empty = f.bins.empty();
    const double xLow = empty ? 0.0 : f.bins.front().lower;
    const double xHigh = empty ? 1.0 : f.bins.back().upper;
    const double xPad = 0.02 * (xHigh - xLow);
    // Whole powers of ten around the counts, so the scale reads in decades; the lowest below
    // every count, so that a bin of one cycle shows.
    const double yLow = empty ? 0.1 : std::pow(10.0, std::ceil(std::log10(least)) - 1.0);
    // With counts from 30 to 250 the axis runs from 10 to 1000. A largest count of exactly 100
    // also gives 1000, so the tallest box stays below the top edge.
    const double yHigh = empty ? 10.0 : std::pow(10.0, std::floor(std::log10(most)) + 1.0);
    std::string unit;
    // Takes a closing parenthesis group of the heading as the unit, with its leading blank:
    // "Moment (kNm)" gives the label "Range (kNm)". Without one the label is just "Range".
    if (const std::size_t open = f.heading.rfind(" (");
        open != std::string::npos && f.heading.back() == ')') {
        unit = f.heading.substr(open);
    }
    std::ostringstream s;
    s << "set encoding utf8\n"
      << "set terminal pngcairo size 1400,860 noenhanced font 'DejaVu Sans,11'\n"
      << "set output " << *pngName << '\n'
      << "set title "
      << gnuplotLines(f.heading + ": rainflow range histogram\n" + shortNumber(f.cycles, "%.9g") +
                      " cycles (a half cycle counts 0.5), largest range " +
                      shortNumber(f.largestRange, "%.9g") + ", bins " +
                      shortNumber(f.binWidth, "%.9g") + " wide")
      << '\n'
      << "set xlabel " << gnuplotLines("Range" + unit) << '\n'
      << "set ylabel " << gnuplotLines("Cycles per bin") << '\n'
      << "set logscale y 10\n"
      << "set format y '%g'\n"
      << "set key inside right top vertical Left reverse box opaque samplen 2 spacing 1.1\n"
      << "set grid back xtics ytics mytics linetype 1 linecolor rgb '#e2e2e2' linewidth 1\n"
      << "set xrange [" << num(xLow - xPad) << ':' << num(xHigh + xPad) << "]\n"
      << "set yrange [" << num(yLow) << ':' << num(yHigh) << "]\n"
      << "set style fill solid 0.6 border lc rgb '#1f4f7f'\n";
    if (empty) {
        s << "set label " << gnuplotLines("No cycles") << " at graph 0.45, graph 0.5\n";
    }
    // A plot of keyentries alone fails in gnuplot: without bins, an empty curve comes first.
    std::vector<std::string> plots = {"NaN notitle"};
    if (!empty) {
        plots.clear();
        s << "$bins << EOD\n";
        for (const FatigueBin& b : f.bins) {
            s << num(b.lower) << ' ' << num(b.upper) << ' ' << num(b.cycles) << '\n';
        }
        s << "EOD\n";
        // Each box is centred on its bin and as wide as it: a bin from 10 to 20 with 35 cycles is
        // drawn at 15, 10 wide and 35 high.
        plots.push_back("$bins using (($1+$2)/2):3:($2-$1) with boxes lc rgb '#1f77b4' title " +
                        gnuplotLines("cycles per bin"));
    }
    // Slopes have no curve of their own; each adds one line of text to the legend.
    for (const FatigueSlope& m : f.slopes) {
        plots.push_back("keyentry with points pt -1 title " +
                        gnuplotLines("m = " + shortNumber(m.slope, "%.9g") + ": damage sum " +
                                     shortNumber(m.damageSum, "%.4e") + ", equivalent range " +
                                     shortNumber(m.equivalentRange, "%.4g") + " at 2e6 cycles"));
    }
    endPlotScript(s, plots, *svgName);
    return s.str();
}

std::string drawSpectrumPlot(const FatigueSpectrum& spectrum,
                             const std::filesystem::path& directory, const std::string& gnuplot,
                             const PlacedName& placed) {
    const std::string stem = spectrumPlotStem(spectrum);
    // The same two paths go into the script and to renderPlot, so the files gnuplot writes are the
    // ones renderPlot is told about.
    const auto [png, svg] = plotFiles(directory, stem, placed);
    const auto script = spectrumPlotScript(spectrum, png.string(), svg.string());
    if (!script) {
        return "the output directory name cannot be passed to gnuplot (it holds a line break)";
    }
    return renderPlot(*script, stem, {png, svg}, gnuplot);
}
