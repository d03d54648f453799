#include "traffic/Traffic.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TruckLine.h"

namespace {

TEST(SpanTimes, HoldTheTimesOfPlacingEachTruckAndLeaveTheTrafficAsItIs) {
    Traffic traffic;
    // Both directions (a direction-2 truck enters a span's length before its arrival), speeds
    // and lengths that make the times inexact in binary.
    const int cases[][3] = {{0, 1, 236}, {7, 2, 236}, {13, 1, 171}, {29, 2, 93}};
    for (const auto& [second, direction, speed] : cases) {
        std::string line = truckLine(second, direction, speed);
        line.pop_back();
        traffic.vehicles.emplace_back(line);
    }
    const Traffic original = traffic;
    SpanTimes times(traffic, 32.0);
    for (const double length : {32.0, 15.75}) {
        SCOPED_TRACE(length);
        times.place(traffic, length);
        ASSERT_EQ(times.size(), traffic.vehicles.size());
        for (std::size_t i = 0; i < traffic.vehicles.size(); ++i) {
            Vehicle expected = traffic.vehicles[i];
            expected.placeOnSpan(length);
            EXPECT_EQ(times[i].entry, expected.entryTime);
            EXPECT_EQ(times[i].exit, expected.exitTime);
            // Placed over a truck already held, as the loop does: nothing of it stays.
            Vehicle placed = traffic.vehicles[(i + 1) % traffic.vehicles.size()];
            times.copyPlaced(traffic, i, placed);
            EXPECT_EQ(placed.entryTime, expected.entryTime);
            EXPECT_EQ(placed.exitTime, expected.exitTime);
            EXPECT_EQ(placed.formatRecord(), traffic.vehicles[i].formatRecord());
            // The shared traffic is never placed itself.
            EXPECT_EQ(traffic.vehicles[i].entryTime, original.vehicles[i].entryTime);
            EXPECT_EQ(traffic.vehicles[i].exitTime, original.vehicles[i].exitTime);
        }
    }
    EXPECT_LT(times[1].entry, traffic.vehicles[1].arrivalTime());
}

}  // namespace
