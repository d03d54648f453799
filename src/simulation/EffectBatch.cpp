#include "simulation/EffectBatch.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "influence/FixedSpanShapes.h"
#include "influence/InfluenceLine.h"
#include "platform/Processor.h"
#include "simulation/ClosedFormSketch.h"

namespace {

/// Number of closed-form influence line types (1 to 6) computed by the shared kernel.
constexpr int closedFormTypes = 6;

/// The terms of the closed-form lines that depend only on the span length, each computed as
/// the lines compute it for every axle.
struct SpanTerms {
    explicit SpanTerms(double spanLength)
        : length(spanLength),
          h(spanLength * 0.5),
          c(h * h),
          c4(c * 4),
          twoH(2 * h),
          invH(1 / h),
          oneMinusHL(1 - h / spanLength) {}

    double length;
    double h;
    double c;
    double c4;
    double twoH;
    double invH;
    double oneMinusHL;
};

/// True for a positive power of two whose reciprocal is normal too: dividing by it and
/// multiplying by its reciprocal give the same bits.
bool exactReciprocal(double v) {
    return std::isnormal(v) && v > 0.0 && std::isnormal(1 / v) &&
           (std::bit_cast<std::uint64_t>(v) & ((std::uint64_t{1} << 52) - 1)) == 0;
}

/// Contributions of one axle to the closed-form effects 1..count at the steps [first, last).
/// Every step's abscissa lies in 0 <= x <= L. acc[k] is effect k + 1's row of values.
void closedFormScalar(const SpanTerms& span, const AxleLoad& axle, const double* times,
                      std::size_t first, std::size_t last, double* const* acc, int count) {
    const double sign = axle.direction == 1 ? 1.0 : -1.0;
    const double w = axle.weight;
    for (std::size_t s = first; s < last; ++s) {
        const double position = (times[s] - axle.referenceTime) * sign * axle.speed;
        const double x = span.length - position;
        const bool left = x < span.h;
        const double q = x / span.length;
        const double u = left ? x : span.twoH - x;
        const double m = u * (span.c - u * u) / span.c4;
        double y[closedFormTypes];
        y[0] = left ? x * span.oneMinusHL : (1 - q) * span.h;
        y[1] = m;
        y[2] = 1 - q;
        y[3] = q;
        y[4] = (x <= 0.0 || x >= span.length)
                   ? 0.0
                   : (left ? (span.h - m - x) * span.invH : -m * span.invH);
        y[5] = left ? -m * span.invH : (span.h - m - u) * span.invH;
        for (int k = 0; k < count; ++k) {
            acc[k][s] += y[k] * w;
        }
    }
}

using AxleTrack = EffectBatch::AxleTrack;

/// The span's terms broadcast to the four lanes of the block kernel.
struct SpanLanes {
    __m256d length, h, c, c4, invLength, invC4, twoH, invH, oneMinusHL, one, negativeInvH;
};

__attribute__((target("avx2"))) SpanLanes spanLanes(const SpanTerms& span) {
    return {_mm256_set1_pd(span.length),     _mm256_set1_pd(span.h),
            _mm256_set1_pd(span.c),          _mm256_set1_pd(span.c4),
            _mm256_set1_pd(1 / span.length), _mm256_set1_pd(1 / span.c4),
            _mm256_set1_pd(span.twoH),       _mm256_set1_pd(span.invH),
            _mm256_set1_pd(span.oneMinusHL), _mm256_set1_pd(1.0),
            _mm256_set1_pd(-span.invH)};
}

/// The lanes of the four steps from block whose step lies in [from, to).
__attribute__((target("avx2"), always_inline)) inline __m256d lanesWithin(std::size_t block,
                                                                          std::size_t from,
                                                                          std::size_t to) {
    const __m256d lane = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(block)),
                                       _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    return _mm256_and_pd(_mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(from)), _CMP_GE_OQ),
                         _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(to)), _CMP_LT_OQ));
}

/// b where the mask lane is set, else a: vblendvpd itself. Written out because the compiler
/// turns the intrinsic on a comparison's mask into an extra integer comparison.
__attribute__((target("avx2"), always_inline)) inline __m256d select(__m256d a, __m256d b,
                                                                     __m256d mask) {
    __m256d result;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(result) : "x"(a), "x"(b), "x"(mask));
    return result;
}

/// Adds one axle's contributions y * w to the sums of the closed-form effects at the four
/// steps from s (times t). The lanes repeat the scalar sequence of operations exactly (no fused
/// operations): (t - r) * s * v is (t - r) * (s * v) to the bit, as s is +-1 and rounding is
/// symmetric. With a power-of-two span the two quotients are products with exact reciprocals,
/// which give the same bits. Each effect is added as soon as it is known, which keeps the six
/// sums in registers.
///
/// At the ends of the axle's run the lanes off the span multiply by a weight of +0, and the
/// reaction line, 0 at the supports themselves, does so there too. Their ordinates are finite
/// (the abscissa is within a few steps of the span, or that of a finite time past the last
/// step), so the product is +0 or -0, and adding either leaves a sum as it is: a sum that
/// starts at +0 is never -0.
template <bool powerOfTwoSpan>
__attribute__((target("avx2"), always_inline)) inline void addAxle(const SpanLanes& k,
                                                                   const AxleTrack& axle, __m256d t,
                                                                   std::size_t s,
                                                                   __m256d (&sum)[6]) {
    __m256d w = _mm256_load_pd(axle.weight);
    __m256d wInner = w;
    if (s < axle.innerFirst || s + 4 > axle.innerLast) {
        wInner = _mm256_and_pd(w, lanesWithin(s, axle.innerFirst, axle.innerLast));
        w = _mm256_and_pd(w, lanesWithin(s, axle.first, axle.last));
    }
    const __m256d position = _mm256_mul_pd(_mm256_sub_pd(t, _mm256_load_pd(axle.referenceTime)),
                                           _mm256_load_pd(axle.signedSpeed));
    const __m256d x = _mm256_sub_pd(k.length, position);
    const __m256d left = _mm256_cmp_pd(x, k.h, _CMP_LT_OQ);
    const __m256d q = powerOfTwoSpan ? _mm256_mul_pd(x, k.invLength) : _mm256_div_pd(x, k.length);
    sum[3] = _mm256_add_pd(sum[3], _mm256_mul_pd(q, w));
    const __m256d oneMinusQ = _mm256_sub_pd(k.one, q);
    sum[2] = _mm256_add_pd(sum[2], _mm256_mul_pd(oneMinusQ, w));
    const __m256d y0 = select(_mm256_mul_pd(oneMinusQ, k.h), _mm256_mul_pd(x, k.oneMinusHL), left);
    sum[0] = _mm256_add_pd(sum[0], _mm256_mul_pd(y0, w));
    const __m256d u = select(_mm256_sub_pd(k.twoH, x), x, left);
    const __m256d cubic = _mm256_mul_pd(u, _mm256_sub_pd(k.c, _mm256_mul_pd(u, u)));
    const __m256d m = powerOfTwoSpan ? _mm256_mul_pd(cubic, k.invC4) : _mm256_div_pd(cubic, k.c4);
    sum[1] = _mm256_add_pd(sum[1], _mm256_mul_pd(m, w));
    // ((h - m) - x) * invH on the left is ((h - m) - u) * invH: u is x there.
    const __m256d outer = _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(k.h, m), u), k.invH);
    const __m256d negative = _mm256_mul_pd(m, k.negativeInvH);  // (-m) * invH to the bit
    sum[4] = _mm256_add_pd(sum[4], _mm256_mul_pd(select(negative, outer, left), wInner));
    sum[5] = _mm256_add_pd(sum[5], _mm256_mul_pd(select(outer, negative, left), w));
}

