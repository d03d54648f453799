/*
 * Exercises a table of cells addressed by three indices, where asking for a cell by reference
 * enlarges the table to hold it and lookups leave it as it is. The extents exist twice, as size1
 * to size3 and as the lengths of the nested vectors in cells, so the shape helper compares both.
 * Integer cells make growth, resizing and the index base easy to check, while LoadingEvent cells
 * cover a type that owns vectors itself.
 */
#include "events/EventTable.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "events/LoadingEvent.h"

namespace {

using Counts = EventTable<std::int32_t>;

/// Checks that the nested arrays hold exactly the extents the table reports.
void expectShape(const Counts& table, int s1, int s2, int s3) {
    EXPECT_EQ(table.size1, s1);
    EXPECT_EQ(table.size2, s2);
    EXPECT_EQ(table.size3, s3);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_EQ(table.cells.size(), static_cast<std::size_t>(s1));
    for (const auto& plane : table.cells) {
        ASSERT_EQ(plane.size(), static_cast<std::size_t>(s2));
        for (const auto& row : plane) {
            ASSERT_EQ(row.size(), static_cast<std::size_t>(s3));
        }
    }
}

TEST(EventTable, NewTableContainsNothingAndFirstCellGrowsItToOneCell) {
    Counts table;
    EXPECT_FALSE(table.contains(0, 0, 0));
    expectShape(table, 0, 0, 0);
    // The access itself creates the cell, taking the extents from 0 to 1 in each direction.
    EXPECT_EQ(table.cell(0, 0, 0), 0);
    expectShape(table, 1, 1, 1);
    EXPECT_TRUE(table.contains(0, 0, 0));

    EventTable<LoadingEvent> events;
    const LoadingEvent& cell = events.cell(0, 0, 0);
    EXPECT_EQ(cell.number(), 0);
    EXPECT_EQ(cell.effectCount, 0);
    EXPECT_TRUE(cell.effects.empty());
}

TEST(EventTable, GrowingKeepsEveryCountAndZeroesNewCells) {
    Counts table;
    table.cell(0, 0, 0) = 5;
    table.cell(1, 1, 1) = 7;
    // Lies inside the 2 by 2 by 2 shape already made by cell (1, 1, 1), so it adds a value without
    // growth.
    table.cell(1, 0, 1) = 3;
    expectShape(table, 2, 2, 2);

    // The arguments are the highest indices to reach, not extents: (2, 3, 2) gives 3, 4 and 3.
    table.grow(2, 3, 2);
    expectShape(table, 3, 4, 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 3; ++k) {
                int expected = 0;
                if (i == 0 && j == 0 && k == 0) {
                    expected = 5;
                } else if (i == 1 && j == 1 && k == 1) {
                    expected = 7;
                } else if (i == 1 && j == 0 && k == 1) {
                    expected = 3;
                }
                // Reads cells directly, because cell() could grow the table and hide a missing
                // one.
                EXPECT_EQ(table.cells[i][j][k], expected) << i << ", " << j << ", " << k;
            }
        }
    }
}

TEST(EventTable, GrowingOneExtentLeavesTheOthersAlone) {
    Counts table;
    table.grow(0, 0, 0);
    table.grow(0, 4, 0);
    expectShape(table, 1, 5, 1);
    // An index below the present extent never shrinks it: the second extent stays 5 although 0 is
    // passed.
    table.grow(2, 0, 0);
    expectShape(table, 3, 5, 1);
    table.grow(0, 0, 3);
    expectShape(table, 3, 5, 4);
}

TEST(EventTable, GrowInsideTheTableChangesNothing) {
    Counts table;
    table.cell(2, 2, 2) = 9;
    table.cell(1, 0, 2) = 4;
    const Counts before = table;
    table.grow(1, 2, 0);
    table.grow(0, 0, 0);
    expectShape(table, 3, 3, 3);
    // Compares all 27 cells, so the 9, the 4 and the 25 zeros must all be unchanged.
    EXPECT_EQ(table.cells, before.cells);
}

