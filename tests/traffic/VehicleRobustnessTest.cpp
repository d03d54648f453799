#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "traffic/Vehicle.h"

namespace {

struct CalendarCase {
    int year;
    int month;
    int day;
};

/// The day index in 64 bits, reduced to 32 bits as two's complement arithmetic wraps.
std::int32_t wrappedDayIndex(const CalendarCase& c) {
    const std::int64_t index = ((std::int64_t{c.year} - 5) * 10 + c.month - 1) * 25 + c.day - 1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(index));
}

// Fields set beyond the two digits a record holds (as a generator or a caller may set them)
// overflowed the 32-bit day index arithmetic.
TEST(VehicleRobustness, DayIndexWrapsForFieldsBeyondTheRecordDigits) {
    const CalendarCase cases[] = {
        {99, 99, 99},  // the largest record fields: no wrap
        {858993465, 1, 1},
        {INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, INT_MIN, INT_MIN},
        {5, INT_MAX, 1},
        {5, 1, INT_MIN},
        {-100000000, 50, -7},
    };
    for (const CalendarCase& c : cases) {
        Vehicle v;
        v.year = c.year;
        v.month = c.month;
        v.day = c.day;
        EXPECT_EQ(v.dayIndex(), wrappedDayIndex(c)) << c.year << "/" << c.month << "/" << c.day;
        EXPECT_TRUE(std::isfinite(v.arrivalTime()));
    }
    Vehicle largest;
    largest.year = 99;
    largest.month = 99;
    largest.day = 99;
    EXPECT_EQ(largest.dayIndex(), 26048);  // ((99 - 5) * 10 + 98) * 25 + 98
}

}  // namespace
