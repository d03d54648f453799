/*
 * Checks the text that BlockMaxima and LoadingEvent write for a span: event counts appended to
 * EvProb.txt, and one file of block maxima per truck count. A test fills its results by hand, runs
 * the writer in a TestDirectory, where the relative file names resolve, and compares whole files
 * and the captured console text with literal strings. Column widths, blank lines and message
 * wording are therefore part of what is fixed here. Failures are provoked by putting a directory
 * or a full device where a result file belongs.
 */
#include "blockmaxima/BlockMaxima.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestDirectory.h"

namespace {

const std::string rule = "--------------------------\n";
// A count is followed by these blanks even at the end of a row, so expected rows have trailing
// blanks before the line feed.
const std::string sixteen(16, ' ');

// ---- Event occurrence frequencies ----

/// Fills every plane with the same counts: row r, column c of counts is cell (i, r, c).
void setCounts(SpanResults& data, const std::vector<std::vector<int>>& counts) {
    // The list must be square, since counts[r][c] is read for c up to n - 1, and not empty, or
    // grow would be asked for index -1.
    const int n = static_cast<int>(counts.size());
    data.maxTrucks = n;
    data.eventCounts.grow(data.loadEffectCount - 1, n - 1, n - 1);
    for (int i = 0; i < data.loadEffectCount; ++i) {
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                data.eventCounts.cell(i, r, c) = counts[r][c];
            }
        }
    }
}

int lineCount(const std::string& text) {
    int lines = 0;
    for (const char ch : text) {
        lines += ch == '\n' ? 1 : 0;
    }
    return lines;
}

TEST(EventFrequencies, BlockOfThreeEffectsAndTwoTruckCounts) {
    TestDirectory dir;
    writeFile("EvProb.txt", "earlier block\n");
    SpanResults data;
    setCounts(data, {{3, 1}, {1, 0}});

    std::string plane = rule;
    plane += "3" + sixteen + "1" + sixteen + "\n";
    plane += "1" + sixteen + "0" + sixteen + "\n";
    plane += "\n\n";
    const std::string block = rule + "Bridge Length: 20\n" + rule + "Effect 1:\n" + plane +
                              "Effect 2:\n" + plane + "Effect 3:\n" + plane;
    // Three heading lines and six per effect (its title, the rule, two rows, two blank lines) make
    // 3 + 3 * 6 = 21. This checks the expected text itself before the file is compared with it.
    ASSERT_EQ(lineCount(block), 21);

    CapturedConsole console;
    EXPECT_TRUE(BlockMaxima(data, 20.0).writeEventFrequencies());
    // The earlier text must survive, because the blocks of successive spans gather in one file.
    EXPECT_EQ(readFile("EvProb.txt"), "earlier block\n" + block);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(data.eventCounts.size1, 3);
}

TEST(EventFrequencies, SpanWithoutEventsHasNoRowsAndBlocksFollowEachOther) {
    TestDirectory dir;
    SpanResults data;
    setCounts(data, {{4}});
    ASSERT_TRUE(BlockMaxima(data, 20.0).writeEventFrequencies());
    // From here on a plane has no rows, not even one of zeros, but the effect titles remain: 3 + 3
    // * 4 = 15 lines in the second block.
    data.clearEvents();
    ASSERT_TRUE(BlockMaxima(data, 12.5).writeEventFrequencies());

    std::string first = rule + "Bridge Length: 20\n" + rule;
    std::string second = rule + "Bridge Length: 12.5\n" + rule;
    for (int i = 1; i <= 3; ++i) {
        first += "Effect " + std::to_string(i) + ":\n" + rule + "4" + sixteen + "\n\n\n";
        second += "Effect " + std::to_string(i) + ":\n" + rule + "\n\n";
    }
    EXPECT_EQ(lineCount(second), 15);
    EXPECT_EQ(readFile("EvProb.txt"), first + second);
}

TEST(EventFrequencies, CountsOutsideTheTableReadAsZeroWithoutGrowingIt) {
    TestDirectory dir;
    SpanResults data;
    data.loadEffectCount = 2;
    data.maxTrucks = 2;
    data.eventCounts.cell(0, 0, 0) = 5;  // the table covers (0, 0, 0) only

    ASSERT_TRUE(BlockMaxima(data, 20.0).writeEventFrequencies());
    const std::string rows = "5" + sixteen + "0" + sixteen + "\n0" + sixteen + "0" + sixteen + "\n";
    const std::string zeros =
        "0" + sixteen + "0" + sixteen + "\n0" + sixteen + "0" + sixteen + "\n";
    EXPECT_EQ(readFile("EvProb.txt"), rule + "Bridge Length: 20\n" + rule + "Effect 1:\n" + rule +
                                          rows + "\n\nEffect 2:\n" + rule + zeros + "\n\n");
    // The file would look the same if reading had enlarged the table to cover both effects and
    // truck counts, so the sizes are what shows that the writer left it alone.
    EXPECT_EQ(data.eventCounts.size1, 1);
    EXPECT_EQ(data.eventCounts.size2, 1);
    EXPECT_EQ(data.eventCounts.size3, 1);
}

