#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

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

/// The block maxima of every truck count of one span.
struct SpanMaxima {
    double spanLength = 0.0;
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

/// "Span_" L "_ABS_" n ".txt", with L as the main program writes it (20, 12.5).
std::string blockMaximaFileName(double spanLength, int truckCount);

/// The truck counts n for which the directory holds the block maxima file of the span,
/// ascending.
std::vector<int> findTruckCounts(const std::filesystem::path& directory, double spanLength);
