#pragma once

#include <cstddef>

/// Piecewise polynomial influence lines of types 8 to 16, each valid for one span length only.
namespace fixedspan {

// Every shape is a table of contiguous pieces, one row per piece: its lower and upper bound, then
// its coefficients from the highest power down.

/// Row layout of a 15.75 m piece: lower, upper, c3, c2, c1, c0.
inline constexpr std::size_t cubicRow = 6;
/// Row layout of a 32 m or 18 m piece: lower, upper, c2, c1, c0.
inline constexpr std::size_t quadraticRow = 5;

inline constexpr double span1575 = 15.75;
inline constexpr double span32 = 32.0;
inline constexpr double span18 = 18.0;

/// Scaling of the 15.75 m shapes, the double nearest to 1/130.8.
inline constexpr double scale1575 = 0.0076452599388379195;
/// Scaling of the 18 m shape.
inline constexpr double scale18 = -3.5;

// One row per piece, as the pieces are listed.
// clang-format off
/// Type 8, direction 1.
inline constexpr double shape8Direction1[][cubicRow] = {
    {0, 1.05, 5.8347, -9.0782, 4.8301, 0.6357},
    {1.05, 2.4, 2.0511, -10.792, 19.967, -9.1463},
    {2.4, 4.55, 0.6856, -7.1203, 26.448, -26.986},
    {4.55, 5, 35.719, -515.75, 2480.9, -3964.865},
    {5, 5.4, 14.019, -231.04, 1264, -2285.75},
    {5.4, 6.25, -23.266, 399.27, -2276.3, 4322.9},
    {6.25, 7.45, 5.287, -108.23, 738.56, -1667.1},
    {7.45, 8.4, 0.2218, -5.6814, 47.382, -115.03},
    {8.4, 8.9, -25.736, 672.08, -5847.6, 16965.45},
    {8.9, 10, 1.9495, -54.989, 515.48, -1592.2},
    {10, 10.7, 8.6474, -271.97, 2847.9, -9916.4},
    {10.7, 11.1, -25.832, 849.01, -9299.6, 33959.57},
    {11.1, 12.65, -1.1464, 40.934, -489.35, 1968.2},
    {12.65, 13.4, 7.6583, -303.23, 3997.2, -17535.9},
    {13.4, 15.15, 1.2936, -55.652, 795.15, -3769.6},
    {15.15, 15.75, 4.9127, -228.8, 3548.9, -18332.18},
};

/// Type 8, any direction other than 1.
inline constexpr double shape8Direction2[][cubicRow] = {
    {0, 6.25, -0.14429, 1.8502, 0.52427, 0.98071},
    {6.25, 7.5, 10.148, -212.995, 1494.7, -3458.3},
    {7.5, 7.8, 0, -27.433, 423.38, -1580.6},
    {7.8, 8.55, 11.667, -292.3, 2435.3, -6695.5},
    {8.55, 9.65, 0, -7.862, 136.71, -543.62},
    {9.65, 14.15, 0.4847, -17.009, 188.46, -627.49},
    {14.15, 15.75, 0, 0, -4.0158, 62.962},
};

/// Type 9, direction 1; identically 0 from 14.9 m to the end of the span.
inline constexpr double shape9Direction1[][cubicRow] = {
    {0, 4, 0.0335, 0.2898, 2.9172, 0.2807},
    {4, 5.05, 10.087, -131.56, 574.17, -818.6},
    {5.05, 7.9, -1.1839, 22.496, -136.16, 292.33},
    {7.9, 8.5, -6.1237, 142.46, -1100, 2855.6},
    {8.5, 12.9, 0.0271, -1.4121, 13.986, 4.2831},
    {12.9, 14.9, -0.0816, 3.9171, -65.851, 381.47},
    {14.9, 15.75, 0, 0, 0, 0},
};

/// Type 9, any direction other than 1.
inline constexpr double shape9Direction2[][cubicRow] = {
    {0, 8, 0.3329, -1.6134, 2.1223, -0.2342},
    {8, 9.55, -6.3001, 144.46, -1072.5, 2645.2},
    {9.55, 14.35, 0.1092, -0.5883, -50.916, 535.08},
    {14.35, 15.75, 2.8804, -129.93, 1947.8, -9702.4},
};

/// Type 10, direction 1.
inline constexpr double shape10Direction1[][cubicRow] = {
    {0, 5.4, 0.0544, -0.0219, 0.1165, 0.1626},
    {5.4, 7.95, 0, 2.1984, -18.198, 43.45},
    {7.95, 8.7, 0, -7.2528, 128.86, -529.16},
    {8.7, 9.45, 10.539, -293.79, 2720.1, -8325},
    {9.45, 10.55, 0, 0, -11.338, 145.12},
    {10.55, 12.9, 0, 0, -7.1944, 101.18},
    {12.9, 15.75, 0, 0, -3.0485, 47.405},
};

/// Type 10, any direction other than 1.
inline constexpr double shape10Direction2[][cubicRow] = {
    {0, 2.05, -0.3204, 1.4442, -0.1673, 0.2838},
    {2.05, 5.4, -0.1607, 1.9172, -2.9417, 2.7184},
    {5.4, 7.45, 1.3292, -25.586, 169.7, -362.56},
    {7.45, 8.8, 1.9789, -49.851, 419.93, -1148.5},
    {8.8, 9.8, 6.6826, -190.43, 1802.1, -5630.8},
    {9.8, 13.35, 0, -0.0863, -4.3304, 81.069},
    {13.35, 15.75, 0.1491, -6.2516, 83.753, -350.94},
};

// The first piece of every 32 m shape excludes x = 0; the domain test does that.

/// 32 m shape 1: type 11, direction 1 (type 15 mirrored).
inline constexpr double span32Shape1[][quadraticRow] = {
    {0, 12, 0.057956484, 6.48046164, 0.131103101},
    {12, 16, -1.222510483, 39.36620131, -210.0466581},
    {16, 20, -0.024330551, -6.215751938, 212.5088368},
    {20, 32, 0.06888267, -10.09611656, 252.7322673},
};

/// 32 m shape 2: type 12, direction 1 (type 14 mirrored).
inline constexpr double span32Shape2[][quadraticRow] = {
    {0, 12, 0.008411341, 5.441575047, 0.029094903},
    {12, 16, -1.16568968, 38.19420442, -223.6966973},
    {16, 20, 0.749386288, -34.60978938, 450.9255277},
    {20, 32, -0.026430423, -3.504751247, 139.0948593},
};

/// 32 m shape 3: type 13, both directions.
inline constexpr double span32Shape3[][quadraticRow] = {
    {0, 12, 0.00676122, 4.412921571, 0.051755991},
    {12, 16, -0.758368527, 24.78323361, -134.1174107},
    {16, 20, 0.180262056, -11.31351606, 203.1483618},
    {20, 32, -0.005298256, -3.798817844, 127.0034224},
};

/// 32 m shape 4: type 14, direction 1 (type 12 mirrored).
inline constexpr double span32Shape4[][quadraticRow] = {
    {0, 12, -0.014304907, 3.657311286, -0.026367194},
    {12, 16, -0.331335348, 10.82707102, -40.53275206},
    {16, 20, -0.294425441, 8.666089694, -15.39643429},
    {20, 32, 0.004922603, -3.599748857, 110.2034206},
};

/// 32 m shape 5: type 15, direction 1 (type 11 mirrored).
inline constexpr double span32Shape5[][quadraticRow] = {
    {0, 12, -0.069032909, 2.975063384, -0.195348214},
    {12, 16, -0.137974515, 4.400484434, -7.552879359},
    {16, 20, -0.130599282, 3.993480446, -2.924849068},
    {20, 32, -0.051314563, 0.585417392, 33.66404089},
};

/// 18 m shape: type 16, both directions.
inline constexpr double span18Shape[][quadraticRow] = {
    {0, 5.8, -0.0158, 0.0252, -0.0036},
    {5.8, 9.3, 0, -0.1815, 0.6831},
    {9.3, 12.5, 0.0525, -1.0162, 3.9178},
    {12.5, 14.5, -0.0277, 0.9346, -7.9383},
    {14.5, 16.9, 0, 0.0825, -1.3994},
    {16.9, 17.4, 0, 0.0162, -0.2819},
    {17.4, 18, 0, 0.001, -0.0179},
};
// clang-format on

/// True when the pieces run without gap or overlap from start to end.
template <std::size_t N, std::size_t W>
constexpr bool coversDomain(const double (&pieces)[N][W], double start, double end) {
    if (pieces[0][0] != start || pieces[N - 1][1] != end) {
        return false;
    }
    for (std::size_t i = 1; i < N; ++i) {
        if (pieces[i][0] != pieces[i - 1][1]) {
            return false;
        }
    }
    return true;
}

static_assert(coversDomain(shape8Direction1, 0.0, span1575));
static_assert(coversDomain(shape8Direction2, 0.0, span1575));
static_assert(coversDomain(shape9Direction1, 0.0, span1575));
static_assert(coversDomain(shape9Direction2, 0.0, span1575));
static_assert(coversDomain(shape10Direction1, 0.0, span1575));
static_assert(coversDomain(shape10Direction2, 0.0, span1575));
static_assert(coversDomain(span32Shape1, 0.0, span32));
static_assert(coversDomain(span32Shape2, 0.0, span32));
static_assert(coversDomain(span32Shape3, 0.0, span32));
static_assert(coversDomain(span32Shape4, 0.0, span32));
static_assert(coversDomain(span32Shape5, 0.0, span32));
static_assert(coversDomain(span18Shape, 0.0, span18));

/// The row of the piece holding x, for x already inside the shape's domain.
// A piece includes its lower bound and excludes its upper one; the last piece takes everything
// from its lower bound on, which closes the 15.75 m and 18 m shapes at x = L.
template <std::size_t N, std::size_t W>
constexpr const double* pieceAt(const double (&pieces)[N][W], double x) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (x < pieces[i][1]) {
            return pieces[i];
        }
    }
    return pieces[N - 1];
}