TEST(EventFrequencies, AFileThatCannotBeWrittenIsReportedOnce) {
    // Two ways to fail: a directory of that name cannot be opened as a file, while /dev/full opens
    // normally and refuses the data when it is written. The second is noticed only if the stream
    // is checked after the output.
    for (const bool full : {false, true}) {
        TestDirectory dir;
        if (full) {
            std::filesystem::create_symlink("/dev/full", "EvProb.txt");
        } else {
            std::filesystem::create_directory("EvProb.txt");
        }
        SpanResults data;
        setCounts(data, {{1}});
        CapturedConsole console;
        EXPECT_FALSE(BlockMaxima(data, 20.0).writeEventFrequencies());
        // A new BlockMaxima on the same data fails again but adds no second message. The next pass
        // has new data and expects the message once more, so the silence does not last for the
        // whole process.
        EXPECT_FALSE(BlockMaxima(data, 30.0).writeEventFrequencies());
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), "Result file could not be written: EvProb.txt\n");
    }
}

// ---- Block maxima files ----

// Traffic-file lines, every field right-aligned in its columns. Arrival times:
// truckA 90 s, truckB 200 s, truckC 150 s, truckD 4000 s.
const std::string truckA =
    "   1 1 1 5 0 130 0236 400165211  0 6036 95 0  0 0  0 0  0 0  0 0  0 0  0 0  00";
const std::string truckB =
    "   2 1 1 5 0 320 0236 512165222  0 6036 95 0  0 0  0 0  0 0  0 0  0 0  0 0  01";
const std::string truckC =
    "   3 1 1 5 0 230 0240 380170511 12 7035 80 7 75 0 60 0  0 0  0 0  0 0  0 0  00";
const std::string truckD =
    "   4 1 1 5 1 640 0236 400165211  0 6036 95 0  0 0  0 0  0 0  0 0  0 0  0 0  00";

// The trucks keep the order of lines, which lets a test store them out of arrival order and see
// them sorted on output.
void setRecord(LoadingEvent& cell, int i, double value, double time, double position,
               const std::vector<std::string>& lines) {
    EffectMaximum& r = cell.effect(i);
    r.setValue(value);
    r.setTime(time);
    r.setPosition(position);
    std::vector<Vehicle> trucks;
    for (const std::string& line : lines) {
        trucks.emplace_back(line);
    }
    r.setTrucks(trucks);
}

// The clock columns hold hours, minutes and seconds: "1 640" in truckD is 1 h 6 min 40 s, so 3600
// + 360 + 40 = 4000 s. Later tests expect these same lines back in the files, so they must be
// complete records.
TEST(BlockMaxima, TruckLinesAreValidRecords) {
    for (const std::string* line : {&truckA, &truckB, &truckC, &truckD}) {
        EXPECT_EQ(line->size(), 78u);
    }
    EXPECT_EQ(Vehicle(truckA).arrivalTime(), 90.0);
    EXPECT_EQ(Vehicle(truckB).arrivalTime(), 200.0);
    EXPECT_EQ(Vehicle(truckC).arrivalTime(), 150.0);
    EXPECT_EQ(Vehicle(truckD).arrivalTime(), 4000.0);
}

