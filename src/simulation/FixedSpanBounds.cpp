#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "influence/FixedSpanShapes.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

namespace {

/// Cells of a quarter of a metre; ranges of up to 2^(levels - 1) cells (8 m) are looked up at
/// once.
constexpr double cellsPerMetre = 4.0;
constexpr std::size_t levels = 6;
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

/// What the bounds of one axle's blocks are computed from.
struct AxleBlocks {
    const double* table;
    std::size_t cells;
    double scale;
    double lastCell;
    double length;
    double reference;
    double signedSpeed;
    double weight;
    std::size_t first;
    std::size_t last;

    double abscissa(const double* times, std::size_t s) const {
        return length - (times[s] - reference) * signedSpeed;
    }
    /// The cell of an abscissa on the span; abscissae off it (by rounding) take the cell at
    /// its end, which holds the end.
    std::size_t cellOf(double x) const {
        double c = x * scale;
        c = c > 0.0 ? c : 0.0;  // also for a number that is not one
        c = c < lastCell ? c : lastCell;
        return static_cast<std::size_t>(static_cast<std::int64_t>(c));
    }
};

constexpr std::size_t topLevel = levels - 1;
constexpr std::size_t topCells = std::size_t{1} << topLevel;
static_assert(topCells <= 32);

/// Adds the bound of cells [low, high] times the axle's weight to out.
template <std::size_t lanes>
__attribute__((target("avx2"), always_inline)) inline void addRange(const AxleBlocks& axle,
                                                                    std::size_t low,
                                                                    std::size_t high, double* out) {
    const double* table = axle.table;
    const std::size_t cells = axle.cells;
    std::size_t count = high - low + 1;
    __m256d largest[lanes / 4];
    for (std::size_t h = 0; h < lanes / 4; ++h) {
        largest[h] = _mm256_setzero_pd();
    }
    while (count > topCells) {
        for (std::size_t h = 0; h < lanes / 4; ++h) {
            largest[h] = _mm256_max_pd(
                largest[h], _mm256_loadu_pd(table + (topLevel * cells + low) * lanes + 4 * h));
        }
        low += topCells;
        count -= topCells;
    }
    const auto j = static_cast<std::size_t>(std::bit_width(count)) - 1;
    const double* level = table + j * cells * lanes;
    const double* a = level + low * lanes;
    const double* b = level + (high + 1 - (std::size_t{1} << j)) * lanes;
    const __m256d weight = _mm256_set1_pd(axle.weight);
    for (std::size_t h = 0; h < lanes / 4; ++h) {
        largest[h] = _mm256_max_pd(
            largest[h], _mm256_max_pd(_mm256_loadu_pd(a + 4 * h), _mm256_loadu_pd(b + 4 * h)));
        _mm256_storeu_pd(out + 4 * h, _mm256_add_pd(_mm256_loadu_pd(out + 4 * h),
                                                    _mm256_mul_pd(weight, largest[h])));
    }
}

/// The blocks one at a time, for any abscissae: one that is not a number gives no bound.
template <std::size_t lanes>
__attribute__((target("avx2"))) void blockBoundsOneByOne(const AxleBlocks& axle,
                                                         const double* times, double* blockBounds) {
    const std::size_t firstBlock = axle.first / fixedBoundBlock;
    const std::size_t endBlock = (axle.last - 1) / fixedBoundBlock + 1;
    double from = axle.abscissa(times, axle.first);
    for (std::size_t block = firstBlock; block < endBlock; ++block) {
        const std::size_t end = std::min(axle.last - 1, (block + 1) * fixedBoundBlock);
        const double to = axle.abscissa(times, end);
        double* out = blockBounds + block * lanes;
        if (from != from || to != to) {
            const __m256d infinite = _mm256_set1_pd(std::numeric_limits<double>::infinity());
            for (std::size_t h = 0; h < lanes / 4; ++h) {
                _mm256_storeu_pd(out + 4 * h,
                                 _mm256_add_pd(_mm256_loadu_pd(out + 4 * h), infinite));
            }
        } else {
            const std::size_t a = axle.cellOf(from);
            const std::size_t b = axle.cellOf(to);
            addRange<lanes>(axle, std::min(a, b), std::max(a, b), out);
        }
        from = to;
    }
}

// The abscissae of a block's steps lie between those of its first step and the next block's
// first (or its own last) step, the ends of the range of cells its bound is taken over. Where
// every abscissa is a number, the cells of the blocks' ends are found four at a time, then the
// ranges' levels and places in the table, and last the bounds block by block.
template <std::size_t lanes>
__attribute__((target("avx2"))) void addBlockBounds(const FixedShapeBounds& bounds,
                                                    const AxleTrack& track, const double* times,
                                                    double* blockBounds) {
    static_assert(lanes == 4 || lanes == 8);
    if (track.first >= track.last) {
        return;
    }
    AxleBlocks axle{};
    axle.table = bounds.table.data();
    axle.cells = bounds.cells;
    axle.scale = bounds.cellsPerMetre;
    axle.lastCell = static_cast<double>(bounds.cells - 1);
    axle.length = bounds.length;
    axle.reference = track.referenceTime[0];
    axle.signedSpeed = track.signedSpeed[0];
    axle.weight = std::fabs(track.weight[0]);
    axle.first = track.first;
    axle.last = track.last;
    // The times rise over the batch: where both ends' differences from the reference are
    // finite, so is every one between them, and times a finite speed none is not a number.
    if (!std::isfinite(axle.signedSpeed) || !std::isfinite(times[axle.first] - axle.reference) ||
        !std::isfinite(times[axle.last - 1] - axle.reference)) {
        blockBoundsOneByOne<lanes>(axle, times, blockBounds);
        return;
    }
    const std::size_t last = axle.last;
    const std::size_t firstBlock = axle.first / fixedBoundBlock;
    const std::size_t blocks = (last - 1) / fixedBoundBlock + 1 - firstBlock;

    // ends[0] is the cell of the first step, ends[k] that of the end of block k - 1 (counted
    // from firstBlock); the ends past the last block are the last step, as the last block's.
    constexpr std::size_t most = EffectBatch::capacity / fixedBoundBlock + 8;
    alignas(16) std::int32_t ends[most];
    ends[0] = static_cast<std::int32_t>(axle.cellOf(axle.abscissa(times, axle.first)));
    const __m256d length = _mm256_set1_pd(axle.length);
    const __m256d reference = _mm256_set1_pd(axle.reference);
    const __m256d speed = _mm256_set1_pd(axle.signedSpeed);
    const __m256d scale = _mm256_set1_pd(axle.scale);
    const __m256d lastCell = _mm256_set1_pd(axle.lastCell);
    const __m256d zero = _mm256_setzero_pd();
    for (std::size_t k = 1; k <= blocks; k += 4) {
        double t[4];
        for (std::size_t q = 0; q < 4; ++q) {
            t[q] = times[std::min(last - 1, (firstBlock + k + q) * fixedBoundBlock)];
        }
        const __m256d x = _mm256_sub_pd(
            length, _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(t), reference), speed));
        // The cells as cellOf finds them; none is a number that is not one here.
        const __m256d c = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(x, scale), zero), lastCell);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + k), _mm256_cvttpd_epi32(c));
    }

    // Block k spans cells [min, max] of ends[k] and ends[k + 1], looked up as two ranges of
    // 2^j cells, j the level of their count: its first and its last 2^j cells.
    alignas(16) std::int32_t lows[most];
    alignas(16) std::int32_t highs[most];
    const __m128i one = _mm_set1_epi32(1);
    const __m128i cellCount = _mm_set1_epi32(static_cast<std::int32_t>(axle.cells));
    __m128i tooMany = _mm_setzero_si128();
    for (std::size_t k = 0; k < blocks; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + k + 1));
        const __m128i low = _mm_min_epi32(a, b);
        const __m128i high = _mm_max_epi32(a, b);
        const __m128i count = _mm_add_epi32(_mm_sub_epi32(high, low), one);
        tooMany = _mm_or_si128(
            tooMany, _mm_cmpgt_epi32(count, _mm_set1_epi32(static_cast<std::int32_t>(topCells))));
        // j = [count > 1] + [count > 3] + [count > 7] + [count > 15]; the masks are -1.
        const __m128i j =
            _mm_sub_epi32(_mm_setzero_si128(),
                          _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(count, _mm_set1_epi32(1)),
                                                      _mm_cmpgt_epi32(count, _mm_set1_epi32(3))),
                                        _mm_add_epi32(_mm_cmpgt_epi32(count, _mm_set1_epi32(7)),
                                                      _mm_cmpgt_epi32(count, _mm_set1_epi32(15)))));
        const __m128i level = _mm_mullo_epi32(j, cellCount);
        const __m128i width = _mm_sllv_epi32(one, j);
        _mm_store_si128(reinterpret_cast<__m128i*>(lows + k), _mm_add_epi32(level, low));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs + k),
                        _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(level, high), one), width));
    }
    if (_mm_movemask_epi8(tooMany) != 0) {
        // Some block passes more cells than one lookup takes.
        blockBoundsOneByOne<lanes>(axle, times, blockBounds);
        return;
    }
    const double* table = axle.table;
    const __m256d weight = _mm256_set1_pd(axle.weight);
    double* out = blockBounds + firstBlock * lanes;
    for (std::size_t k = 0; k < blocks; ++k, out += lanes) {
        const double* a = table + static_cast<std::size_t>(lows[k]) * lanes;
        const double* b = table + static_cast<std::size_t>(highs[k]) * lanes;
        for (std::size_t h = 0; h < lanes / 4; ++h) {
            const __m256d largest =
                _mm256_max_pd(_mm256_loadu_pd(a + 4 * h), _mm256_loadu_pd(b + 4 * h));
            _mm256_storeu_pd(out + 4 * h, _mm256_add_pd(_mm256_loadu_pd(out + 4 * h),
                                                        _mm256_mul_pd(weight, largest)));
        }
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
