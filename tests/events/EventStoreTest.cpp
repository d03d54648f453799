#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "events/SpanResults.h"
#include "support/TestDirectory.h"

namespace {

void expectFreshRow(SpanResults& data, int row, int blocks) {
    for (int j = 0; j < blocks; ++j) {
        const LoadingEvent& cell = data.blockMaximumEvents.cell(row, j, 0);
        EXPECT_EQ(cell.number(), j + 1) << "row " << row << " block " << j;
        ASSERT_EQ(cell.effectCount, data.loadEffectCount);
        ASSERT_EQ(cell.effects.size(), static_cast<std::size_t>(data.loadEffectCount));
        for (const EffectMaximum& r : cell.effects) {
            EXPECT_EQ(r.value, 0.0);
            EXPECT_EQ(r.time, 0.0);
            EXPECT_EQ(r.position, 0.0);
            EXPECT_EQ(r.truckCount, 0);
            EXPECT_TRUE(r.trucks.empty());
        }
    }
}

TEST(EventStore, AddEventKeepsCopiesInClosingOrder) {
    SpanResults data;
    data.keepWholeEvents = true;
    LoadingEvent event(1, 2);
    for (int n = 1; n <= 3; ++n) {
        event.setNumber(n);
        event.effect(0).setValue(10.0 * n);
        data.addEvent(event);
    }
    event.effect(0).setValue(-5.0);

    EXPECT_EQ(data.storedEventCount, 3);
    ASSERT_EQ(data.events.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(data.events[n - 1].number(), n);
        EXPECT_EQ(data.events[n - 1].effect(0).value, 10.0 * n);
    }
}

TEST(EventStore, CompactStoreKeepsWhatTheAllEventsFilesNeed) {
    // Whatever room the columns are given when they are made: none known, less than the
    // events need, or the bound itself (every truck in one event).
    for (const std::size_t eventsAtMost : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(eventsAtMost);
        SpanResults data;
        data.loadEffectCount = 2;
        data.eventsAtMost = eventsAtMost;
        LoadingEvent event(1, 2);
        // Effect 1 with 1, 2, 3, 1 trucks; effect 2 with 2, 0, 4, -1 (no trucks twice).
        const int trucks[][2] = {{1, 2}, {2, 0}, {3, 4}, {1, -1}};
        for (int n = 1; n <= 4; ++n) {
            event.setNumber(n);
            event.effect(0).setValue(10.0 * n);
            event.effect(1).setValue(-1.0 * n);
            event.effect(0).truckCount = trucks[n - 1][0];
            event.effect(1).truckCount = trucks[n - 1][1];
            data.addEvent(event);
        }
        EXPECT_EQ(data.storedEventCount, 4);
        EXPECT_TRUE(data.events.empty());
        ASSERT_EQ(data.storedEffects.size(), 2u);
        using Columns = std::vector<std::vector<double>>;
        const auto columns = [&data](std::size_t effect) {
            Columns values;
            for (const StoredColumn& column : data.storedEffects[effect].columns) {
                values.push_back(column.values());
            }
            return values;
        };
        EXPECT_EQ(columns(0), (Columns{{10, 40}, {20}, {30}}));
        EXPECT_TRUE(data.storedEffects[0].eventsWithoutTrucks.empty());
        EXPECT_EQ(columns(1), (Columns{{}, {-1}, {}, {-3}}));
        EXPECT_EQ(data.storedEffects[1].eventsWithoutTrucks, (std::vector<std::int32_t>{2, 4}));
        data.clearEvents();
        for (const SpanResults::StoredEffect& stored : data.storedEffects) {
            for (const StoredColumn& column : stored.columns) {
                EXPECT_TRUE(column.empty());
            }
            EXPECT_TRUE(stored.eventsWithoutTrucks.empty());
        }
        // The next span's events start from empty columns.
        event.setNumber(1);
        event.effect(0).truckCount = 2;
        event.effect(1).truckCount = 1;
        data.addEvent(event);
        EXPECT_EQ(columns(0), (Columns{{}, {40}, {}}));
        EXPECT_EQ(columns(1), (Columns{{-4}, {}, {}, {}}));
    }
}

TEST(EventStore, PrepareBlockMaximaAddsFreshRowsAndKeepsOldOnes) {
    SpanResults data;
    data.blockCount = 4;
    data.prepareBlockMaxima(2);
    EXPECT_EQ(data.blockMaximumEvents.size1, 2);
    EXPECT_EQ(data.blockMaximumEvents.size2, 4);
    EXPECT_EQ(data.blockMaximumEvents.size3, 1);
    expectFreshRow(data, 0, 4);
    expectFreshRow(data, 1, 4);

    data.blockMaximumEvents.cell(1, 2, 0).effect(0).setValue(77.0);
    data.blockMaximumEvents.cell(0, 0, 0).effect(2).setTrucks({Vehicle()});
    data.prepareBlockMaxima(3);
    EXPECT_EQ(data.blockMaximumEvents.size1, 3);
    EXPECT_EQ(data.blockMaximumEvents.size2, 4);
    EXPECT_EQ(data.blockMaximumEvents.size3, 1);
    EXPECT_EQ(data.blockMaximumEvents.cell(1, 2, 0).effect(0).value, 77.0);
    EXPECT_EQ(data.blockMaximumEvents.cell(1, 2, 0).number(), 3);
    EXPECT_EQ(data.blockMaximumEvents.cell(0, 0, 0).effect(2).truckCount, 1);
    expectFreshRow(data, 2, 4);

    // A count the table already covers changes nothing.
    data.prepareBlockMaxima(2);
    EXPECT_EQ(data.blockMaximumEvents.size1, 3);
    EXPECT_EQ(data.blockMaximumEvents.cell(1, 2, 0).effect(0).value, 77.0);
}

TEST(EventStore, PrepareBlockMaximaUsesTheEffectCountOfTheSettings) {
    SpanResults data;
    data.loadEffectCount = 5;
    data.blockCount = 2;
    data.prepareBlockMaxima(1);
    expectFreshRow(data, 0, 2);
}

TEST(EventStore, ExtendBlocksAddsFreshBlocksToEveryRow) {
    SpanResults data;
    data.blockCount = 2;
    data.prepareBlockMaxima(2);
    data.blockMaximumEvents.cell(0, 1, 0).effect(1).setValue(-3.0);

    data.extendBlocks(4);
    EXPECT_EQ(data.blockMaximumEvents.size1, 2);
    EXPECT_EQ(data.blockMaximumEvents.size2, 5);
    EXPECT_EQ(data.blockMaximumEvents.cell(0, 1, 0).effect(1).value, -3.0);
    data.blockMaximumEvents.cell(0, 1, 0).effect(1).setValue(0.0);
    expectFreshRow(data, 0, 5);
    expectFreshRow(data, 1, 5);

    // A block already addressable leaves the table as it is.
    data.blockMaximumEvents.cell(1, 3, 0).effect(0).setValue(9.0);
    data.extendBlocks(3);
    EXPECT_EQ(data.blockMaximumEvents.size2, 5);
    EXPECT_EQ(data.blockMaximumEvents.cell(1, 3, 0).effect(0).value, 9.0);

    // Rows added later cover every block the table has, beyond blockCount too.
    data.prepareBlockMaxima(3);
    EXPECT_EQ(data.blockMaximumEvents.size2, 5);
    expectFreshRow(data, 2, 5);
    EXPECT_EQ(data.blockMaximumEvents.cell(1, 3, 0).effect(0).value, 9.0);
}

TEST(EventStore, ExtendBlocksBeforeAnyRowThenPrepare) {
    SpanResults data;
    data.blockCount = 1;
    data.extendBlocks(2);
    EXPECT_EQ(data.blockMaximumEvents.size1, 0);
    EXPECT_EQ(data.blockMaximumEvents.size2, 3);
    data.prepareBlockMaxima(1);
    EXPECT_EQ(data.blockMaximumEvents.size1, 1);
    expectFreshRow(data, 0, 3);
}

TEST(EventStore, ClearEventsReturnsToTheStartUpState) {
    SpanResults data;
    data.blockCount = 3;
    data.maxTrucks = 4;
    data.previousTruckCount = 3;
    data.addEvent(LoadingEvent(1, 3));
    data.addEvent(LoadingEvent(2, 3));
    data.eventCounts.cell(2, 3, 3) = 6;
    data.prepareBlockMaxima(4);

    data.clearEvents();
    EXPECT_EQ(data.maxTrucks, 0);
    EXPECT_EQ(data.previousTruckCount, 1);
    EXPECT_EQ(data.storedEventCount, 0);
    EXPECT_TRUE(data.events.empty());
    for (const int extent : {data.eventCounts.size1, data.eventCounts.size2, data.eventCounts.size3,
                             data.blockMaximumEvents.size1, data.blockMaximumEvents.size2,
                             data.blockMaximumEvents.size3}) {
        EXPECT_EQ(extent, 0);
    }
    EXPECT_TRUE(data.eventCounts.cells.empty());
    EXPECT_TRUE(data.blockMaximumEvents.cells.empty());
    EXPECT_EQ(data.blockCount, 3);
}

// ---- All-events files ----

/// An event whose every record holds the given truck count and the value given per effect.
LoadingEvent eventWith(int number, int trucks, const std::vector<double>& values) {
    LoadingEvent event(number, static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EffectMaximum& r = event.effect(static_cast<int>(i));
        r.setValue(values[i]);
        r.setTrucks(std::vector<Vehicle>(static_cast<std::size_t>(trucks)));
    }
    return event;
}

TEST(AllEvents, ColumnsHoldTheEventsOfEachTruckCountInClosingOrder) {
    // Both the whole copies and the compact store give the same files.
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "whole copies" : "compact store");
        TestDirectory dir;
        writeFile("Span_20_All_1.txt", "left by an earlier run\n");
        SpanResults data;
        data.keepWholeEvents = reference;
        data.loadEffectCount = 2;
        data.maxTrucks = 2;
        data.addEvent(eventWith(1, 1, {10.0, -100.0}));
        data.addEvent(eventWith(2, 2, {-2.5, 250.25}));
        data.addEvent(eventWith(3, 1, {3.0, 7.0}));
        data.addEvent(eventWith(4, 1, {0.0, 8.5}));
        data.addEvent(eventWith(5, 2, {1234.5, -0.75}));

