#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "influence/FixedSpanShapes.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

namespace {

/// Cells of an eighth of a metre; ranges of up to 2^(levels - 1) cells are looked up at once.
constexpr double cellsPerMetre = 4.0;
constexpr std::size_t levels = 5;
/// How far a cell reaches past its bounds, far more than the rounding of x * cellsPerMetre.
constexpr double cellReach = 1e-9;
constexpr double unit = 0x1p-53;

/// A bound of |ordinate| of a shape at any abscissa of [a, b], within one of its pieces, p.
/// [a, b] is cut into parts of width d about midpoints m; within d / 2 of m a cubic
/// c3 x^3 + c2 x^2 + c1 x + c0 lies within |p'(m)| d / 2 + |p''(m)| d^2 / 8 + |c3| d^3 / 8 of its
/// value at m (the 32 m shapes taken from above, as they are clipped at 0 from below). The
/// kernels' evaluation rounds by at most a few units of the terms' magnitudes, and so does this
/// one: both are allowed for with room to spare.
double pieceBound(const FixedShape& shape, const double* p, double a, double b) {
    const bool cubic = shape.kind == 1;
    const double c3 = cubic ? p[2] : 0.0;
    const double c2 = cubic ? p[3] : p[2];
    const double c1 = cubic ? p[4] : p[3];
    const double c0 = cubic ? p[5] : p[4];
    const double far = std::max(std::fabs(a), std::fabs(b));
    const double rounding =
        64 * unit *
        (((std::fabs(c3) * far + std::fabs(c2)) * far + std::fabs(c1)) * far + std::fabs(c0));
    constexpr int parts = 16;
    const double d = (b - a) / parts * (1 + 0x1p-20) + 1e-12;
    double largest = 0.0;
    for (int i = 0; i < parts; ++i) {
        const double m = a + (b - a) * (i + 0.5) / parts;
        const double value = ((c3 * m + c2) * m + c1) * m + c0;
        const double slope = (3 * c3 * m + 2 * c2) * m + c1;
        const double curve = 6 * c3 * m + 2 * c2;
        const double spread =
            std::fabs(slope) * d / 2 + std::fabs(curve) * d * d / 8 + std::fabs(c3) * d * d * d / 8;
        largest = std::max(
            largest, shape.kind == 2 ? std::max(0.0, value + spread) : std::fabs(value) + spread);
    }
    return largest + rounding;
}

/// The bounds of a shape's |ordinate| over each cell of its span, the shape's scaling and
/// factor (as the kernels apply them) included.
std::vector<double> cellBounds(const FixedShape& shape, double length) {
    const auto cells = static_cast<std::size_t>(std::ceil(length * cellsPerMetre));
    double scale = 1.0;
    if (shape.kind == 1) {
        scale = fixedspan::scale1575;
    } else if (shape.kind == 3) {
        scale = std::fabs(fixedspan::scale18);
    }
    if (shape.mirrored) {
        scale *= std::fabs(shape.factor);
    }
    std::vector<double> bounds(cells, 0.0);
    for (std::size_t c = 0; c < cells; ++c) {
        const double low = static_cast<double>(c) / cellsPerMetre - cellReach;
        const double high = static_cast<double>(c + 1) / cellsPerMetre + cellReach;
        double largest = 0.0;
        for (std::size_t i = 0; i < shape.count; ++i) {
            const double* p = shape.pieces + i * shape.width;
            const double a = std::max({low, p[0], 0.0});
            const double b = std::min({high, p[1], length});
            if (a <= b) {
                largest = std::max(largest, pieceBound(shape, p, a, b));
            }
        }
        // The products with the scale and factor round, and so did the sums above.
        bounds[c] = largest * scale * (1 + 0x1p-40);
    }
    return bounds;
}

/// The length of the span of a fixed-span type.
double spanOf(int type) {
    if (type <= 10) {
        return fixedspan::span1575;
    }
    return type <= 15 ? fixedspan::span32 : fixedspan::span18;
}

/// The cell bounds of every fixed-span type and direction, built once.
const std::vector<double>& cellBoundsOf(int type, bool first) {
    static const auto table = [] {
        std::array<std::array<std::vector<double>, 2>, 9> all;
        for (int t = 8; t <= 16; ++t) {
            for (int d = 0; d < 2; ++d) {
                all[static_cast<std::size_t>(t - 8)][static_cast<std::size_t>(d)] =
                    cellBounds(fixedShapeOf(t, d == 0), spanOf(t));
            }
        }
        return all;
    }();
    return table[static_cast<std::size_t>(type - 8)][first ? 0 : 1];
}

}  // namespace

