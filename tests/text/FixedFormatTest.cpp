#include "text/FixedFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string printed(double value, int precision, int width) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%*.*f", width, precision, value);
    return buffer;
}

std::string appended(double value, int precision, int width) {
    std::string out = "|";
    appendFixed(out, value, precision, width);
    return out.substr(1);
}

/// Values that test a fixed notation: halves (exact or a rounding away), texts that just fit a
/// field of 12 or do not, the extremes, and random values over 22 decades.
std::vector<double> testValues() {
    std::vector<double> values = {0.0, -0.0, 0.125, -0.125, 0.375, 2.675, 1.005, 0.05, 0.15, 0.25,
                                  0.35, -0.45, 1e-300, -1e-300, 0.0049, -0.0049, 0.005, -0.005,
                                  99.995, 999.995, 1e12, -1e12, 9.99e12, 1e13, -1e13, 1e15, 1e300,
                                  -1e300, 12.5, -12.5, 1234.5, 0.95, -0.95, 4503599627370495.5,
                                  // Texts that just fit a field of 12, or just do not.
                                  99999999.99, -99999999.99, 999999999.99, -999999999.99,
                                  9999999.995, -9999999.995, 99999999.995, 100000000.0};
    const double inf = std::numeric_limits<double>::infinity();
    values.push_back(inf);
    values.push_back(-inf);
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    values.push_back(std::numeric_limits<double>::max());
    values.push_back(std::numeric_limits<double>::denorm_min());
    // Decimal halves and their neighbours: the cases where one rounding decides the digit.
    for (int k = -2000; k <= 2000; ++k) {
        for (const double scale : {0.005, 0.05, 0.5, 5e3, 5e9}) {
            const double half = k * scale + (k % 2 == 0 ? 0.0 : scale / 2);
            values.push_back(half);
            values.push_back(std::nextafter(half, inf));
            values.push_back(std::nextafter(half, -inf));
        }
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-8.0, 14.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 400000; ++i) {
        values.push_back(unit(random) * std::pow(10.0, exponent(random)));
    }
    return values;
}

// The result files print with one and two decimals; every value must give printf's characters,
// halves (exact or a rounding away) and the extremes included.
TEST(FixedFormat, WritesWhatPrintfWrites) {
    const std::vector<double> values = testValues();
    std::int64_t differing = 0;
    for (const double v : values) {
        for (const int precision : {1, 2}) {
            for (const int width : {0, 3, 10, 12, 15, 16, 17}) {
                if (appended(v, precision, width) != printed(v, precision, width)) {
                    if (++differing <= 5) {
                        ADD_FAILURE()
                            << "value " << printed(v, 20, 0) << " precision " << precision
                            << " width " << width << ": '" << appended(v, precision, width)
                            << "' vs '" << printed(v, precision, width) << "'";
                    }
                }
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// The all-events cells, several at once: each slot holds putFixed's 12 characters and two tabs,
// or is marked for a wider text; runs of every length and start, so that every lane of a group
// of four and the short last group are checked.
TEST(FixedFormat, CellSlotsHoldWhatPutFixedWrites) {
    std::vector<double> values = testValues();
    // Integer parts with every count of digits and leading zeros, both signs.
    std::mt19937_64 random(11);
    for (int digits = 0; digits <= 8; ++digits) {
        const auto limit = static_cast<std::uint64_t>(std::pow(10.0, digits)) * 100;
        std::uniform_int_distribution<std::uint64_t> hundredths(0, limit - 1);
        for (int i = 0; i < 2000; ++i) {
            const double v = static_cast<double>(hundredths(random)) / 100.0;
            values.push_back(i % 2 == 0 ? v : -v);
        }
    }
    const auto expectSlots = [&](const char* name, auto put) {
        SCOPED_TRACE(name);
        std::int64_t differing = 0;
        const auto check = [&](std::size_t from, std::size_t count) {
            std::vector<char> slots(16 * count + 16, 'x');
            const bool twelve = put(values.data() + from, count, slots.data());
            EXPECT_EQ(slots[16 * count], 'x') << "written past the last slot";
            bool allPlain = true;
            for (std::size_t i = 0; i < count; ++i) {
                const double v = values[from + i];
                const std::string expected = printed(v, 2, 12);
                const char* const slot = slots.data() + 16 * i;
                const bool plain = expected.size() == 12;
                allPlain = allPlain && plain;
                const bool same = plain
                                      ? slot[15] == 0 && std::string(slot, 14) == expected + "\t\t"
                                      : slot[15] == 1;
                if (!same && ++differing <= 5) {
                    ADD_FAILURE() << "value " << printed(v, 20, 0) << ": slot '"
                                  << std::string(slot, 14) << "' flag " << int{slot[15]} << " vs '"
                                  << expected << "'";
                }
            }
            EXPECT_EQ(twelve, allPlain) << "from " << from << " count " << count;
        };
        check(0, values.size());
        // Runs among plain cells only, and runs that reach the wide ones from index 20 on.
        for (const std::size_t first : {std::size_t{0}, std::size_t{14}}) {
            for (std::size_t from = first; from < first + 8; ++from) {
                for (std::size_t count = 0; count <= 9; ++count) {
                    check(from, count);
                }
            }
        }
        EXPECT_EQ(differing, 0);
    };
    expectSlots("portable", putTwoDecimalCellsPortable);
    expectSlots("as the processor allows", putTwoDecimalCells);
}

}  // namespace