        CapturedConsole console;
        EXPECT_TRUE(data.writeAllEvents(20.0));
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(readFile("Span_20_All_1.txt"),
                  "       10.00\t\t       -2.50\t\t\n"
                  "        3.00\t\t     1234.50\t\t\n"
                  "        0.00\t\t        0.00\t\t\n");
        EXPECT_EQ(readFile("Span_20_All_2.txt"),
                  "     -100.00\t\t      250.25\t\t\n"
                  "        7.00\t\t       -0.75\t\t\n"
                  "        8.50\t\t        0.00\t\t\n");
        EXPECT_FALSE(std::filesystem::exists("Span_20_All_3.txt"));

        // The output depends only on the store.
        const std::string first = readFile("Span_20_All_1.txt");
        EXPECT_TRUE(data.writeAllEvents(20.0));
        EXPECT_EQ(readFile("Span_20_All_1.txt"), first);
    }
}

TEST(AllEvents, AnOldLongerFileIsReplacedWholeAndALinkIsFollowed) {
    TestDirectory dir;
    // An earlier file far longer than the new one: nothing of it may remain.
    writeFile("Span_20_All_1.txt", std::string(100000, 'x') + "\n");
    // A link to a file elsewhere stays a link; the file it names receives the text.
    writeFile("kept.txt", "old text of the linked file, longer than the new one\n");
    std::filesystem::create_symlink("kept.txt", "Span_20_All_2.txt");
    SpanResults data;
    data.loadEffectCount = 2;
    data.maxTrucks = 1;
    data.addEvent(eventWith(1, 1, {1.5, -2.25}));
    EXPECT_TRUE(data.writeAllEvents(20.0));
    EXPECT_EQ(readFile("Span_20_All_1.txt"), "        1.50\t\t\n");
    EXPECT_TRUE(std::filesystem::is_symlink("Span_20_All_2.txt"));
    EXPECT_EQ(readFile("kept.txt"), "       -2.25\t\t\n");
}

