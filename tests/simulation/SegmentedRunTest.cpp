#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/Driver.h"
#include "simulation/SegmentCodec.h"
#include "simulation/SegmentService.h"
#include "simulation/SegmentWorker.h"
#include "support/GeneratedTraffic.h"
#include "support/InProcessService.h"
#include "support/RunArguments.h"
#include "support/RunInDirectory.h"
#include "support/TestDirectory.h"
#include "support/TruckLine.h"
#include "traffic/TrafficGenerator.h"

namespace {

std::string settings(const std::string& spans, int effects, bool allEvents, bool skip,
                     const std::string& step, int blockSeconds) {
    std::string count = std::to_string(std::count(spans.begin(), spans.end(), ','));
    return "Segmented run\nTraffic file:\ntraffic.txt\nSpans:\n" + count + "\nLengths:\n" + spans +
           "\nEffects:\n" + std::to_string(effects) + "\nDays:\n0\nSeconds:\n" +
           std::to_string(blockSeconds) + "\nHistory:\n0\nAll events:\n" + (allEvents ? "1" : "0") +
           "\nStep:\n" + step + "\nSkip:\n" + (skip ? "1" : "0") +
           "\nConstant speed:\n0\nSpeed:\n85\nWeight:\n35\n";
}

RunOutput runIn(
    const std::filesystem::path& dir, const std::string& vrin, const std::string& traffic,
    std::vector<std::string> args, std::int64_t segmentSteps,
    const std::function<void(AnalysisData&)>& setup = [](AnalysisData&) {}) {
    return ::runIn(dir, vrin, traffic, std::move(args), [&](AnalysisData& data) {
        data.options.segmentSteps = segmentSteps;
        setup(data);
    });
}

void expectSameRun(const RunOutput& expected, const RunOutput& actual, const std::string& label) {
    EXPECT_EQ(actual.status, expected.status) << label;
    EXPECT_EQ(actual.out, expected.out) << label;
    EXPECT_EQ(actual.err, expected.err) << label;
    ASSERT_EQ(actual.files.size(), expected.files.size()) << label;
    for (const auto& [file, text] : expected.files) {
        const auto found = actual.files.find(file);
        ASSERT_NE(found, actual.files.end()) << label << ": no " << file;
        EXPECT_TRUE(found->second == text) << label << ": " << file << " differs";
    }
}

struct Record {
    const char* name;
    int trucks;
    double days;
    int directions;
    std::string spans;
    int effects;
    bool skip;
    const char* step;
};

// One span at a time runs the segmented loop on the calling thread's data, so the segments it
// was cut into can be counted; the other cases mix spans analysed at the same time.
TEST(SegmentedRun, SharedWorkGivesTheSingleThreadedFilesAndConsole) {
    const std::vector<Record> records = {
        {"two directions", 1500, 0.5, 2, "32,", 7, true, "0.02"},
        {"one direction", 1200, 0.4, 1, "45,", 16, true, "0.05"},
        {"every step simulated", 400, 0.05, 2, "20,", 3, false, "0.05"},
        {"several spans", 1000, 0.3, 2, "15.75,32,45,", 7, true, "0.03"},
    };
    const std::vector<std::int64_t> segmentSteps = {1, 97, 4000};
    const std::vector<std::string> jobs = {"2", "3", "8"};
    TestDirectory root;
    int run = 0;
    for (const Record& record : records) {
        const std::string traffic =
            generatedTraffic(record.trucks, record.days, 11, record.directions, 3);
        const std::string vrin =
            settings(record.spans, record.effects, true, record.skip, record.step, 3600);
        const RunOutput single =
            runIn(root.path() / std::to_string(run++), vrin, traffic, {}, 1 << 16);
        ASSERT_EQ(single.status, 0) << record.name << single.err;
        ASSERT_GT(single.files.size(), 3u) << record.name;
        EXPECT_EQ(single.segments, 0) << record.name;
        const bool oneSpan = record.spans.find(',') + 1 == record.spans.size();
        for (const std::int64_t steps : segmentSteps) {
            for (const std::string& j : jobs) {
                const std::string label =
                    std::string(record.name) + ", " + std::to_string(steps) + " steps, --jobs " + j;
                const RunOutput shared =
                    runIn(root.path() / std::to_string(run++), vrin, traffic, {"--jobs", j}, steps);
                expectSameRun(single, shared, label);
                if (oneSpan && steps < 4000) {
                    EXPECT_GT(shared.segments, 10) << label;
                }
            }
        }
    }
}

TEST(SegmentedRun, SpanNeverEmptyIsOneSegment) {
    // Trucks a second apart in both directions keep a 45 m span loaded from the first entry
    // to the last exit: there is no point to cut the loop at.
    std::string traffic;
    for (int i = 0; i < 200; ++i) {
        traffic += truckLine(i % 60, 1 + i % 2, 236, i / 60);
    }
    const std::string vrin = settings("45,", 7, true, true, "0.01", 60);
    TestDirectory root;
    const RunOutput single = runIn(root.path() / "single", vrin, traffic, {}, 1);
    const RunOutput shared = runIn(root.path() / "shared", vrin, traffic, {"--jobs", "4"}, 1);
    ASSERT_EQ(single.status, 0) << single.err;
    expectSameRun(single, shared, "never empty");
    EXPECT_EQ(shared.segments, 1);
}

// Segments computed elsewhere, alone or beside worker threads, with spans one after the other
// or at the same time, and with a slot that stops serving halfway: the files and the console
// are those of the single-threaded run.
TEST(SegmentedRun, SegmentsComputedElsewhereGiveTheSameRun) {
    const std::vector<Record> records = {
        {"one span", 1500, 0.5, 2, "32,", 7, true, "0.02"},
        {"several spans", 1000, 0.3, 1, "15.75,32,45,", 16, true, "0.03"},
        {"every step simulated", 300, 0.05, 2, "20,25,", 1, false, "0.05"},
    };
    struct Service {
        const char* name;
        int slots;
        int failAt;
    };
    const std::vector<Service> services = {
        {"two slots", 2, 0},
        {"a slot failing at the 4th request", 3, 4},
        {"the only slot failing at once", 1, 1},
    };
    // Which thread takes a segment is up to the scheduler, so whether the slots served and
    // failed is checked over all runs of a service: with a segment at every empty-span point
    // they get many as soon as the plan publishes them.
    std::map<std::string, int> served;
    std::map<std::string, int> refused;
    TestDirectory root;
    int run = 0;
    for (const Record& record : records) {
        const std::string traffic =
            generatedTraffic(record.trucks, record.days, 23, record.directions, 3);
        const std::string vrin =
            settings(record.spans, record.effects, true, record.skip, record.step, 1800);
        const RunOutput single =
            runIn(root.path() / std::to_string(run++), vrin, traffic, {}, 1 << 16);
        ASSERT_EQ(single.status, 0) << record.name << single.err;
        for (const Service& config : services) {
            for (const std::string jobs : {"1", "3"}) {
                const std::string label =
                    std::string(record.name) + ", " + config.name + ", --jobs " + jobs;
                std::unique_ptr<InProcessService> service;
                const RunOutput shared = runIn(root.path() / std::to_string(run++), vrin, traffic,
                                               {"--jobs", jobs}, 1, [&](AnalysisData& data) {
                                                   service = std::make_unique<InProcessService>(
                                                       data, config.slots, config.failAt);
                                                   data.options.segmentService = service.get();
                                               });
                expectSameRun(single, shared, label);
                const int spans =
                    static_cast<int>(std::count(record.spans.begin(), record.spans.end(), ','));
                EXPECT_GT(shared.segments, 10 * spans) << label;
                served[config.name] += service->served.load();
                refused[config.name] += service->refused.load();
                // The failing slot is given up by each span's loop that reaches it.
                EXPECT_LE(service->refused.load(), config.failAt > 0 ? spans : 0) << label;
            }
        }
    }
    for (const Service& config : services) {
        if (config.failAt != 1) {
            EXPECT_GT(served[config.name], 0) << config.name;
        }
        if (config.failAt > 0) {
            EXPECT_GE(refused[config.name], 1) << config.name;
        }
    }
}

}  // namespace