/// c3·x³ + c2·x² + c1·x + c0 of a 15.75 m piece.
constexpr double cubicValue(const double* piece, double x) {
    return piece[2] * x * x * x + piece[3] * x * x + piece[4] * x + piece[5];
}

/// c2·x² + c1·x + c0 of a 32 m or 18 m piece.
constexpr double quadraticValue(const double* piece, double x) {
    return piece[2] * x * x + piece[3] * x + piece[4];
}

/// A 15.75 m shape at abscissa x: 1 for any other span, 0 outside 0 ≤ x ≤ 15.75.
template <std::size_t N>
constexpr double shape1575(const double (&pieces)[N][cubicRow], double spanLength, double x) {
    if (spanLength != span1575) {
        return 1.0;
    }
    if (x < 0.0 || x > span1575) {
        return 0.0;
    }
    return cubicValue(pieceAt(pieces, x), x) * scale1575;
}

/// A 32 m shape at abscissa x: 1 for any other span, 0 outside 0 < x < 32, never negative.
template <std::size_t N>
constexpr double shape32(const double (&pieces)[N][quadraticRow], double spanLength, double x) {
    if (spanLength != span32) {
        return 1.0;
    }
    if (x <= 0.0 || x >= span32) {
        return 0.0;
    }
    const double y = quadraticValue(pieceAt(pieces, x), x);
    return y > 0.0 ? y : 0.0;
}

/// The 18 m shape at abscissa x: 1 for any other span, 0 outside 0 ≤ x ≤ 18; not clipped.
constexpr double shape18(double spanLength, double x) {
    if (spanLength != span18) {
        return 1.0;
    }
    if (x < 0.0 || x > span18) {
        return 0.0;
    }
    return quadraticValue(pieceAt(span18Shape, x), x) * scale18;
}

}  // namespace fixedspan
