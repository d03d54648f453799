#include "influence/InfluenceLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "influence/FixedSpanShapes.h"

namespace {

// Expected values are written to 17 significant digits; agreement to 1e-9 relative catches a
// wrong digit in any coefficient or bound the point depends on.
void expectClose(double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::fabs(expected) + 1e-15);
}

// Contribution of an axle at abscissa x (metres from end A).
double atAbscissa(double span, int type, double x, int direction, double weight = 1.0) {
    return InfluenceLine(span).evaluate(type, span - x, weight, direction);
}

struct AbscissaCase {
    double span;
    int type;
    int direction;
    double x;
    double expected;
};

void expectAtAbscissa(const AbscissaCase& c) {
    SCOPED_TRACE(testing::Message() << "span " << c.span << " type " << c.type << " direction "
                                    << c.direction << " x " << c.x);
    expectClose(atAbscissa(c.span, c.type, c.x, c.direction), c.expected);
}

struct PositionCase {
    double span;
    int type;
    int direction;
    double position;
    double weight;
    double expected;
};

TEST(InfluenceLineClosedForm, EdgeCasesOfTheTenMetreSpan) {
    const PositionCase cases[] = {
        {10.0, 1, 1, 5.0, 1.0, 2.5},  {10.0, 1, 1, 10.0, 1.0, 0.0},   {10.0, 1, 1, 0.0, 1.0, 0.0},
        {10.0, 1, 1, 11.0, 1.0, 0.0}, {10.0, 1, 1, -1.0, 1.0, 0.0},   {10.0, 3, 1, 10.0, 1.0, 1.0},
        {10.0, 3, 1, 0.0, 1.0, 0.0},  {10.0, 4, 1, 10.0, 1.0, 0.0},   {10.0, 4, 1, 0.0, 1.0, 1.0},
        {10.0, 5, 1, 10.0, 1.0, 0.0}, {10.0, 6, 1, 0.0, 1.0, 1.0},    {10.0, 2, 1, 5.0, 1.0, 0.0},
        {10.0, 1, 2, 5.0, 4.0, 10.0}, {10.0, 3, 2, 10.0, 9.81, 9.81},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " position " << c.position);
        EXPECT_EQ(InfluenceLine(c.span).evaluate(c.type, c.position, c.weight, c.direction),
                  c.expected);
    }
}

struct ClosedFormCase {
    double span;
    int type;
    double x;
    double expected;  // for weight 2.5
};

TEST(InfluenceLineClosedForm, OrdinatesOnBothHalvesOfTheSpan) {
    const ClosedFormCase cases[] = {
        {10.0, 1, 1.3, 1.6250000000000009},
        {10.0, 1, 5.0, 6.25},
        {10.0, 1, 7.1, 3.6250000000000004},
        {10.0, 2, 1.3, 0.75757500000000033},
        {10.0, 2, 5.0, 0.0},
        {10.0, 2, 7.1, 1.2027749999999999},
        {10.0, 3, 1.3, 2.1749999999999998},
        {10.0, 3, 5.0, 1.25},
        {10.0, 3, 7.1, 0.72500000000000009},
        {10.0, 4, 1.3, 0.32500000000000018},
        {10.0, 4, 5.0, 1.25},
        {10.0, 4, 7.1, 1.7749999999999999},
        {10.0, 5, 1.3, 1.6984849999999998},
        {10.0, 5, 5.0, 0.0},
        {10.0, 5, 7.1, -0.24055500000000002},
        {10.0, 6, 1.3, -0.15151500000000007},
        {10.0, 6, 5.0, 0.0},
        {10.0, 6, 7.1, 0.80944499999999975},
        {27.3, 1, 3.549, 4.4362499999999994},
        {27.3, 1, 13.65, 17.0625},
        {27.3, 1, 19.383, 9.896250000000002},
        {27.3, 2, 3.549, 2.0681797499999997},
        {27.3, 2, 13.65, 0.0},
        {27.3, 2, 19.383, 3.2835757500000002},
        {27.3, 3, 3.549, 2.1749999999999998},
        {27.3, 3, 13.65, 1.25},
        {27.3, 3, 19.383, 0.72500000000000009},
        {27.3, 4, 3.549, 0.32499999999999996},
        {27.3, 4, 13.65, 1.25},
        {27.3, 4, 19.383, 1.7749999999999999},
        {27.3, 5, 3.549, 1.6984850000000005},
        {27.3, 5, 13.65, 0.0},
        {27.3, 5, 19.383, -0.24055500000000002},
        {27.3, 6, 3.549, -0.15151500000000001},
        {27.3, 6, 13.65, 0.0},
        {27.3, 6, 19.383, 0.80944499999999975},
    };
    for (const ClosedFormCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span << " type " << c.type << " x " << c.x);
        expectClose(atAbscissa(c.span, c.type, c.x, 1, 2.5), c.expected);
    }
}

TEST(InfluenceLineClosedForm, TwoSpanMomentPeaksAtHOverRootThreeFromEitherEnd) {
    const double span = 10.0;
    const double h = span * 0.5;
    const double peak = h / (6.0 * std::sqrt(3.0));
    expectClose(atAbscissa(span, 2, h / std::sqrt(3.0), 1), peak);
    expectClose(atAbscissa(span, 2, span - h / std::sqrt(3.0), 1), peak);
    double largest = 0.0;
    for (int i = 0; i <= 10000; ++i) {
        largest = std::fmax(largest, atAbscissa(span, 2, i * 0.001, 1));
    }
    EXPECT_NEAR(largest, 0.481, 0.0005);
    EXPECT_LE(largest, peak + 1e-12);
}

struct DomainCase {
    int type;
    double x;
    double expected;
};

