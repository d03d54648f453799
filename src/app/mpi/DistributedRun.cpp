/*
 * Shares the computing of segments between the ranks of an MPI run. The first rank sends a request
 * under a tag of its own and waits for the reply under that tag, while the other ranks sit in
 * serveSegments answering one message at a time. Before that, each of them sends a fingerprint of
 * its inputs, and only ranks whose fingerprint equals the first rank's are given work. A message
 * under the control tag ends the serving loop.
 */
#include "app/mpi/DistributedRun.h"

#include <fstream>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "app/Driver.h"
#include "app/mpi/MpiMessages.h"
#include "platform/Interrupt.h"
#include "settings/Settings.h"
#include "simulation/SegmentCodec.h"
#include "simulation/SegmentWorker.h"

using namespace mpi_messages;

namespace {

/// First byte of a reply: the results follow, or the request could not be computed.
constexpr char replyComputed = 1;
constexpr char replyFailed = 0;

/// A stream buffer that drops what it is given.
class NullBuffer final : public std::streambuf {
protected:
    // Returning anything but end-of-file reports success, so the stream never enters an error
    // state.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// FNV-1a, 64 bits.
void mix(std::uint64_t& hash, std::string_view bytes) {
    // The hash is carried from call to call, so mixing a text in pieces gives the same value as
    // mixing it whole. The cast keeps a byte such as 0xFF at 255; a signed char would extend to -1
    // and flip the upper bits too.
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
}

// Reads pieces of 1 MiB. A file of 2.5 MiB takes three reads, the last one short: it ends the
// loop, and gcount limits the mixing to the bytes really read. Ending by any error other than
// end-of-file gives false.
bool mixFile(std::uint64_t& hash, const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    std::string piece(std::size_t{1} << 20, '\0');
    while (file) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        mix(hash, std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
    }
    return file.eof();
}

}  // namespace

// Returns 0 when either file cannot be read, so a true hash of 0 is moved to 1. The zero bytes
// mark where one part ends; without them, text moved from the end of the settings to the start of
// the traffic would give the same hash.
std::uint64_t inputFingerprint(const std::string& trafficFileName) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    mix(hash, "velmorantide " VELMORANTIDE_VERSION);
    mix(hash, std::string_view("\0", 1));
    if (!mixFile(hash, settingsFileName)) {
        return 0;
    }
    mix(hash, std::string_view("\0", 1));
    if (!mixFile(hash, trafficFileName)) {
        return 0;
    }
    return hash == 0 ? 1 : hash;
}

RankSegmentService::RankSegmentService(int ranks, bool threaded, const RunSettings& settings)
    : ranks_(ranks), threaded_(threaded), inputs_(settings) {}

// Receives the one fingerprint each other rank sends, and blocks until all have arrived. It runs
// once, and callers must hold mutex_. The message is received even when threaded_ is false, so
// that it does not stay pending under the control tag.
void RankSegmentService::meetRanks() {
    if (met_) {
        return;
    }
    met_ = true;
    const std::uint64_t own = ranks_ > 1 ? inputFingerprint(inputs_.trafficFileName) : 0;
    for (int rank = 1; rank < ranks_; ++rank) {
        const std::uint64_t theirs = receiveNumber(rank, controlTag);
        if (threaded_ && own != 0 && theirs == own) {
            serving_.push_back(rank);
        }
    }
}

int RankSegmentService::slots() {
    std::lock_guard lock(mutex_);
    meetRanks();
    return static_cast<int>(serving_.size());
}

