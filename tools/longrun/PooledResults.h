#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "longrun/ReplicateAnalysis.h"
#include "settings/RunSettings.h"

class ResultSet;

/// The results of a long run pooled over its replicates, in replicate order: the block maxima
/// files "Span_<L>_ABS_<n>.txt" of every span, with the blocks of each replicate numbered after
/// those of the one before and streamed to the files as each replicate is added, and the
/// occurrence counts summed into "EvProb.txt" at the end.
class PooledResults {
public:
    /// With a result set, every file is written under the temporary name it gives.
    explicit PooledResults(const RunSettings& settings, ResultSet* results = nullptr);
    PooledResults(const PooledResults&) = delete;
    PooledResults& operator=(const PooledResults&) = delete;
    virtual ~PooledResults() = default;

    /// Appends the next replicate's block maxima to the files. False when a file cannot be
    /// opened or written (its name in failedFile).
    bool add(const ReplicateResult& replicate);
    /// Writes the frequencies file with the counts of every replicate added. False when it
    /// cannot be written.
    bool writeFrequencies();

    /// The file that failed, when add or writeFrequencies returned false.
    std::string failedFile;

private:
    struct Span {
        double length = 0.0;
        std::string stem;
        /// Blocks of every replicate added so far, each replicate's count in turn.
        std::vector<std::int32_t> replicateBlocks;
        std::int64_t blocksBefore = 0;
        /// files[n - 1]: the open file of events of n trucks.
        std::vector<std::unique_ptr<std::ofstream>> files;
        std::vector<std::vector<std::vector<std::int64_t>>> counts;
        std::int32_t maxTrucks = 0;
    };

    /// Opens the file of events of n trucks of the span, with the fresh blocks of every
    /// replicate added before.
    bool openFile(Span& span, std::int32_t n);
    bool write(Span& span, std::int32_t n, const std::string& text);

    /// The name to open for writing the file of the given name.
    std::string path(const std::string& name, bool last = false) const;

    const RunSettings& settings_;
    ResultSet* results_;
    std::vector<Span> spans_;
    /// The effect lines of a block in which no event of its truck count occurred.
    std::string freshBody_;
};