// Types 1 to 4 and 6 include both ends, type 5 excludes both.
TEST(InfluenceLineClosedForm, DomainBounds) {
    const DomainCase cases[] = {
        {1, -1.0, 0.0},
        {1, 0.0, 0.0},
        {1, 10.0, 0.0},
        {1, 11.0, 0.0},
        {2, -1.0, 0.0},
        {2, 0.0, 0.0},
        {2, 10.0, 0.0},
        {2, 11.0, 0.0},
        {3, -1e-09, 0.0},
        {3, 0.0, 1.0},
        {3, 10.0, 0.0},
        {3, 11.0, 0.0},
        {4, -1.0, 0.0},
        {4, 0.0, 0.0},
        {4, 10.0, 1.0},
        {4, 10.000000001, 0.0},
        {5, -1.0, 0.0},
        {5, 0.0, 0.0},
        {5, 1e-09, 0.99999999974999998},
        {5, 9.999999999, -5.000000413701855e-11},
        {5, 10.0, 0.0},
        {5, 11.0, 0.0},
        {6, -1.0, 0.0},
        {6, 0.0, 0.0},
        {6, 10.0, 1.0},
        {6, 10.000000001, 0.0},
    };
    for (const DomainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x);
        expectClose(atAbscissa(10.0, c.type, c.x, 1), c.expected);
    }
}

TEST(InfluenceLineFixedSpan, ReferenceValues) {
    const PositionCase cases[] = {
        {15.75, 8, 1, 8.3, 1.0, 0.10915306},    {15.75, 8, 1, 15.75, 1.0, 0.00486009},
        {15.75, 8, 1, 0.0, 1.0, 0.00104846},    {15.75, 8, 1, 15.76, 1.0, 0.0},
        {15.75, 8, 1, -0.01, 1.0, 0.0},         {15.75, 9, 1, 0.75, 1.0, 0.0},
        {15.75, 9, 2, 6.75, 1.0, 0.77360168},   {32.0, 11, 1, 16.0, 1.0, 106.82818474},
        {32.0, 15, 2, 16.0, 1.0, 102.81144499}, {32.0, 13, 2, 16.0, 1.0, 69.36483032},
        {32.0, 14, 1, 31.995, 1.0, 0.0},        {32.0, 14, 1, 32.0, 1.0, 0.0},
        {32.0, 14, 1, 0.0, 1.0, 0.0},           {18.0, 16, 1, 9.0, 1.0, 3.3264},
        {18.0, 16, 2, 9.0, 1.0, 3.3264},        {18.0, 16, 1, 18.0, 1.0, 0.0126},
        {18.0, 16, 1, 0.0, 1.0, -0.00035},      {18.0, 16, 1, 9.0, 100.0, 332.64},
        {32.0, 11, 1, 16.0, 2.0, 213.65636947},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span << " type " << c.type << " direction "
                                        << c.direction << " position " << c.position);
        EXPECT_NEAR(InfluenceLine(c.span).evaluate(c.type, c.position, c.weight, c.direction),
                    c.expected, 5e-9 * c.weight);
    }
}