/// The largest of the four lanes.
__attribute__((target("avx2"))) inline double largestLane(__m256d v) {
    alignas(32) double four[4];
    _mm256_store_pd(four, v);
    return std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
}

/// The closed-form effects 1..count at the steps [0, size), four steps at a time with every
/// axle's contribution added in list order in registers, each row written once; largest[e]
/// receives the largest magnitude of row e. The six rows have room for the whole last block;
/// enters and leaves have room for a word per block.
///
/// With weights that are not negative the kernel also finds the value of each peak, the value
/// at the last step with the largest magnitude, where it can (known[e]): effects 1 to 4 are
/// then never negative (their largest value is their peak), and the shear lines' peak is their
/// largest value or their smallest, whichever is the larger in magnitude (unknown when both
/// are, at different steps).
template <bool powerOfTwoSpan, bool nonNegative>
__attribute__((target("avx2"))) void closedFormBlocksAvx2(
    const SpanTerms& span, const AxleTrack* axles, std::size_t axleCount, const double* times,
    std::size_t size, double* const* acc, int count, double* largest, double* value, bool* known,
    std::uint64_t* enters, std::uint64_t* leaves) {
    const SpanLanes lanes = spanLanes(span);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    // The largest magnitude of each effect, lane by lane; for the shear lines with weights that
    // are not negative, the largest value there and the smallest in low.
    __m256d best[closedFormTypes];
    __m256d low[2];
#pragma GCC unroll 6
    for (__m256d& v : best) {
        v = _mm256_setzero_pd();
    }
    low[0] = _mm256_setzero_pd();
    low[1] = _mm256_setzero_pd();
    // The axles on the span in a block, as bits in list order: each enters the set at the
    // block of its first step and leaves it after the block of its last. With more axles than
    // bits every axle is asked at every block.
    const bool bitSet = axleCount <= 64;
    const std::size_t blocks = (size + 3) / 4;
    if (bitSet) {
        std::fill(enters, enters + blocks, std::uint64_t{0});
        std::fill(leaves, leaves + blocks, std::uint64_t{0});
        for (std::size_t i = 0; i < axleCount; ++i) {
            enters[axles[i].first / 4] |= std::uint64_t{1} << i;
            leaves[(axles[i].last - 1) / 4] |= std::uint64_t{1} << i;
        }
    }
    std::uint64_t active = 0;
    for (std::size_t s = 0; s < size; s += 4) {
        const __m256d t = _mm256_loadu_pd(times + s);
        __m256d sum[closedFormTypes];
#pragma GCC unroll 6
        for (__m256d& v : sum) {
            v = _mm256_setzero_pd();
        }
        if (bitSet) {
            active |= enters[s / 4];
            for (std::uint64_t rest = active; rest != 0; rest &= rest - 1) {
                addAxle<powerOfTwoSpan>(lanes, axles[std::countr_zero(rest)], t, s, sum);
            }
            active &= ~leaves[s / 4];
        } else {
            for (std::size_t i = 0; i < axleCount; ++i) {
                const AxleTrack& axle = axles[i];
                if (axle.last > s && axle.first < s + 4) {
                    addAxle<powerOfTwoSpan>(lanes, axle, t, s, sum);
                }
            }
        }
        // Lanes past the last step hold +0, below or equal to any magnitude. The rows have
        // room for the whole last block; all six are written (those of effects not asked for
        // into scratch).
#pragma GCC unroll 6
        for (int e = 0; e < closedFormTypes; ++e) {
            if constexpr (nonNegative) {
                best[e] = _mm256_max_pd(best[e], sum[e]);
                if (e >= 4) {
                    low[e - 4] = _mm256_min_pd(low[e - 4], sum[e]);
                }
            } else {
                best[e] = _mm256_max_pd(best[e], _mm256_and_pd(sum[e], absMask));
            }
            _mm256_storeu_pd(acc[e] + s, sum[e]);
        }
    }
    for (int e = 0; e < count; ++e) {
        largest[e] = largestLane(best[e]);
        known[e] = nonNegative;
        value[e] = largest[e];
        if (nonNegative && e >= 4) {
            // Sums are never -0: the smallest value is 0 or negative.
            const double highest = largest[e];
            const double lowest = -largestLane(_mm256_xor_pd(low[e - 4], _mm256_set1_pd(-0.0)));
            largest[e] = std::max(highest, -lowest);
            value[e] = highest >= -lowest ? highest : lowest;
            known[e] = highest != -lowest || highest == 0.0;
        }
    }
}

