#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Driver.h"
#include "support/TestDirectory.h"

// Whole runs on inputs a user's field equipment or editor may produce: each gives its defined
// result, no crash and no hang.

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome runHere() {
    AnalysisData data;
    char name[] = "velmorantide";
    char* argv[] = {name};
    CapturedConsole console;
    const int status = runProgram(data, 1, argv);
    return {status, console.out(), console.err()};
}

std::string settingsText(const std::vector<std::string>& values) {
    // Value lines 3, 5, 7, 9, ..., 27 of the settings file, headings in between.
    std::string text = "Settings\nTraffic file:\n" + values[0] + "\n";
    for (std::size_t i = 1; i < values.size(); ++i) {
        text += "Heading\n" + values[i] + "\n";
    }
    return text;
}

const std::vector<std::string> goodValues = {"traffic.txt", "1",    "20,", "3", "0",  "3600", "1",
                                             "1",           "0.05", "1",   "1", "85", "35"};

std::string truck(int year, int second, int direction, int axles = 2) {
    Vehicle v;
    v.headCode = 1;
    v.day = 1;
    v.month = 1;
    v.year = year;
    v.hour = 1;
    v.second = second;
    v.speed = 236;
    v.grossWeight = 400;
    v.length = 120;
    v.axleCount = axles;
    v.direction = direction;
    v.lane = direction;
    for (int k = 0; k < 17; ++k) {
        v.axleData[static_cast<std::size_t>(k)] = k % 2 == 0 ? 100 : 40;
    }
    return v.formatRecord() + "\n";
}

TEST(BadInput, EmptySettingsFileIsAnInvalidSetting) {
    TestDirectory dir;
    writeFile("VRin.txt", "");
    const Outcome r = runHere();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid setting: number of load effects = '' (must be 1 to 16)\n");
}

TEST(BadInput, OverflowingFlagsAreInvalidSettings) {
    const std::pair<std::size_t, const char*> cases[] = {
        {6, "write time history"},
        {7, "write all loading events"},
        {9, "skip empty time steps"},
        {10, "use constant speed"},
    };
    for (const auto& [line, name] : cases) {
        TestDirectory dir;
        std::vector<std::string> values = goodValues;
        values[line] = "-99999999999";
        writeFile("VRin.txt", settingsText(values));
        writeFile("traffic.txt", truck(5, 0, 1));
        const Outcome r = runHere();
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, std::string("Invalid setting: ") + name +
                             " = '-99999999999' (not an integer in the int range)\n");
    }
}

TEST(BadInput, BinaryTrafficWithNulBytesRunsToItsEnd) {
    TestDirectory dir;
    writeFile("VRin.txt", settingsText(goodValues));
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    bytes += std::string(100, '\0') + "\n" + truck(5, 0, 1) + std::string("\0\0\n", 3);
    writeFile("traffic.txt", bytes);
    const Outcome r = runHere();
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
    EXPECT_NE(r.out.find("Total no. of trucks: "), std::string::npos);
    if (r.status == 0) {
        EXPECT_NE(r.out.find("Duration of analysis: "), std::string::npos);
    }
}

TEST(BadInput, SignsAndGarbageInNumericColumns) {
    // Column text that is not a number reads as 0, a sign is taken, and a number ends at the
    // first other character: '-1' in the hour, '+2' in the minute, '3x' in the second.
    std::string line = truck(5, 0, 1);
    line.replace(10, 6, "-1+23x");
    const Vehicle v(line.substr(0, 78));
    EXPECT_EQ(v.hour, -1);
    EXPECT_EQ(v.minute, 2);
    EXPECT_EQ(v.second, 3);
    line.replace(21, 4, "ab12");  // gross weight: no digits before the garbage
    EXPECT_EQ(Vehicle(line.substr(0, 78)).grossWeight, 0);
}

TEST(BadInput, TimeStampsBeforeTheCalendarOriginAreCountedButHaveNoBlock) {
    TestDirectory dir;
    writeFile("VRin.txt", settingsText(goodValues));
    writeFile("traffic.txt", truck(4, 0, 1) + truck(4, 30, 1));
    const Outcome r = runHere();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loading analysis completed - 2 events found."), std::string::npos);
    // Both events are counted; the block maxima list only blocks from time 0 on, all empty.
    const std::string frequencies = readFile("EvProb.txt");
    EXPECT_NE(frequencies.find("Effect 1:\n--------------------------\n2                \n"),
              std::string::npos)
        << frequencies;
    const std::string maxima = readFile("Span_20_ABS_1.txt");
    EXPECT_EQ(maxima.find("   1\n"), std::string::npos);  // no effect line holds a truck
}

TEST(BadInput, TrucksThatAlwaysOverlapMakeOneEvent) {
    TestDirectory dir;
    writeFile("VRin.txt", settingsText(goodValues));
    std::string traffic;
    for (int i = 0; i < 40; ++i) {
        traffic += truck(5, 0, 1 + i % 2, 1 + i % 9);  // all at the same second, both ways
    }
    writeFile("traffic.txt", traffic);
    const Outcome r = runHere();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total no. of trucks: 40"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("Span_20_ABS_40.txt")) << r.out;
}

TEST(BadInput, AxleCountsAndDirectionsOutOfRange) {
    TestDirectory dir;
    writeFile("VRin.txt", settingsText(goodValues));
    // No axle at all, and directions 0 and 7 with trucks in both directions present.
    writeFile("traffic.txt",
              truck(5, 0, 1, 0) + truck(5, 10, 2, 9) + truck(5, 20, 0) + truck(5, 30, 7));
    const Outcome r = runHere();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total no. of trucks: 4\nDirection 1: 1\tDirection 2: 1\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Loading analysis completed - 2 events found."), std::string::npos);
}

}  // namespace
