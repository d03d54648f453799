#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "support/GeneratedTraffic.h"
#include "support/RunArguments.h"
#include "support/TestDirectory.h"
#include "support/TruckLine.h"

namespace {

std::string settings(const std::string& spans, int effects, bool allEvents = true,
                     const std::string& history = "0") {
    const std::string count = spans == "-" ? "0" : "1";
    return "Bridge run\nTraffic file:\ntraffic.txt\nSpans:\n" + count + "\nLengths:\n" +
           (spans == "-" ? "" : spans + "\n") + "Effects:\n" + std::to_string(effects) +
           "\nDays:\n0\nSeconds:\n3600\nHistory:\n" + history + "\nAll events:\n" +
           (allEvents ? "1" : "0") +
           "\nStep:\n0.05\nSkip:\n1\nConstant speed:\n0\nSpeed:\n85\nWeight:\n35\n";
}

TabulatedLine table(std::initializer_list<std::pair<double, double>> points) {
    TabulatedLine line;
    for (const auto& [x, y] : points) {
        line.x.push_back(x);
        line.ordinate.push_back(y);
    }
    return line;
}

BridgeLane lane(int direction, std::vector<int> recordedLanes, double factor) {
    BridgeLane l;
    l.direction = direction;
    l.recordedLanes = std::move(recordedLanes);
    l.factor = factor;
    return l;
}

BridgeEffect tabulated(const TabulatedLine& line, std::size_t lanes) {
    BridgeEffect effect;
    effect.laneLines.assign(lanes, line);
    return effect;
}

BridgeEffect builtIn(int type) {
    BridgeEffect effect;
    effect.builtInType = type;
    return effect;
}

/// The run's exit status, its console text and every regular file it left.
struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;
};

RunOutput runWith(const std::vector<Bridge>& bridges, std::vector<std::string> args = {}) {
    AnalysisData data;
    data.bridges = bridges;
    RunOutput result;
    {
        CapturedConsole console;
        result.status = runWithArguments(data, std::move(args));
        result.out = console.out();
        result.err = console.err();
    }
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (!entry.is_regular_file()) {
            continue;  // the inputs' tables
        }
        result.files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return result;
}

/// The frequencies blocks of EvProb.txt, each without its heading line.
std::vector<std::string> frequencyBlocks(const std::string& text) {
    std::vector<std::string> blocks;
    const std::string separator = "--------------------------\n";
    std::size_t at = 0;
    while ((at = text.find(separator, at)) != std::string::npos) {
        const std::size_t body = text.find(separator, text.find('\n', at + separator.size()));
        const std::size_t next = text.find(separator + "Bridge", body + separator.size());
        blocks.push_back(
            text.substr(body, next == std::string::npos ? std::string::npos : next - body));
        if (next == std::string::npos) {
            break;
        }
        at = next;
    }
    return blocks;
}

