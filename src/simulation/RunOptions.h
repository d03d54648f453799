#pragma once

#include <cstdint>

class Cores;
class ResultSet;
class SegmentService;

/// How a run computes, as the command line and the entry point ask: none of it changes a
/// result.
struct RunOptions {
    /// Threads that may work on one span (1: all on the calling thread).
    int simulationThreads = 1;
    /// The cores shared by every thread of the run when it has more than one; the thread that
    /// analyses a span holds one of them throughout.
    Cores* cores = nullptr;
    /// Computes segments of a span's loop in other processes, when the run has them.
    SegmentService* segmentService = nullptr;
    /// Steps on the span after which a span's loop is cut into a new segment, at the next point
    /// where the span is empty, when several threads share the span's work.
    std::int64_t segmentSteps = std::int64_t{1} << 16;
    /// Runs the step-by-step loop and keeps whole copies of the stored events. Off, the
    /// batched loop runs and the store keeps only what the all-events files need; the results
    /// are the same.
    bool referenceSimulation = false;
    /// The run's result files, written under temporary names and moved into place at its end;
    /// none: every file is written under its own name at once.
    ResultSet* resultSet = nullptr;
};