// One point inside every piece of every shape.
TEST(InfluenceLineFixedSpan, OnePointPerPiece) {
    const AbscissaCase cases[] = {
        {15.75, 8, 1, 0.525, 0.011572040890194955},    // 15.75 m shape 8/1, piece 1
        {15.75, 8, 1, 1.725, 0.028379435433390644},    // 15.75 m shape 8/1, piece 2
        {15.75, 8, 1, 3.475, 0.058932881116207939},    // 15.75 m shape 8/1, piece 3
        {15.75, 8, 1, 4.775, 0.082907378750950902},    // 15.75 m shape 8/1, piece 4
        {15.75, 8, 1, 5.2, 0.083424709480125245},      // 15.75 m shape 8/1, piece 5
        {15.75, 8, 1, 5.825, 0.095595202360458223},    // 15.75 m shape 8/1, piece 6
        {15.75, 8, 1, 6.85, 0.099057636659019108},     // 15.75 m shape 8/1, piece 7
        {15.75, 8, 1, 7.925, 0.1073853329749615},      // 15.75 m shape 8/1, piece 8
        {15.75, 8, 1, 8.65, 0.10474167431186637},      // 15.75 m shape 8/1, piece 9
        {15.75, 8, 1, 9.45, 0.10421018300841621},      // 15.75 m shape 8/1, piece 10
        {15.75, 8, 1, 10.35, 0.097749443998425931},    // 15.75 m shape 8/1, piece 11
        {15.75, 8, 1, 10.9, 0.088830061161997681},     // 15.75 m shape 8/1, piece 12
        {15.75, 8, 1, 11.875, 0.074817529147548287},   // 15.75 m shape 8/1, piece 13
        {15.75, 8, 1, 13.025, 0.053607220744901214},   // 15.75 m shape 8/1, piece 14
        {15.75, 8, 1, 14.275, 0.027480025516058049},   // 15.75 m shape 8/1, piece 15
        {15.75, 8, 1, 15.45, 0.0076664643539524294},   // 15.75 m shape 8/1, piece 16
        {15.75, 8, 2, 3.125, 0.12449565579008981},     // 15.75 m shape 8/2, piece 1
        {15.75, 8, 2, 6.875, 0.36716510177752149},     // 15.75 m shape 8/2, piece 2
        {15.75, 8, 2, 7.65, 0.40374050076452639},      // 15.75 m shape 8/2, piece 3
        {15.75, 8, 2, 8.175, 0.4024371966982162},      // 15.75 m shape 8/2, piece 4
        {15.75, 8, 2, 9.1, 0.37759006116207855},       // 15.75 m shape 8/2, piece 5
        {15.75, 8, 2, 11.9, 0.17841037691131625},      // 15.75 m shape 8/2, piece 6
        {15.75, 8, 2, 14.95, 0.022368425076452699},    // 15.75 m shape 8/2, piece 7
        {15.75, 9, 1, 2.0, 0.05766284403669724},       // 15.75 m shape 9/1, piece 1
        {15.75, 9, 1, 4.525, 0.15541894435684234},     // 15.75 m shape 9/1, piece 2
        {15.75, 9, 1, 6.475, 0.24817580536840572},     // 15.75 m shape 9/1, piece 3
        {15.75, 9, 1, 8.2, 0.29203500305810015},       // 15.75 m shape 9/1, piece 4
        {15.75, 9, 1, 10.7, 0.19465318272171261},      // 15.75 m shape 9/1, piece 5
        {15.75, 9, 1, 13.9, 0.029185631498471459},     // 15.75 m shape 9/1, piece 6
        {15.75, 9, 1, 15.325, 0.0},                    // 15.75 m shape 9/1, piece 7
        {15.75, 9, 2, 4.0, 0.028640672782874611},      // 15.75 m shape 9/2, piece 1
        {15.75, 9, 2, 8.775, 0.76963431107846103},     // 15.75 m shape 9/2, piece 2
        {15.75, 9, 2, 11.95, 0.22149681651376171},     // 15.75 m shape 9/2, piece 3
        {15.75, 9, 2, 15.05, 0.01076513799691122},     // 15.75 m shape 9/2, piece 4
        {15.75, 10, 1, 2.7, 0.01061356422018348},      // 15.75 m shape 10/1, piece 1
        {15.75, 10, 1, 6.675, 0.1523657186544343},     // 15.75 m shape 10/1, piece 2
        {15.75, 10, 1, 8.325, 0.31299436544342674},    // 15.75 m shape 10/1, piece 3
        {15.75, 10, 1, 9.075, 0.31542632274941063},    // 15.75 m shape 10/1, piece 4
        {15.75, 10, 1, 10.0, 0.24266055045871562},     // 15.75 m shape 10/1, piece 5
        {15.75, 10, 1, 11.725, 0.12863654434250774},   // 15.75 m shape 10/1, piece 6
        {15.75, 10, 1, 14.325, 0.028556861620795133},  // 15.75 m shape 10/1, piece 7
        {15.75, 10, 2, 1.025, 0.0098210578650611644},  // 15.75 m shape 10/2, piece 1
        {15.75, 10, 2, 3.725, 0.076887328423642931},   // 15.75 m shape 10/2, piece 2
        {15.75, 10, 2, 6.425, 0.18423170580084011},    // 15.75 m shape 10/2, piece 3
        {15.75, 10, 2, 8.125, 0.25934771149895014},    // 15.75 m shape 10/2, piece 4
        {15.75, 10, 2, 9.3, 0.25715128593268927},      // 15.75 m shape 10/2, piece 5
        {15.75, 10, 2, 11.575, 0.14818113197629973},   // 15.75 m shape 10/2, piece 6
        {15.75, 10, 2, 14.55, 0.026416383887616288},   // 15.75 m shape 10/2, piece 7
        {32.0, 11, 1, 6.0, 41.100306364999994},        // 32 m shape 1, piece 1
        {32.0, 11, 1, 14.0, 101.46810557200001},       // 32 m shape 1, piece 2
        {32.0, 11, 1, 18.0, 92.742203392000008},       // 32 m shape 1, piece 3
        {32.0, 11, 1, 26.0, 36.797921659999986},       // 32 m shape 1, piece 4
        {32.0, 12, 1, 6.0, 32.981353460999998},        // 32 m shape 2, piece 1
        {32.0, 12, 1, 14.0, 82.546987299999927},       // 32 m shape 2, piece 2
        {32.0, 12, 1, 18.0, 70.750476171999935},       // 32 m shape 2, piece 3
        {32.0, 12, 1, 26.0, 30.104360929999984},       // 32 m shape 2, piece 4
        {32.0, 13, 1, 6.0, 26.772689336999999},        // 32 m shape 3, piece 1
        {32.0, 13, 1, 14.0, 64.207628548000002},       // 32 m shape 3, piece 2
        {32.0, 13, 1, 18.0, 57.90997886400001},        // 32 m shape 3, piece 3
        {32.0, 13, 1, 26.0, 24.6525374},               // 32 m shape 3, piece 4
        {32.0, 14, 1, 6.0, 21.40252387},               // 32 m shape 4, piece 1
        {32.0, 14, 1, 14.0, 46.104514012000003},       // 32 m shape 4, piece 2
        {32.0, 14, 1, 18.0, 45.199337317999976},       // 32 m shape 4, piece 3
        {32.0, 14, 1, 26.0, 19.937629946000001},       // 32 m shape 4, piece 4
        {32.0, 15, 1, 6.0, 15.169847365999999},        // 32 m shape 5, piece 1
        {32.0, 15, 1, 14.0, 27.010897777000004},       // 32 m shape 5, piece 2
        {32.0, 15, 1, 18.0, 26.643631592000006},       // 32 m shape 5, piece 3
        {32.0, 15, 1, 26.0, 14.196248493999999},       // 32 m shape 5, piece 4
        {18.0, 16, 1, 2.9, 0.22189300000000017},       // 18 m shape, piece 1
        {18.0, 16, 1, 7.55, 2.4052875},                // 18 m shape, piece 2
        {18.0, 16, 1, 10.9, 3.2243924999999969},       // 18 m shape, piece 3
        {18.0, 16, 1, 13.5, 1.293337499999998},        // 18 m shape, piece 4
        {18.0, 16, 1, 15.7, 0.36452499999999988},      // 18 m shape, piece 5
        {18.0, 16, 1, 17.15, 0.014245000000000063},    // 18 m shape, piece 6
        {18.0, 16, 1, 17.7, 0.00069999999999999576},   // 18 m shape, piece 7
    };
    for (const AbscissaCase& c : cases) {
        expectAtAbscissa(c);
    }
}