/// The closed-form effect of type effect + 1 at step s, summed over the axles on the span there
/// in list order: the operations of closedFormScalar for that effect alone.
template <int effect>
double closedFormAt(const SpanTerms& span, const AxleTrack* axles, std::size_t axleCount, double t,
                    std::size_t s) {
    double sum = 0.0;
    for (std::size_t i = 0; i < axleCount; ++i) {
        const AxleTrack& axle = axles[i];
        if (s < axle.first || s >= axle.last) {
            continue;
        }
        const double x = span.length - (t - axle.referenceTime[0]) * axle.signedSpeed[0];
        const bool left = x < span.h;
        double y = 0.0;
        if constexpr (effect == 0 || effect == 2 || effect == 3) {
            const double q = x / span.length;
            if constexpr (effect == 0) {
                y = left ? x * span.oneMinusHL : (1 - q) * span.h;
            } else if constexpr (effect == 2) {
                y = 1 - q;
            } else {
                y = q;
            }
        } else {
            const double u = left ? x : span.twoH - x;
            const double m = u * (span.c - u * u) / span.c4;
            if constexpr (effect == 1) {
                y = m;
            } else if constexpr (effect == 4) {
                y = (x <= 0.0 || x >= span.length)
                        ? 0.0
                        : (left ? (span.h - m - x) * span.invH : -m * span.invH);
            } else {
                y = left ? -m * span.invH : (span.h - m - u) * span.invH;
            }
        }
        sum += y * axle.weight[0];
    }
    return sum;
}

/// The peak of the closed-form effect of type effect + 1 among the given steps (ascending),
/// which hold every step with its largest magnitude: the last step with the largest magnitude
/// of the exact sums there.
template <int effect>
EffectBatch::EffectPeak closedFormPeakAt(const SpanTerms& span, const AxleTrack* axles,
                                         std::size_t axleCount, const double* times,
                                         const std::uint16_t* steps, std::size_t count) {
    EffectBatch::EffectPeak peak;
    double best = -1.0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t s = steps[j];
        const double value = closedFormAt<effect>(span, axles, axleCount, times[s], s);
        const double magnitude = std::fabs(value);
        if (magnitude >= best) {
            best = magnitude;
            peak.value = value;
            peak.magnitude = magnitude;
            peak.step = s;
        }
    }
    return peak;
}

/// A fixed-span shape on its own span, as one table with its rule, for one effect type and
/// direction: the ordinate is factor * shape(x), evaluated as the influence line does.
struct FixedShape {
    const double* pieces = nullptr;
    std::size_t count = 0;
    std::size_t width = 0;  // fixedspan::cubicRow or fixedspan::quadraticRow
    int kind = 0;           // 1: 15.75 m, 2: 32 m, 3: 18 m
    double factor = 1.0;
    bool mirrored = false;  // the factor applies (types 11-15, other direction)
};

template <std::size_t N, std::size_t W>
FixedShape shapeOf(const double (&pieces)[N][W], int kind) {
    FixedShape shape;
    shape.pieces = &pieces[0][0];
    shape.count = N;
    shape.width = W;
    shape.kind = kind;
    return shape;
}

/// The shape that serves a fixed-span type (8 to 16) for a direction, on its own span.
FixedShape fixedShape(int type, bool first) {
    using namespace fixedspan;
    FixedShape shape;
    switch (type) {
        case 8:
            return first ? shapeOf(shape8Direction1, 1) : shapeOf(shape8Direction2, 1);
        case 9:
            return first ? shapeOf(shape9Direction1, 1) : shapeOf(shape9Direction2, 1);
        case 10:
            return first ? shapeOf(shape10Direction1, 1) : shapeOf(shape10Direction2, 1);
        case 11:
            shape = first ? shapeOf(span32Shape1, 2) : shapeOf(span32Shape5, 2);
            shape.factor = 1.1974;
            break;
        case 12:
            shape = first ? shapeOf(span32Shape2, 2) : shapeOf(span32Shape4, 2);
            shape.factor = 1.0516;
            break;
        case 13:
            shape = first ? shapeOf(span32Shape3, 2) : shapeOf(span32Shape3, 2);
            shape.factor = 1.0159;
            break;
        case 14:
            shape = first ? shapeOf(span32Shape4, 2) : shapeOf(span32Shape2, 2);
            shape.factor = 0.9692;
            break;
        case 15:
            shape = first ? shapeOf(span32Shape5, 2) : shapeOf(span32Shape1, 2);
            shape.factor = 0.9624;
            break;
        default:
            return shapeOf(span18Shape, 3);
    }
    shape.mirrored = !first;
    return shape;
}

/// fixedShape for types 8 to 16, from a table built once.
const FixedShape& fixedShapeOf(int type, bool first) {
    static const auto table = [] {
        std::array<std::array<FixedShape, 2>, 9> shapes{};
        for (int t = 8; t <= 16; ++t) {
            shapes[static_cast<std::size_t>(t - 8)][0] = fixedShape(t, true);
            shapes[static_cast<std::size_t>(t - 8)][1] = fixedShape(t, false);
        }
        return shapes;
    }();
    return table[static_cast<std::size_t>(type - 8)][first ? 0 : 1];
}

}  // namespace

/// Shapes of one kind computed together, and the rows they add to.
struct EffectBatch::FixedGroup {
    FixedShape shapes[5];
    double* rows[5] = {};
    int count = 0;
};

