#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "events/SpanResults.h"
#include "platform/Console.h"
#include "platform/Cores.h"
#include "support/TestDirectory.h"

namespace {

constexpr int storedEvents = 400;
constexpr int eventsPerTrucklessRecord = 23;

/// A span's store: events of 1 to 5 trucks with values of both signs; every 23rd event has a
/// record without trucks, in a different load effect each time, and the last event has a record
/// wider than any column.
void fillStore(SpanResults& data, int effects, bool reference) {
    data.keepWholeEvents = reference;
    data.loadEffectCount = effects;
    data.maxTrucks = 5;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int n = 1; n <= storedEvents; ++n) {
        LoadingEvent event(n, effects);
        const int trucks = 1 + static_cast<int>(next() % 5);
        for (int i = 0; i < effects; ++i) {
            EffectMaximum& r = event.effect(i);
            r.setValue((static_cast<double>(next() % 2000001) - 1000000.0) / 137.0);
            int count = trucks;
            if (n % eventsPerTrucklessRecord == 0 &&
                i == (n / eventsPerTrucklessRecord) % effects) {
                count = 0;
            } else if (n == storedEvents && i == 1) {
                count = 6;
            }
            r.setTrucks(std::vector<Vehicle>(static_cast<std::size_t>(count)));
        }
        data.addEvent(event);
    }
}

/// What one call of writeAllEvents left behind.
struct Outcome {
    bool result = false;
    std::string out;
    std::string err;
    std::vector<std::string> failedOutputs;
    /// Every entry of the working directory: a file's content, or a mark for anything else.
    std::map<std::string, std::string> entries;
};

struct Mode {
    const char* name;
    int threads;
    int cores;  // 0: no core budget
};

/// Runs the call on a thread of its own that holds a core, as a span's thread does. A call that
/// has not returned within a minute is taken for threads waiting on each other.
Outcome runGuarded(const std::function<Outcome()>& call) {
    auto task = std::async(std::launch::async, call);
    if (task.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "writeAllEvents did not return: its threads wait on each other";
        std::abort();
    }
    return task.get();
}

/// Writes the store of fillStore in a fresh directory. prepare runs in that directory first.
/// With oneStream the console lines and the error messages go to the same stream (into out).
Outcome writeStore(
    int effects, bool reference, const Mode& mode, bool oneStream,
    const std::function<void()>& prepare = [] {}) {
    return runGuarded([=] {
        TestDirectory dir;
        prepare();
        SpanResults data;
        fillStore(data, effects, reference);
        std::unique_ptr<Cores> cores;
        std::unique_ptr<CoreToken> held;
        if (mode.cores > 0) {
            cores = std::make_unique<Cores>(mode.cores);
            held = std::make_unique<CoreToken>(cores.get());
        }

        std::ostringstream out;
        std::ostringstream err;
        setThreadConsole(&out, oneStream ? &out : &err);
        Outcome outcome;
        outcome.result = data.writeAllEvents(20.0, mode.threads, cores.get());
        setThreadConsole(nullptr, nullptr);
        outcome.out = out.str();
        outcome.err = err.str();
        outcome.failedOutputs = data.failedOutputs.names();
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            outcome.entries[name] = std::filesystem::is_regular_file(entry.symlink_status())
                                        ? readFile(entry.path())
                                        : std::string("(not a regular file)");
        }
        return outcome;
    });
}

void expectSameOutcome(const Outcome& parallel, const Outcome& sequential) {
    EXPECT_EQ(parallel.result, sequential.result);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(parallel.failedOutputs, sequential.failedOutputs);
    ASSERT_EQ(parallel.entries.size(), sequential.entries.size());
    for (const auto& [name, content] : sequential.entries) {
        const auto found = parallel.entries.find(name);
        ASSERT_NE(found, parallel.entries.end()) << name;
        EXPECT_TRUE(found->second == content) << name << " differs";
    }
}

const Mode parallelModes[] = {
    {"4 threads, 2 cores", 4, 2},
    {"4 threads, no core budget", 4, 0},
    {"4 threads, the caller's core only", 4, 1},
    {"more threads than files", 20, 3},
};

TEST(AllEventsParallel, FilesAndTranscriptAreThoseOfOneThread) {
    for (const int effects : {7, 16}) {
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(std::to_string(effects) + " effects, " +
                         (reference ? "whole copies" : "compact store"));
            const Outcome sequential = writeStore(effects, reference, {"one thread", 1, 0}, false);

            // The reference run itself shows what is compared: every file, full columns, and
            // one line per record without trucks in file order.
            EXPECT_TRUE(sequential.result);
            EXPECT_EQ(sequential.err, "");
            ASSERT_EQ(sequential.entries.size(), static_cast<std::size_t>(effects));
            for (int i = 1; i <= effects; ++i) {
                const std::string name = "Span_20_All_" + std::to_string(i) + ".txt";
                ASSERT_EQ(sequential.entries.count(name), 1u) << name;
                EXPECT_GT(sequential.entries.at(name).size(), std::size_t{60} * 14 * 5) << name;
            }
            std::string expectedLines;
            for (int i = 1; i <= effects; ++i) {
                for (int n = eventsPerTrucklessRecord; n <= storedEvents;
                     n += eventsPerTrucklessRecord) {
                    if ((n / eventsPerTrucklessRecord) % effects == i - 1) {
                        expectedLines += "*** Event " + std::to_string(n) + " Effect " +
                                         std::to_string(i) + " has no trucks\n";
                    }
                }
            }
            EXPECT_EQ(sequential.out, expectedLines);

            for (const Mode& mode : parallelModes) {
                SCOPED_TRACE(mode.name);
                expectSameOutcome(writeStore(effects, reference, mode, false), sequential);
            }
        }
    }
}

TEST(AllEventsParallel, FailedFilesAreReportedOnceInFileOrder) {
    // File 2 cannot be created; file 5 cannot be written. Both effects also have records
    // without trucks, so the shared stream shows how lines and failures interleave.
    const auto blockTwoFiles = [] {
        std::filesystem::create_directory("Span_20_All_2.txt");
        std::filesystem::create_symlink("/dev/full", "Span_20_All_5.txt");
    };
    for (const bool oneStream : {false, true}) {
        SCOPED_TRACE(oneStream ? "one stream" : "separate streams");
        const Outcome sequential =
            writeStore(7, false, {"one thread", 1, 0}, oneStream, blockTwoFiles);
        EXPECT_FALSE(sequential.result);
        EXPECT_EQ(sequential.failedOutputs,
                  (std::vector<std::string>{"Span_20_All_2.txt", "Span_20_All_5.txt"}));
        const std::string failures =
            "Result file could not be written: Span_20_All_2.txt\n"
            "Result file could not be written: Span_20_All_5.txt\n";
        if (oneStream) {
            const auto second = sequential.out.find("Effect 2 has no trucks");
            const auto failure = sequential.out.find("Span_20_All_2.txt");
            const auto third = sequential.out.find("Effect 3 has no trucks");
            ASSERT_NE(second, std::string::npos);
            ASSERT_NE(third, std::string::npos);
            EXPECT_LT(second, failure);
            EXPECT_LT(failure, third);
        } else {
            EXPECT_EQ(sequential.err, failures);
        }
        EXPECT_GT(sequential.entries.at("Span_20_All_4.txt").size(), 0u);

        for (const Mode& mode : parallelModes) {
            SCOPED_TRACE(mode.name);
            expectSameOutcome(writeStore(7, false, mode, oneStream, blockTwoFiles), sequential);
        }
    }
}

}  // namespace
