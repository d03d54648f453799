/*
 * Exercises an event made of a number, a governing index and a list of effect records, each with a
 * value, a time, a position and its own trucks. Trucks enter a record through setTrucks, and
 * records are changed in place through effect or replaced through setEffect. The cases check that
 * each of these steps copies, that truckCount and effectCount agree with their vectors, and that
 * indices outside the records do no harm to the stored ones. Effect indices start at 0, truck
 * numbers at 1.
 */
#include "events/LoadingEvent.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/TestDirectory.h"

namespace {

/// A truck whose arrival time is the given number of seconds from the calendar origin.
Vehicle truckArrivingAt(int headCode, int seconds) {
    Vehicle v;
    v.headCode = headCode;
    // This date counts as zero: the sort test compares arrivalTime() directly with the seconds
    // passed here.
    v.day = 1;
    v.month = 1;
    v.year = 5;
    // 3725 seconds become 1 h, 2 min (62 % 60) and 5 s. Hours are not carried into the day, so
    // seconds should stay below 86400.
    v.hour = seconds / 3600;
    v.minute = seconds / 60 % 60;
    v.second = seconds % 60;
    return v;
}

std::vector<int> headCodes(const std::vector<Vehicle>& trucks) {
    // The head code serves as a truck's identity, so one vector comparison checks both membership
    // and order.
    std::vector<int> codes;
    for (const Vehicle& v : trucks) {
        codes.push_back(v.headCode);
    }
    return codes;
}

void expectZeroRecord(const EffectMaximum& r) {
    EXPECT_EQ(r.truckCount, 0);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.time, 0.0);
    EXPECT_EQ(r.position, 0.0);
    EXPECT_TRUE(r.trucks.empty());
}

TEST(LoadingEvent, NewEffectMaximumIsZero) {
    expectZeroRecord(EffectMaximum());
}

TEST(LoadingEvent, SetTrucksCopiesTheTrucksAndCountsThem) {
    EffectMaximum r;
    std::vector<Vehicle> onSpan = {truckArrivingAt(1, 10), truckArrivingAt(2, 20),
                                   truckArrivingAt(3, 30)};
    r.setTrucks(onSpan);
    EXPECT_EQ(r.truckCount, 3);
    // Altering the caller's vector after the call shows that the record holds its own trucks.
    onSpan[0].headCode = 99;
    EXPECT_EQ(headCodes(r.trucks), (std::vector<int>{1, 2, 3}));

    r.setTrucks({});
    EXPECT_EQ(r.truckCount, 0);
    EXPECT_TRUE(r.trucks.empty());
}

TEST(LoadingEvent, ConstructionSetsNumberAndRecords) {
    const LoadingEvent withRecords(7, 3);
    EXPECT_EQ(withRecords.number(), 7);
    EXPECT_EQ(withRecords.governingEffect, 0);
    EXPECT_EQ(withRecords.effectCount, 3);
    ASSERT_EQ(withRecords.effects.size(), 3u);
    for (const EffectMaximum& r : withRecords.effects) {
        expectZeroRecord(r);
    }

    const LoadingEvent numbered(5);
    EXPECT_EQ(numbered.number(), 5);
    EXPECT_EQ(numbered.effectCount, 0);
    EXPECT_TRUE(numbered.effects.empty());

    LoadingEvent plain;
    EXPECT_EQ(plain.number(), 0);
    EXPECT_EQ(plain.effectCount, 0);
    plain.addEffects(2);
    EXPECT_EQ(plain.effectCount, 2);
    EXPECT_EQ(plain.effects.size(), 2u);
    plain.setNumber(4);
    EXPECT_EQ(plain.number(), 4);
}

TEST(LoadingEvent, CopiesShareNothingWithTheirSource) {
    LoadingEvent event(2, 2);
    event.governingEffect = 1;
    event.effect(0).setValue(150.0);
    event.effect(0).setTrucks({truckArrivingAt(1, 10), truckArrivingAt(2, 20)});
    event.effect(1).setTrucks({truckArrivingAt(3, 30)});

    LoadingEvent copy(event);
    LoadingEvent assigned;
    // The target starts with no records, so assignment has to bring over the count and the records
    // as well as the number.
    assigned = event;
    for (LoadingEvent* changed : {&copy, &assigned}) {
        EXPECT_EQ(changed->number(), 2);
        EXPECT_EQ(changed->governingEffect, 1);
        EXPECT_EQ(changed->effectCount, 2);
        // Edits a truck in place, whereas setTrucks below replaces a whole list; shared storage at
        // either level would show in the source.
        changed->effect(0).trucks[0].headCode = 50;
        changed->effect(0).setValue(-1.0);
        changed->effect(1).setTrucks({});
        changed->setNumber(8);
    }

    EXPECT_EQ(event.number(), 2);
    EXPECT_EQ(event.effect(0).value, 150.0);
    EXPECT_EQ(headCodes(event.effect(0).trucks), (std::vector<int>{1, 2}));
    EXPECT_EQ(event.effect(1).truckCount, 1);
    EXPECT_EQ(headCodes(event.effect(1).trucks), (std::vector<int>{3}));
}