// Just below and just above every inner piece bound.
TEST(InfluenceLineFixedSpan, PieceBounds) {
    const AbscissaCase cases[] = {
        {15.75, 8, 1, 1.049999, 0.018753662258096687},      // 15.75 m shape 8/1, piece 1
        {15.75, 8, 1, 1.050001, 0.017548002487071227},      // 15.75 m shape 8/1, piece 2
        {15.75, 8, 1, 2.399999, 0.037973874553486116},      // 15.75 m shape 8/1, piece 2
        {15.75, 8, 1, 2.400001, 0.037874698147750886},      // 15.75 m shape 8/1, piece 3
        {15.75, 8, 1, 4.549999, 0.08046956969289186},       // 15.75 m shape 8/1, piece 3
        {15.75, 8, 1, 4.550001, 0.080397168331542243},      // 15.75 m shape 8/1, piece 4
        {15.75, 8, 1, 4.999999, 0.082262979166811107},      // 15.75 m shape 8/1, piece 4
        {15.75, 8, 1, 5.000001, 0.081230925267424647},      // 15.75 m shape 8/1, piece 5
        {15.75, 8, 1, 5.399999, 0.078068966742178572},      // 15.75 m shape 8/1, piece 5
        {15.75, 8, 1, 5.400001, 0.076726120079065666},      // 15.75 m shape 8/1, piece 6
        {15.75, 8, 1, 6.249999, 0.094293621248761381},      // 15.75 m shape 8/1, piece 6
        {15.75, 8, 1, 6.250001, 0.091262344268366991},      // 15.75 m shape 8/1, piece 7
        {15.75, 8, 1, 7.449999, 0.10915301312581506},       // 15.75 m shape 8/1, piece 7
        {15.75, 8, 1, 7.450001, 0.10968564362005181},       // 15.75 m shape 8/1, piece 8
        {15.75, 8, 1, 8.399999, 0.10367709720868401},       // 15.75 m shape 8/1, piece 8
        {15.75, 8, 1, 8.400001, 0.10508143384971071},       // 15.75 m shape 8/1, piece 9
        {15.75, 8, 1, 8.899999, 0.10844507814722515},       // 15.75 m shape 8/1, piece 9
        {15.75, 8, 1, 8.900001, 0.10879491923151605},       // 15.75 m shape 8/1, piece 10
        {15.75, 8, 1, 9.999999, 0.10091742698780196},       // 15.75 m shape 8/1, piece 10
        {15.75, 8, 1, 10.000001, 0.09938839999990523},      // 15.75 m shape 8/1, piece 11
        {15.75, 8, 1, 10.699999, 0.089614222748654188},     // 15.75 m shape 8/1, piece 11
        {15.75, 8, 1, 10.700001, 0.089404592484490564},     // 15.75 m shape 8/1, piece 12
        {15.75, 8, 1, 11.099999, 0.090887674771662527},     // 15.75 m shape 8/1, piece 12
        {15.75, 8, 1, 11.100001, 0.092056248019645598},     // 15.75 m shape 8/1, piece 13
        {15.75, 8, 1, 12.649999, 0.058437499764358275},     // 15.75 m shape 8/1, piece 13
        {15.75, 8, 1, 12.650001, 0.058381273848717455},     // 15.75 m shape 8/1, piece 14
        {15.75, 8, 1, 13.399999, 0.040271155894098479},     // 15.75 m shape 8/1, piece 14
        {15.75, 8, 1, 13.400001, 0.038784517682303801},     // 15.75 m shape 8/1, piece 15
        {15.75, 8, 1, 15.149999, 0.013206928705552914},     // 15.75 m shape 8/1, piece 15
        {15.75, 8, 1, 15.150001, 0.012775711758810397},     // 15.75 m shape 8/1, piece 16
        {15.75, 8, 2, 6.249999, 0.31577811525965999},       // 15.75 m shape 8/2, piece 1
        {15.75, 8, 2, 6.250001, 0.31343193028460264},       // 15.75 m shape 8/2, piece 2
        {15.75, 8, 2, 7.499999, 0.39884356077992245},       // 15.75 m shape 8/2, piece 2
        {15.75, 8, 2, 7.500001, 0.39482998383006662},       // 15.75 m shape 8/2, piece 3
        {15.75, 8, 2, 7.799999, 0.40321318482242091},       // 15.75 m shape 8/2, piece 3
        {15.75, 8, 2, 7.800001, 0.40448156636713289},       // 15.75 m shape 8/2, piece 4
        {15.75, 8, 2, 8.549999, 0.38713280959027901},       // 15.75 m shape 8/2, piece 4
        {15.75, 8, 2, 8.550001, 0.38622819013602561},       // 15.75 m shape 8/2, piece 5
        {15.75, 8, 2, 9.649999, 0.33258730907180556},       // 15.75 m shape 8/2, piece 5
        {15.75, 8, 2, 9.650001, 0.32718183549865792},       // 15.75 m shape 8/2, piece 6
        {15.75, 8, 2, 14.149999, 0.052458078086138643},     // 15.75 m shape 8/2, piece 6
        {15.75, 8, 2, 14.150001, 0.046929862264526077},     // 15.75 m shape 8/2, piece 7
        {15.75, 9, 1, 3.999999, 0.1431979599113202},        // 15.75 m shape 9/1, piece 1
        {15.75, 9, 1, 4.000001, 0.14287466258401635},       // 15.75 m shape 9/1, piece 2
        {15.75, 9, 1, 5.049999, 0.1905990537451728},        // 15.75 m shape 9/1, piece 2
        {15.75, 9, 1, 5.050001, 0.19842944369170751},       // 15.75 m shape 9/1, piece 3
        {15.75, 9, 1, 7.899999, 0.28235848841583644},       // 15.75 m shape 9/1, piece 3
        {15.75, 9, 1, 7.900001, 0.28521162100647363},       // 15.75 m shape 9/1, piece 4
        {15.75, 9, 1, 8.499999, 0.28759742348594897},       // 15.75 m shape 9/1, piece 4
        {15.75, 9, 1, 8.500001, 0.28885824429835077},       // 15.75 m shape 9/1, piece 5
        {15.75, 9, 1, 12.899999, 0.060322781475892262},     // 15.75 m shape 9/1, piece 5
        {15.75, 9, 1, 12.900001, 0.06626057395269766},      // 15.75 m shape 9/1, piece 6
        {15.75, 9, 1, 14.899999, -2.4189071343587486e-05},  // 15.75 m shape 9/1, piece 6
        {15.75, 9, 1, 14.900001, 0.0},                      // 15.75 m shape 9/1, piece 7
        {15.75, 9, 2, 7.999999, 0.64167706250234213},       // 15.75 m shape 9/2, piece 1
        {15.75, 9, 2, 8.000001, 0.64976169144338669},       // 15.75 m shape 9/2, piece 2
        {15.75, 9, 2, 9.549999, 0.69306327355563035},       // 15.75 m shape 9/2, piece 2
        {15.75, 9, 2, 9.550001, 0.69028422114229071},       // 15.75 m shape 9/2, piece 3
        {15.75, 9, 2, 14.349999, 0.045687075993907832},     // 15.75 m shape 9/2, piece 3
        {15.75, 9, 2, 14.350001, 0.034913213887613682},     // 15.75 m shape 9/2, piece 4
        {15.75, 10, 1, 5.399999, 0.066660037928966825},     // 15.75 m shape 10/1, piece 1
        {15.75, 10, 1, 5.400001, 0.070995027100322558},     // 15.75 m shape 10/1, piece 2
        {15.75, 10, 1, 7.949999, 0.2883811868764693},       // 15.75 m shape 10/1, piece 2
        {15.75, 10, 1, 7.950001, 0.28197187722074113},      // 15.75 m shape 10/1, piece 3
        {15.75, 10, 1, 8.699999, 0.32842175335407431},      // 15.75 m shape 10/1, piece 3
        {15.75, 10, 1, 8.700001, 0.32773714254365188},      // 15.75 m shape 10/1, piece 4
        {15.75, 10, 1, 9.449999, 0.28835269823286092},      // 15.75 m shape 10/1, piece 4
        {15.75, 10, 1, 9.450001, 0.29033554022935776},      // 15.75 m shape 10/1, piece 5
        {15.75, 10, 1, 10.549999, 0.19498556068807349},     // 15.75 m shape 10/1, piece 5
        {15.75, 10, 1, 10.550001, 0.19326508261162084},     // 15.75 m shape 10/1, piece 6
        {15.75, 10, 1, 12.899999, 0.064008006073394616},    // 15.75 m shape 10/1, piece 6
        {15.75, 10, 1, 12.900001, 0.061768707580275223},    // 15.75 m shape 10/1, piece 7
        {15.75, 10, 2, 2.049999, 0.024845548436716151},     // 15.75 m shape 10/2, piece 1
        {15.75, 10, 2, 2.050001, 0.025691898358529655},     // 15.75 m shape 10/2, piece 2
        {15.75, 10, 2, 5.399999, 0.13328978206403147},      // 15.75 m shape 10/2, piece 2
        {15.75, 10, 2, 5.400001, 0.13022475878908152},      // 15.75 m shape 10/2, piece 3
        {15.75, 10, 2, 7.449999, 0.23879014953849545},      // 15.75 m shape 10/2, piece 3
        {15.75, 10, 2, 7.450001, 0.23995346838139417},      // 15.75 m shape 10/2, piece 4
        {15.75, 10, 2, 8.799999, 0.26748852071524742},      // 15.75 m shape 10/2, piece 4
        {15.75, 10, 2, 8.800001, 0.26594487946190254},      // 15.75 m shape 10/2, piece 5
        {15.75, 10, 2, 9.799999, 0.23312281450528888},      // 15.75 m shape 10/2, piece 5
        {15.75, 10, 2, 9.800001, 0.23197876130061093},      // 15.75 m shape 10/2, piece 6
        {15.75, 10, 2, 13.349999, 0.060226031227904507},    // 15.75 m shape 10/2, piece 6
        {15.75, 10, 2, 13.350001, 0.059143566259204972},    // 15.75 m shape 10/2, piece 7
        {32.0, 11, 1, 11.999999, 86.242368605582811},       // 32 m shape 1, piece 1
        {32.0, 11, 1, 12.000001, 86.306258093948486},       // 32 m shape 1, piece 2
        {32.0, 11, 1, 15.999999, 106.84987896613291},       // 32 m shape 1, piece 2
        {32.0, 11, 1, 16.000001, 106.82817774167042},       // 32 m shape 1, piece 3
        {32.0, 11, 1, 19.999999, 78.461584828973969},       // 32 m shape 1, piece 3
        {32.0, 11, 1, 20.000001, 78.362996759190281},       // 32 m shape 1, piece 4
        {32.0, 12, 1, 11.999999, 66.539222927552785},       // 32 m shape 2, piece 1
        {32.0, 12, 1, 12.000001, 66.774452037650889},       // 32 m shape 2, piece 2
        {32.0, 12, 1, 15.999999, 88.994014447864146},       // 32 m shape 2, piece 2
        {32.0, 12, 1, 16.000001, 89.011776718572492},       // 32 m shape 2, piece 3
        {32.0, 12, 1, 19.999999, 58.484259934338525},       // 32 m shape 2, piece 3
        {32.0, 12, 1, 20.000001, 58.427660598031792},       // 32 m shape 2, piece 4
        {32.0, 13, 1, 11.999999, 53.980425947809167},       // 32 m shape 3, piece 1
        {32.0, 13, 1, 12.000001, 54.076331314388199},       // 32 m shape 3, piece 2
        {32.0, 13, 1, 15.999999, 68.271983632558516},       // 32 m shape 3, piece 2
        {32.0, 13, 1, 16.000001, 68.279185630869932},       // 32 m shape 3, piece 3
        {32.0, 13, 1, 19.999999, 48.98286710303401},        // 32 m shape 3, piece 3
        {32.0, 13, 1, 20.000001, 48.907759109251899},       // 32 m shape 3, piece 4
        {32.0, 14, 1, 11.999999, 41.801458316006475},       // 32 m shape 4, piece 1
        {32.0, 14, 1, 12.000001, 41.67981294302232},        // 32 m shape 4, piece 2
        {32.0, 14, 1, 15.999999, 47.878534947659809},       // 32 m shape 4, piece 2
        {32.0, 14, 1, 16.000001, 47.888087162475287},       // 32 m shape 4, piece 3
        {32.0, 14, 1, 19.999999, 40.155186300927639},       // 32 m shape 4, piece 3
        {32.0, 14, 1, 20.000001, 40.177481257155279},       // 32 m shape 4, piece 4
        {32.0, 15, 1, 11.999999, 25.564672179726365},       // 32 m shape 5, piece 1
        {32.0, 15, 1, 12.000001, 25.384604778095934},       // 32 m shape 5, piece 2
        {32.0, 15, 1, 15.999999, 27.5333957596999},         // 32 m shape 5, piece 2
        {32.0, 15, 1, 16.000001, 27.537421690303283},       // 32 m shape 5, piece 3
        {32.0, 15, 1, 19.999999, 24.705048282490687},       // 32 m shape 5, piece 3
        {32.0, 15, 1, 20.000001, 24.84656206283482},        // 32 m shape 5, piece 4
        {18.0, 16, 1, 5.799999, 1.3613314467200552},        // 18 m shape, piece 1
        {18.0, 16, 1, 5.800001, 1.2936006352499994},        // 18 m shape, piece 2
        {18.0, 16, 1, 9.299999, 3.5169743647499994},        // 18 m shape, piece 2
        {18.0, 16, 1, 9.300001, 3.4724726389498146},        // 18 m shape, piece 3
        {18.0, 16, 1, 12.499999, 2.0355135370498134},       // 18 m shape, piece 3
        {18.0, 16, 1, 12.500001, 2.0437366526501002},       // 18 m shape, piece 4
        {18.0, 16, 1, 14.499999, 0.73683795955009268},      // 18 m shape, piece 4
        {18.0, 16, 1, 14.500001, 0.71102471125},            // 18 m shape, piece 5
        {18.0, 16, 1, 16.899999, 0.018025288749999757},     // 18 m shape, piece 5
        {18.0, 16, 1, 16.900001, 0.028419943300000028},     // 18 m shape, piece 6
        {18.0, 16, 1, 17.399999, 7.005669999990416e-05},    // 18 m shape, piece 6
        {18.0, 16, 1, 17.400001, 0.0017499965000000034},    // 18 m shape, piece 7
    };
    for (const AbscissaCase& c : cases) {
        expectAtAbscissa(c);
    }
}