TEST(BridgeRun, TablesOfTheBuiltInReactionsGiveTheSpansEventsAndFiles) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("20,", 4));
    writeFile("traffic.txt", generatedTraffic(3000, 2.0, 5, 2, 2));
    // Load effects 1 and 2 built in, 3 and 4 the reactions at ends A and B as two-point tables;
    // lane 1 takes direction 1, lane 2 direction 2, as a built-in span's lanes.
    Bridge bridge;
    bridge.name = "deck";
    bridge.length = 20.0;
    bridge.lanes = {lane(1, {}, 1.0), lane(2, {}, 1.0)};
    bridge.effects = {builtIn(1), builtIn(2), tabulated(table({{0, 1}, {20, 0}}), 2),
                      tabulated(table({{0, 0}, {20, 1}}), 2)};
    const RunOutput run = runWith({bridge});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Analysing bridge deck of length 20 m...\n"), std::string::npos);
    int compared = 0;
    for (const auto& [name, text] : run.files) {
        if (name.rfind("Span_20_", 0) != 0) {
            continue;
        }
        const std::string bridgeName = "Bridge_deck_" + name.substr(8);
        ASSERT_TRUE(run.files.count(bridgeName)) << bridgeName;
        EXPECT_EQ(run.files.at(bridgeName), text) << name;
        ++compared;
    }
    EXPECT_GE(compared, 4 + 2);  // four all-events files, block maxima of one and two trucks
    const std::vector<std::string> blocks = frequencyBlocks(run.files.at("EvProb.txt"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_NE(run.files.at("EvProb.txt").find("Bridge: deck\n"), std::string::npos);
    // The span's and the bridge's console sections tell the same events.
    const std::size_t spanEvents = run.out.find("Loading analysis completed");
    const std::size_t bridgeEvents = run.out.rfind("Loading analysis completed");
    EXPECT_EQ(run.out.substr(spanEvents, run.out.find('\n', spanEvents) - spanEvents),
              run.out.substr(bridgeEvents, run.out.find('\n', bridgeEvents) - bridgeEvents));
}

/// The values of an all-events file, cell by cell.
std::vector<double> cells(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    double v = 0.0;
    while (in >> v) {
        values.push_back(v);
    }
    return values;
}

TEST(BridgeRun, LaneFactorsScaleEveryValueOfTheirLane) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("20,", 1));
    writeFile("traffic.txt", generatedTraffic(400, 0.5, 9, 2, 2));
    Bridge bridge;
    bridge.name = "half";
    bridge.length = 20.0;
    // A factor of one half scales exactly: every maximum of the bridge is half the span's mid-span
    // moment, built in or as its table (the same line: x / 2 up to mid-span).
    bridge.lanes = {lane(1, {}, 0.5), lane(2, {}, 0.5)};
    bridge.effects = {builtIn(1), tabulated(table({{0, 0}, {10, 5}, {20, 0}}), 2)};
    const RunOutput run = runWith({bridge});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> span = cells(run.files.at("Span_20_All_1.txt"));
    ASSERT_FALSE(span.empty());
    for (const char* effect : {"1", "2"}) {
        SCOPED_TRACE(effect);
        const std::vector<double> half =
            cells(run.files.at(std::string("Bridge_half_All_") + effect + ".txt"));
        ASSERT_EQ(span.size(), half.size());
        for (std::size_t i = 0; i < span.size(); ++i) {
            // Texts of two decimals: half a value's text and the text of its half differ by at
            // most a hundredth.
            ASSERT_NEAR(half[i], span[i] / 2, 0.0101) << i;
        }
    }
}

TEST(BridgeRun, TrucksGoToTheFirstLaneOfTheirDirectionAndRecordedLane) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("-", 1));
    // Five single trucks far apart: direction 1 in lanes 1 and 2, direction 2 in lanes 1 and 2,
    // and one of direction 2 in lane 3, which no lane takes.
    std::string traffic;
    const int cases[][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
    int minute = 0;
    for (const auto& [direction, lane] : cases) {
        std::string line = truckLine(0, direction, 236, minute);
        line.pop_back();
        Vehicle truck(line);
        truck.lane = lane;
        traffic += truck.formatRecord() + "\n";
        minute += 5;
    }
    writeFile("traffic.txt", traffic);
    Bridge bridge;
    bridge.name = "four";
    bridge.length = 30.0;
    // The factors tell the lanes apart in the values: the load effect is the weight on the
    // bridge (type 7) times the lane's factor.
    bridge.lanes = {lane(1, {1}, 1.0), lane(1, {}, 10.0), lane(2, {1}, 100.0),
                    lane(2, {2}, 1000.0)};
    bridge.effects = {builtIn(7)};
    const RunOutput run = runWith({bridge});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Trucks on no lane of the bridge: 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Loading analysis completed - 4 events found."), std::string::npos);
    // Every event has one truck: its weight, 392.4 kN (40 t), times the factor of its lane, in
    // the order the trucks came.
    EXPECT_EQ(cells(run.files.at("Bridge_four_All_1.txt")),
              (std::vector<double>{392.4, 3924.0, 39240.0, 392400.0}));
}