// Hands out the lowest free tag and grows the table when none is free. The first call fills entry
// 0 for the control tag, adds entry 1 and returns 1. At 32768 entries the highest tag is 32767 and
// the answer is -1.
int RankSegmentService::takeTag() {
    std::lock_guard lock(mutex_);
    for (std::size_t tag = 1; tag < tagsInUse_.size(); ++tag) {
        if (!tagsInUse_[tag]) {
            tagsInUse_[tag] = true;
            return static_cast<int>(tag);
        }
    }
    // Every MPI allows tags up to 32767; far fewer requests are ever in flight.
    if (tagsInUse_.size() >= 32768) {
        return -1;
    }
    if (tagsInUse_.empty()) {
        tagsInUse_.push_back(true);  // the control tag
    }
    tagsInUse_.push_back(true);
    return static_cast<int>(tagsInUse_.size() - 1);
}

void RankSegmentService::returnTag(int tag) {
    std::lock_guard lock(mutex_);
    tagsInUse_[static_cast<std::size_t>(tag)] = false;
}

// A slot is an index into serving_, which stays empty until the ranks have been met, so slots must
// be called first. The lock is not held during the exchange, which lets several threads wait for
// replies at once. False means that no result came from the rank.
bool RankSegmentService::compute(int slot, double spanLength, Segment& segment) {
    int rank = 0;
    {
        std::lock_guard lock(mutex_);
        if (slot < 0 || static_cast<std::size_t>(slot) >= serving_.size()) {
            return false;
        }
        rank = serving_[static_cast<std::size_t>(slot)];
    }
    const int tag = takeTag();
    if (tag < 0) {
        return false;
    }
    sendBytes(rank, tag, encodeSegmentRequest(spanLength, segment));
    const std::string reply = receiveBytes(rank, tag);
    // Given back only after the reply is in; a tag reused earlier could pair a new request with
    // the old reply.
    returnTag(tag);
    if (reply.empty() || reply.front() != replyComputed) {
        return false;
    }
    try {
        decodeSegmentResult(std::string_view(reply).substr(1), inputs_.loadEffectCount, segment);
    } catch (const MalformedSegmentMessage&) {
        return false;
    }
    return true;
}

// Meets the ranks first in case slots was never called, then releases every other rank, including
// those not serving, as they wait in the same loop. No request may follow, because a released rank
// no longer answers.
void RankSegmentService::shutdown() {
    std::lock_guard lock(mutex_);
    meetRanks();
    for (int rank = 1; rank < ranks_; ++rank) {
        sendNumber(rank, controlTag, 0);
    }
}

void serveSegments() {
    NullBuffer nothing;
    std::streambuf* out = std::cout.rdbuf(&nothing);
    // Both streams point at a local buffer, so they are restored before it goes out of scope. The
    // inner block destroys the data and the worker while output is still silenced.
    std::streambuf* err = std::cerr.rdbuf(&nothing);
    {
        AnalysisData data;
        std::uint64_t fingerprint = 0;
        try {
            if (prepareAnalysis(data) == 0) {
                fingerprint = inputFingerprint(data.settings.trafficFileName);
            }
        } catch (const std::exception&) {
            fingerprint = 0;  // not serving: the first rank computes without this one
        }
        // Sent even after a failed preparation, with 0, because the first rank waits for a number
        // from every rank.
        sendNumber(0, controlTag, fingerprint);

        SegmentWorker worker(data.settings, data.traffic);
        for (;;) {
            const MPI_Status status = awaitMessage(0, MPI_ANY_TAG);
            if (status.MPI_TAG == controlTag) {
                receiveNumber(0, controlTag);
                break;
            }
            const std::string request = receiveBytes(0, status.MPI_TAG);
            // Starts as a failure so that each request gets a reply whatever happens; the first
            // rank blocks until one arrives under the request's tag.
            std::string reply(1, replyFailed);
            if (fingerprint != 0 && !interruptRequested()) {
                try {
                    reply = worker.compute(request);
                    reply.insert(reply.begin(), replyComputed);
                } catch (const std::exception&) {
                    reply.assign(1, replyFailed);
                }
                // A segment cut short by a signal to this rank is no result: the first rank
                // computes it itself.
                if (interruptRequested()) {
                    reply.assign(1, replyFailed);
                }
            }
            sendBytes(0, status.MPI_TAG, reply);
        }
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}
