#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "app/SpanAnalysis.h"
#include "fatigue/FatigueFile.h"
#include "fatigue/NaiveRainflow.h"
#include "influence/EffectNames.h"
#include "support/GeneratedTraffic.h"
#include "support/InProcessService.h"
#include "support/RunArguments.h"
#include "support/RunInDirectory.h"
#include "support/TestDirectory.h"

// Whole runs with --fatigue: the count against a plain count of the run's own history, the
// same files for every way of running, the options refused.

namespace {

std::string settings(const std::string& spans, int effects, bool history, bool skip,
                     const std::string& step) {
    const std::string count = std::to_string(std::count(spans.begin(), spans.end(), ','));
    return "Fatigue run\nTraffic file:\ntraffic.txt\nSpans:\n" + count + "\nLengths:\n" + spans +
           "\nEffects:\n" + std::to_string(effects) + "\nDays:\n0\nSeconds:\n3600\nHistory:\n" +
           (history ? "1" : "0") + "\nAll events:\n1\nStep:\n" + step + "\nSkip:\n" +
           (skip ? "1" : "0") + "\nConstant speed:\n0\nSpeed:\n85\nWeight:\n35\n";
}

/// The values of a time history file's steps, per span section and effect, as the file writes
/// them (0.00 for a step with the span empty), with repeats of a value in a row written once.
std::vector<std::vector<std::vector<std::string>>> historyTexts(const std::string& file,
                                                                int effects) {
    std::vector<std::vector<std::vector<std::string>>> spans;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("TIME (s)") != std::string::npos) {
            spans.emplace_back(static_cast<std::size_t>(effects));
            continue;
        }
        std::istringstream fields(line);
        std::string time;
        int trucks = 0;
        fields >> time >> trucks;
        for (auto& values : spans.back()) {
            std::string value = "0.00";
            if (trucks > 0) {
                fields >> value;
            }
            if (values.empty() || values.back() != value) {
                values.push_back(value);
            }
        }
    }
    return spans;
}

/// The same of the values a count took.
std::vector<std::string> texts(const std::vector<double>& values) {
    std::vector<std::string> list;
    for (const double v : values) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", v);
        if (list.empty() || list.back() != text) {
            list.emplace_back(text);
        }
    }
    return list;
}

// On generated traffic, the run's count of each span and effect is the plain count of that
// effect's history as the run went through it: from the empty span before the first truck, every
// step's value, to the empty span after the last. And that history is the run's time history:
// the two agree step by step as the time history file writes them.
TEST(FatigueRun, CountIsThePlainCountOfTheRunsTimeHistory) {
    TestDirectory dir;
    const int effects = 7;
    writeFile("VRin.txt", settings("20,32,", effects, true, true, "0.02"));
    writeFile("traffic.txt", generatedTraffic(500, 0.15, 9, 2, 3));
    AnalysisData data;
    data.countFatigue = true;
    data.fatigue.slopes = {3, 5, 4};
    std::vector<std::vector<std::vector<double>>> histories;
    {
        CapturedConsole console;
        ASSERT_EQ(prepareAnalysis(data), 0) << console.err();
        for (const double length : {20.0, 32.0}) {
            histories.emplace_back(static_cast<std::size_t>(effects));
            SpanAnalysis span(data, data.options, length);
            span.fatigueHistory = &histories.back();
            ASSERT_TRUE(span.run(&data.timeHistory));
        }
        data.timeHistory.file.close();
    }
    const auto written = historyTexts(readFile("TimeHistory.txt"), effects);
    ASSERT_EQ(written.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const std::string length = s == 0 ? "20" : "32";
        for (int k = 1; k <= effects; ++k) {
            const std::vector<double>& taken = histories[s][static_cast<std::size_t>(k - 1)];
            const std::string label = "span " + length + ", effect " + std::to_string(k);
            ASSERT_GT(taken.size(), 1000u) << label;
            EXPECT_EQ(texts(taken), written[s][static_cast<std::size_t>(k - 1)]) << label;
            std::vector<double> history = {0.0};
            history.insert(history.end(), taken.begin(), taken.end());
            const FatigueTally tally = naiveTally(history, data.fatigue);
            EXPECT_GT(tally.halfCycles(), 200) << label;
            const std::string heading = "Span " + length + " m, load effect " + std::to_string(k) +
                                        ": " + builtInEffectName(k) + " (" + builtInEffectUnit(k) +
                                        ")";
            EXPECT_EQ(readFile("Span_" + length + "_Fatigue_" + std::to_string(k) + ".txt"),
                      fatigueText(heading, tally))
                << label;
        }
    }
    const std::string first = readFile("Span_20_Fatigue_1.txt");
    EXPECT_EQ(first.substr(0, first.find('\n')),
              "Span 20 m, load effect 1: mid-span bending moment (kN m)");
}

