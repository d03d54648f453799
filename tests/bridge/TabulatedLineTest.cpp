#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/BridgeSet.h"

namespace {

struct AtCase {
    double position;
    double expected;
};

TEST(TabulatedLine, InterpolatesLinearlyBetweenPointsAndIsZeroOutside) {
    const TabulatedLine line{{0.0, 2.0, 6.0, 10.0}, {1.0, 4.0, -4.0, 1.0}};
    const AtCase cases[] = {
        {0.0, 1.0},
        {2.0, 4.0},
        {6.0, -4.0},
        {10.0, 1.0},  // table points
        {1.0, 2.5},
        {3.0, 2.0},
        {4.0, 0.0},
        {8.0, -1.5},  // between them
        {-1e-9, 0.0},
        {-3.0, 0.0},
        {10.0001, 0.0},  // outside
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const AtCase& c : cases) {
        EXPECT_EQ(line.at(c.position), c.expected) << "at " << c.position;
    }
    EXPECT_EQ(TabulatedLine().at(0.0), 0.0);
}

TEST(TabulatedLine, TakesTheTableValueExactlyAtEveryTablePoint) {
    // From the interval before it, 4.5 + 1 * (0.57 - 4.5) is 0.5699999999999998.
    const TabulatedLine line{{0.0, 2.0, 5.0}, {4.5, 4.5, 0.57}};
    EXPECT_EQ(line.at(5.0), 0.57);
    EXPECT_EQ(line.at(2.0), 4.5);
}

TEST(TabulatedLine, FollowsTheDocumentedFormulaToTheBit) {
    // t = (x - x_i) / (x_{i+1} - x_i), then y_i + t * (y_{i+1} - y_i); the product
    // (x - x_i) * (y_{i+1} - y_i) divided afterwards gives 2.3083629489603026 here.
    const TabulatedLine line{{0.0, 4.36, 9.65, 10.0}, {0.0, 3.13, 1.51, 0.0}};
    EXPECT_EQ(line.at(7.043), 2.308362948960302);
}

}  // namespace
