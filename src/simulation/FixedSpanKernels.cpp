#include <array>
#include <cmath>

#include "influence/FixedSpanShapes.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

namespace {

/// A shape of the given kind over a table of pieces, with no factor.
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

}  // namespace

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

namespace {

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

/// The piece of pieceOf, searched from the last piece down: the last piece whose lower bound
/// x does not lie below (the pieces adjoin), or the first one.
std::size_t pieceFromTop(const FixedShape& shape, double x) {
    std::size_t piece = shape.count - 1;
    while (piece > 0 && x < shape.pieces[piece * shape.width]) {
        --piece;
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
/// [first, last), added to their rows four steps at a time, shape after shape over the
/// abscissae computed once; each shape has pieces of its own, short enough that a block of four
/// steps often holds two. The piece of each lane is followed from block to block in the
/// direction the abscissa moves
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
    // The abscissae of the axle's blocks, computed once for all the shapes.
    const std::size_t from = first - first % 4;
    const std::size_t blocks = (last - from + 3) / 4;
    alignas(32) double xs[EffectBatch::capacity + 4];
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m256d t = _mm256_loadu_pd(times + from + 4 * i);
        _mm256_store_pd(xs + 4 * i,
                        _mm256_sub_pd(length, _mm256_mul_pd(_mm256_sub_pd(t, ref), speed)));
    }
    const double x0 = spanLength - (times[first] - track.referenceTime[0]) * track.signedSpeed[0];
    // Shape by shape, its coefficients kept while the lanes stay in one piece.
    for (int k = 0; k < count; ++k) {
        const FixedShape& shape = shapes[k];
        std::size_t p = falling ? pieceFromTop(shape, x0) : pieceOf(shape, x0);
        const double* row = shape.pieces + p * shape.width;
        __m256d piece[terms];
        for (std::size_t j = 0; j < terms; ++j) {
            piece[j] = _mm256_set1_pd(row[j + 2]);
        }
        double* const out = rows[k];
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::size_t block = from + 4 * i;
            const __m256d x = _mm256_load_pd(xs + 4 * i);
            __m256d c[terms];
            for (std::size_t j = 0; j < terms; ++j) {
                c[j] = piece[j];
            }
            __m256d moved = beyond<falling>(shape, p, x, none);
            if (_mm256_movemask_pd(moved) != 0) {
                for (; _mm256_movemask_pd(moved) != 0;
                     moved = _mm256_and_pd(moved, beyond<falling>(shape, p, x, none))) {
                    p = falling ? p - 1 : p + 1;
                    row = shape.pieces + p * shape.width;
                    for (std::size_t j = 0; j < terms; ++j) {
                        c[j] = select(c[j], _mm256_set1_pd(row[j + 2]), moved);
                    }
                }
                // The next block starts in the piece of this block's last lane.
                for (std::size_t j = 0; j < terms; ++j) {
                    piece[j] = _mm256_set1_pd(row[j + 2]);
                }
            }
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
            __m256d on = all;
            if (block < first || block + 4 > last) {
                on = lanesWithin(block, first, last);
            }
            _mm256_storeu_pd(out + block, _mm256_add_pd(_mm256_loadu_pd(out + block),
                                                        _mm256_and_pd(_mm256_mul_pd(y, w), on)));
        }
    }
}

/// The lanes at abscissas x that lie beyond piece p of a shape in the direction of motion, as
/// bits: beyond's test eight steps at a time.
template <bool falling>
__attribute__((target("avx512f"), always_inline)) inline __mmask8 beyond8(const FixedShape& shape,
                                                                          std::size_t p,
                                                                          __m512d x) {
    const double* row = shape.pieces + p * shape.width;
    if constexpr (falling) {
        return p > 0 ? _mm512_cmp_pd_mask(x, _mm512_set1_pd(row[0]), _CMP_LT_OQ) : __mmask8{0};
    }
    return p + 1 < shape.count ? _mm512_cmp_pd_mask(x, _mm512_set1_pd(row[1]), _CMP_NLT_UQ)
                               : __mmask8{0};
}

