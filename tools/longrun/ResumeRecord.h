#pragma once

#include <cstdint>
#include <string>

/// What a long run keeps beside its resumable files, so that a run with --resume goes on from
/// the replicates it merged: the inputs it was started on, the replicates merged, and the
/// pooled sums and lengths of its files at that point.
struct ResumeRecord {
    /// The options that fix the results (not the jobs), as the command line gives them.
    std::string options;
    /// A fingerprint of the version, the options, VRin.txt and the traffic record.
    std::string inputs;
    /// Replicates 1 to merged are in the files.
    int merged = 0;
    std::int64_t trucks = 0;
    /// The time the runs so far took.
    double seconds = 0.0;
    /// The rows of LongRun.txt of the replicates merged.
    std::string rows;
    /// The state of the pooled results (PooledResults::state).
    std::string pooled;
};

/// The record's name in the working directory.
inline constexpr const char* resumeRecordName = "LongRun.txt.velmorantide-longrun-record";

/// Writes the record over the one before, whole: under a temporary name of the long run's
/// result set ("<record>.velmorantide-longrun-partial-<pid>", removed by the next run when a
/// kill leaves it), flushed to the disk, then renamed. False when it cannot be written.
bool writeResumeRecord(const ResumeRecord& record);

enum class ResumeReading { none, damaged, read };
/// Reads the record of the working directory: none when there is none, damaged when it is not
/// a whole record.
ResumeReading readResumeRecord(ResumeRecord& record);

/// The fingerprint of ResumeRecord::inputs for the given options and files (VRin.txt, and the
/// traffic record when there is one); empty when a file cannot be read.
std::string inputsFingerprint(const std::string& options, const std::string& trafficRecord);
