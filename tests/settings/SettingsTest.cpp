/*
 * Follows settings from the text of a file to the verdict on them: parseInt and parseDouble turn a
 * text into a number, readSettings fills a RunSettings and returns the texts it read, and
 * checkSettings judges both together. Many tests copy exampleLines, change lines by index, join
 * them with settingsFile and pass them to read. The reader goes by position and not by caption, so
 * a missing line or comma shifts what follows. A bad number is not refused while reading: it
 * becomes 0, a limit of int or infinity, and the complaint comes from checkSettings.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestDirectory.h"
#include "text/NumberText.h"

namespace {

struct IntCase {
    const char* text;
    int expected;
};

// Leading blanks are skipped and reading stops at the first character that cannot belong to the
// number; without any digits the result is 0, the same as for a written 0. Values beyond int stop
// at its limits. The 14 characters include the blanks: twelve of them before 345 leave room for 34
// only.
TEST(ParseInt, FollowsTheValueGrammar) {
    const IntCase cases[] = {
        {"3 load effects", 3},
        {"  20", 20},
        {"Effects: 3", 0},
        {"", 0},
        {"1 = yes", 1},
        {"            345", 34},  // only the first 14 characters count
        {"-17", -17},
        {"+8", 8},
        {"\t 42", 42},
        {"- 5", 0},
        {"0x1A", 0},
        {"12.9", 12},
        {"99999999999", std::numeric_limits<int>::max()},
        {"-99999999999", std::numeric_limits<int>::min()},
        {"2147483647", 2147483647},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(RunSettings::parseInt(c.text), c.expected) << "'" << c.text << "'";
    }
}

struct DoubleCase {
    const char* text;
    double expected;
};

// The 14-character limit holds here too: eleven blanks and 1.5 just fit, as does 0.000000000001.
// The comparison is exact, so parsing must give the same double as the literal.
TEST(ParseDouble, FollowsTheValueGrammar) {
    const DoubleCase cases[] = {
        {"0.1", 0.1},
        {"  20", 20.0},
        {"12.5,", 12.5},
        {"-3.25e2", -325.0},
        {"1E3x", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e", 1.0},  // an exponent letter without digits ends the number
        {"1e+", 1.0},
        {"2.5.3", 2.5},  // at most one decimal point
        {"inf", 0.0},    // only decimal digits form a number
        {"nan", 0.0},
        {"0x10", 0.0},
        {".", 0.0},
        {"", 0.0},
        {"abc", 0.0},
        {"\n45", 45.0},
        {"           1.5", 1.5},
        {"            345", 34.0},
        {"0.000000000001", 1e-12},
    };
    for (const DoubleCase& c : cases) {
        EXPECT_EQ(RunSettings::parseDouble(c.text), c.expected) << "'" << c.text << "'";
    }
    // An exponent out of range is no error at this stage; checkSettings refuses the infinity
    // later.
    EXPECT_TRUE(std::isinf(RunSettings::parseDouble("1e999")));
    EXPECT_EQ(RunSettings::parseDouble("1e-999"), 0.0);
}

// A stream's default is six significant digits without trailing zeros, so 12.3456789 becomes
// 12.3457. The exponent form starts at 1e6 and below 1e-4.
TEST(ToText, WritesTheDefaultStreamFormat) {
    EXPECT_EQ(toText(20.0), "20");
    EXPECT_EQ(toText(22.5), "22.5");
    EXPECT_EQ(toText(0.1), "0.1");
    EXPECT_EQ(toText(12.3456789), "12.3457");
    EXPECT_EQ(toText(15.75), "15.75");
    EXPECT_EQ(toText(1234567.0), "1.23457e+06");
    EXPECT_EQ(toText(0.00001), "1e-05");
    EXPECT_EQ(toText(-4.0), "-4");
    EXPECT_EQ(toText(7), "7");
    EXPECT_EQ(toText(-12), "-12");
}

std::string settingsFile(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// After the title, captions and values alternate, so the values sit at the even indices from 2 to
// 26: 4 is the number of spans, 6 their lengths, 10 and 12 the block size. The tests change lines
// by index, so adding or removing a line here means renumbering them, in the CheckCase table too.
const std::vector<std::string> exampleLines = {
    "Settings of the traffic load run",
    "Traffic file:",
    "traffic.txt",
    "Number of spans:",
    "3",
    "Span lengths (m), each followed by a comma:",
    "20,30,45,",
    "Number of load effects:",
    "1",
    "Block size, days:",
    "1",
    "Block size, seconds:",
    "0",
    "Write time history (1 = yes):",
    "0",
    "Write all loading events (1 = yes):",
    "1",
    "Time step (s):",
    "0.1",
    "Skip empty time steps (1 = yes):",
    "1",
    "Use constant speed (1 = yes):",
    "1",
    "Constant speed (km/h):",
    "85",
    "Minimum gross weight (0.1 t):",
    "35",
};

// The stream ends with this call, while checkSettings still uses the returned texts afterwards.
SettingsText read(RunSettings& data, const std::string& text) {
    std::istringstream in(text);
    return readSettings(data, in);
}

TEST(ReadSettings, ReadsTheExampleFile) {
    RunSettings data;
    read(data, settingsFile(exampleLines));
    EXPECT_EQ(data.trafficFileName, "traffic.txt");
    EXPECT_EQ(data.spanCount, 3);
    EXPECT_EQ(data.spanLengths, (std::vector<double>{20, 30, 45}));
    EXPECT_EQ(data.loadEffectCount, 1);
    EXPECT_EQ(data.blockSize, 86400);
    EXPECT_FALSE(data.writeTimeHistory);
    EXPECT_TRUE(data.storeAllEvents);
    EXPECT_EQ(data.timeStep, 0.1);
    EXPECT_TRUE(data.skipIdleTime);
    EXPECT_TRUE(data.useConstantSpeed);
    EXPECT_EQ(data.constantSpeed, 85.0);
    EXPECT_EQ(data.minimumGrossWeight, 35);
    // No line of the settings file gives this name.
    EXPECT_EQ(data.frequencyFileName, "EvProb.txt");
}

// A flag is on when its line reads as exactly 1, so 2 and -1 are off, as are a word and an empty
// line, which read as 0.
TEST(ReadSettings, FlagsAreOnOnlyForOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},  {"1 = yes", true}, {" 1", true}, {"0", false},
        {"2", false}, {"yes", false},    {"", false},  {"-1", false},
    };
    for (const auto& [text, on] : cases) {
        std::vector<std::string> lines = exampleLines;
        lines[14] = text;  // time history
        lines[16] = text;  // all events
        lines[20] = text;  // skip idle steps
        lines[22] = text;  // constant speed
        RunSettings data;
        read(data, settingsFile(lines));
        EXPECT_EQ(data.writeTimeHistory, on) << text;
        EXPECT_EQ(data.storeAllEvents, on) << text;
        EXPECT_EQ(data.skipIdleTime, on) << text;
        EXPECT_EQ(data.useConstantSpeed, on) << text;
    }
}

// Blanks at both ends belong to the name, whereas those before a number are skipped.
TEST(ReadSettings, TrafficFileNameIsTheWholeLine) {
    std::vector<std::string> lines = exampleLines;
    lines[2] = "  my traffic file.txt  ";
    RunSettings data;
    read(data, settingsFile(lines));
    EXPECT_EQ(data.trafficFileName, "  my traffic file.txt  ");
}

// If the carriage return stayed, the traffic file name would end in it and name another file.
TEST(ReadSettings, CarriageReturnsBeforeLineFeedsAreDropped) {
    std::string text;
    for (const std::string& line : exampleLines) {
        text += line + "\r\n";
    }
    RunSettings data;
    read(data, text);
    EXPECT_EQ(data.trafficFileName, "traffic.txt");
    EXPECT_EQ(data.spanLengths, (std::vector<double>{20, 30, 45}));
    EXPECT_EQ(data.minimumGrossWeight, 35);
    EXPECT_TRUE(data.storeAllEvents);
}

TEST(ReadSettings, ZeroSpansShiftEveryLaterLineUp) {
    std::vector<std::string> lines = exampleLines;
    lines[4] = "0";
    // The caption of the lengths stays, because the reader passes over it even when the count is 0
    // and it takes no lengths.
    lines.erase(lines.begin() + 6);  // no span-lengths line
    RunSettings data;
    read(data, settingsFile(lines));
    EXPECT_TRUE(data.spanLengths.empty());
    EXPECT_EQ(data.loadEffectCount, 1);
    EXPECT_EQ(data.blockSize, 86400);
    EXPECT_EQ(data.minimumGrossWeight, 35);
}

TEST(ReadSettings, SpanLengthsAreReadUpToCommas) {
    {
        std::vector<std::string> lines = exampleLines;
        // Reading stops after the commas behind 20 and 30; the rest of the line must be skipped
        // for the next caption to be found in its place.
        lines[4] = "2";
        RunSettings data;
        read(data, settingsFile(lines));
        EXPECT_EQ(data.spanLengths, (std::vector<double>{20, 30}));  // '45,' is discarded
        EXPECT_EQ(data.loadEffectCount, 1);
    }
    {
        // Without the final comma the third read runs on to the next comma of a later line,
        // and every setting after it comes from the wrong line.
        std::vector<std::string> lines = exampleLines;
        lines[6] = "20,30,45";
        // This comma ends the third read, whose text runs from 45 across the line break and the
        // caption to this 1. Parsing stops at the line break and gives 45.
        lines[8] = "1,";
        RunSettings data;
        read(data, settingsFile(lines));
        EXPECT_EQ(data.spanLengths, (std::vector<double>{20, 30, 45}));
        EXPECT_EQ(data.loadEffectCount, 1);  // read from the line 'Block size, days:' + '1'
        // Everything is now read one value late: the days come from index 12 and the seconds from
        // index 14, both 0 in the example.
        EXPECT_EQ(data.blockSize, 0 * 86400 + 0);
    }
}

TEST(ReadSettings, BlockSizeIsDaysAndSeconds) {
    std::vector<std::string> lines = exampleLines;
    lines[10] = "0";
    lines[12] = "3600";
    RunSettings data;
    read(data, settingsFile(lines));
    EXPECT_EQ(data.blockSize, 3600);
}

TEST(ReadSettings, ShortFileReadsZerosAndOffFlags) {
    // The five lines end with the count of 3, so the file runs out just where the lengths should
    // begin.
    const std::vector<std::string> lines(exampleLines.begin(), exampleLines.begin() + 5);
    RunSettings data;
    read(data, settingsFile(lines));
    EXPECT_EQ(data.spanCount, 3);
    // The exhausted file gives one zero length for all that are missing (rejected by checks).
    ASSERT_FALSE(data.spanLengths.empty());
    for (double length : data.spanLengths) {
        EXPECT_EQ(length, 0.0);
    }
    EXPECT_EQ(data.loadEffectCount, 0);
    EXPECT_EQ(data.blockSize, 0);
    EXPECT_EQ(data.timeStep, 0.0);
    EXPECT_EQ(data.constantSpeed, 0.0);
    EXPECT_EQ(data.minimumGrossWeight, 0);
    EXPECT_FALSE(data.writeTimeHistory);
    EXPECT_FALSE(data.storeAllEvents);
    EXPECT_FALSE(data.skipIdleTime);
    EXPECT_FALSE(data.useConstantSpeed);
}

TEST(ReadSettings, HugeSpanCountStopsAtTheEndOfTheFile) {
    std::vector<std::string> lines = exampleLines;
    // The lengths must grow as they are read and not be sized from the count: 2,000,000,000
    // doubles would take 16 GB. Just six commas follow the count in this file.
    lines[4] = "2000000000";
    RunSettings data;
    read(data, settingsFile(lines));
    EXPECT_EQ(data.spanCount, 2000000000);
    EXPECT_LT(data.spanLengths.size(), 20u);  // bounded by the commas the file holds
}

TEST(ReadSettings, LineWithoutLineFeedsIsBounded) {
    // The first two lines are passed over as title and caption, so the long run of characters is
    // the file name, of which at most 65,536 may be kept.
    std::string text = "a\nb\n" + std::string(5'000'000, 'x');
    RunSettings data;
    read(data, text);
    EXPECT_LE(data.trafficFileName.size(), std::size_t{1} << 16);
    EXPECT_EQ(data.spanCount, 0);
}

// Without a stream, readSettings opens the file itself in the working directory. A directory of
// that name is a case of its own, since on Linux a file stream may open one and fail only at the
// first read.
TEST(ReadSettings, MissingOrDirectorySettingsFileCannotBeOpened) {
    TestDirectory dir;
    RunSettings data;
    EXPECT_FALSE(readSettings(data).has_value());
    std::filesystem::create_directory("VRin.txt");
    EXPECT_FALSE(readSettings(data).has_value());
}

struct CheckCase {
    int line;  // index into exampleLines
    const char* value;
    const char* expected;  // the message, or "" when the settings are valid
};

// Messages quote the text as written: 99999999999 is stored as 2147483647, so only the text shows
// that it was out of range. A huge number of spans uses up the rest of the file, so the count must
// be reported ahead of the settings that went missing. The block size is judged as a sum: 25000
// days are 2,160,000,000 s, above the int limit, and 1 day with -86400 s is 0.
TEST(CheckSettings, RejectsMeaninglessAndOverflowingValues) {
    const CheckCase cases[] = {
        {18, "0", "Invalid setting: time step = '0' (must be greater than 0)"},
        {18, "-0.1", "Invalid setting: time step = '-0.1' (must be greater than 0)"},
        {18, "1e999", "Invalid setting: time step = '1e999' (not a finite number)"},
        {18, "abc", "Invalid setting: time step = 'abc' (must be greater than 0)"},
        {10, "0", ""},  // block size then 0 days + 0 s, see below
        {8, "0", "Invalid setting: number of load effects = '0' (must be 1 to 16)"},
        {8, "17", "Invalid setting: number of load effects = '17' (must be 1 to 16)"},
        {8, "16", ""},
        {8, "99999999999",
         "Invalid setting: number of load effects = '99999999999' (not an integer in the int "
         "range)"},
        {6, "20,0,45,", "Invalid setting: span length 2 = '0' (must be greater than 0)"},
        {6, "20,-5,45,", "Invalid setting: span length 2 = '-5' (must be greater than 0)"},
        {6, "20,30,1e400,", "Invalid setting: span length 3 = '1e400' (not a finite number)"},
        {4, "99999999999",
         "Invalid setting: number of spans = '99999999999' (not an integer in the int range)"},
        {10, "25000",
         "Invalid setting: block size = '25000 days and 0 s' (more than 2147483647 s)"},
        {12, "-86400",
         "Invalid setting: block size = '1 days and -86400 s' (must be greater than 0 s)"},
        {14, "99999999999",
         "Invalid setting: write time history = '99999999999' (not an integer in the int range)"},
        {24, "1e999", "Invalid setting: constant speed = '1e999' (not a finite number)"},
        {24, "1e9", "Invalid setting: constant speed = '1e9' (too large)"},
        {24, "-1e9", "Invalid setting: constant speed = '-1e9' (too large)"},
        {24, "0", ""},
        {26, "-99999999999",
         "Invalid setting: minimum gross weight = '-99999999999' (not an integer in the int "
         "range)"},
    };
    for (const CheckCase& c : cases) {
        std::vector<std::string> lines = exampleLines;
        lines[static_cast<std::size_t>(c.line)] = c.value;
        if (c.line == 10 && std::string(c.value) == "0") {
            lines[12] = "0";
        }
        RunSettings data;
        const SettingsText text = read(data, settingsFile(lines));
        const auto problem = checkSettings(data, text);
        std::string expected = c.expected;
        // The table leaves this message empty, so it is filled in here; otherwise the branch below
        // would expect the settings to be accepted.
        if (c.line == 10 && std::string(c.value) == "0") {
            expected = "Invalid setting: block size = '0 days and 0 s' (must be greater than 0 s)";
        }
        if (expected.empty()) {
            EXPECT_FALSE(problem.has_value()) << c.value << ": " << problem.value_or("");
        } else {
            // A value accepted by mistake shows as (accepted), and the line is counted from 1.
            EXPECT_EQ(problem.value_or("(accepted)"), expected) << "line " << c.line + 1;
        }
    }
}

TEST(CheckSettings, AcceptsTheExampleAndRejectsATooShortFile) {
    RunSettings data;
    EXPECT_FALSE(checkSettings(data, read(data, settingsFile(exampleLines))).has_value());
    const std::vector<std::string> lines(exampleLines.begin(), exampleLines.begin() + 5);
    RunSettings shortData;
    // One problem is reported, the first: the missing length, an empty text read as 0, comes
    // before the number of load effects, which is 0 as well.
    EXPECT_EQ(checkSettings(shortData, read(shortData, settingsFile(lines))).value_or(""),
              "Invalid setting: span length 1 = '' (must be greater than 0)");
}

}  // namespace