Bridge testBridge() {
    Bridge bridge;
    bridge.name = "deck";
    bridge.length = 25.0;
    BridgeLane first;
    first.direction = 1;
    BridgeLane second;
    second.direction = 2;
    second.factor = 0.8;
    bridge.lanes = {first, second};
    BridgeEffect moment;
    moment.name = "moment at 10 m";
    moment.unit = "kN m";
    TabulatedLine line;
    line.x = {0.0, 10.0, 25.0};
    line.ordinate = {0.0, 6.0, 0.0};
    moment.laneLines = {line, line};
    BridgeEffect reaction;
    reaction.name = "reaction";
    reaction.builtInType = 3;
    bridge.effects = {moment, reaction};
    return bridge;
}

// The one-job run's files are those of every other way: threads sharing a span's work, cut into
// a segment at every point where the span is empty; segments computed in another process (their
// counts sent as messages); spans side by side; the step-by-step reference loop. The bridge's
// fatigue files too. Without --fatigue every other file is the same.
TEST(FatigueRun, SameFilesForAnyJobsRanksAndTheReference) {
    TestDirectory root;
    const std::string traffic = generatedTraffic(1200, 0.4, 17, 2, 3);
    const std::string vrin = settings("20,45,", 7, false, true, "0.02");
    const auto withBridge = [](AnalysisData& data) { data.bridges = {testBridge()}; };
    const RunOutput single =
        runIn(root.path() / "single", vrin, traffic, {"--fatigue"}, withBridge);
    ASSERT_EQ(single.status, 0) << single.err;
    for (const std::string name :
         {"Span_20_Fatigue_1.txt", "Span_45_Fatigue_7.txt", "Bridge_deck_Fatigue_1.txt"}) {
        ASSERT_TRUE(single.files.count(name)) << name;
    }
    const auto firstLine = [&](const std::string& name) {
        const std::string& text = single.files.at(name);
        return text.substr(0, text.find('\n'));
    };
    EXPECT_EQ(firstLine("Bridge_deck_Fatigue_1.txt"),
              "Bridge deck, load effect 1: moment at 10 m (kN m)");
    EXPECT_EQ(firstLine("Bridge_deck_Fatigue_2.txt"), "Bridge deck, load effect 2: reaction");
    EXPECT_EQ(firstLine("Span_45_Fatigue_7.txt"),
              "Span 45 m, load effect 7: total load of the trucks (kN)");
    EXPECT_FALSE(single.files.count("Span_20_Fatigue_8.txt"));

    std::unique_ptr<InProcessService> service;
    struct Way {
        const char* name;
        std::vector<std::string> args;
        std::function<void(AnalysisData&)> setup;
        bool segmented;
    };
    const std::vector<Way> ways = {
        {"--jobs 3, a segment at every empty span",
         {"--fatigue", "--jobs", "3"},
         [&](AnalysisData& data) {
             withBridge(data);
             data.options.segmentSteps = 1;
         },
         true},
        {"two other processes",
         {"--fatigue"},
         [&](AnalysisData& data) {
             withBridge(data);
             data.options.segmentSteps = 1;
             service = std::make_unique<InProcessService>(data, 2, 0);
             data.options.segmentService = service.get();
         },
         true},
        {"--jobs 8, long segments",
         {"--fatigue", "--jobs=8"},
         [&](AnalysisData& data) {
             withBridge(data);
             data.options.segmentSteps = 5000;
         },
         true},
        {"the reference loop",
         {"--fatigue"},
         [&](AnalysisData& data) {
             withBridge(data);
             data.options.referenceSimulation = true;
         },
         false},
    };
    int run = 0;
    for (const Way& way : ways) {
        const RunOutput other =
            runIn(root.path() / std::to_string(run++), vrin, traffic, way.args, way.setup);
        EXPECT_EQ(other.status, 0) << way.name << other.err;
        EXPECT_EQ(other.out, single.out) << way.name;
        EXPECT_EQ(other.files, single.files) << way.name;
        if (way.segmented) {
            EXPECT_GT(other.segments, 20) << way.name;
        }
    }
    ASSERT_TRUE(service);
    EXPECT_GT(service->served.load(), 0);

    const RunOutput plain = runIn(root.path() / "plain", vrin, traffic, {}, withBridge);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::map<std::string, std::string> others = single.files;
    std::erase_if(
        others, [](const auto& file) { return file.first.find("_Fatigue_") != std::string::npos; });
    EXPECT_EQ(plain.files, others);
    EXPECT_EQ(
        std::regex_replace(single.out, std::regex("Writing fatigue cycles and damage...\n"), ""),
        plain.out);
}

