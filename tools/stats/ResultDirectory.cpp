/*
 * Loads the block maxima of a finished run into one ResultDirectory, guided by the settings file
 * stored beside them. The settings come first because they name the spans and the number of load
 * effects needed to read the files; then follow the optional long run record, the plain spans and
 * finally the bridges. Failures are not thrown: the function concerned fills error, in some cases
 * also badInput, and loading stops at once with whatever was gathered so far. Callers must
 * therefore look at error before using the rest.
 */
#include "stats/ResultDirectory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

#include "settings/RunSettings.h"
#include "settings/Settings.h"

namespace {

/// Reads the block maxima files of stem into span, which holds its effect count; false, with
/// the error in result, when a file cannot be read or its blocks differ from the others'.
bool readMaxima(const std::filesystem::path& directory, const std::string& stem, SpanMaxima& span,
                ResultDirectory& result) {
    // When no file matches, the loop does not run and the result is true with span.types still
    // empty; the callers tell that case apart themselves.
    for (const int n : findTruckCounts(directory, stem)) {
        const std::string name = blockMaximaFileName(stem, n);
        ReadResult read = readTypeMaxima(directory / name, n, span.effectCount);
        if (read.error != ReadError::none) {
            result.error = readErrorMessage((directory / name).string(), read, span.effectCount);
            // A file that cannot be opened is not counted as bad input; every other read error is.
            result.badInput = read.error != ReadError::cannotOpen;
            return false;
        }
        // The first file sets the block count and each later one must agree: 500 blocks for one
        // truck count and 499 for the next is an error. The first file is exempt because
        // span.blockCount is not yet filled in.
        if (!span.types.empty() && read.maxima.blockCount != span.blockCount) {
            result.error = (directory / name).string() + ": holds " +
                           std::to_string(read.maxima.blockCount) + " blocks, but " +
                           blockMaximaFileName(stem, span.types.front().truckCount) + " holds " +
                           std::to_string(span.blockCount);
            result.badInput = true;
            return false;
        }
        span.blockCount = read.maxima.blockCount;
        span.types.push_back(std::move(read.maxima));
    }
    return true;
}

/// The years of the long run record, from its line "years: N"; 0 (with the error in result)
/// when the record holds no such line.
int readSimulatedYears(const std::filesystem::path& file, ResultDirectory& result) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.error = file.string() + ": cannot be opened";
        return 0;
    }
    constexpr std::string_view key = "years: ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        int years = 0;
        const char* end = line.data() + line.size();
        // from_chars skips no blanks, and ptr must reach the end of the line. So "years: 100"
        // gives 100, while a trailing space, a fraction or a number too large for int is refused.
        const auto [ptr, ec] = std::from_chars(line.data() + key.size(), end, years);
        if (ec == std::errc() && ptr == end && years > 0) {
            return years;
        }
        // The first line with the key decides; after a malformed one no later line is tried.
        break;
    }
    result.error = file.string() +
                   ": holds no line 'years: N' with the years of the long run (a whole number "
                   "greater than 0)";
    result.badInput = true;
    return 0;
}

}  // namespace

ResultDirectory loadResultDirectory(const std::filesystem::path& directory,
                                    const BridgeSet* bridges) {
    ResultDirectory result;
    const std::filesystem::path settingsPath = directory / settingsFileName;
    std::error_code ec;
    std::ifstream in;
    // On some platforms a directory can be opened as a stream. Leaving the stream closed in that
    // case lets the test below report both problems alike.
    if (!std::filesystem::is_directory(settingsPath, ec)) {
        in.open(settingsPath, std::ios::binary);
    }
    if (!in.is_open()) {
        result.error = settingsPath.string() + ": cannot be opened";
        return result;
    }
    RunSettings settings;
    const SettingsText text = readSettings(settings, in);
    if (const auto invalid = checkSettings(settings, text)) {
        result.error = settingsPath.string() + ": " + *invalid;
        return result;
    }
    // The record is optional: without it simulatedYears keeps its default. Once it exists it must
    // be valid, and since valid years are above 0, a 0 can only mean an error.
    if (const std::filesystem::path record = directory / longRunRecordName;
        std::filesystem::exists(record, ec)) {
        result.simulatedYears = readSimulatedYears(record, result);
        if (result.simulatedYears == 0) {
            return result;
        }
    }
    result.blockSize = settings.blockSize;
    result.trafficFileName = settings.trafficFileName;
    result.loadEffectCount = settings.loadEffectCount;
    // Lengths are compared exactly and keep the order of their first appearance: 20, 30, 20
    // becomes 20, 30.
    for (const double length : settings.spanLengths) {
        // A span listed twice was analysed twice, and its second run replaced the files.
        if (std::find(result.spanLengths.begin(), result.spanLengths.end(), length) ==
            result.spanLengths.end()) {
            result.spanLengths.push_back(length);
        }
    }

    for (const double length : result.spanLengths) {
        SpanMaxima span;
        span.spanLength = length;
        span.effectCount = result.loadEffectCount;
        if (!readMaxima(directory, spanFileStem(length), span, result)) {
            return result;
        }
        // A span without files is only noted and loading goes on, whereas a bridge without files
        // ends it with an error further down.
        if (span.types.empty()) {
            result.spansWithoutFiles.push_back(length);
        } else {
            result.spans.push_back(std::move(span));
        }
    }

    // Notes the bridges that have results on disk but no definition in the given set; without a
    // set these are all of them. This has to come before the early return below, or they would go
    // unmentioned.
    for (const std::string& name : findBridgeResults(directory)) {
        if (bridges == nullptr || std::none_of(bridges->bridges.begin(), bridges->bridges.end(),
                                               [&](const Bridge& b) { return b.name == name; })) {
            result.bridgesNotRead.push_back(name);
        }
    }
    if (bridges == nullptr) {
        return result;
    }
    for (const Bridge& bridge : bridges->bridges) {
        SpanMaxima span;
        span.spanLength = bridge.length;
        span.bridgeName = bridge.name;
        // The number of effects comes from the bridge's own definition, not from the run settings
        // that apply to plain spans.
        span.effectCount = static_cast<int>(bridge.effects.size());
        for (const BridgeEffect& effect : bridge.effects) {
            span.effectLabels.push_back({effect.name, effect.unit, effect.unit});
        }
        const std::string stem = bridgeFileStem(bridge.name);
        const std::string of = "bridge " + bridge.name + " of " + bridges->fileName;
        const std::vector<int> counts = findTruckCounts(directory, stem);
        if (counts.empty()) {
            result.error =
                of + " has no block maxima files (" + stem + "_ABS_n.txt) in " + directory.string();
            result.badInput = true;
            return result;
        }
        // Compares the effect count of each file before the real reading, so that a bridge
        // definition that does not match the run gets a message naming both numbers. A count of 0
        // or less is not judged here and is left to readMaxima.
        for (const int n : counts) {
            const std::filesystem::path file = directory / blockMaximaFileName(stem, n);
            std::ifstream in(file, std::ios::binary);
            const int effects = firstRecordEffectCount(in);
            if (effects > 0 && effects != span.effectCount) {
                result.error = file.string() + ": holds " + std::to_string(effects) +
                               " load effects, but " + of + " has " +
                               std::to_string(span.effectCount);
                result.badInput = true;
                return result;
            }
        }
        if (!readMaxima(directory, stem, span, result)) {
            return result;
        }
        result.spans.push_back(std::move(span));
    }
    return result;
}