namespace {

/// Contributions of one axle to a fixed-span effect at the steps [first, last), the axle's
/// abscissa moving monotonically, so the piece is followed from step to step instead of being
/// searched. Piece choice and arithmetic are those of the shape functions.
void fixedShapeRow(const FixedShape& shape, double spanLength, const AxleLoad& axle,
                   const double* times, std::size_t first, std::size_t last, double* row) {
    const double sign = axle.direction == 1 ? 1.0 : -1.0;
    const double w = axle.weight;
    std::size_t piece = 0;
    for (std::size_t s = first; s < last; ++s) {
        const double x = spanLength - (times[s] - axle.referenceTime) * sign * axle.speed;
        while (piece + 1 < shape.count && !(x < shape.pieces[piece * shape.width + 1])) {
            ++piece;
        }
        while (piece > 0 && x < shape.pieces[(piece - 1) * shape.width + 1]) {
            --piece;
        }
        const double* p = shape.pieces + piece * shape.width;
        double y = 0.0;
        if (shape.kind == 1) {
            if (!(x < 0.0 || x > fixedspan::span1575)) {
                y = fixedspan::cubicValue(p, x) * fixedspan::scale1575;
            }
        } else if (shape.kind == 2) {
            if (!(x <= 0.0 || x >= fixedspan::span32)) {
                const double q = fixedspan::quadraticValue(p, x);
                y = q > 0.0 ? q : 0.0;
            }
        } else if (!(x < 0.0 || x > fixedspan::span18)) {
            y = fixedspan::quadraticValue(p, x) * fixedspan::scale18;
        }
        if (shape.mirrored) {
            y = shape.factor * y;
        }
        row[s] += y * w;
    }
}

/// True when two shapes have the same pieces: the same bounds, row after row.
template <std::size_t N, std::size_t W, std::size_t M>
constexpr bool sameBounds(const double (&a)[N][W], const double (&b)[M][W]) {
    if (N != M) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (a[i][0] != b[i][0] || a[i][1] != b[i][1]) {
            return false;
        }
    }
    return true;
}

// The 32 m shapes are computed together, one piece search serving all of them.
static_assert(sameBounds(fixedspan::span32Shape1, fixedspan::span32Shape2) &&
              sameBounds(fixedspan::span32Shape1, fixedspan::span32Shape3) &&
              sameBounds(fixedspan::span32Shape1, fixedspan::span32Shape4) &&
              sameBounds(fixedspan::span32Shape1, fixedspan::span32Shape5));

/// The piece of a shape that holds abscissa x, found as the shape functions find it: the first
/// piece whose upper bound lies above x, or the last one.
std::size_t pieceOf(const FixedShape& shape, double x) {
    std::size_t piece = 0;
    while (piece + 1 < shape.count && !(x < shape.pieces[piece * shape.width + 1])) {
        ++piece;
    }
    return piece;
}

/// The contributions of one axle to the given 32 m effects at the steps strictly inside the
/// span, added to their rows; the shapes share their piece bounds. The abscissa moves
/// monotonically, so the steps fall into runs in one piece each; a run is computed four steps
/// at a time with the piece's coefficients broadcast, the lanes outside it adding +0 (which
/// leaves a row as it is: a row that starts at +0 is never -0). The lanes repeat the
/// operations of the shape functions exactly, and (t - r) * s * v is (t - r) * (s * v).
template <bool mirrored>
__attribute__((target("avx2"))) void fixedShapesAvx2(const FixedShape* shapes, double* const* rows,
                                                     int count, double spanLength,
                                                     const AxleTrack& track, const double* times,
                                                     double stepLength) {
    const FixedShape& bounds = shapes[0];
    const double reference = track.referenceTime[0];
    const double signedSpeed = track.signedSpeed[0];
    const auto abscissa = [&](std::size_t s) {
        return spanLength - (times[s] - reference) * signedSpeed;
    };
    // The 32 m shapes are 0 at both ends, where the abscissa is 0 or L: only the inner steps
    // add.
    const std::size_t first = track.innerFirst;
    const std::size_t last = track.innerLast;
    const __m256d ref = _mm256_load_pd(track.referenceTime);
    const __m256d speed = _mm256_load_pd(track.signedSpeed);
    const __m256d w = _mm256_load_pd(track.weight);
    const __m256d length = _mm256_set1_pd(spanLength);
    const __m256d zero = _mm256_setzero_pd();

    // The distance the axle moves in a step, and its reciprocal for the estimates.
    const double travel = std::fabs(signedSpeed) * stepLength;
    const double perTravel = travel > 0.0 ? 1 / travel : 0.0;

    std::size_t s = first;
    std::size_t piece = first < last ? pieceOf(bounds, abscissa(first)) : 0;
    while (s < last) {
        const double xs = abscissa(s);
        // The next piece lies next to the last one: followed, not searched from the start.
        while (piece + 1 < bounds.count && !(xs < bounds.pieces[piece * bounds.width + 1])) {
            ++piece;
        }
        while (piece > 0 && xs < bounds.pieces[(piece - 1) * bounds.width + 1]) {
            --piece;
        }
        // The piece holds lower <= x < upper; the first piece has no lower bound and the last
        // no upper one.
        const bool firstPiece = piece == 0;
        const bool lastPiece = piece + 1 == bounds.count;
        const double lower = bounds.pieces[piece * bounds.width];
        const double upper = bounds.pieces[piece * bounds.width + 1];
        const auto inPiece = [&](std::size_t at) {
            const double x = abscissa(at);
            return (firstPiece || !(x < lower)) && (lastPiece || x < upper);
        };
        // The end of the run: the first later step in another piece (the steps in the piece
        // are consecutive). Searched from an estimate by the distance to the bound the axle
        // moves towards, then by doubling and halving.
        std::size_t guess = last;
        const double distance = signedSpeed > 0.0 ? xs - lower : upper - xs;
        if (travel > 0.0 && distance >= 0.0 && !(signedSpeed > 0.0 ? firstPiece : lastPiece)) {
            const double steps = distance * perTravel;  // an estimate: checked below
            if (steps < static_cast<double>(last - s)) {
                guess = s + 1 + static_cast<std::size_t>(steps);
            }
        }
        std::size_t inside = s;  // the last step known to be in the piece
        std::size_t end = last;  // the first step known to be outside it, or last
        if (guess < last) {
            if (inPiece(guess)) {
                inside = guess;
            } else {
                end = guess;
                // Down from the guess to a step in the piece.
                std::size_t reach = 1;
                while (end - inside > reach && !inPiece(end - reach)) {
                    end -= reach;
                    reach *= 2;
                }
                if (end - inside > reach) {
                    inside = end - reach;
                }
            }
        }
        // Up from the last step in the piece to a step outside it.
        std::size_t reach = 1;
        while (end == last && inside + reach < last) {
            if (!inPiece(inside + reach)) {
                end = inside + reach;
                break;
            }
            inside += reach;
            reach *= 2;
        }
        while (end - inside > 1) {
            const std::size_t mid = inside + (end - inside) / 2;
            if (inPiece(mid)) {
                inside = mid;
            } else {
                end = mid;
            }
        }

        __m256d c[5][4];
        __m256d factor[5];
        for (int k = 0; k < count; ++k) {
            factor[k] = _mm256_set1_pd(shapes[k].factor);
            const double* p = shapes[k].pieces + piece * shapes[k].width;
            for (std::size_t j = 0; j + 2 < shapes[k].width; ++j) {
                c[k][j] = _mm256_set1_pd(p[j + 2]);
            }
        }
        for (std::size_t block = s - s % 4; block < end; block += 4) {
            const __m256d t = _mm256_loadu_pd(times + block);
            const __m256d x = _mm256_sub_pd(length, _mm256_mul_pd(_mm256_sub_pd(t, ref), speed));
            __m256d on = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
            if (block < s || block + 4 > end) {
                on = lanesWithin(block, s, end);
            }
            for (int k = 0; k < count; ++k) {
                __m256d y;
                y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(c[k][0], x), x),
                                                _mm256_mul_pd(c[k][1], x)),
                                  c[k][2]);
                y = _mm256_max_pd(y, zero);  // y > 0 ? y : +0
                if constexpr (mirrored) {
                    y = _mm256_mul_pd(factor[k], y);
                }
                double* row = rows[k] + block;
                _mm256_storeu_pd(row, _mm256_add_pd(_mm256_loadu_pd(row),
                                                    _mm256_and_pd(_mm256_mul_pd(y, w), on)));
            }
        }
        s = end;
    }
}