TEST(BridgeRun, ABridgeFileOnTheCommandLineIsAnalysedAfterTheSpans) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("20,", 3));
    writeFile("traffic.txt", generatedTraffic(600, 1.0, 2, 2, 2));
    std::filesystem::create_directory("tables");
    writeFile("tables/reaction-a.csv", "x,ordinate\n0,1  # end A\n20,0\n");
    writeFile("bridges.toml",
              "[[bridge]]\nname = \"deck\"\nlength = 20.0\n"
              "[[bridge.lane]]\ndirection = 1\n[[bridge.lane]]\ndirection = 2\n"
              "[[bridge.effect]]\nname = \"Mid-span moment\"\nunit = \"kN m\"\ntype = 1\n"
              "[[bridge.effect]]\nname = \"Support moment\"\nunit = \"kN m\"\ntype = 2\n"
              "[[bridge.effect]]\nname = \"Reaction A\"\nunit = \"kN\"\n"
              "line = \"tables/reaction-a.csv\"\n");
    const RunOutput run = runWith({}, {"--bridges", "bridges.toml", "--jobs", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The tabulated reaction is the built-in type 3: the bridge's files are the span's.
    for (const char* suffix : {"_All_1.txt", "_All_2.txt", "_All_3.txt", "_ABS_1.txt"}) {
        EXPECT_EQ(readFile(std::string("Bridge_deck") + suffix),
                  readFile(std::string("Span_20") + suffix))
            << suffix;
    }
    EXPECT_LT(run.out.find("Analysing span 1 of length 20 m..."),
              run.out.find("Analysing bridge deck of length 20 m..."));
}

TEST(BridgeRun, ABadBridgeFileEndsTheRunBeforeTheBannerAndAnyResultFile) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("20,", 3));
    writeFile("traffic.txt", generatedTraffic(50, 1.0, 2, 2, 2));
    writeFile("EvProb.txt", "kept\n");
    writeFile("bridges.toml", "[[bridge]]\nname = \"deck\"\nlength = -1.0\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--bridges", "bridges.toml"}, {"--bridges=missing.toml"}, {"--bridges"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.back());
        AnalysisData data;
        CapturedConsole console;
        EXPECT_EQ(runWithArguments(data, args), 2);
        EXPECT_EQ(console.out(), "");
        const std::string err = console.err();
        EXPECT_TRUE(err.rfind("Invalid bridge: ", 0) == 0 ||
                    err == "Invalid option: --bridges needs the name of a bridge file\n")
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(readFile("EvProb.txt"), "kept\n");
}

TEST(BridgeRun, ASurfaceConstantAcrossTheWidthGivesTheResultsOfItsLine) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("-", 2));
    writeFile("traffic.txt", generatedTraffic(600, 1.0, 4, 2, 2));
    writeFile("line.csv", "0,0\n12,3\n25,-1\n32,0\n");
    writeFile("surface.csv", "x,0,4,9\n0,0,0,0\n12,3,3,3\n25,-1,-1,-1\n32,0,0,0\n");
    // Lanes between grid columns, on one, and at the edge: every lane reads the same line.
    writeFile("bridges.toml",
              "[[bridge]]\nname = \"flat\"\nlength = 32.0\n"
              "[[bridge.lane]]\ndirection = 1\nposition = 1.3\nfactor = 0.75\n"
              "[[bridge.lane]]\ndirection = 2\nposition = 4.0\n"
              "[[bridge.lane]]\ndirection = 1\nrecorded_lanes = [2]\nposition = 9.0\n"
              "[[bridge.effect]]\nname = \"line\"\nline = \"line.csv\"\n"
              "[[bridge.effect]]\nname = \"surface\"\nsurface = \"surface.csv\"\n");
    const RunOutput run = runWith({}, {"--bridges", "bridges.toml"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string line = readFile("Bridge_flat_All_1.txt");
    EXPECT_GT(line.size(), 1000u);
    EXPECT_EQ(readFile("Bridge_flat_All_2.txt"), line);
}

}  // namespace
