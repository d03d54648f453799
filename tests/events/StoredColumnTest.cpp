#include "events/StoredColumn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string twoDecimals(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Stores the values in one column and expects each read back, in order and one by one, with
/// the text printf gives the value stored.
void expectSameTexts(const std::vector<double>& values) {
    StoredColumn column;
    for (const double v : values) {
        column.push(v);
    }
    ASSERT_EQ(column.size(), values.size());
    const std::vector<double> back = column.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(twoDecimals(back[i]), twoDecimals(values[i])) << "value " << values[i];
        ASSERT_EQ(twoDecimals(column.value(i)), twoDecimals(values[i])) << "value " << values[i];
    }
}

TEST(StoredColumn, ValuesReadBackWithTheirTwoDecimalTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Ties of the exact binary value (x.125 and x.375 are exact), values a unit in the last
    // place beside them and beside the half-hundredths that are not exact, "-0.00", the ends of
    // the 32-bit range of hundredths, wide texts and values that are not finite.
    std::vector<double> values = {
        0.0,    -0.0,    0.125,        0.375,         -0.125,      2.675,        1.005,
        -1.005, 0.004,   -0.004,       0.005,         -0.005,      tiny,         -tiny,
        0.0049, -0.0049, 21474835.195, -21474835.195, 21474836.47, -21474836.48, 99999999.995,
        1e8,    -1e300,  inf,          -inf,          std::nan("")};
    for (const double base : {0.125, 0.375, 1.005, 2.675, 1234.565, 10.115, 1e6 + 0.125}) {
        double v = base;
        for (int i = 0; i < 3; ++i) {
            v = std::nextafter(v, inf);
        }
        for (int i = 0; i < 7; ++i, v = std::nextafter(v, -inf)) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    expectSameTexts(values);
}

TEST(StoredColumn, RandomLoadEffectsOfEveryMagnitudeReadBackWithTheirTexts) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 30);
    std::uniform_int_distribution<long long> hundredths(-3'000'000'000LL, 3'000'000'000LL);
    std::vector<double> values;
    for (int i = 0; i < 200000; ++i) {
        values.push_back(std::ldexp(mantissa(random), exponent(random)));
        // Decimal values as a sum of loads gives them: on and near the half-hundredths.
        values.push_back(static_cast<double>(hundredths(random)) / 100.0 + 0.005);
        values.push_back(static_cast<double>(hundredths(random)) / 200.0);
    }
    expectSameTexts(values);
}

TEST(StoredColumn, ReadsAGroupFromTheMiddleAndKeepsItsPlaceAmongWholeValues) {
    StoredColumn column;
    const std::vector<double> values = {1.5, -0.0, 2.25, 1e12, 3.0, -1e-9, 4.125, 7.0};
    for (const double v : values) {
        column.push(v);
    }
    std::size_t cursor = 0;
    double out[4];
    column.values(0, 2, out, &cursor);
    EXPECT_EQ(cursor, 1u);  // -0.0 was kept whole
    column.values(2, 4, out, &cursor);
    EXPECT_EQ(out[0], 2.25);
    EXPECT_EQ(out[1], 1e12);
    EXPECT_EQ(out[2], 3.0);
    EXPECT_EQ(twoDecimals(out[3]), "-0.00");
    EXPECT_EQ(cursor, 3u);
    column.clear();
    EXPECT_TRUE(column.empty());
    column.push(-0.001);
    EXPECT_EQ(twoDecimals(column.value(0)), "-0.00");
}

}  // namespace
