#pragma once

#include <functional>
#include <iosfwd>

#include "longrun/ReplicateAnalysis.h"

/// Replicates computed outside this process: by the other ranks of a distributed run, each
/// slot one replicate at a time.
struct ReplicateService {
    /// The ranks of the run, this one included.
    int ranks = 1;
    int slots = 0;
    /// Computes replicate r on the slot into result. False when the slot cannot: the replicate
    /// is left to the others, and the slot takes no more.
    std::function<bool(int slot, int replicate, ReplicateResult& result)> compute;
    /// Asks the slots to end the replicates under way at their next step, when the run was
    /// asked to stop (their replies are then failures); may be empty.
    std::function<void()> stop;
};

/// Runs velmorantide-longrun in the working directory: console lines go to out, messages to
/// err; with a service, its slots take replicates beside the jobs of this process. Returns
/// the exit status: 0 done, 1 a file could not be read or written or memory ran out, 2
/// invalid command line, record or settings, 130 or 143 stopped by SIGINT or SIGTERM (see
/// installInterruptHandlers).
int runLongRun(int argc, char** argv, std::ostream& out, std::ostream& err,
               ReplicateService* service = nullptr);