void expectAllZero(const Counts& table) {
    for (const auto& plane : table.cells) {
        for (const auto& row : plane) {
            for (const std::int32_t count : row) {
                EXPECT_EQ(count, 0);
            }
        }
    }
}

TEST(EventTable, ResizeSetsExactExtentsOfDefaultCells) {
    Counts table;
    table.cell(0, 0, 0) = 2;
    table.cell(3, 3, 3) = 1;
    // Unlike grow, resize takes extents, so three zeros empty the table.
    table.resize(0, 0, 0);
    expectShape(table, 0, 0, 0);
    EXPECT_FALSE(table.contains(0, 0, 0));

    EXPECT_EQ(table.cell(2, 1, 0), 0);
    expectShape(table, 3, 2, 1);
    expectAllZero(table);

    table.cell(2, 1, 0) = 8;
    table.cell(0, 0, 0) = 8;
    // Cell (0, 0, 0) lies in both the old and the new shape, yet its 8 must be gone: resizing
    // discards contents.
    table.resize(2, 3, 4);
    expectShape(table, 2, 3, 4);
    expectAllZero(table);
}

TEST(EventTable, FindReadsWithoutGrowing) {
    Counts table;
    table.cell(1, 1, 0) = 6;
    ASSERT_NE(table.find(1, 1, 0), nullptr);
    EXPECT_EQ(*table.find(1, 1, 0), 6);
    // Each of these three misses is one past a single extent of the 2 by 2 by 1 table, with the
    // other indices valid.
    EXPECT_EQ(table.find(2, 0, 0), nullptr);
    EXPECT_EQ(table.find(0, 2, 0), nullptr);
    EXPECT_EQ(table.find(0, 0, 1), nullptr);
    EXPECT_EQ(table.find(-1, 0, 0), nullptr);
    expectShape(table, 2, 2, 1);
}

TEST(EventTable, IndexBaseShiftsEveryIndexAndLowerIndicesAddressNothing) {
    Counts table;
    table.indexBase = 1;
    table.cell(1, 1, 1) = 4;
    expectShape(table, 1, 1, 1);
    EXPECT_EQ(table.cells[0][0][0], 4);
    EXPECT_TRUE(table.contains(1, 1, 1));
    EXPECT_FALSE(table.contains(0, 1, 1));

    // Below the base: a detached cell, and the table keeps its shape and contents.
    table.cell(0, 3, 3) = 12;
    // With base 1, the two 3s would have made those extents 3 had the call grown the table.
    expectShape(table, 1, 1, 1);
    EXPECT_EQ(table.cells[0][0][0], 4);
    // The 12 written to a detached cell does not show up in the next one.
    EXPECT_EQ(table.cell(0, 1, 1), 0);
}

TEST(EventTable, CopyOfAnEventTableIsDeep) {
    EventTable<LoadingEvent> source;
    LoadingEvent event(3, 2);
    Vehicle truck;
    truck.headCode = 11;
    event.effect(0).setTrucks({truck});
    event.effect(0).setValue(100.0);
    source.cell(0, 1, 0) = event;

    EventTable<LoadingEvent> copy = source;
    LoadingEvent& changed = copy.cell(0, 1, 0);
    changed.setNumber(9);
    changed.effect(0).setValue(-1.0);
    changed.effect(0).trucks[0].headCode = 22;
    changed.effect(1).setTrucks({truck, truck});
    // Comes after the last use of changed, since growth can move the cells that reference points
    // into.
    copy.cell(1, 2, 0);

    EXPECT_EQ(source.size1, 1);
    EXPECT_EQ(source.size2, 2);
    const LoadingEvent& kept = source.cells[0][1][0];
    EXPECT_EQ(kept.number(), 3);
    EXPECT_EQ(kept.effect(0).value, 100.0);
    ASSERT_EQ(kept.effect(0).trucks.size(), 1u);
    EXPECT_EQ(kept.effect(0).trucks[0].headCode, 11);
    EXPECT_EQ(kept.effect(1).truckCount, 0);
    EXPECT_TRUE(kept.effect(1).trucks.empty());
}

}  // namespace