// Bad values: one line, exit status 2, no file written. A fatigue file that cannot be written is
// a failed result: named, and the run ends with status 1.
TEST(FatigueRun, BadOptionsAndAFileThatCannotBeWritten) {
    TestDirectory root;
    const std::string traffic = generatedTraffic(100, 0.05, 3, 2, 3);
    const std::string vrin = settings("20,", 2, false, true, "0.05");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string slopes =
        "Invalid option: --sn-slopes needs S-N slopes that are positive numbers separated by "
        "commas, not '";
    const std::string bin = "Invalid option: --range-bin needs a bin width greater than 0, not '";
    const std::vector<Case> cases = {
        {{"--fatigue", "--sn-slopes", "0"}, slopes + "0'\n"},
        {{"--fatigue", "--sn-slopes", "-3"}, slopes + "-3'\n"},
        {{"--fatigue", "--sn-slopes=4,x"}, slopes + "4,x'\n"},
        {{"--fatigue", "--sn-slopes", "4,"}, slopes + "4,'\n"},
        {{"--fatigue", "--sn-slopes", "inf"}, slopes + "inf'\n"},
        {{"--fatigue", "--sn-slopes", "nan"}, slopes + "nan'\n"},
        {{"--fatigue", "--sn-slopes"}, slopes + "'\n"},
        {{"--fatigue", "--range-bin", "0"}, bin + "0'\n"},
        {{"--fatigue", "--range-bin=-1.5"}, bin + "-1.5'\n"},
        {{"--fatigue", "--range-bin", "1e999"}, bin + "1e999'\n"},
        {{"--fatigue", "--range-bin", "2m"}, bin + "2m'\n"},
        {{"--range-bin", "2"}, "Invalid option: --range-bin needs --fatigue\n"},
        {{"--sn-slopes", "4"}, "Invalid option: --sn-slopes needs --fatigue\n"},
        {{"--fatigue=1"}, "Invalid option: '--fatigue=1' (see --help)\n"},
    };
    int run = 0;
    for (const Case& c : cases) {
        const RunOutput result = runIn(root.path() / std::to_string(run++), vrin, traffic, c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.files.empty()) << c.message;
    }

    // Given slopes and bin width are used (a slope given twice is listed once).
    const RunOutput given = runIn(root.path() / "given", vrin, traffic,
                                  {"--fatigue", "--sn-slopes", "4,3,8.5", "--range-bin", "25"});
    ASSERT_EQ(given.status, 0) << given.err;
    const std::string& file = given.files.at("Span_20_Fatigue_1.txt");
    EXPECT_NE(file.find("\n3\t"), std::string::npos);
    EXPECT_NE(file.find("\n5\t"), std::string::npos);
    EXPECT_NE(file.find("\n4\t"), std::string::npos);
    EXPECT_NE(file.find("\n8.5\t"), std::string::npos);
    EXPECT_NE(file.find("Bin width\t25\nLower bound\tUpper bound\tCycles\n0\t25\t"),
              std::string::npos)
        << file;

    const std::filesystem::path blocked = root.path() / "blocked";
    std::filesystem::create_directories(blocked / "Span_20_Fatigue_2.txt");
    const RunOutput failed = runIn(blocked, vrin, traffic, {"--fatigue"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Result file could not be written: Span_20_Fatigue_2.txt\n");
    EXPECT_TRUE(failed.files.count("Span_20_Fatigue_1.txt"));
}

}  // namespace
