#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "settings/RunSettings.h"
#include "simulation/SegmentService.h"

/// The first rank's view of the other ranks of a distributed run: each rank that read the
/// same inputs is one slot computing segments. The first rank runs the program itself and
/// writes every file; the others only compute.
class RankSegmentService final : public SegmentService {
public:
    /// ranks: the ranks of the run; threaded: MPI may be called from several threads at once
    /// (without that no other rank is used). settings: the run's settings, read before the
    /// first segment is asked for.
    RankSegmentService(int ranks, bool threaded, const RunSettings& settings);

    int slots() override;
    bool compute(int slot, double spanLength, Segment& segment) override;
    /// Tells every other rank to stop. Called once, after the run.
    void shutdown();

private:
    /// Takes every other rank's fingerprint (once) and keeps those equal to this rank's.
    void meetRanks();
    int takeTag();
    void returnTag(int tag);

    const int ranks_;
    const bool threaded_;
    const RunSettings& inputs_;
    std::mutex mutex_;
    bool met_ = false;
    std::vector<int> serving_;
    /// Tags of the requests in flight: a reply is told apart by its request's tag.
    std::vector<bool> tagsInUse_;
};

/// The fingerprint of a run's inputs: the program's version, the settings file and the traffic
/// file named in it, byte for byte. 0 when a file cannot be read.
std::uint64_t inputFingerprint(const std::string& trafficFileName);

/// The work of every rank but the first: reads the inputs without a word on the console, tells
/// the first rank their fingerprint, then computes the segments it is sent until told to stop.
void serveSegments();