// An abscissa exactly on a bound belongs to the piece above it.
TEST(InfluenceLineFixedSpan, ExactBoundBelongsToTheUpperPiece) {
    using namespace fixedspan;
    EXPECT_NEAR(shape1575(shape8Direction1, 15.75, 7.45), 0.10968565, 5e-9);
    expectClose(shape1575(shape8Direction1, 15.75, 7.45), 0.10968564621559619);
    expectClose(shape1575(shape9Direction2, 15.75, 8.0), 0.64976146788990885);
    expectClose(shape1575(shape10Direction2, 15.75, 5.4), 0.13022468501529103);
    expectClose(shape18(18.0, 9.3), 3.4724725000000021);
    expectClose(shape18(18.0, 17.4), 0.0017500000000000016);
    // Positions 20, 16 and 12 give the abscissas 12, 16 and 20 exactly.
    expectClose(atAbscissa(32.0, 11, 12.0, 1), 86.306248068000002);
    expectClose(atAbscissa(32.0, 11, 16.0, 1), 106.82818473600001);
    expectClose(atAbscissa(32.0, 11, 20.0, 1), 78.363004099999984);
}

// 15.75 m and 18 m shapes include both ends and are not clipped; 32 m shapes exclude both ends
// and never go below 0.
TEST(InfluenceLineFixedSpan, DomainEndsAndClipping) {
    const AbscissaCase cases[] = {
        {15.75, 8, 1, -1e-09, 0.0},
        {15.75, 8, 1, 0.0, 0.0048600917431192653},
        {15.75, 8, 1, 15.75, 0.0010484637805737414},
        {15.75, 8, 1, 15.750000001, 0.0},
        {15.75, 8, 2, -1e-09, 0.0},
        {15.75, 8, 2, 0.0, 0.0074977828746177356},
        {15.75, 8, 2, 15.75, -0.0021930428134555573},
        {15.75, 8, 2, 15.750000001, 0.0},
        {15.75, 9, 1, -1e-09, 0.0},
        {15.75, 9, 1, 0.0, 0.002146024464831804},
        {15.75, 9, 1, 15.75, 0.0},
        {15.75, 9, 1, 15.750000001, 0.0},
        {15.75, 9, 2, -1e-09, 0.0},
        {15.75, 9, 2, 0.0, -0.0017905198776758406},
        {15.75, 9, 2, 15.75, -0.012483419342528359},
        {15.75, 9, 2, 15.750000001, 0.0},
        {15.75, 10, 1, -1e-09, 0.0},
        {15.75, 10, 1, 0.0, 0.0012431192660550456},
        {15.75, 10, 1, 15.75, -0.004655007645259974},
        {15.75, 10, 1, 15.750000001, 0.0},
        {15.75, 10, 2, -1e-09, 0.0},
        {15.75, 10, 2, 0.0, 0.0021697247706422016},
        {15.75, 10, 2, 15.75, -0.00066058629587041845},
        {15.75, 10, 2, 15.750000001, 0.0},
        {32.0, 11, 1, 0.0, 0.0},
        {32.0, 11, 1, 1e-09, 0.13110310748046217},
        {32.0, 11, 1, 31.999999, 0.19239714762571225},
        {32.0, 11, 1, 32.0, 0.0},
        {32.0, 13, 1, 0.0, 0.0},
        {32.0, 13, 1, 1e-09, 0.051755995412921939},
        {32.0, 13, 1, 31.999999, 0.015841385906213645},
        {32.0, 13, 1, 32.0, 0.0},
        {32.0, 13, 2, 0.0, 0.0},
        {32.0, 13, 2, 1e-09, 0.052578915739987402},
        {32.0, 13, 2, 31.999999, 0.016093263942122443},
        {32.0, 13, 2, 32.0, 0.0},
        {32.0, 14, 1, 0.005, 0.0},
        {32.0, 12, 2, 0.005, 0.0},
        {32.0, 12, 1, 31.99, 0.0},
        {32.0, 15, 1, 31.99, 0.0},
        {32.0, 11, 2, 31.99, 0.0},
        {32.0, 14, 2, 31.99, 0.0},
        {18.0, 16, 1, -1e-09, 0.0},
        {18.0, 16, 1, 0.0, 0.0126},
        {18.0, 16, 1, 18.0, -0.00035000000000001003},
        {18.0, 16, 1, 18.000000001, 0.0},
    };
    for (const AbscissaCase& c : cases) {
        expectAtAbscissa(c);
    }
}