FixedShapeBounds fixedShapeBounds(const int* types, int count, bool first, double spanLength) {
    FixedShapeBounds bounds;
    bounds.length = spanLength;
    bounds.cellsPerMetre = cellsPerMetre;
    bounds.cells = cellBoundsOf(types[0], first).size();
    bounds.levels = levels;
    bounds.lanes = count > 4 ? 8 : 4;
    // Over longer blocks the bounds take in so much more than the contributions reach that
    // summing the steps they leave costs about as much as summing every step: sooner on the
    // short pieces of the 15.75 m and 18 m shapes than on the 32 m ones.
    bounds.blockReach = fixedShapeOf(types[0], first).kind == 2 ? 4.0 : 2.0;
    const std::size_t cells = bounds.cells;
    const std::size_t lanes = bounds.lanes;
    bounds.table.assign(levels * cells * lanes, 0.0);
    for (int g = 0; g < count; ++g) {
        const std::vector<double>& own = cellBoundsOf(types[g], first);
        for (std::size_t c = 0; c < cells; ++c) {
            bounds.table[c * lanes + static_cast<std::size_t>(g)] = own[c];
        }
    }
    // Level j: cells [i, i + 2^j) from two ranges of level j - 1.
    for (std::size_t j = 1; j < levels; ++j) {
        const std::size_t half = std::size_t{1} << (j - 1);
        for (std::size_t c = 0; c < cells; ++c) {
            const std::size_t next = std::min(c + half, cells - 1);
            for (std::size_t g = 0; g < lanes; ++g) {
                bounds.table[(j * cells + c) * lanes + g] =
                    std::max(bounds.table[((j - 1) * cells + c) * lanes + g],
                             bounds.table[((j - 1) * cells + next) * lanes + g]);
            }
        }
    }
    return bounds;
}

namespace {

template <std::size_t lanes>
__attribute__((target("avx2"))) void addBlockBounds(const FixedShapeBounds& bounds,
                                                    const AxleTrack& track, const double* times,
                                                    double* blockBounds) {
    static_assert(lanes == 4 || lanes == 8);
    const std::size_t first = track.first;
    const std::size_t last = track.last;
    if (first >= last) {
        return;
    }
    const double length = bounds.length;
    const double reference = track.referenceTime[0];
    const double signedSpeed = track.signedSpeed[0];
    const auto abscissa = [&](std::size_t s) {
        return length - (times[s] - reference) * signedSpeed;
    };
    const std::size_t cells = bounds.cells;
    const double scale = bounds.cellsPerMetre;
    // The cell of an abscissa on the span; abscissae off it (by rounding) take the cell at its
    // end, which holds the end.
    const auto cellOf = [&](double x) -> std::size_t {
        const double c = x * scale;
        if (!(c > 0.0)) {
            return 0;
        }
        return c < static_cast<double>(cells) ? static_cast<std::size_t>(c) : cells - 1;
    };
    const double* table = bounds.table.data();
    const std::size_t top = bounds.levels - 1;
    const std::size_t topCells = std::size_t{1} << top;
    const __m256d weight = _mm256_set1_pd(std::fabs(track.weight[0]));
    const __m256d infinite = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    double from = abscissa(first);
    for (std::size_t block = first / fixedBoundBlock; block * fixedBoundBlock < last; ++block) {
        // The abscissae of the block's steps lie between those of its first step and the
        // next block's first (or its own last) step.
        const std::size_t end = std::min(last - 1, (block + 1) * fixedBoundBlock);
        const double to = abscissa(end);
        __m256d largest[lanes / 4];
        for (std::size_t h = 0; h < lanes / 4; ++h) {
            largest[h] = _mm256_setzero_pd();
        }
        if (from != from || to != to) {
            // Not a number: no bound.
            for (std::size_t h = 0; h < lanes / 4; ++h) {
                largest[h] = infinite;
            }
        } else {
            std::size_t low = cellOf(std::min(from, to));
            const std::size_t high = cellOf(std::max(from, to));
            std::size_t count = high - low + 1;
            while (count > topCells) {
                for (std::size_t h = 0; h < lanes / 4; ++h) {
                    largest[h] = _mm256_max_pd(
                        largest[h], _mm256_loadu_pd(table + (top * cells + low) * lanes + 4 * h));
                }
                low += topCells;
                count -= topCells;
            }
            const std::size_t j = static_cast<std::size_t>(std::bit_width(count)) - 1;
            const double* a = table + (j * cells + low) * lanes;
            const double* b = table + (j * cells + high + 1 - (std::size_t{1} << j)) * lanes;
            for (std::size_t h = 0; h < lanes / 4; ++h) {
                largest[h] = _mm256_max_pd(largest[h], _mm256_max_pd(_mm256_loadu_pd(a + 4 * h),
                                                                     _mm256_loadu_pd(b + 4 * h)));
            }
        }
        double* out = blockBounds + block * lanes;
        for (std::size_t h = 0; h < lanes / 4; ++h) {
            _mm256_storeu_pd(out + 4 * h, _mm256_add_pd(_mm256_loadu_pd(out + 4 * h),
                                                        _mm256_mul_pd(weight, largest[h])));
        }
        from = to;
    }
}

}  // namespace

void fixedBlockBoundsAvx2(const FixedShapeBounds& bounds, const AxleTrack& track,
                          const double* times, double* blockBounds) {
    if (bounds.lanes == 8) {
        addBlockBounds<8>(bounds, track, times, blockBounds);
    } else {
        addBlockBounds<4>(bounds, track, times, blockBounds);
    }
}

double fixedBlockTravel(const std::vector<AxleLoad>& axles, const double* times, std::size_t size) {
    if (size <= 2 * fixedBoundBlock) {
        return std::numeric_limits<double>::infinity();
    }
    double fastest = 0.0;
    for (const AxleLoad& axle : axles) {
        fastest = std::max(fastest, std::fabs(axle.speed));
    }
    const double stepTime = (times[size - 1] - times[0]) / static_cast<double>(size - 1);
    const double travel = fastest * stepTime * static_cast<double>(fixedBoundBlock);
    return travel == travel ? travel : std::numeric_limits<double>::infinity();
}

}  // namespace effect_kernels
