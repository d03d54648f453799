/*
 * Turns the text block maxima files of a results directory into arrays by effect and block, and
 * finds which such files a directory holds. A read walks a strict grammar: a block line, then one
 * effect line per load effect, each followed by as many truck lines as its last field says; the
 * first departure ends it with an error and a line number. The finders work from file names
 * through one shared name parser to truck counts or bridge names, so the names built here and the
 * names recognised must keep the same shape.
 */
#include "stats/BlockMaximaFile.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "stats/TextFields.h"
#include "text/NumberText.h"

namespace {

// Succeeds only when the whole text is one number that fits T: "12x", an empty text and a leading
// plus sign all fail. from_chars ignores the locale, so the decimal point is a dot on every
// machine.
template <typename T>
bool parseField(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

/// Reads the next line, without a carriage return before its line feed.
bool nextLine(std::istream& in, std::string& line, long& number) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Counted only after a successful read, so a caller that runs into the end of the input must
    // add one to name the line that is missing.
    ++number;
    return true;
}

bool isBlockLine(std::string_view line, long expected) {
    std::string_view fields[2];
    long value = 0;
    return splitFields(line, fields, 1) == 1 && parseField(fields[0], value) && value == expected;
}

}  // namespace

ReadResult readTypeMaxima(std::istream& in, int truckCount, int effectCount) {
    ReadResult r;
    TypeMaxima& m = r.maxima;
    m.truckCount = truckCount;
    m.effectCount = effectCount;
    // Block-major while reading; turned effect-major at the end.
    std::vector<double> values;
    std::vector<unsigned char> events;
    std::string line;
    long lineNumber = 0;
    long block = 0;
    // Uses lineNumber as it stands at the call, so callers adjust it first. The partly read maxima
    // are dropped, which leaves a failed result with only its error and line.
    const auto fail = [&](ReadError e) {
        r.error = e;
        r.line = lineNumber;
        r.maxima = TypeMaxima{};
        return r;
    };
    while (nextLine(in, line, lineNumber)) {
        // block counts the finished records, so the first block line must say 1 and a skipped or
        // repeated number ends the read.
        if (!isBlockLine(line, block + 1)) {
            return fail(ReadError::badBlockLine);
        }
        for (int effect = 1; effect <= effectCount; ++effect) {
            if (!nextLine(in, line, lineNumber)) {
                ++lineNumber;
                return fail(ReadError::badEffectLine);
            }
            std::string_view f[5];
            int number = 0;
            double value = 0.0;
            double time = 0.0;
            double position = 0.0;
            long trucks = 0;
            // Time and position must be valid numbers but are not kept; only the value and whether
            // there are trucks go into the maxima.
            if (splitFields(line, f, 5) != 5 || !parseField(f[0], number) || number != effect ||
                !parseField(f[1], value) || !parseField(f[2], time) ||
                !parseField(f[3], position) || !parseField(f[4], trucks) || trucks < 0) {
                return fail(ReadError::badEffectLine);
            }
            values.push_back(value);
            events.push_back(trucks > 0 ? 1 : 0);
            // Truck lines are passed over without looking at them, but they must be there, or the
            // next block or effect line would be sought in the wrong place.
            for (long k = 0; k < trucks; ++k) {
                if (!nextLine(in, line, lineNumber)) {
                    ++lineNumber;
                    return fail(ReadError::missingTruckLines);
                }
            }
        }
        ++block;
    }
    if (block == 0) {
        // Only an input without a single line gets here, with lineNumber still 0, while lines are
        // numbered from 1.
        lineNumber = 1;
        return fail(ReadError::noBlocks);
    }
    // Must be set before index() is used below, as it is the stride of the effect-major order.
    m.blockCount = static_cast<int>(block);
    m.values.resize(values.size());
    m.hasEvent.resize(values.size());
    for (int b = 0; b < m.blockCount; ++b) {
        for (int e = 0; e < effectCount; ++e) {
            // With 2 effects and 3 blocks, effect 0 of block 1 was read into place 1 * 2 + 0 = 2
            // and moves to 0 * 3 + 1 = 1.
            const std::size_t from = static_cast<std::size_t>(b) * effectCount + e;
            m.values[m.index(e, b)] = values[from];
            m.hasEvent[m.index(e, b)] = events[from];
        }
    }
    return r;
}

ReadResult readTypeMaxima(const std::filesystem::path& file, int truckCount, int effectCount) {
    // Binary mode passes line ends through untranslated; nextLine removes the carriage return
    // itself.
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        ReadResult r;
        r.error = ReadError::cannotOpen;
        return r;
    }
    return readTypeMaxima(in, truckCount, effectCount);
}