/// The lanes at abscissas x that lie beyond piece p of a shape in the direction of motion.
template <bool falling>
__attribute__((target("avx2"), always_inline)) inline __m256d beyond(const FixedShape& shape,
                                                                     std::size_t p, __m256d x,
                                                                     __m256d none) {
    const double* row = shape.pieces + p * shape.width;
    if constexpr (falling) {
        return p > 0 ? _mm256_cmp_pd(x, _mm256_set1_pd(row[0]), _CMP_LT_OQ) : none;
    }
    return p + 1 < shape.count ? _mm256_cmp_pd(x, _mm256_set1_pd(row[1]), _CMP_NLT_UQ) : none;
}

/// The contributions of one axle to fixed-span effects of kind 1 or 3 at the steps
/// [first, last), added to their rows, four steps at a time in one pass for all the shapes;
/// each shape has pieces of its own, short enough that a block of four steps often holds two.
/// The piece of each lane is followed from block to block in the direction the abscissa moves
/// (falling for a positive signed speed): lanes past the piece's bound take the coefficients
/// of the next pieces, lane by lane, which gives each lane the piece the shape functions find
/// (the pieces adjoin, a lower bound belongs to its piece). Lanes off the run add +0 (a row
/// that starts at +0 is never -0); the lanes repeat the shape functions' operations exactly,
/// and (t - r) * s * v is (t - r) * (s * v).
template <int kind, bool falling>
__attribute__((target("avx2"))) void piecewiseShapesAvx2(const FixedShape* shapes,
                                                         double* const* rows, int count,
                                                         double spanLength, const AxleTrack& track,
                                                         const double* times) {
    static_assert(kind == 1 || kind == 3);
    constexpr std::size_t terms = kind == 1 ? 4 : 3;
    const std::size_t first = track.first;
    const std::size_t last = track.last;
    if (first >= last) {
        return;
    }
    const __m256d ref = _mm256_load_pd(track.referenceTime);
    const __m256d speed = _mm256_load_pd(track.signedSpeed);
    const __m256d w = _mm256_load_pd(track.weight);
    const __m256d length = _mm256_set1_pd(spanLength);
    const __m256d scale = _mm256_set1_pd(kind == 1 ? fixedspan::scale1575 : fixedspan::scale18);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d none = _mm256_setzero_pd();
    std::size_t piece[3] = {};
    const double x0 = spanLength - (times[first] - track.referenceTime[0]) * track.signedSpeed[0];
    for (int k = 0; k < count; ++k) {
        piece[k] = pieceOf(shapes[k], x0);
    }
    for (std::size_t block = first - first % 4; block < last; block += 4) {
        const __m256d t = _mm256_loadu_pd(times + block);
        const __m256d x = _mm256_sub_pd(length, _mm256_mul_pd(_mm256_sub_pd(t, ref), speed));
        __m256d on = all;
        if (block < first || block + 4 > last) {
            on = lanesWithin(block, first, last);
        }
        for (int k = 0; k < count; ++k) {
            const FixedShape& shape = shapes[k];
            std::size_t p = piece[k];
            const double* row = shape.pieces + p * shape.width;
            __m256d c[terms];
            for (std::size_t j = 0; j < terms; ++j) {
                c[j] = _mm256_set1_pd(row[j + 2]);
            }
            for (__m256d moved = beyond<falling>(shape, p, x, none); _mm256_movemask_pd(moved) != 0;
                 moved = _mm256_and_pd(moved, beyond<falling>(shape, p, x, none))) {
                p = falling ? p - 1 : p + 1;
                row = shape.pieces + p * shape.width;
                for (std::size_t j = 0; j < terms; ++j) {
                    c[j] = select(c[j], _mm256_set1_pd(row[j + 2]), moved);
                }
            }
            piece[k] = p;
            __m256d y;
            if constexpr (kind == 1) {
                y = _mm256_add_pd(
                    _mm256_add_pd(
                        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(c[0], x), x), x),
                                      _mm256_mul_pd(_mm256_mul_pd(c[1], x), x)),
                        _mm256_mul_pd(c[2], x)),
                    c[3]);
            } else {
                y = _mm256_add_pd(
                    _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(c[0], x), x), _mm256_mul_pd(c[1], x)),
                    c[2]);
            }
            y = _mm256_mul_pd(y, scale);
            double* out = rows[k] + block;
            _mm256_storeu_pd(
                out, _mm256_add_pd(_mm256_loadu_pd(out), _mm256_and_pd(_mm256_mul_pd(y, w), on)));
        }
    }
}