TEST(BlockMaxima, EffectLines) {
    struct Case {
        int effect;
        double value;
        double time;
        double position;
        int trucks;
        const char* line;
    };
    // The fields are 2, 10, 15, 10 and 4 characters wide. A wider number pushes the rest along
    // instead of being cut: in the last case 12345678901.0 takes 13 places and follows the 10
    // without a blank. Index 9 there is why the cell needs ten effects.
    const Case cases[] = {
        {0, -1234.56, 3600.0, 12.5, 2, " 1   -1234.6         3600.0     12.50   2\n"},
        {1, 0.0, 0.0, 0.0, 0, " 2       0.0            0.0      0.00   0\n"},
        {2, 98.76, 27160212.5, -3.333, 1, " 3      98.8     27160212.5     -3.33   1\n"},
        {9, 12345678901.0, 1e14, 1e9, 0, "1012345678901.0100000000000000.01000000000.00   0\n"},
    };
    for (const Case& c : cases) {
        LoadingEvent cell(1, 10);
        setRecord(cell, c.effect, c.value, c.time, c.position,
                  std::vector<std::string>(static_cast<std::size_t>(c.trucks), truckA));
        std::string out;
        // With false the truck lines are left out, but the count at the end of the line still
        // shows how many the record holds.
        cell.formatEffectMaximum(c.effect, out, false);
        EXPECT_EQ(out, c.line) << c.value;
    }

    // A value far wider than any line buffer is still written in full: 2^500 exactly.
    const std::string digits =
        "32733906078961418700131896968275991522166420460430647894832913680961337964046745548832700"
        "92325904157150886684127560071009217256545885393053328527589376";
    LoadingEvent cell(1, 1);
    cell.effect(0).setValue(std::ldexp(1.0, 500));
    // The prefix shows that formatting adds to the string and does not replace it. The flag is
    // true this time, yet a record without trucks adds nothing below its line.
    std::string out = "before|";
    cell.formatEffectMaximum(0, out, true);
    EXPECT_EQ(out, "before| 1" + digits + ".0            0.0      0.00   0\n");
}

TEST(BlockMaxima, ThreeTruckCountsTwoBlocksTwoEffects) {
    TestDirectory dir;
    // Unlike EvProb.txt, a block maxima file is started afresh, so this text must be gone
    // afterwards.
    writeFile("Span_20_ABS_2.txt", "left by an earlier run\n");
    SpanResults data;
    data.loadEffectCount = 2;
    data.blockCount = 2;
    data.maxTrucks = 3;
    data.prepareBlockMaxima(3);
    EventTable<LoadingEvent>& table = data.blockMaximumEvents;
    // The first index is the truck count less one and picks the file; the second is the block
    // number less one. Cell (1, 0, 0) therefore lands in Span_20_ABS_2.txt under block 1.
    setRecord(table.cell(0, 0, 0), 0, 500.0, 30.0, 5.25, {truckA});
    setRecord(table.cell(0, 0, 0), 1, -250.5, 31.0, 6.0, {truckA});
    setRecord(table.cell(0, 1, 0), 0, 1200.3, 4000.5, 0.0, {truckD});
    // Stored in the order of the span list; written by arrival.
    setRecord(table.cell(1, 0, 0), 0, -800.04, 200.0, 19.99, {truckB, truckC});
    setRecord(table.cell(1, 0, 0), 1, 640.0, 150.5, 3.5, {truckC, truckB});

    CapturedConsole console;
    ASSERT_TRUE(BlockMaxima(data, 20.0).writeBlockMaxima(true));
    EXPECT_EQ(console.out(),
              "\t\tTruck file 1 written...\n"
              "\t\tTruck file 2 written...\n"
              "\t\tTruck file 3 written...\n");
    EXPECT_EQ(console.err(), "");

    // Records that were never set are still written, as zeros with no trucks, so the blocks keep a
    // line for each effect.
    const std::string emptyBlock =
        " 1       0.0            0.0      0.00   0\n"
        " 2       0.0            0.0      0.00   0\n";
    EXPECT_EQ(readFile("Span_20_ABS_1.txt"),
              "1\n"
              " 1     500.0           30.0      5.25   1\n" +
                  truckA +
                  "\n"
                  " 2    -250.5           31.0      6.00   1\n" +
                  truckA +
                  "\n"
                  "2\n"
                  " 1    1200.3         4000.5      0.00   1\n" +
                  truckD +
                  "\n"
                  " 2       0.0            0.0      0.00   0\n");
    // truckC arrives at 150 s and truckB at 200 s, so C comes first under both effects, whichever
    // way they were stored.
    EXPECT_EQ(readFile("Span_20_ABS_2.txt"),
              "1\n"
              " 1    -800.0          200.0     19.99   2\n" +
                  truckC + "\n" + truckB +
                  "\n"
                  " 2     640.0          150.5      3.50   2\n" +
                  truckC + "\n" + truckB + "\n" + "2\n" + emptyBlock);
    EXPECT_EQ(readFile("Span_20_ABS_3.txt"), "1\n" + emptyBlock + "2\n" + emptyBlock);
    EXPECT_FALSE(std::filesystem::exists("Span_20_ABS_4.txt"));

    // The stored record stays sorted.
    EXPECT_EQ(table.cell(1, 0, 0).effect(0).trucks[0].headCode, 3);
}