/// piecewiseShapesAvx2 eight steps at a time with AVX-512: the same operations lane by lane,
/// the same pieces, the lanes off the run left as they are. For the 32 m shapes (kind 2) it
/// is fixedShapesAvx2's sums, over the steps strictly inside the span, each shape following
/// its pieces as the others do (their bounds are the same), clipped at 0 and with the factor
/// of the other direction.
template <int kind, bool falling>
__attribute__((target("avx512f"))) void piecewiseShapesAvx512(const FixedShape* shapes,
                                                              double* const* rows, int count,
                                                              double spanLength,
                                                              const AxleTrack& track,
                                                              const double* times) {
    constexpr std::size_t terms = kind == 1 ? 4 : 3;
    // The 32 m shapes are 0 at both ends, where the abscissa is 0 or L: only the inner steps
    // add.
    const std::size_t first = kind == 2 ? track.innerFirst : track.first;
    const std::size_t last = kind == 2 ? track.innerLast : track.last;
    if (first >= last) {
        return;
    }
    const __m512d zero = _mm512_setzero_pd();
    const __m512d ref = _mm512_set1_pd(track.referenceTime[0]);
    const __m512d speed = _mm512_set1_pd(track.signedSpeed[0]);
    const __m512d w = _mm512_set1_pd(track.weight[0]);
    const __m512d length = _mm512_set1_pd(spanLength);
    // The abscissae of the axle's blocks, computed once for all the shapes.
    const std::size_t from = first - first % 8;
    const std::size_t blocks = (last - from + 7) / 8;
    alignas(64) double xs[EffectBatch::capacity + 8];
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m512d t = _mm512_loadu_pd(times + from + 8 * i);
        _mm512_store_pd(xs + 8 * i,
                        _mm512_sub_pd(length, _mm512_mul_pd(_mm512_sub_pd(t, ref), speed)));
    }
    const double x0 = spanLength - (times[first] - track.referenceTime[0]) * track.signedSpeed[0];
    // The lanes of the first and the last block that lie in [first, last).
    const auto lanesFrom = [](std::size_t n) { return static_cast<__mmask8>(0xffU << n); };
    const __mmask8 firstLanes = lanesFrom(first - from);
    const std::size_t lastBlock = blocks - 1;
    const __mmask8 lastLanes =
        static_cast<__mmask8>(~lanesFrom(last - (from + 8 * lastBlock)) & 0xffU);
    for (int k = 0; k < count; ++k) {
        const FixedShape& shape = shapes[k];
        // Read once: the rows' stores could alias the factor for the compiler.
        const bool mirrored = kind == 2 && shape.mirrored;
        const __m512d factor = _mm512_set1_pd(shape.factor);
        std::size_t p = falling ? pieceFromTop(shape, x0) : pieceOf(shape, x0);
        const double* row = shape.pieces + p * shape.width;
        __m512d piece[terms];
        for (std::size_t j = 0; j < terms; ++j) {
            piece[j] = _mm512_set1_pd(row[j + 2]);
        }
        double* const out = rows[k];
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::size_t block = from + 8 * i;
            const __m512d x = _mm512_load_pd(xs + 8 * i);
            __m512d c[terms];
            for (std::size_t j = 0; j < terms; ++j) {
                c[j] = piece[j];
            }
            __mmask8 moved = beyond8<falling>(shape, p, x);
            if (moved != 0) {
                for (; moved != 0; moved = moved & beyond8<falling>(shape, p, x)) {
                    p = falling ? p - 1 : p + 1;
                    row = shape.pieces + p * shape.width;
                    for (std::size_t j = 0; j < terms; ++j) {
                        c[j] = _mm512_mask_blend_pd(moved, c[j], _mm512_set1_pd(row[j + 2]));
                    }
                }
                // The next block starts in the piece of this block's last lane.
                for (std::size_t j = 0; j < terms; ++j) {
                    piece[j] = _mm512_set1_pd(row[j + 2]);
                }
            }
            __m512d y;
            if constexpr (kind == 1) {
                y = _mm512_add_pd(
                    _mm512_add_pd(
                        _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(c[0], x), x), x),
                                      _mm512_mul_pd(_mm512_mul_pd(c[1], x), x)),
                        _mm512_mul_pd(c[2], x)),
                    c[3]);
            } else {
                y = _mm512_add_pd(
                    _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(c[0], x), x), _mm512_mul_pd(c[1], x)),
                    c[2]);
            }
            if constexpr (kind == 2) {
                y = _mm512_mask_max_pd(y, 0xff, y, zero);  // y > 0 ? y : +0
                if (mirrored) {
                    y = _mm512_mul_pd(factor, y);
                }
            } else {
                y = _mm512_mul_pd(
                    y, _mm512_set1_pd(kind == 1 ? fixedspan::scale1575 : fixedspan::scale18));
            }
            __mmask8 on = 0xff;
            if (i == 0) {
                on = firstLanes;
            }
            if (i == lastBlock) {
                on = on & lastLanes;
            }
            const __m512d before = _mm512_loadu_pd(out + block);
            _mm512_storeu_pd(out + block,
                             _mm512_mask_add_pd(before, on, before, _mm512_mul_pd(y, w)));
        }
    }
}

}  // namespace

void fixedShapesFor(const FixedShape* shapes, double* const* rows, int count, double spanLength,
                    const AxleTrack& track, const double* times, double stepLength, bool wide) {
    const bool falling = track.signedSpeed[0] > 0.0;
    switch (shapes[0].kind) {
        case 1:
            if (wide) {
                return falling ? piecewiseShapesAvx512<1, true>(shapes, rows, count, spanLength,
                                                                track, times)
                               : piecewiseShapesAvx512<1, false>(shapes, rows, count, spanLength,
                                                                 track, times);
            }
            return falling
                       ? piecewiseShapesAvx2<1, true>(shapes, rows, count, spanLength, track, times)
                       : piecewiseShapesAvx2<1, false>(shapes, rows, count, spanLength, track,
                                                       times);
        case 3:
            if (wide) {
                return falling ? piecewiseShapesAvx512<3, true>(shapes, rows, count, spanLength,
                                                                track, times)
                               : piecewiseShapesAvx512<3, false>(shapes, rows, count, spanLength,
                                                                 track, times);
            }
            return falling
                       ? piecewiseShapesAvx2<3, true>(shapes, rows, count, spanLength, track, times)
                       : piecewiseShapesAvx2<3, false>(shapes, rows, count, spanLength, track,
                                                       times);
        default:
            if (wide) {
                return falling ? piecewiseShapesAvx512<2, true>(shapes, rows, count, spanLength,
                                                                track, times)
                               : piecewiseShapesAvx512<2, false>(shapes, rows, count, spanLength,
                                                                 track, times);
            }
            return shapes[0].mirrored ? fixedShapesAvx2<true>(shapes, rows, count, spanLength,
                                                              track, times, stepLength)
                                      : fixedShapesAvx2<false>(shapes, rows, count, spanLength,
                                                               track, times, stepLength);
    }
}

}  // namespace effect_kernels