/// The vector kernel for a group of fixed-span shapes of one kind and direction:
/// piecewiseShapesAvx2 for the 15.75 m and 18 m shapes, fixedShapesAvx2 for the 32 m ones.
void fixedShapesFor(const FixedShape* shapes, double* const* rows, int count, double spanLength,
                    const AxleTrack& track, const double* times, double stepLength) {
    const bool falling = track.signedSpeed[0] > 0.0;
    switch (shapes[0].kind) {
        case 1:
            return falling
                       ? piecewiseShapesAvx2<1, true>(shapes, rows, count, spanLength, track, times)
                       : piecewiseShapesAvx2<1, false>(shapes, rows, count, spanLength, track,
                                                       times);
        case 3:
            return falling
                       ? piecewiseShapesAvx2<3, true>(shapes, rows, count, spanLength, track, times)
                       : piecewiseShapesAvx2<3, false>(shapes, rows, count, spanLength, track,
                                                       times);
        default:
            return shapes[0].mirrored ? fixedShapesAvx2<true>(shapes, rows, count, spanLength,
                                                              track, times, stepLength)
                                      : fixedShapesAvx2<false>(shapes, rows, count, spanLength,
                                                               track, times, stepLength);
    }
}

}  // namespace

EffectBatch::EffectBatch(double spanLength, int effectCount)
    : spanLength_(spanLength),
      effectCount_(effectCount),
      vectorKernel_(vectorKernelAvailable()),
      times_(capacity),
      previousTimes_(capacity),
      values_(static_cast<std::size_t>(effectCount) * capacity),
      constant_(static_cast<std::size_t>(effectCount) + 1, false),
      exactQuotients_(exactReciprocal(spanLength) && exactReciprocal(SpanTerms(spanLength).c4)),
      peaks_(static_cast<std::size_t>(effectCount)),
      constantByDirection_(2 * static_cast<std::size_t>(std::clamp(effectCount, 0, 16)), 0.0),
      constantSums_(static_cast<std::size_t>(std::clamp(effectCount, 0, 16)), 0.0),
      sketch_(std::make_unique<ClosedFormSketch>()),
      scratch_(effectCount < closedFormTypes ? capacity : 0),
      enters_(capacity / 4),
      leaves_(capacity / 4) {
    for (int type = 1; type <= effectCount; ++type) {
        bool constant = type == 7;
        if (type >= 8 && type <= 10) {
            constant = spanLength != 15.75;
        } else if (type >= 11 && type <= 15) {
            constant = spanLength != 32.0;
        } else if (type == 16) {
            constant = spanLength != 18.0;
        } else if (type > 16) {
            constant = true;  // 0 everywhere
        }
        constant_[static_cast<std::size_t>(type)] = constant;
        if (constant && type <= 16) {
            // The line returns its ordinate times the weight: with weight 1, the ordinate.
            const InfluenceLine line(spanLength);
            const auto k = static_cast<std::size_t>(type - 1);
            constantByDirection_[k] = line.evaluate(type, 0.0, 1.0, 1);
            constantByDirection_[constantSums_.size() + k] = line.evaluate(type, 0.0, 1.0, 2);
        }
        fixedRows_ = fixedRows_ || (type > closedFormTypes && !constant);
    }
    // A group holds shapes of one kind: the 32 m shapes (sharing their bounds), the 15.75 m
    // ones (computed in one pass), or the 18 m one.
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<FixedGroup>& groups = fixedGroups_[direction];
        for (int k = closedFormTypes; k < effectCount_ && k < 16; ++k) {
            const int type = k + 1;
            if (constant_[static_cast<std::size_t>(type)]) {
                continue;
            }
            const FixedShape& shape = fixedShapeOf(type, direction == 0);
            if (groups.empty() || groups.back().shapes[0].kind != shape.kind || shape.kind == 3 ||
                groups.back().count == (shape.kind == 2 ? 5 : 3)) {
                groups.emplace_back();
            }
            FixedGroup& group = groups.back();
            group.shapes[group.count] = shape;
            group.rows[group.count] = values_.data() + static_cast<std::size_t>(k) * capacity;
            ++group.count;
        }
    }
}

EffectBatch::~EffectBatch() = default;

bool EffectBatch::vectorKernelAvailable() {
    return processorHasAvx2();
}

void EffectBatch::onSpanRange(const AxleLoad& axle, double perStep, double crossing,
                              std::size_t& first, std::size_t& last) const {
    const double length = spanLength_;
    const auto abscissa = [&](std::size_t s) { return length - axle.positionAt(times_[s]); };
    const std::size_t end = size_;
    // The abscissa is monotonic in time (every operation rounds monotonically): falling for
    // direction 1, rising for the other direction; the steps on the span form one run. Its
    // bounds are found from an estimate on the evenly spaced steps, corrected by exact tests.
    const double t0 = times_[0];
    const double step = end > 1 ? times_[1] - times_[0] : 0.0;
    const auto hint = [&](double t) -> std::size_t {
        if (!(step > 0.0)) {
            return 0;
        }
        const double s = (t - t0) * perStep;
        if (!(s > 0.0)) {
            return 0;
        }
        return s >= static_cast<double>(end) ? end : static_cast<std::size_t>(s);
    };
    // The first step for which before() is false, before() being true up to some step.
    const auto partition = [&](std::size_t at, auto before) {
        std::size_t lo = 0;
        std::size_t hi = end;
        // Doubling steps from the estimate bracket the answer; a probe's outcome narrows the
        // bracket to exclude it, so an exact estimate costs two evaluations.
        if (at < end && before(abscissa(at))) {
            lo = at + 1;
            std::size_t reach = 1;
            hi = end;
            while (lo < end) {
                const std::size_t probe = std::min(end - 1, lo + reach - 1);
                if (!before(abscissa(probe))) {
                    hi = probe;
                    break;
                }
                lo = probe + 1;
                reach *= 2;
            }
        } else {
            hi = at;
            std::size_t reach = 1;
            lo = 0;
            while (hi > 0) {
                const std::size_t probe = hi - std::min(hi, reach);
                if (before(abscissa(probe))) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
                reach *= 2;
            }
        }
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(abscissa(mid))) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    if (axle.direction == 1) {
        first = partition(hint(axle.referenceTime), [&](double x) { return x > length; });
        last = partition(hint(axle.referenceTime + crossing), [&](double x) { return x >= 0.0; });
    } else {
        first = partition(hint(axle.referenceTime - crossing), [&](double x) { return x < 0.0; });
        last = partition(hint(axle.referenceTime), [&](double x) { return x <= length; });
    }
    last = std::max(first, last);
}