TEST(BlockMaxima, BlocksBeyondTheBlockCountAreListed) {
    TestDirectory dir;
    SpanResults data;
    data.loadEffectCount = 1;
    data.blockCount = 1;
    data.maxTrucks = 1;
    data.prepareBlockMaxima(1);
    // Makes room past blockCount, so that index 2 can hold a record. The output has to follow the
    // table and not blockCount: three blocks are listed, the untouched second one as zeros.
    data.extendBlocks(2);
    setRecord(data.blockMaximumEvents.cell(0, 2, 0), 0, 7.0, 7300.0, 1.0, {truckA});

    CapturedConsole console;
    ASSERT_TRUE(BlockMaxima(data, 20.0).writeBlockMaxima(true));
    EXPECT_EQ(readFile("Span_20_ABS_1.txt"),
              "1\n"
              " 1       0.0            0.0      0.00   0\n"
              "2\n"
              " 1       0.0            0.0      0.00   0\n"
              "3\n"
              " 1       7.0         7300.0      1.00   1\n" +
                  truckA + "\n");
}

TEST(BlockMaxima, SpanLengthIsWrittenAsText) {
    TestDirectory dir;
    SpanResults data;
    data.blockCount = 1;
    data.maxTrucks = 1;
    data.prepareBlockMaxima(1);
    CapturedConsole console;
    ASSERT_TRUE(BlockMaxima(data, 12.5).writeBlockMaxima(true));
    EXPECT_TRUE(std::filesystem::exists("Span_12.5_ABS_1.txt"));
    EXPECT_EQ(console.out(), "\t\tTruck file 1 written...\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Span_12.5_ABS_1.txt"});
}

TEST(BlockMaxima, DisabledOrWithoutTrucksWritesNothing) {
    struct Case {
        bool enabled;
        int maxTrucks;
    };
    for (const Case c : {Case{false, 2}, Case{true, 0}, Case{true, -1}}) {
        TestDirectory dir;
        SpanResults data;
        data.blockCount = 2;
        data.prepareBlockMaxima(2);
        // Set after the records are prepared, so the table has content in each case and just the
        // flag or the maximum holds back the output. The call still returns true, as writing
        // nothing on request is no failure.
        data.maxTrucks = c.maxTrucks;
        CapturedConsole console;
        EXPECT_TRUE(BlockMaxima(data, 20.0).writeBlockMaxima(c.enabled));
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.enabled << " " << c.maxTrucks;
    }
}

TEST(BlockMaxima, AFileThatCannotBeOpenedStopsTheOutput) {
    TestDirectory dir;
    // Blocks the second of three files: the first is complete and announced, the third is never
    // created, and the error is printed once.
    std::filesystem::create_directory("Span_20_ABS_2.txt");
    SpanResults data;
    data.loadEffectCount = 1;
    data.blockCount = 1;
    data.maxTrucks = 3;
    data.prepareBlockMaxima(3);

    CapturedConsole console;
    EXPECT_FALSE(BlockMaxima(data, 20.0).writeBlockMaxima(true));
    EXPECT_EQ(console.err(), "File could not be opened\n");
    EXPECT_EQ(console.out(), "\t\tTruck file 1 written...\n");
    EXPECT_EQ(readFile("Span_20_ABS_1.txt"), "1\n 1       0.0            0.0      0.00   0\n");
    EXPECT_FALSE(std::filesystem::exists("Span_20_ABS_3.txt"));
}

TEST(BlockMaxima, AppendOperationsAddToTheNamedFile) {
    TestDirectory dir;
    writeFile("out.txt", "kept\n");
    LoadingEvent cell(4, 2);
    setRecord(cell, 0, -10.0, 5.0, 2.5, {truckB, truckA});

    // Effect 1 was never set, so true adds no truck lines. Effect 0 has two trucks, which false
    // leaves out and appendBlockMaximum then lists, truckA at 90 s before truckB at 200 s. The 4
    // above them is the cell's block number.
    ASSERT_TRUE(cell.appendEffectMaximum(1, "out.txt", true));
    ASSERT_TRUE(cell.appendEffectMaximum(0, "out.txt", false));
    ASSERT_TRUE(cell.appendBlockMaximum("out.txt"));
    EXPECT_EQ(readFile("out.txt"),
              "kept\n"
              " 2       0.0            0.0      0.00   0\n"
              " 1     -10.0            5.0      2.50   2\n"
              "4\n"
              " 1     -10.0            5.0      2.50   2\n" +
                  truckA + "\n" + truckB +
                  "\n"
                  " 2       0.0            0.0      0.00   0\n");

    std::filesystem::create_directory("blocked.txt");
    CapturedConsole console;
    EXPECT_FALSE(cell.appendBlockMaximum("blocked.txt"));
    // Here each failing call reports for itself, so the message appears twice.
    EXPECT_FALSE(cell.appendEffectMaximum(0, "blocked.txt", true));
    EXPECT_EQ(console.err(), "File could not be opened\nFile could not be opened\n");
}

}  // namespace
