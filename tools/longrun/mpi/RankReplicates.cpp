/*
 * Shares the replicates of a long run among MPI ranks. Each serving rank sends its input
 * fingerprint and then its slot count; the first rank keeps the slots of those whose fingerprint
 * equals its own. A slot is a rank and a tag, and one thread answers on it: a replicate number
 * goes out, and a status byte with the encoded result comes back. A separate control tag carries
 * the two opening numbers one way and stop signals or the final 0 the other way, so both sides
 * must keep the same order of messages.
 */
#include "longrun/mpi/RankReplicates.h"

#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/mpi/DistributedRun.h"
#include "app/mpi/MpiMessages.h"
#include "longrun/LongRunInputs.h"
#include "platform/Cores.h"
#include "platform/Interrupt.h"
#include "traffic/TrafficCommand.h"

using namespace mpi_messages;

namespace {

/// First byte of a reply: the results follow, or the replicate could not be computed.
constexpr char replyComputed = 1;
constexpr char replyFailed = 0;

}  // namespace

std::uint64_t longRunFingerprint(const std::vector<std::string>& args) {
    std::string record;
    const TrafficCommand traffic =
        parseTrafficCommand(replicateTrafficArguments(parseLongRunCommand(args), 1));
    // The settings file stands in for the traffic file of the program's fingerprint when the
    // traffic is synthetic.
    std::uint64_t hash =
        inputFingerprint(traffic.recordFile.empty() ? std::string("VRin.txt") : traffic.recordFile);
    // A hash of 0 means that the inputs could not be read, so it must not be mixed with the
    // arguments and turned into an ordinary value.
    if (hash == 0) {
        return 0;
    }
    // The zero byte after each argument keeps the boundaries in the hash: "ab" "c" differs from
    // "a" "bc".
    for (const std::string& arg : args) {
        for (const char c : arg + std::string(1, '\0')) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
    }
    // A true hash of 0 becomes 1, because 0 is reserved for failure.
    return hash == 0 ? 1 : hash;
}

RankReplicates::RankReplicates(int ranks, bool threaded, const std::vector<std::string>& args)
    : ranks_(ranks) {
    const std::uint64_t own = ranks > 1 ? longRunFingerprint(args) : 0;
    for (int rank = 1; rank < ranks; ++rank) {
        const std::uint64_t theirs = receiveNumber(rank, controlTag);
        const std::uint64_t slots = receiveNumber(rank, controlTag);
        // Both numbers are received above even from a rank that is then left out, so neither stays
        // waiting on the control tag. Tags run from 1 to slots, matching the k + 1 of the threads
        // in serveReplicates.
        if (threaded && own != 0 && theirs == own) {
            for (std::uint64_t k = 0; k < slots; ++k) {
                slots_.push_back(Slot{rank, static_cast<int>(k) + 1});
            }
        }
    }
    service_.ranks = ranks;
    service_.slots = static_cast<int>(slots_.size());
    // A slot may have one replicate under way at a time, since a reply is matched to its request
    // by rank and tag alone. The lambda holds this, so the object must outlive the use of the
    // service.
    service_.compute = [this](int slot, int replicate, ReplicateResult& result) {
        const Slot& s = slots_[static_cast<std::size_t>(slot)];
        sendNumber(s.rank, s.tag, static_cast<std::uint64_t>(replicate));
        const std::string reply = receiveBytes(s.rank, s.tag);
        if (reply.empty() || reply.front() != replyComputed) {
            return false;
        }
        // A rank that sends back another replicate, or bytes that are no result, disagrees.
        return decodeReplicate(std::string_view(reply).substr(1), result) &&
               result.replicate == replicate;
    };
    service_.stop = [this] {
        for (int rank = 1; rank < ranks_; ++rank) {
            // Taking 128 off the exit status leaves the signal number: 130 gives 2, which is
            // SIGINT.
            sendNumber(rank, controlTag, static_cast<std::uint64_t>(interruptedExitStatus() - 128));
        }
    };
}

void RankReplicates::shutdown() {
    for (const Slot& s : slots_) {
        sendNumber(s.rank, s.tag, 0);
    }
    for (int rank = 1; rank < ranks_; ++rank) {
        sendNumber(rank, controlTag, 0);
    }
}

void serveReplicates(const std::vector<std::string>& args, bool threaded) {
    // Streams without a buffer take nothing: this rank says nothing on the console.
    std::ostream silent(nullptr);
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    {
        LongRunInputs inputs;
        std::uint64_t fingerprint = 0;
        try {
            if (inputs.readCommand(args, silent) == 0 && !inputs.command.showHelp &&
                !inputs.command.showVersion && inputs.command.replicate == 0 &&
                inputs.readSettings(silent) == 0) {
                fingerprint = longRunFingerprint(args);
            }
        } catch (const std::exception&) {
            fingerprint = 0;  // not serving: the first rank computes without this one
        }
        const int slots = fingerprint != 0 && threaded ? inputs.command.jobs : 0;
        // Sent even when this rank will not serve, because the constructor on the first rank waits
        // for two numbers from every other rank.
        sendNumber(0, controlTag, fingerprint);
        sendNumber(0, controlTag, static_cast<std::uint64_t>(slots));

        Cores cores(slots);
        Cores* shared = slots > 1 ? &cores : nullptr;
        std::vector<std::thread> threads;
        for (int k = 0; k < slots; ++k) {
            threads.emplace_back([&inputs, shared, tag = k + 1] {
                for (;;) {
                    const auto replicate = static_cast<int>(receiveNumber(0, tag));
                    // Replicates count from 1, which leaves 0 free to end the thread.
                    if (replicate == 0) {
                        return;
                    }
                    std::string reply(1, replyFailed);
                    try {
                        // After a signal a request still gets an answer, the failure prepared
                        // above, because the first rank blocks until a reply comes.
                        if (!interruptRequested()) {
                            reply = encodeReplicate(inputs.analyse(replicate, shared));
                            reply.insert(reply.begin(), replyComputed);
                        }
                    } catch (const std::exception&) {
                        reply.assign(1, replyFailed);
                    }
                    // A replicate cut short by a signal is no result.
                    if (interruptRequested()) {
                        reply.assign(1, replyFailed);
                    }
                    sendBytes(0, tag, reply);
                }
            });
        }
        // A signal number: the first rank was stopped by it, and so is this one; 0: the end.
        while (const std::uint64_t stop = receiveNumber(0, controlTag)) {
            // The loop goes on after a signal: the threads may still have requests to answer, and
            // only a 0 ends it.
            requestInterrupt(static_cast<int>(stop));
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}
