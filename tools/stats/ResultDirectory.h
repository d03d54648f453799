#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/BridgeSet.h"
#include "stats/BlockMaximaFile.h"

/// Days in a year of the traffic calendar (10 months of 25 days).
inline constexpr double calendarDaysPerYear = 250.0;

/// The record of a long run in its result directory.
inline constexpr const char* longRunRecordName = "LongRun.txt";

/// The settings and block maxima of one result directory of the main program.
struct ResultDirectory {
    /// Block size in seconds, from the settings.
    int blockSize = 0;
    int loadEffectCount = 0;
    /// The traffic file the settings name (line 3), as written there.
    std::string trafficFileName;
    /// The span lengths of the settings, in order, each once.
    std::vector<double> spanLengths;
    /// The spans that have block maxima files, in the order of spanLengths, then the bridges
    /// of the bridge file, in its order.
    std::vector<SpanMaxima> spans;
    /// The span lengths without any block maxima file (the span had no loading event).
    std::vector<double> spansWithoutFiles;
    /// The bridges whose block maxima files the directory holds but that were not read: every
    /// one without a bridge file, those not in it with one. Ascending.
    std::vector<std::string> bridgesNotRead;
    /// Why the directory could not be read; empty when it was.
    std::string error;
    /// The error is a bridge file that does not fit the results (a bridge without block maxima
    /// files, or files of another number of load effects), or a block maxima file that is not
    /// of the format (a field that is not a number, a file cut short, blocks that differ from
    /// the other files'): bad input rather than a file that cannot be read.
    bool badInput = false;
    /// The years of a long run: the line "years: N" of the directory's LongRun.txt
    /// (velmorantide-longrun); 0 without that file.
    int simulatedYears = 0;

    /// Blocks in one year of the traffic calendar: 250 x 86400 / blockSize.
    double blocksPerYear() const { return calendarDaysPerYear * 86400.0 / blockSize; }
};

/// Reads "VRin.txt" of the directory and the block maxima files of each of its spans, and with
/// bridges those of each of its bridges (each effect labelled with its name and unit).
ResultDirectory loadResultDirectory(const std::filesystem::path& directory,
                                    const BridgeSet* bridges = nullptr);
