/*
 * Builds the whole report in memory as tab-separated lines and then writes it in one go. The text
 * comes from the tally's accessors alone and changes nothing in it, so the report can be made
 * without touching the disk. Small helpers fix the number formats, one for each kind of figure.
 */
#include "fatigue/FatigueFile.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

/// A range, bound, slope or width: nine significant digits, no trailing zeros.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

/// A damage sum, which spans many orders of magnitude: ten significant digits, exponent form.
std::string damageNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9e", value);
    return text;
}

/// A number of half cycles as cycles: whole, or with ".5".
std::string cycles(std::int64_t halves) {
    // Integer halves keep the count exact: 7 gives "3.5" and 8 gives "4".
    return std::to_string(halves / 2) + (halves % 2 != 0 ? ".5" : "");
}

}  // namespace

std::string fatigueText(const std::string& heading, const FatigueTally& tally) {
    std::string text = heading + "\n";
    text += "Rainflow cycles\t" + cycles(tally.halfCycles()) + "\n";
    text += "Largest range\t" + number(tally.largestRange()) + "\n";
    text += "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles\n";
    for (std::size_t i = 0; i < tally.slopes().size(); ++i) {
        text += number(tally.slopes()[i]) + "\t" + damageNumber(tally.damage(i)) + "\t" +
                number(tally.equivalentRange(i)) + "\n";
    }
    const RangeHistogram& histogram = tally.histogram();
    const double width = histogram.width();
    // With no range added and no given width this is 0, and no bin rows follow.
    text += "Bin width\t" + number(width) + "\n";
    text += "Lower bound\tUpper bound\tCycles\n";
    for (const RangeHistogram::Bin& bin : histogram.bins()) {
        // Both bounds come from the bin number, so rounding does not build up from row to row: bin
        // 12 of width 0.25 runs from 3 to 3.25. Bins without cycles have no row.
        text += number(bin.number * width) + "\t" + number((bin.number + 1) * width) + "\t" +
                cycles(bin.halves) + "\n";
    }
    return text;
}

bool writeFatigueFile(const std::string& fileName, const std::string& heading,
                      const FatigueTally& tally) {
    const std::string text = fatigueText(heading, tally);
    // Binary mode keeps each "\n" a single byte on every platform.
    std::ofstream file(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write error may show only here; the state is therefore
    // tested afterwards.
    file.close();
    return !file.fail();
}