TEST(AllEvents, CellFormat) {
    struct Case {
        double value;
        const char* cell;
    };
    const Case cases[] = {
        {-2.5, "       -2.50\t\t\n"},        {0.0, "        0.00\t\t\n"},
        {12345.678, "    12345.68\t\t\n"},   {-999999999.5, "-999999999.50\t\t\n"},
        {1e15, "1000000000000000.00\t\t\n"},
    };
    for (const Case& c : cases) {
        TestDirectory dir;
        SpanResults data;
        data.loadEffectCount = 1;
        data.maxTrucks = 1;
        data.addEvent(eventWith(1, 1, {c.value}));
        EXPECT_TRUE(data.writeAllEvents(20.0));
        EXPECT_EQ(readFile("Span_20_All_1.txt"), c.cell) << c.value;
    }

    // 2^300 exactly: far wider than any cell buffer, still written in full.
    TestDirectory dir;
    SpanResults data;
    data.loadEffectCount = 1;
    data.maxTrucks = 2;
    data.addEvent(eventWith(1, 2, {std::ldexp(1.0, 300)}));
    EXPECT_TRUE(data.writeAllEvents(20.0));
    EXPECT_EQ(readFile("Span_20_All_1.txt"),
              "        0.00\t\t"
              "203703597633448608626844568840937816105146839366593625063614044935438129976333670618"
              "3397376.00\t\t\n");
}

