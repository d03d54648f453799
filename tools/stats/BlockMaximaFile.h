#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "stats/LoadEffect.h"

/// The block maxima of one truck count on one span, as written in its block maxima file.
struct TypeMaxima {
    int truckCount = 0;
    int blockCount = 0;
    int effectCount = 0;
    /// Signed value of each record, effect-major: values[effect * blockCount + block].
    std::vector<double> values;
    /// 1 where the record holds an event (its truck count is not 0), else 0; same order.
    std::vector<unsigned char> hasEvent;

    std::size_t index(int effect, int block) const {
        return static_cast<std::size_t>(effect) * static_cast<std::size_t>(blockCount) +
               static_cast<std::size_t>(block);
    }
};

/// The block maxima of every truck count of one span, or of one bridge of a bridge file.
struct SpanMaxima {
    /// The span length, or the bridge's length.
    double spanLength = 0.0;
    /// The bridge's name; empty for a span of the settings.
    std::string bridgeName;
    /// For a bridge, the name and unit of each load effect, in the bridge file's order; empty
    /// for a span (its effects are the influence line types of the settings).
    std::vector<EffectLabel> effectLabels;
    int blockCount = 0;
    int effectCount = 0;
    /// In ascending order of truck count.
    std::vector<TypeMaxima> types;
};

/// Why a block maxima file could not be read.
enum class ReadError {
    none,
    cannotOpen,         ///< the file cannot be opened for reading
    badBlockLine,       ///< a block line is missing or is not the next block number
    badEffectLine,      ///< an effect line is missing, has the wrong number or a bad field
    missingTruckLines,  ///< the file ends before the truck lines of an effect line
    noBlocks,           ///< the file holds no block at all
};

/// What reading one file gave: the maxima, or the error and the line (from 1) where it was met.
struct ReadResult {
    ReadError error = ReadError::none;
    long line = 0;
    TypeMaxima maxima;
};

/// Reads the block records of a block maxima file with effectCount load effects.
ReadResult readTypeMaxima(std::istream& in, int truckCount, int effectCount);
/// Reads the named file.
ReadResult readTypeMaxima(const std::filesystem::path& file, int truckCount, int effectCount);

/// The message for a failed read of the named file ("<file>: line 7: ...").
std::string readErrorMessage(const std::string& fileName, const ReadResult& result,
                             int effectCount);

/// Counts the load effects of the first block record: the effect lines numbered 1, 2, ...
/// (each with its truck lines) after the block line "1". Returns 0 when the input does not
/// start with a block line followed by effect line 1.
int firstRecordEffectCount(std::istream& in);

/// "Span_" L, with L as the main program writes it (20, 12.5): the start of a span's result
/// file names.
std::string spanFileStem(double spanLength);
/// "Bridge_" name: the start of a bridge's result file names.
std::string bridgeFileStem(const std::string& bridgeName);

/// stem "_ABS_" n ".txt".
std::string blockMaximaFileName(const std::string& stem, int truckCount);
/// "Span_" L "_ABS_" n ".txt".
std::string blockMaximaFileName(double spanLength, int truckCount);

/// The truck counts n for which the directory holds the block maxima file stem "_ABS_" n
/// ".txt", ascending.
std::vector<int> findTruckCounts(const std::filesystem::path& directory, const std::string& stem);
/// The truck counts n for which the directory holds the block maxima file of the span,
/// ascending.
std::vector<int> findTruckCounts(const std::filesystem::path& directory, double spanLength);

/// The names of the bridges whose block maxima files "Bridge_" name "_ABS_" n ".txt" the
/// directory holds, in ascending order, each once.
std::vector<std::string> findBridgeResults(const std::filesystem::path& directory);