namespace {

/// The last step with the largest magnitude among count > 0 values (never NaN), and that
/// magnitude: the step at which a maximum kept by "not smaller replaces" ends up.
std::size_t lastLargestScalar(const double* values, std::size_t count, double& largest) {
    std::size_t at = 0;
    double m = -1.0;
    for (std::size_t s = 0; s < count; ++s) {
        const double a = std::fabs(values[s]);
        if (a >= m) {
            m = a;
            at = s;
        }
    }
    largest = m;
    return at;
}

/// The largest magnitude among count > 0 values.
__attribute__((target("avx2"))) double largestMagnitudeAvx2(const double* values,
                                                            std::size_t count) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d m[4];
    for (__m256d& v : m) {
        v = _mm256_setzero_pd();
    }
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        for (int r = 0; r < 4; ++r) {
            m[r] = _mm256_max_pd(m[r], _mm256_and_pd(_mm256_loadu_pd(values + s + 4 * r), absMask));
        }
    }
    for (; s + 4 <= count; s += 4) {
        m[0] = _mm256_max_pd(m[0], _mm256_and_pd(_mm256_loadu_pd(values + s), absMask));
    }
    const __m256d four = _mm256_max_pd(_mm256_max_pd(m[0], m[1]), _mm256_max_pd(m[2], m[3]));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, four);
    double best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; s < count; ++s) {
        best = std::max(best, std::fabs(values[s]));
    }
    return best;
}

/// The lanes of the four values from at whose magnitude is target, as bits.
__attribute__((target("avx2"), always_inline)) inline unsigned magnitudeHits(const double* at,
                                                                             __m256d target) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    return static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(at), absMask), target, _CMP_EQ_OQ)));
}

/// The last of count > 0 values whose magnitude is the given largest one, searched from the
/// end sixteen at a time. The values lie in a row whose length is a multiple of sixteen: the
/// entries past count in the last group are read but masked.
__attribute__((target("avx2"))) std::size_t lastWithMagnitudeAvx2(const double* values,
                                                                  std::size_t count,
                                                                  double largest) {
    static_assert(EffectBatch::capacity % 16 == 0);
    const __m256d target = _mm256_set1_pd(largest);
    std::size_t base = (count + 15) / 16 * 16 - 16;
    unsigned valid = count - base >= 16 ? 0xffffU : (1U << (count - base)) - 1;
    for (;;) {
        const double* at = values + base;
        const unsigned found =
            (magnitudeHits(at, target) | magnitudeHits(at + 4, target) << 4 |
             magnitudeHits(at + 8, target) << 8 | magnitudeHits(at + 12, target) << 12) &
            valid;
        if (found != 0) {
            return base + static_cast<std::size_t>(31 - __builtin_clz(found));
        }
        if (base == 0) {
            return 0;  // not reached: some value has the largest magnitude
        }
        base -= 16;
        valid = 0xffffU;
    }
}

}  // namespace

void EffectBatch::trackAxles(const std::vector<AxleLoad>& axles) {
    // The tracks are written in place: the list is rebuilt for every batch.
    if (tracks_.size() < axles.size()) {
        tracks_.resize(axles.size());
    }
    trackCount_ = 0;
    const double length = spanLength_;
    // The estimates of the run bounds need the steps per second and the axle's time to cross
    // the span; the axles of a truck share their speed.
    const double step = size_ > 1 ? times_[1] - times_[0] : 0.0;
    const double perStep = step > 0.0 ? 1 / step : 0.0;
    double speed = 0.0;
    double crossing = 0.0;
    bool known = false;
    for (std::size_t a = 0; a < axles.size(); ++a) {
        const AxleLoad& axle = axles[a];
        AxleTrack& track = tracks_[trackCount_];
        if (!known || !(axle.speed == speed)) {
            speed = axle.speed;
            crossing = length / speed;
            known = true;
        }
        onSpanRange(axle, perStep, crossing, track.first, track.last);
        if (track.first == track.last) {
            continue;
        }
        track.axle = a;
        const double signedSpeed = axle.direction == 1 ? axle.speed : -axle.speed;
        for (int lane = 0; lane < 4; ++lane) {
            track.referenceTime[lane] = axle.referenceTime;
            track.signedSpeed[lane] = signedSpeed;
            track.weight[lane] = axle.weight;
        }
        // At the supports the abscissa is 0 or L; being monotonic, it is there only at the
        // ends of the run.
        const auto inside = [&](std::size_t s) {
            const double x = length - axle.positionAt(times_[s]);
            return x > 0.0 && x < length;
        };
        track.innerFirst = track.first;
        while (track.innerFirst < track.last && !inside(track.innerFirst)) {
            ++track.innerFirst;
        }
        track.innerLast = track.last;
        while (track.innerLast > track.innerFirst && !inside(track.innerLast - 1)) {
            --track.innerLast;
        }
        ++trackCount_;
    }
}

void EffectBatch::compute(const std::vector<AxleLoad>& axles) {
    computeRows(axles, true);
    for (int k = 0; k < effectCount_; ++k) {
        findPeak(k);
    }
}

void EffectBatch::computePeaks(const std::vector<AxleLoad>& axles) {
    computeRows(axles, false);
    // Where the block kernel found the value of a closed-form peak (with weights that are not
    // negative), its step is found only when it is asked for.
    const int closedCount = std::min(effectCount_, closedFormTypes);
    for (int k = 0; k < effectCount_; ++k) {
        if (closedPeaksFound_ && k < closedCount) {
            continue;  // found with their steps
        }
        if (vectorKernel_ && k < closedCount && size_ > 0 &&
            kernelKnown_[static_cast<std::size_t>(k)]) {
            EffectPeak& peak = peaks_[static_cast<std::size_t>(k)];
            peak.value = kernelValues_[static_cast<std::size_t>(k)];
            peak.step = unlocated;
            continue;
        }
        findPeak(k);
    }
}