TEST(AllEvents, FilesOfManyChunksAreWrittenWhole) {
    // Far more rows than one chunk of output holds, with cells of every width (2^300 is 100
    // characters) spread over the chunk boundaries; the file is the rows one after another.
    TestDirectory dir;
    SpanResults data;
    data.loadEffectCount = 1;
    data.maxTrucks = 2;
    std::string expected;
    const int rows = 150000;
    for (int r = 0; r < rows; ++r) {
        const double value = r % 997 == 0 ? std::ldexp(1.0, 300) : (r - 70000) * 1.25;
        data.addEvent(eventWith(r + 1, 1, {value}));
        char cell[512];
        std::snprintf(cell, sizeof cell, "%12.2f\t\t", value);
        expected += cell;
        if (r % 3 == 0) {
            const double second = -0.005 * r;
            data.addEvent(eventWith(rows + r + 1, 2, {second}));
        }
    }
    // The second column, as long as a third of the first, is padded with zero cells.
    std::string file;
    std::size_t at = 0;
    for (int r = 0; r < rows; ++r) {
        const std::size_t end = expected.find('\t', at) + 2;
        file.append(expected, at, end - at);
        at = end;
        if (r < (rows + 2) / 3) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%12.2f\t\t", -0.005 * (3 * r));
            file += cell;
        } else {
            file += "        0.00\t\t";
        }
        file += '\n';
    }
    EXPECT_TRUE(data.writeAllEvents(20.0));
    const std::string written = readFile("Span_20_All_1.txt");
    ASSERT_GT(written.size(), std::size_t{4} << 20);
    EXPECT_TRUE(written == file) << "sizes " << written.size() << " and " << file.size();
    // The room given to the file on the disk beforehand, from the rows' usual length, keeps
    // nothing past the text: the file takes its length in whole blocks, and one block more at
    // most.
    struct stat info {};
    ASSERT_EQ(::stat("Span_20_All_1.txt", &info), 0);
    const auto block = static_cast<std::int64_t>(info.st_blksize);
    const auto size = static_cast<std::int64_t>(info.st_size);
    EXPECT_LE(static_cast<std::int64_t>(info.st_blocks) * 512,
              (size + block - 1) / block * block + block);
}

