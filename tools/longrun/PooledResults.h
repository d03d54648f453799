#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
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
///
/// With a result set the block maxima files are written under their resumable names (see
/// resumableName) while the run goes on, so that a run that resumes finds them, and handed to
/// the result set at the end; the frequencies file goes through the set, last.
class PooledResults {
public:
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

    /// Flushes what was added to the files and to the disk. False when that fails.
    bool flush();
    /// What a run needs to go on from the replicates added: the blocks and counts summed and
    /// how far each file is written, as lines of text.
    std::string state() const;
    /// Takes up the state of a run stopped before (from state()) with its files, cut back to
    /// the length they had then. locate(name, length) is asked first to make the resumable
    /// file of each name there. False when the state cannot be read, or a file cannot be found
    /// or is shorter (its name in failedFile).
    bool resume(const std::string& state,
                const std::function<bool(const std::string&, std::int64_t)>& locate);
    /// The block maxima files opened, by their own names.
    std::vector<std::string> fileNames() const;
    /// Closes the block maxima files (before writeFrequencies) and, with a result set, links each
    /// under the name the result set gives it (moves it there where no link can be made), its
    /// resumable name kept until removeResumable. False when one fails (its name in failedFile).
    bool handOver();
    /// Removes the resumable names of the files, once the result set has moved them into
    /// place.
    void removeResumable() const;

    /// The file that failed, when add or writeFrequencies returned false.
    std::string failedFile;

private:
    struct Span {
        double length = 0.0;
        std::string stem;
        /// Blocks of every replicate added so far, each replicate's count in turn.
        std::vector<std::int32_t> replicateBlocks;
        std::int64_t blocksBefore = 0;
        /// files[n - 1]: the open file of events of n trucks, and the bytes written to it.
        std::vector<std::unique_ptr<std::ofstream>> files;
        std::vector<std::int64_t> lengths;
        std::vector<std::vector<std::vector<std::int64_t>>> counts;
        std::int32_t maxTrucks = 0;
    };

    static std::string fileName(const Span& span, std::int32_t n);
    /// The name the file of the given name is written under while the run goes on.
    std::string path(const std::string& name) const;
    /// Opens the file of events of n trucks of the span, with the fresh blocks of every
    /// replicate added before.
    bool openFile(Span& span, std::int32_t n);
    bool write(Span& span, std::int32_t n, const std::string& text);

    const RunSettings& settings_;
    ResultSet* results_;
    std::vector<Span> spans_;
    /// The effect lines of a block in which no event of its truck count occurred.
    std::string freshBody_;
};

/// The name a pooled block maxima file of the given name has while a long run writes it: the
/// name followed by ".velmorantide-longrun-resumable".
std::string resumableName(const std::string& name);
/// True for a file name resumableName gives.
bool isResumableName(const std::string& fileName);
