#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "longrun/LongRun.h"

/// The first rank's view of the other ranks of a distributed long run: each rank that read
/// the same inputs serves as many slots as it has jobs, each computing one replicate at a time
/// and sending back its block maxima and counts.
class RankReplicates {
public:
    /// ranks: the ranks of the run; threaded: MPI may be called from several threads at once
    /// (without that no other rank is used); args: the command line after the program name.
    RankReplicates(int ranks, bool threaded, const std::vector<std::string>& args);
    RankReplicates(const RankReplicates&) = delete;
    RankReplicates& operator=(const RankReplicates&) = delete;
    virtual ~RankReplicates() = default;

    /// The slots of the ranks that agree with this one, for runLongRun.
    ReplicateService& service() { return service_; }
    /// Tells every other rank to stop. Called once, after the run.
    void shutdown();

private:
    struct Slot {
        int rank;
        int tag;
    };
    std::vector<Slot> slots_;
    int ranks_;
    ReplicateService service_;
};

/// The fingerprint of a long run's inputs: the program's version, the command line, VRin.txt
/// and the record when there is one, byte for byte. 0 when a file cannot be read.
std::uint64_t longRunFingerprint(const std::vector<std::string>& args);

/// The work of every rank but the first: reads the inputs without a word on the console, tells
/// the first rank their fingerprint and its slots, then computes the replicates it is sent
/// until told to stop. A signal to the first rank or to this one ends the replicates under way
/// at their next step, and their replies are failures.
void serveReplicates(const std::vector<std::string>& args, bool threaded);