TEST(LoadingEvent, TimeIsThatOfTheGoverningRecord) {
    // An event without records has no governing one to read, and its time is 0.
    EXPECT_EQ(LoadingEvent(1).time(), 0.0);

    LoadingEvent event(1, 3);
    // The governing index is still 0, and 12.5 is neither the largest, the smallest nor the last
    // time, so only the governing record can give it.
    event.effect(0).setTime(12.5);
    event.effect(1).setTime(99.0);
    event.effect(2).setTime(3.0);
    EXPECT_EQ(event.time(), 12.5);
}

TEST(LoadingEvent, EffectOutsideTheRecordsIsADetachedZeroRecord) {
    LoadingEvent event(1, 2);
    event.effect(1).setValue(7.0);

    EffectMaximum& outside = event.effect(2);
    outside.setValue(5.0);
    outside.setTrucks({truckArrivingAt(1, 1)});
    // What was written through the earlier reference must not appear when the same outside index
    // is asked for again.
    expectZeroRecord(event.effect(2));
    expectZeroRecord(event.effect(-1));
    // The const reference selects the read-only form of effect, which has to treat outside indices
    // the same way.
    const LoadingEvent& constEvent = event;
    expectZeroRecord(constEvent.effect(2));

    // Storing at an outside index is ignored: the list stays at two records and both keep their
    // values.
    event.setEffect(2, outside);
    EXPECT_EQ(event.effects.size(), 2u);
    EXPECT_EQ(event.effect(0).value, 0.0);
    EXPECT_EQ(event.effect(1).value, 7.0);
}

TEST(LoadingEvent, SetEffectStoresACopy) {
    LoadingEvent event(1, 2);
    EffectMaximum record;
    record.setValue(-42.0);
    record.setTime(8.0);
    record.setPosition(3.25);
    record.setTrucks({truckArrivingAt(4, 40)});
    event.setEffect(1, record);
    // Changed after storing, at both the record and the truck level, so that a shared record or
    // truck list would be noticed.
    record.trucks[0].headCode = 0;
    record.setValue(1.0);

    const EffectMaximum& stored = event.effect(1);
    EXPECT_EQ(stored.value, -42.0);
    EXPECT_EQ(stored.time, 8.0);
    EXPECT_EQ(stored.position, 3.25);
    EXPECT_EQ(stored.truckCount, 1);
    EXPECT_EQ(headCodes(stored.trucks), (std::vector<int>{4}));
    expectZeroRecord(event.effect(0));
}

TEST(LoadingEvent, SortTrucksByArrivalIsAscendingAndKeepsTiesInOrder) {
    EffectMaximum r;
    r.setTrucks({truckArrivingAt(1, 300), truckArrivingAt(2, 100), truckArrivingAt(3, 200),
                 truckArrivingAt(4, 100), truckArrivingAt(5, 100)});
    r.sortTrucksByArrival();
    // Trucks 2, 4 and 5 all arrive at 100 and keep that order, followed by 3 at 200 and 1 at 300.
    EXPECT_EQ(headCodes(r.trucks), (std::vector<int>{2, 4, 5, 3, 1}));
    EXPECT_EQ(r.truckCount, 5);

    // Many ties in a longer list: each arrival time keeps its trucks in their stored order.
    std::vector<Vehicle> many;
    std::vector<int> expected;
    for (int id = 1; id <= 60; ++id) {
        // The time cycles with the id: 1 gives 10, 2 gives 20, 3 gives 0, so each of the three
        // times is shared by 20 trucks.
        many.push_back(truckArrivingAt(id, 10 * ((id * 7) % 3)));
    }
    // One pass per time, in ascending order, builds the stable result without sorting: 3, 6, 9 and
    // so on come first.
    for (const int t : {0, 10, 20}) {
        for (const Vehicle& v : many) {
            if (v.arrivalTime() == t) {
                expected.push_back(v.headCode);
            }
        }
    }
    r.setTrucks(many);
    r.sortTrucksByArrival();
    EXPECT_EQ(headCodes(r.trucks), expected);
}

TEST(LoadingEvent, TruckNumbersCountFromOne) {
    EffectMaximum r;
    r.setTrucks({truckArrivingAt(1, 10), truckArrivingAt(2, 20)});
    // Has to exist before the calls to truck, so that their messages are captured.
    CapturedConsole console;
    EXPECT_EQ(r.truck(1).headCode, 1);
    EXPECT_EQ(r.truck(2).headCode, 2);
    EXPECT_EQ(console.err(), "");

    // Numbers 0 and 3 lie just outside the two trucks; each yields a truck with head code 0
    // instead of failing.
    EXPECT_EQ(r.truck(0).headCode, 0);
    EXPECT_EQ(r.truck(3).headCode, 0);
    // The message shows the zero-based index, one less than the number asked for: 0 is reported as
    // -1 and 3 as 2.
    EXPECT_EQ(console.err(), "Truck not available: -1\nTruck not available: 2\n");
    EXPECT_EQ(console.out(), "");
}

}  // namespace