// The other direction of types 11 to 15 uses the mirrored shape times its factor.
TEST(InfluenceLineDirection, MirroredShapesWithTheirFactors) {
    const AbscissaCase cases[] = {
        {32.0, 11, 2, 6.0, 18.1643752360484},    {32.0, 11, 2, 14.0, 32.342848998179804},
        {32.0, 11, 2, 18.0, 31.903084468260808}, {32.0, 11, 2, 26.0, 16.998587946715599},
        {32.0, 12, 2, 6.0, 22.506894101692001},  {32.0, 12, 2, 14.0, 48.483506935019207},
        {32.0, 12, 2, 18.0, 47.531623123608782}, {32.0, 12, 2, 26.0, 20.966411651213605},
        {32.0, 13, 2, 6.0, 27.1983750974583},    {32.0, 13, 2, 14.0, 65.2285298419132},
        {32.0, 13, 2, 18.0, 58.830747527937611}, {32.0, 13, 2, 26.0, 25.04451274466},
        {32.0, 14, 2, 6.0, 31.965527774401195},  {32.0, 14, 2, 14.0, 80.004540091159924},
        {32.0, 14, 2, 18.0, 68.571361505902331}, {32.0, 14, 2, 26.0, 29.177146613355983},
        {32.0, 15, 2, 6.0, 39.554934845675994},  {32.0, 15, 2, 14.0, 97.652904802492813},
        {32.0, 15, 2, 18.0, 89.255096544460812}, {32.0, 15, 2, 26.0, 35.414319805583986},
    };
    for (const AbscissaCase& c : cases) {
        expectAtAbscissa(c);
    }
}

