#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "stats/BlockMaximaFile.h"

/// Days in a year of the traffic calendar (10 months of 25 days).
inline constexpr double calendarDaysPerYear = 250.0;

/// The settings and block maxima of one result directory of the main program.
struct ResultDirectory {
    /// Block size in seconds, from the settings.
    int blockSize = 0;
    int loadEffectCount = 0;
    /// The span lengths of the settings, in order, each once.
    std::vector<double> spanLengths;
    /// The spans that have block maxima files, in the order of spanLengths.
    std::vector<SpanMaxima> spans;
    /// The span lengths without any block maxima file (the span had no loading event).
    std::vector<double> spansWithoutFiles;
    /// Why the directory could not be read; empty when it was.
    std::string error;

    /// Blocks in one year of the traffic calendar: 250 x 86400 / blockSize.
    double blocksPerYear() const { return calendarDaysPerYear * 86400.0 / blockSize; }
};

/// Reads "VRin.txt" of the directory and the block maxima files of each of its spans.
ResultDirectory loadResultDirectory(const std::filesystem::path& directory);
