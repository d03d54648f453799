/*
 * Checks the reader and the naming rules of the text files that hold block maxima. Content tests
 * feed readTypeMaxima and firstRecordEffectCount from string streams, so a case needs no file on
 * disk. Name tests create files in a TestDirectory of their own and check which names
 * findTruckCounts and findBridgeResults accept. A record is a block number line followed by its
 * effect lines, and the last field of an effect line says how many truck lines come after it; the
 * expected error lines count all of these.
 */
#include "stats/BlockMaximaFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "StatsFixtures.h"
#include "support/TestDirectory.h"

namespace {

// The reader must skip 1 line after each effect of block 1, none in block 2, and 2 after effect 2
// of block 3. Block 3 mixes \r\n and \n line ends, which must parse alike.
TEST(StatsBlockMaximaFile, ReadsValuesAndEventsAndSkipsTheTruckLines) {
    // Block 2 is empty for both effects; effect 2 of block 3 comes from a 2-truck event whose
    // value is negative.
    const std::string text =
        std::string("1\n") + " 1    1590.2        22513.4     -0.47   1\n" + testTruckLine + "\n" +
        " 2     462.5        22513.3      2.83   1\n" + testTruckLine + "\n" + "2\n" +
        " 1       0.0            0.0      0.00   0\n" +
        " 2       0.0            0.0      0.00   0\n" + "3\r\n" +
        " 1      12.0       190000.0      1.00   1\r\n" + testTruckLine + "\r\n" +
        " 2   -1234.6         3600.0     12.50   2\n" + testTruckLine + "\n" + testTruckLine + "\n";
    std::istringstream in(text);
    const ReadResult r = readTypeMaxima(in, 1, 2);
    ASSERT_EQ(r.error, ReadError::none);
    const TypeMaxima& m = r.maxima;
    EXPECT_EQ(m.truckCount, 1);
    EXPECT_EQ(m.blockCount, 3);
    EXPECT_EQ(m.effectCount, 2);
    const double effect1[] = {1590.2, 0.0, 12.0};
    const double effect2[] = {462.5, 0.0, -1234.6};
    // A flag, not a truck count: the 2-truck event of block 3 still gives 1. It tells an empty
    // block from one whose maximum is 0.0.
    const unsigned char events[] = {1, 0, 1};
    for (int b = 0; b < 3; ++b) {
        // index() counts effects and blocks from 0 while the file numbers them from 1, so block 3
        // is b = 2.
        EXPECT_EQ(m.values[m.index(0, b)], effect1[b]);
        EXPECT_EQ(m.values[m.index(1, b)], effect2[b]);
        EXPECT_EQ(m.hasEvent[m.index(0, b)], events[b]);
        EXPECT_EQ(m.hasEvent[m.index(1, b)], events[b]);
    }
}

TEST(StatsBlockMaximaFile, MalformedFilesAreRejectedWithTheirLine) {
    struct Case {
        const char* name;
        std::string text;
        ReadError error;
        long line;
    };
    const std::string good = " 1     100.0          100.0      1.00   1\n" + testTruckLine + "\n";
    const Case cases[] = {
        {"empty file", "", ReadError::noBlocks, 1},
        {"block number skipped", "2\n" + good, ReadError::badBlockLine, 1},
        {"second block number wrong", "1\n" + good + "3\n" + good, ReadError::badBlockLine, 4},
        {"text on the block line", "1 x\n" + good, ReadError::badBlockLine, 1},
        {"effect number wrong", "1\n 2     100.0          100.0      1.00   0\n",
         ReadError::badEffectLine, 2},
        {"effect field missing", "1\n 1     100.0          100.0      1.00\n",
         ReadError::badEffectLine, 2},
        {"value not a number", "1\n 1     1x0.0          100.0      1.00   0\n",
         ReadError::badEffectLine, 2},
        {"negative truck count", "1\n 1     100.0          100.0      1.00  -1\n",
         ReadError::badEffectLine, 2},
        {"file ends before the effect", "1\n", ReadError::badEffectLine, 2},
        {"file ends in the truck lines",
         "1\n 1     100.0          100.0      1.00   2\n" + testTruckLine + "\n",
         ReadError::missingTruckLines, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        const ReadResult r = readTypeMaxima(in, 1, 1);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, c.line);
        // A failed read hands back no values, even if earlier blocks were read well.
        EXPECT_TRUE(r.maxima.values.empty());
    }
    // A file written for two load effects is not read as one of three.
    std::istringstream two("1\n" + good + " 2     100.0          100.0      1.00   0\n");
    const ReadResult r = readTypeMaxima(two, 1, 3);
    EXPECT_EQ(r.error, ReadError::badEffectLine);
    EXPECT_EQ(readErrorMessage("Span_20_ABS_1.txt", r, 3),
              "Span_20_ABS_1.txt: line 5: expected an effect line (effect number, value, time, "
              "position, truck count) of 3 load effects");
}

TEST(StatsBlockMaximaFile, FileNamesFollowTheMainProgram) {
    EXPECT_EQ(blockMaximaFileName(20.0, 1), "Span_20_ABS_1.txt");
    EXPECT_EQ(blockMaximaFileName(12.5, 3), "Span_12.5_ABS_3.txt");
    EXPECT_EQ(blockMaximaFileName(15.75, 12), "Span_15.75_ABS_12.txt");

    TestDirectory dir;
    for (const char* name :
         {"Span_20_ABS_1.txt", "Span_20_ABS_2.txt", "Span_20_ABS_10.txt", "Span_20_ABS_01.txt",
          "Span_20_ABS_x.txt", "Span_20_ABS_.txt", "Span_20_ABS_-1.txt", "Span_200_ABS_4.txt",
          "Span_20_All_5.txt", "Span_20_ABS_6.txt.bak"}) {
        writeFile(dir.path() / name, "1\n");
    }
    std::filesystem::create_directory(dir.path() / "Span_20_ABS_7.txt");
    // Order is numeric; sorting by name would put 10 before 2. A leading zero, a sign or another
    // ending rules a name out, and so does being a directory, as for 7.
    EXPECT_EQ(findTruckCounts(dir.path(), 20.0), (std::vector<int>{1, 2, 10}));
    EXPECT_EQ(findTruckCounts(dir.path(), 200.0), (std::vector<int>{4}));
    EXPECT_TRUE(findTruckCounts(dir.path(), 45.0).empty());
    EXPECT_TRUE(findTruckCounts(dir.path() / "missing", 20.0).empty());
}

TEST(StatsBlockMaximaFile, BridgeFilesAreFoundByTheirName) {
    EXPECT_EQ(blockMaximaFileName(bridgeFileStem("deck-32"), 2), "Bridge_deck-32_ABS_2.txt");
    TestDirectory dir;
    for (const char* name :
         {"Bridge_deck-32_ABS_1.txt", "Bridge_deck-32_ABS_3.txt", "Bridge_a_ABS_x_ABS_2.txt",
          "Bridge_deck-45_ABS_01.txt", "Bridge__ABS_1.txt", "Bridge_deck-45_All_1.txt",
          "Bridge_deck_ABS_1.txt.bak", "Span_20_ABS_1.txt"}) {
        writeFile(dir.path() / name, "1\n");
    }
    // The name runs to the last _ABS_, which gives a_ABS_x. deck-32 has two files but is listed
    // once.
    EXPECT_EQ(findBridgeResults(dir.path()), (std::vector<std::string>{"a_ABS_x", "deck-32"}));
    EXPECT_EQ(findTruckCounts(dir.path(), bridgeFileStem("deck-32")), (std::vector<int>{1, 3}));
    // A bridge whose name starts like another's does not take its files.
    EXPECT_TRUE(findTruckCounts(dir.path(), bridgeFileStem("deck")).empty());
}

TEST(StatsBlockMaximaFile, FirstRecordEffectCount) {
    // Counting stops at the next block line, at the end of the text, or at an effect number out of
    // sequence: a repeated effect 1 still gives 1. A first record that does not start with block 1
    // and effect 1 gives 0.
    const struct {
        const char* text;
        int effects;
    } cases[] = {
        {"1\n 1     100.0       3600.5     -3.25   1\ntruck\n 2      50.0 1 2 0\n2\n", 2},
        {"1\n 1 100.0 1 2 2\ntruck\ntruck\n 2 1 1 1 0\n 3 1 1 1 1\ntruck\n", 3},
        {"1\n 1 100.0 1 2 0\n 1 100.0 1 2 0\n", 1},
        {"1\n 2 100.0 1 2 0\n", 0},
        {"2\n 1 100.0 1 2 0\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(firstRecordEffectCount(in), c.effects) << c.text;
    }
}

}  // namespace
