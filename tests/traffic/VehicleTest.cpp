#include "traffic/Vehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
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

/// The fields of a record as the format reads them, one column range after another: leading
/// white space, an optional sign and digits; any other character ends the number.
std::array<int, Vehicle::recordFieldCount> fieldsAsWritten(const std::string& line) {
    static constexpr int widths[] = {4, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3, 1, 1, 1, 3, 3, 2,
                                     3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 1};
    std::array<int, Vehicle::recordFieldCount> fields{};
    std::size_t column = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string text = column < line.size() ? line.substr(column, widths[f]) : "";
        std::size_t i = 0;
        while (i < text.size() && std::string(" \t\n\v\f\r").find(text[i]) != std::string::npos) {
            ++i;
        }
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        int value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        fields[f] = negative ? -value : value;
        column += static_cast<std::size_t>(widths[f]);
    }
    return fields;
}

std::array<int, Vehicle::recordFieldCount> fieldsOf(const Vehicle& v) {
    std::array<int, Vehicle::recordFieldCount> fields = {
        v.headCode, v.day,       v.month,      v.year,  v.hour,
        v.minute,   v.second,    v.hundredths, v.speed, v.grossWeight,
        v.length,   v.axleCount, v.direction,  v.lane,  v.spareCode};
    for (std::size_t k = 0; k < v.axleData.size(); ++k) {
        fields[15 + k] = v.axleData[k];
    }
    fields[32] = v.endCode;
    return fields;
}

// Records as files hold them (right-aligned numbers, blank fields) and records with what the
// format also allows or ends a number at (signs, tabs, a space after a digit, other bytes),
// full or short: every field is read as the format says.
TEST(Vehicle, ReadsEveryFieldAsTheFormatSays) {
    std::mt19937 random(5);
    const std::string odd = "+-\t\rx.\xb0";
    int plain = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string line;
        for (const int width : {4, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3, 1, 1, 1, 3, 3, 2,
                                3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 1}) {
            // A right-aligned number of 0 to width digits, spaces before it.
            const int digits = static_cast<int>(random() % static_cast<unsigned>(width + 1));
            std::string field(static_cast<std::size_t>(width - digits), ' ');
            for (int i = 0; i < digits; ++i) {
                field.push_back(static_cast<char>('0' + random() % 10));
            }
            line += field;
        }
        const bool corrupt = trial % 2 == 1;
        if (corrupt) {
            const std::size_t at = random() % line.size();
            line[at] = random() % 2 == 0 ? ' ' : odd[random() % odd.size()];
        } else {
            ++plain;
        }
        if (trial % 50 == 0) {
            line.resize(random() % line.size());
        }
        ASSERT_EQ(fieldsOf(Vehicle(line)), fieldsAsWritten(line)) << "[" << line << "]";
    }
    EXPECT_GT(plain, 9000);
}

// A truck written as a record: each field right-aligned in its columns, a value below 0 or
// above 9999 as 0, and a value wider than its columns taking the room it needs (the line is
// then longer than 78 characters). Values of every width, in random trucks, some of them all
// within their columns, as the records of a file are.
TEST(Vehicle, WritesEveryFieldRightAlignedInItsColumns) {
    static constexpr int widths[] = {4, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3, 1, 1, 1, 3, 3, 2,
                                     3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 1};
    std::mt19937 random(11);
    int fitting = 0;
    const auto limitOf = [](int width) {
        int limit = 1;
        for (int d = 0; d < width; ++d) {
            limit *= 10;
        }
        return limit;
    };
    for (int trial = 0; trial < 30000; ++trial) {
        // Every field within its columns; any value; or within but for one field of at most three
        // columns holding the least value too wide for them.
        const int kind = trial % 3;
        std::array<int, Vehicle::recordFieldCount> fields{};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            fields[f] = kind != 1
                            ? static_cast<int>(random() % static_cast<unsigned>(limitOf(widths[f])))
                            : static_cast<int>(random() % 30000) - 10000;
        }
        if (kind == 2) {
            std::size_t f = random() % fields.size();
            while (widths[f] == 4) {
                f = random() % fields.size();
            }
            fields[f] = limitOf(widths[f]);
        }
        Vehicle v;
        v.headCode = fields[0];
        v.day = fields[1];
        v.month = fields[2];
        v.year = fields[3];
        v.hour = fields[4];
        v.minute = fields[5];
        v.second = fields[6];
        v.hundredths = fields[7];
        v.speed = fields[8];
        v.grossWeight = fields[9];
        v.length = fields[10];
        v.axleCount = fields[11];
        v.direction = fields[12];
        v.lane = fields[13];
        v.spareCode = fields[14];
        for (std::size_t k = 0; k < v.axleData.size(); ++k) {
            v.axleData[k] = fields[15 + k];
        }
        v.endCode = fields[32];
        ASSERT_EQ(fieldsOf(v), fields);
        std::string expected;
        bool within = true;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const int value = fields[f] < 0 || fields[f] > 9999 ? 0 : fields[f];
            const std::string digits = std::to_string(value);
            const auto width = static_cast<std::size_t>(widths[f]);
            within = within && digits.size() <= width;
            expected += std::string(width - std::min(width, digits.size()), ' ') + digits;
        }
        fitting += within ? 1 : 0;
        std::string appended = "before";
        v.appendRecord(appended);
        ASSERT_EQ(v.formatRecord(), expected) << trial;
        ASSERT_EQ(appended, "before" + expected) << trial;
        if (within) {
            ASSERT_EQ(Vehicle(expected).recordFields(), v.recordFields());
        }
    }
    EXPECT_EQ(fitting, 10000);  // the trials of the first kind
}

}  // namespace
