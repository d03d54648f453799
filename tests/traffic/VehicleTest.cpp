#include "traffic/Vehicle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string exampleLine =
    "000115030608301250236040016551100006036095130856008013080000000000000000000000";

TEST(Vehicle, ParsesTheExampleRecord) {
    const Vehicle v(exampleLine);
    EXPECT_EQ(v.headCode, 1);
    EXPECT_EQ(v.day, 15);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.year, 6);
    EXPECT_EQ(v.hour, 8);
    EXPECT_EQ(v.minute, 30);
    EXPECT_EQ(v.second, 12);
    EXPECT_EQ(v.hundredths, 50);
    EXPECT_EQ(v.speed, 236);
    EXPECT_EQ(v.grossWeight, 400);
    EXPECT_EQ(v.length, 165);
    EXPECT_EQ(v.axleCount, 5);
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.lane, 1);
    EXPECT_EQ(v.spareCode, 0);
    const int weights[] = {60, 95, 85, 80, 80, 0, 0, 0, 0};
    const int spacings[] = {36, 13, 60, 13, 0, 0, 0, 0};
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(v.axleWeight(i), weights[i - 1]) << "axle " << i;
    }
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(v.axleSpacing(i), spacings[i - 1]) << "spacing " << i;
    }
    EXPECT_EQ(v.dayIndex(), 314);
    EXPECT_DOUBLE_EQ(v.arrivalTime(), 27160212.5);
}

}  // namespace