std::string readErrorMessage(const std::string& fileName, const ReadResult& result,
                             int effectCount) {
    const std::string where = fileName + ": line " + std::to_string(result.line) + ": ";
    switch (result.error) {
        case ReadError::none:
            return {};
        case ReadError::cannotOpen:
            return fileName + ": cannot be opened";
        case ReadError::badBlockLine:
            return where + "expected a block line with the next block number";
        case ReadError::badEffectLine:
            return where + "expected an effect line (effect number, value, time, position, " +
                   "truck count) of " + std::to_string(effectCount) + " load effects";
        case ReadError::missingTruckLines:
            return where + "the file ends within the truck lines of an effect";
        case ReadError::noBlocks:
            return fileName + ": holds no block";
    }
    return {};
}

int firstRecordEffectCount(std::istream& in) {
    std::string line;
    long lineNumber = 0;
    if (!nextLine(in, line, lineNumber) || !isBlockLine(line, 1)) {
        return 0;
    }
    int count = 0;
    // Stops at the first line that is not the next effect line, normally the block line "2".
    // Value, time and position are not checked here, and truck lines cut short by the end of the
    // input still leave their effect counted.
    while (nextLine(in, line, lineNumber)) {
        std::string_view f[5];
        int number = 0;
        long trucks = 0;
        if (splitFields(line, f, 5) != 5 || !parseField(f[0], number) || number != count + 1 ||
            !parseField(f[4], trucks) || trucks < 0) {
            break;
        }
        ++count;
        for (long k = 0; k < trucks && nextLine(in, line, lineNumber); ++k) {
        }
    }
    return count;
}

std::string spanFileStem(double spanLength) {
    return "Span_" + toText(spanLength);
}

std::string bridgeFileStem(const std::string& bridgeName) {
    return "Bridge_" + bridgeName;
}

std::string blockMaximaFileName(const std::string& stem, int truckCount) {
    return stem + "_ABS_" + std::to_string(truckCount) + ".txt";
}

std::string blockMaximaFileName(double spanLength, int truckCount) {
    return blockMaximaFileName(spanFileStem(spanLength), truckCount);
}

namespace {

/// The truck count n of a file name that ends in "_ABS_" n ".txt" as the main program writes
/// it (a decimal count from 1, without a sign or leading zeros), and the length of the name
/// before "_ABS_"; nothing for any other name.
std::optional<std::pair<int, std::size_t>> blockMaximaName(std::string_view name) {
    constexpr std::string_view infix = "_ABS_";
    constexpr std::string_view suffix = ".txt";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view head = name.substr(0, name.size() - suffix.size());
    // The last infix counts, so a bridge name may contain "_ABS_" itself:
    // "Bridge_A_ABS_1_ABS_12.txt" gives n = 12 and a stem of 14 characters.
    const std::size_t at = head.rfind(infix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = head.substr(at + infix.size());
    int n = 0;
    // Refusing leading zeros leaves one spelling for each count, so the files of one stem cannot
    // yield the same count twice.
    if (digits.empty() || digits.front() == '0' || !parseField(digits, n) || n < 1) {
        return std::nullopt;
    }
    return std::pair{n, at};
}

/// Calls found(name, n, stem length) for every regular file of the directory named as a block
/// maxima file.
template <typename Found>
void forEachBlockMaximaFile(const std::filesystem::path& directory, Found found) {
    std::error_code ec;
    // The error code forms do not throw: a directory that cannot be opened yields no files, and an
    // error on the way ends the walk with the files found so far.
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto parsed = blockMaximaName(name);
        std::error_code typeError;
        if (parsed && it->is_regular_file(typeError)) {
            found(name, parsed->first, parsed->second);
        }
    }
}

}  // namespace

std::vector<int> findTruckCounts(const std::filesystem::path& directory, const std::string& stem) {
    std::vector<int> counts;
    forEachBlockMaximaFile(directory, [&](const std::string& name, int n, std::size_t stemLength) {
        // The lengths must agree too; otherwise the stem "Span_2" would also take in
        // "Span_20_ABS_3.txt".
        if (stemLength == stem.size() && name.compare(0, stem.size(), stem) == 0) {
            counts.push_back(n);
        }
    });
    std::sort(counts.begin(), counts.end());
    return counts;
}

std::vector<int> findTruckCounts(const std::filesystem::path& directory, double spanLength) {
    return findTruckCounts(directory, spanFileStem(spanLength));
}

std::vector<std::string> findBridgeResults(const std::filesystem::path& directory) {
    constexpr std::string_view prefix = "Bridge_";
    std::vector<std::string> names;
    forEachBlockMaximaFile(directory, [&](const std::string& name, int, std::size_t stemLength) {
        if (stemLength > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name.substr(prefix.size(), stemLength - prefix.size()));
        }
    });
    // A bridge turns up once per truck count file. Directory order is unspecified and unique
    // removes only neighbours, so the names are sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