// For every direction other than 1 the line is the direction-2 line; types 1 to 7 and 16 have a
// single line for both directions.
TEST(InfluenceLineDirection, EveryDirectionOtherThanOneActsAsDirectionTwo) {
    const double spans[] = {10.0, 15.75, 18.0, 32.0};
    const int otherDirections[] = {0, 3, -1, 42};
    for (double span : spans) {
        const InfluenceLine line(span);
        for (int type = 1; type <= 16; ++type) {
            const bool singleLine = type <= 7 || type == 16;
            for (int i = -10; i <= 110; ++i) {
                const double position = span * i * 0.01;
                const double second = line.evaluate(type, position, 3.0, 2);
                for (int direction : otherDirections) {
                    ASSERT_EQ(line.evaluate(type, position, 3.0, direction), second)
                        << "span " << span << " type " << type << " direction " << direction;
                }
                if (singleLine) {
                    ASSERT_EQ(line.evaluate(type, position, 3.0, 1), second)
                        << "span " << span << " type " << type << " position " << position;
                }
            }
        }
    }
}

TEST(InfluenceLineDirection, ResultIsTheOrdinateTimesTheWeight) {
    const double spans[] = {10.0, 15.75, 18.0, 32.0};
    for (double span : spans) {
        const InfluenceLine line(span);
        for (int type = 1; type <= 16; ++type) {
            for (int direction = 1; direction <= 2; ++direction) {
                for (int i = 1; i < 20; ++i) {
                    const double position = span * i * 0.05;
                    const double y = line.evaluate(type, position, 1.0, direction);
                    ASSERT_EQ(line.evaluate(type, position, 73.575, direction), y * 73.575)
                        << "span " << span << " type " << type << " position " << position;
                }
            }
        }
    }
}