std::size_t EffectBatch::locate(int k) const {
    return lastWithMagnitudeAvx2(values(k), rowsSize_,
                                 peaks_[static_cast<std::size_t>(k)].magnitude);
}

void EffectBatch::findPeak(int k) {
    if (size_ == 0) {
        return;
    }
    EffectPeak& peak = peaks_[static_cast<std::size_t>(k)];
    if (constant_[static_cast<std::size_t>(k) + 1]) {
        // Equal values: the last step.
        peak.step = size_ - 1;
        peak.magnitude = std::fabs(peak.value);
        return;
    }
    const double* row = values(k);
    if (!vectorKernel_) {
        peak.step = lastLargestScalar(row, size_, peak.magnitude);
    } else {
        // The block kernel found the largest magnitudes of its rows as it wrote them.
        if (k >= closedFormTypes) {
            peak.magnitude = largestMagnitudeAvx2(row, size_);
        }
        peak.step = lastWithMagnitudeAvx2(row, size_, peak.magnitude);
    }
    peak.value = row[peak.step];
}

void EffectBatch::computeRows(const std::vector<AxleLoad>& axles, bool constantRows) {
    rowsSize_ = size_;
    const InfluenceLine line(spanLength_);
    const SpanTerms span(spanLength_);
    double* acc[closedFormTypes] = {};
    const int closedCount = std::min(effectCount_, closedFormTypes);
    // The sums of the position-independent effects up to type 16, all effects side by side:
    // each effect's sum takes the axles' contributions in list order, the type's ordinate for
    // the direction times the weight, as the line computes it (0 for the other effects).
    const std::size_t ordinates = constantSums_.size();
    std::fill(constantSums_.begin(), constantSums_.end(), 0.0);
    for (const AxleLoad& axle : axles) {
        const double* y = constantByDirection_.data() + (axle.direction == 1 ? 0 : ordinates);
        const double w = axle.weight;
        for (std::size_t k = 0; k < ordinates; ++k) {
            constantSums_[k] += y[k] * w;
        }
    }
    for (int k = 0; k < effectCount_; ++k) {
        double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
        if (k < closedCount) {
            acc[k] = row;
        }
        const int type = k + 1;
        if (constant_[static_cast<std::size_t>(type)]) {
            // The same sum at every step.
            double sum = 0.0;
            if (type <= 16) {
                sum = constantSums_[static_cast<std::size_t>(k)];
            } else {
                for (const AxleLoad& axle : axles) {
                    sum += line.evaluate(type, axle.position, axle.weight, axle.direction);
                }
            }
            peaks_[static_cast<std::size_t>(k)].value = sum;
            if (constantRows) {
                std::fill(row, row + size_, sum);
            }
        } else if (k >= closedCount || !vectorKernel_) {
            // Rows the per-axle kernels add to; the block kernel writes its rows whole.
            std::fill(row, row + size_, 0.0);
        }
    }

    trackAxles(axles);
    closedPeaksFound_ = false;
    if (vectorKernel_ && closedCount > 0 && !constantRows &&
        sketch_->findSteps(spanLength_, tracks_.data(), trackCount_, times_.data(), size_,
                           closedCount)) {
        // Only the peaks are wanted: the exact sums at the steps that can hold them.
        using Peak = EffectBatch::EffectPeak (*)(const SpanTerms&, const AxleTrack*, std::size_t,
                                                 const double*, const std::uint16_t*, std::size_t);
        static constexpr Peak peakOf[closedFormTypes] = {closedFormPeakAt<0>, closedFormPeakAt<1>,
                                                         closedFormPeakAt<2>, closedFormPeakAt<3>,
                                                         closedFormPeakAt<4>, closedFormPeakAt<5>};
        for (int k = 0; k < closedCount; ++k) {
            peaks_[static_cast<std::size_t>(k)] =
                peakOf[k](span, tracks_.data(), trackCount_, times_.data(), sketch_->steps(k),
                          sketch_->stepCount(k));
        }
        closedPeaksFound_ = true;
    } else if (vectorKernel_ && closedCount > 0) {
        double largest[closedFormTypes] = {};
        // The kernel writes six rows; those of effects not asked for go to scratch.
        double* rows[closedFormTypes];
        for (int k = 0; k < closedFormTypes; ++k) {
            rows[k] = k < closedCount ? acc[k] : scratch_.data();
        }
        nonNegativeWeights_ = true;
        for (std::size_t i = 0; i < trackCount_ && nonNegativeWeights_; ++i) {
            nonNegativeWeights_ = tracks_[i].weight[0] >= 0.0;
        }
        const auto kernel = exactQuotients_
                                ? (nonNegativeWeights_ ? closedFormBlocksAvx2<true, true>
                                                       : closedFormBlocksAvx2<true, false>)
                                : (nonNegativeWeights_ ? closedFormBlocksAvx2<false, true>
                                                       : closedFormBlocksAvx2<false, false>);
        kernel(span, tracks_.data(), trackCount_, times_.data(), size_, rows, closedCount, largest,
               kernelValues_, kernelKnown_, enters_.data(), leaves_.data());
        for (int k = 0; k < closedCount; ++k) {
            peaks_[static_cast<std::size_t>(k)].magnitude = largest[k];
        }
    }
    if (!vectorKernel_ || fixedRows_) {
        const double stepLength = size_ > 1 ? times_[1] - times_[0] : 0.0;
        for (std::size_t i = 0; i < trackCount_; ++i) {
            const AxleTrack& track = tracks_[i];
            const AxleLoad& axle = axles[track.axle];
            const std::vector<FixedGroup>& groups = fixedGroups_[axle.direction == 1 ? 0 : 1];
            if (vectorKernel_) {
                for (const FixedGroup& group : groups) {
                    fixedShapesFor(group.shapes, group.rows, group.count, spanLength_, track,
                                   times_.data(), stepLength);
                }
                continue;
            }
            closedFormScalar(span, axle, times_.data(), track.first, track.last, acc, closedCount);
            for (const FixedGroup& group : groups) {
                for (int g = 0; g < group.count; ++g) {
                    fixedShapeRow(group.shapes[g], spanLength_, axle, times_.data(), track.first,
                                  track.last, group.rows[g]);
                }
            }
        }
    }
}