TEST(AllEvents, ColumnsEndingInAnyChunkAndRareWideCellsGiveTheRowsInOrder) {
    // Three columns of different lengths over several chunks of output: the first ends in the
    // middle of the second chunk, the third after five rows, and the second, the longest, has
    // one cell too wide for 12 characters far into the file. Every place a column leaves must
    // hold the zero cell again, in the chunks after the one where it ends and around the wide
    // cell's rows alike.
    TestDirectory dir;
    SpanResults data;
    data.loadEffectCount = 1;
    data.maxTrucks = 3;
    const std::size_t sizes[] = {30000, 70000, 5};
    const auto valueOf = [](std::size_t column, std::size_t row) {
        if (column == 1 && row == 50000) {
            return 1e12;
        }
        if (row % 1000 == 7) {
            return row % 2000 == 7 ? 0.0 : -0.0;
        }
        // Hundredths with halves of every kind, both signs, up to eight digits.
        const double v = static_cast<double>((row * 7919 + column * 104729) % 20000000) * 0.005;
        return row % 3 == 0 ? -v : v;
    };
    int number = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t r = 0; r < sizes[c]; ++r) {
            data.addEvent(eventWith(++number, static_cast<int>(c) + 1, {valueOf(c, r)}));
        }
    }
    std::string expected;
    for (std::size_t r = 0; r < sizes[1]; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%12.2f\t\t", r < sizes[c] ? valueOf(c, r) : 0.0);
            expected += cell;
        }
        expected += '\n';
    }
    // Written twice: the second time over the file of the first.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(data.writeAllEvents(20.0));
        const std::string written = readFile("Span_20_All_1.txt");
        const auto differs =
            std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differs.first == written.end() && differs.second == expected.end())
            << "pass " << pass << ": first difference in row "
            << std::count(written.begin(), differs.first, '\n') << " of " << sizes[1];
    }
}

TEST(AllEvents, EmptyStoreOrNoTrucksGivesEmptyFilesNamedByTheSpan) {
    TestDirectory dir;
    writeFile("Span_12.5_All_2.txt", "old\n");
    SpanResults data;
    EXPECT_TRUE(data.writeAllEvents(12.5));
    for (const char* name : {"Span_12.5_All_1.txt", "Span_12.5_All_2.txt", "Span_12.5_All_3.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
        EXPECT_EQ(readFile(name), "") << name;
    }

    // Events stored but maxTrucks 0: no column for any of them.
    data.addEvent(eventWith(1, 1, {5.0, 5.0, 5.0}));
    EXPECT_TRUE(data.writeAllEvents(12.5));
    EXPECT_EQ(readFile("Span_12.5_All_1.txt"), "");
}

TEST(AllEvents, RecordsWithoutTrucksAreReportedAndWiderOnesSkipped) {
    // Both the whole copies and the compact store give the same files.
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "whole copies" : "compact store");
        TestDirectory dir;
        SpanResults data;
        data.keepWholeEvents = reference;
        data.loadEffectCount = 2;
        data.maxTrucks = 2;
        data.addEvent(eventWith(1, 1, {1.0, 2.0}));
        data.addEvent(eventWith(4, 0, {0.0, 0.0}));
        LoadingEvent last = eventWith(7, 2, {-6.0, 9.0});
        last.effect(1).setTrucks(std::vector<Vehicle>(3));
        data.addEvent(last);

        CapturedConsole console;
        EXPECT_TRUE(data.writeAllEvents(20.0));
        EXPECT_EQ(console.out(),
                  "*** Event 4 Effect 1 has no trucks\n"
                  "*** Event 4 Effect 2 has no trucks\n");
        EXPECT_EQ(readFile("Span_20_All_1.txt"), "        1.00\t\t       -6.00\t\t\n");
        EXPECT_EQ(readFile("Span_20_All_2.txt"), "        2.00\t\t        0.00\t\t\n");
    }
}

TEST(AllEvents, AFileThatCannotBeWrittenIsReportedAndTheOthersAreWritten) {
    TestDirectory dir;
    std::filesystem::create_directory("Span_20_All_1.txt");             // cannot be opened
    std::filesystem::create_symlink("/dev/full", "Span_20_All_3.txt");  // the disk is full
    SpanResults data;
    data.loadEffectCount = 3;
    data.maxTrucks = 1;
    data.addEvent(eventWith(1, 1, {4.0, 5.0, 6.0}));

    CapturedConsole console;
    EXPECT_FALSE(data.writeAllEvents(20.0));
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.err(),
              "Result file could not be written: Span_20_All_1.txt\n"
              "Result file could not be written: Span_20_All_3.txt\n");
    EXPECT_EQ(readFile("Span_20_All_2.txt"), "        5.00\t\t\n");
    EXPECT_EQ(data.failedOutputs.names(),
              (std::vector<std::string>{"Span_20_All_1.txt", "Span_20_All_3.txt"}));
}

}  // namespace
