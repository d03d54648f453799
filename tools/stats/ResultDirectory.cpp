#include "stats/ResultDirectory.h"

#include <algorithm>
#include <fstream>

#include "settings/RunSettings.h"
#include "settings/Settings.h"

ResultDirectory loadResultDirectory(const std::filesystem::path& directory) {
    ResultDirectory result;
    const std::filesystem::path settingsPath = directory / settingsFileName;
    std::error_code ec;
    std::ifstream in;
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
    result.blockSize = settings.blockSize;
    result.loadEffectCount = settings.loadEffectCount;
    for (const double length : settings.spanLengths) {
        // A span listed twice was analysed twice, and its second run replaced the files.
        if (std::find(result.spanLengths.begin(), result.spanLengths.end(), length) ==
            result.spanLengths.end()) {
            result.spanLengths.push_back(length);
        }
    }

    for (const double length : result.spanLengths) {
        const std::vector<int> counts = findTruckCounts(directory, length);
        if (counts.empty()) {
            result.spansWithoutFiles.push_back(length);
            continue;
        }
        SpanMaxima span;
        span.spanLength = length;
        span.effectCount = result.loadEffectCount;
        for (const int n : counts) {
            const std::string name = blockMaximaFileName(length, n);
            ReadResult read = readTypeMaxima(directory / name, n, result.loadEffectCount);
            if (read.error != ReadError::none) {
                result.error =
                    readErrorMessage((directory / name).string(), read, result.loadEffectCount);
                return result;
            }
            if (!span.types.empty() && read.maxima.blockCount != span.blockCount) {
                result.error = (directory / name).string() + ": holds " +
                               std::to_string(read.maxima.blockCount) + " blocks, but " +
                               blockMaximaFileName(length, span.types.front().truckCount) +
                               " holds " + std::to_string(span.blockCount);
                return result;
            }
            span.blockCount = read.maxima.blockCount;
            span.types.push_back(std::move(read.maxima));
        }
        result.spans.push_back(std::move(span));
    }
    return result;
}
