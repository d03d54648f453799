/*
 * Compares the text appendFixed writes with that of snprintf for the same value, precision and
 * width. One test gathers hand-picked values, decimal halves with their nearest neighbours and
 * random values into a single list, then sends each through both writers at two precisions and
 * seven widths. Whole strings are compared, so padding, sign and rounded digits all count.
 */
#include "settings/FixedFormat.h"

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
    // The largest double has 309 digits before the point, so even with the 20 decimals of the
    // failure message its text takes 330 characters and is not cut.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%*.*f", width, precision, value);
    return buffer;
}

std::string appended(double value, int precision, int width) {
    // The leading bar checks that appendFixed adds to the text: if it replaced it, substr would
    // cut off a wanted character.
    std::string out = "|";
    appendFixed(out, value, precision, width);
    return out.substr(1);
}

// The result files print with one and two decimals; every value must give printf's characters,
// halves (exact or a rounding away) and the extremes included.
TEST(FixedFormat, WritesWhatPrintfWrites) {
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
            // An odd k adds half a scale: k = 1 with 0.05 gives 0.075, midway between 0.07 and
            // 0.08, and with 0.5 gives 0.75, a half at one decimal.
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
    std::int64_t differing = 0;
    for (const double v : values) {
        for (const int precision : {1, 2}) {
            for (const int width : {0, 3, 10, 12, 15, 16, 17}) {
                if (appended(v, precision, width) != printed(v, precision, width)) {
                    // Every difference is counted, but only five are described, so a broad failure
                    // does not flood the output.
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

}  // namespace