// Each ordinate is computed with the operations in the order the line is defined by, so runs
// reproduce bit for bit; these points tell that order apart from algebraically equal forms.
TEST(InfluenceLineBitExact, OrdinatesFollowTheDefinedOperationOrder) {
    const AbscissaCase cases[] = {
        {10.0, 1, 1, 5.005, 2.4975000000000005},      {10.0, 2, 1, 0.05, 0.012498750000000176},
        {10.0, 2, 1, 5.005, 0.0024962512499999943},   {10.0, 3, 1, 5.005, 0.49950000000000006},
        {10.0, 5, 1, 0.471, 0.88245897422200015},     {10.0, 5, 1, 5.015, -0.0014932567499999824},
        {10.0, 6, 1, 0.02, -0.00099998399999997874},  {10.0, 6, 1, 6.459, 0.20354893884199987},
        {15.75, 8, 1, 0.053, 0.0066289242265436012},   // 15.75 m shape 8/1
        {15.75, 8, 2, 0.156, 0.0084631101095975561},   // 15.75 m shape 8/2
        {15.75, 9, 1, 0.2, 0.0066972477064219998},     // 15.75 m shape 9/1
        {15.75, 9, 2, 0.4, 0.002889003058103978},      // 15.75 m shape 9/2
        {15.75, 10, 1, 0.54, 0.0017407492477064209},   // 15.75 m shape 10/1
        {15.75, 10, 2, 0.256, 0.0025247925932232419},  // 15.75 m shape 10/2
        {32.0, 11, 1, 0.9, 6.0104633290399905},        // 32 m shape 1
        {32.0, 12, 1, 0.3, 1.6623244377900039},        // 32 m shape 2
        {32.0, 13, 1, 0.3, 1.3762409721000031},        // 32 m shape 3
        {32.0, 14, 1, 3.0, 10.816822500999999},        // 32 m shape 4
        {32.0, 15, 1, 0.3, 0.69095783939000199},       // 32 m shape 5
        {18.0, 16, 1, 0.29, -0.0083272699999999526},   // 18 m shape
    };
    for (const AbscissaCase& c : cases) {
        EXPECT_EQ(atAbscissa(c.span, c.type, c.x, c.direction), c.expected)
            << "span " << c.span << " type " << c.type << " x " << c.x;
    }
}

struct SpanMismatchCase {
    double span;
    int type;
    double direction1;
    double otherDirection;
};

// A fixed-span type on any other span has ordinate 1 wherever the axle is; types 11 to 15 keep
// their factor in the other direction.
TEST(InfluenceLineSpanMatch, OtherSpansGiveOneOrTheFactor) {
    const double above1575 = std::nextafter(15.75, 100.0);
    const double below32 = std::nextafter(32.0, 0.0);
    const double above18 = std::nextafter(18.0, 100.0);
    const SpanMismatchCase cases[] = {
        {20.0, 8, 1.0, 1.0},        {20.0, 9, 1.0, 1.0},        {20.0, 10, 1.0, 1.0},
        {20.0, 11, 1.0, 1.1974},    {20.0, 12, 1.0, 1.0516},    {20.0, 13, 1.0, 1.0159},
        {20.0, 14, 1.0, 0.9692},    {20.0, 15, 1.0, 0.9624},    {20.0, 16, 1.0, 1.0},
        {16.0, 8, 1.0, 1.0},        {above1575, 8, 1.0, 1.0},   {above1575, 10, 1.0, 1.0},
        {32.0, 9, 1.0, 1.0},        {32.0, 16, 1.0, 1.0},       {15.75, 11, 1.0, 1.1974},
        {15.75, 16, 1.0, 1.0},      {18.0, 10, 1.0, 1.0},       {18.0, 15, 1.0, 0.9624},
        {below32, 13, 1.0, 1.0159}, {below32, 14, 1.0, 0.9692}, {above18, 16, 1.0, 1.0},
    };
    for (const SpanMismatchCase& c : cases) {
        const InfluenceLine line(c.span);
        const double positions[] = {-50.0, -1.0, 0.0, c.span * 0.37, c.span, c.span + 3.0, 1e4};
        for (double position : positions) {
            SCOPED_TRACE(testing::Message()
                         << "span " << c.span << " type " << c.type << " position " << position);
            EXPECT_DOUBLE_EQ(line.evaluate(c.type, position, 2.5, 1), c.direction1 * 2.5);
            EXPECT_DOUBLE_EQ(line.evaluate(c.type, position, 2.5, 2), c.otherDirection * 2.5);
        }
    }
}

TEST(InfluenceLineType, TypeSevenIsOneEverywhere) {
    const double spans[] = {10.0, 15.75, 18.0, 32.0};
    const double positions[] = {-50.0, -0.5, 0.0, 4.0, 15.75, 32.0, 60.0, 1e9};
    for (double span : spans) {
        const InfluenceLine line(span);
        for (double position : positions) {
            EXPECT_EQ(line.evaluate(7, position, 9.81, 1), 9.81) << span << " " << position;
            EXPECT_EQ(line.evaluate(7, position, 9.81, 2), 9.81) << span << " " << position;
        }
    }
}

TEST(InfluenceLineType, TypesOutsideTheLibraryGiveZero) {
    const int types[] = {0, -3, 17, 18, 100, INT_MIN, INT_MAX};
    const double spans[] = {10.0, 15.75, 18.0, 32.0, 20.0};
    for (double span : spans) {
        const InfluenceLine line(span);
        const double positions[] = {-50.0, 0.0, span * 0.5, span, span + 5.0};
        for (int type : types) {
            for (double position : positions) {
                EXPECT_EQ(line.evaluate(type, position, 1000.0, 1), 0.0) << type;
                EXPECT_EQ(line.evaluate(type, position, 1000.0, 2), 0.0) << type;
            }
        }
    }
}

}  // namespace
