#include "simulation/EffectBatch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "influence/FixedSpanShapes.h"
#include "influence/InfluenceLine.h"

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

/// Position of an axle at time t, as the axle itself computes it.
inline double positionAt(const AxleLoad& axle, double t) {
    const double s = axle.direction == 1 ? 1.0 : -1.0;
    return (t - axle.referenceTime) * s * axle.speed;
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

/// The same operations as closedFormScalar, four steps at a time; the lanes repeat the scalar
/// sequence exactly (no fused operations), so the results are identical.
__attribute__((target("avx2"))) void closedFormAvx2(const SpanTerms& span, const AxleLoad& axle,
                                                    const double* times, std::size_t first,
                                                    std::size_t last, double* const* acc,
                                                    int count) {
    const __m256d sign = _mm256_set1_pd(axle.direction == 1 ? 1.0 : -1.0);
    const __m256d w = _mm256_set1_pd(axle.weight);
    const __m256d ref = _mm256_set1_pd(axle.referenceTime);
    const __m256d speed = _mm256_set1_pd(axle.speed);
    const __m256d length = _mm256_set1_pd(span.length);
    const __m256d h = _mm256_set1_pd(span.h);
    const __m256d c = _mm256_set1_pd(span.c);
    const __m256d c4 = _mm256_set1_pd(span.c4);
    const __m256d twoH = _mm256_set1_pd(span.twoH);
    const __m256d invH = _mm256_set1_pd(span.invH);
    const __m256d oneMinusHL = _mm256_set1_pd(span.oneMinusHL);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d signBit = _mm256_set1_pd(-0.0);

    std::size_t s = first;
    for (; s + 4 <= last; s += 4) {
        const __m256d t = _mm256_loadu_pd(times + s);
        const __m256d position = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(t, ref), sign), speed);
        const __m256d x = _mm256_sub_pd(length, position);
        const __m256d left = _mm256_cmp_pd(x, h, _CMP_LT_OQ);
        const __m256d q = _mm256_div_pd(x, length);
        const __m256d u = _mm256_blendv_pd(_mm256_sub_pd(twoH, x), x, left);
        const __m256d m =
            _mm256_div_pd(_mm256_mul_pd(u, _mm256_sub_pd(c, _mm256_mul_pd(u, u))), c4);
        const __m256d negM = _mm256_xor_pd(m, signBit);
        __m256d y[closedFormTypes];
        y[0] = _mm256_blendv_pd(_mm256_mul_pd(_mm256_sub_pd(one, q), h),
                                _mm256_mul_pd(x, oneMinusHL), left);
        y[1] = m;
        y[2] = _mm256_sub_pd(one, q);
        y[3] = q;
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GT_OQ), _mm256_cmp_pd(x, length, _CMP_LT_OQ));
        const __m256d reactionA =
            _mm256_blendv_pd(_mm256_mul_pd(negM, invH),
                             _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(h, m), x), invH), left);
        y[4] = _mm256_and_pd(reactionA, inside);
        y[5] = _mm256_blendv_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(h, m), u), invH),
                                _mm256_mul_pd(negM, invH), left);
        for (int k = 0; k < count; ++k) {
            double* row = acc[k] + s;
            _mm256_storeu_pd(row, _mm256_add_pd(_mm256_loadu_pd(row), _mm256_mul_pd(y[k], w)));
        }
    }
    closedFormScalar(span, axle, times, s, last, acc, count);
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

/// fixedShapeRow four steps at a time. Each lane finds its piece as the number of inner piece
/// bounds at or below its abscissa (the first piece whose upper bound lies above it, as the
/// scalar search finds it) and gathers that piece's coefficients; the lanes repeat the scalar
/// operations exactly.
__attribute__((target("avx2"))) void fixedShapeRowAvx2(const FixedShape& shape, double spanLength,
                                                       const AxleLoad& axle, const double* times,
                                                       std::size_t first, std::size_t last,
                                                       double* row) {
    const __m256d sign = _mm256_set1_pd(axle.direction == 1 ? 1.0 : -1.0);
    const __m256d ref = _mm256_set1_pd(axle.referenceTime);
    const __m256d speed = _mm256_set1_pd(axle.speed);
    const __m256d length = _mm256_set1_pd(spanLength);
    const __m256d w = _mm256_set1_pd(axle.weight);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d span32 = _mm256_set1_pd(fixedspan::span32);
    const __m256d scale =
        _mm256_set1_pd(shape.kind == 1 ? fixedspan::scale1575 : fixedspan::scale18);
    const __m256d factor = _mm256_set1_pd(shape.factor);
    const __m256i rowWidth = _mm256_set1_epi64x(static_cast<std::int64_t>(shape.width));
    const auto walk = [&shape](double x, std::size_t piece) {
        while (piece + 1 < shape.count && !(x < shape.pieces[piece * shape.width + 1])) {
            ++piece;
        }
        while (piece > 0 && x < shape.pieces[(piece - 1) * shape.width + 1]) {
            --piece;
        }
        return piece;
    };
    std::size_t hint = 0;
    std::size_t s = first;
    for (; s + 4 <= last; s += 4) {
        const __m256d t = _mm256_loadu_pd(times + s);
        const __m256d x =
            _mm256_sub_pd(length, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(t, ref), sign), speed));
        // Usually the four abscissae share one piece: found from the last one by a short walk
        // for the outer lanes (the abscissa is monotonic), its coefficients are broadcast.
        alignas(32) double xs[4];
        _mm256_store_pd(xs, x);
        const std::size_t head = walk(xs[0], hint);
        const std::size_t tail = walk(xs[3], head);
        hint = tail;
        __m256d c[4];
        if (head == tail) {
            const double* p = shape.pieces + head * shape.width;
            for (std::size_t j = 0; j + 2 < shape.width; ++j) {
                c[j] = _mm256_set1_pd(p[j + 2]);
            }
        } else {
            __m256i piece = _mm256_setzero_si256();
            for (std::size_t b = 0; b + 1 < shape.count; ++b) {
                const __m256d bound = _mm256_set1_pd(shape.pieces[b * shape.width + 1]);
                // A lane at or above the bound lies in a later piece: the mask is -1 there.
                piece = _mm256_sub_epi64(piece,
                                         _mm256_castpd_si256(_mm256_cmp_pd(x, bound, _CMP_NLT_UQ)));
            }
            const __m256i at = _mm256_mul_epu32(piece, rowWidth);
            for (std::size_t j = 0; j + 2 < shape.width; ++j) {
                c[j] = _mm256_i64gather_pd(shape.pieces + 2 + j, at, 8);
            }
        }
        __m256d y;
        if (shape.kind == 1) {
            y = _mm256_add_pd(
                _mm256_add_pd(
                    _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(c[0], x), x), x),
                                  _mm256_mul_pd(_mm256_mul_pd(c[1], x), x)),
                    _mm256_mul_pd(c[2], x)),
                c[3]);
            y = _mm256_mul_pd(y, scale);
        } else {
            y = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(c[0], x), x), _mm256_mul_pd(c[1], x)),
                c[2]);
            if (shape.kind == 2) {
                // 0 at and beyond both ends, never below 0.
                const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GT_OQ),
                                                     _mm256_cmp_pd(x, span32, _CMP_LT_OQ));
                y = _mm256_and_pd(_mm256_blendv_pd(zero, y, _mm256_cmp_pd(y, zero, _CMP_GT_OQ)),
                                  inside);
            } else {
                y = _mm256_mul_pd(y, scale);
            }
        }
        if (shape.mirrored) {
            y = _mm256_mul_pd(factor, y);
        }
        _mm256_storeu_pd(row + s, _mm256_add_pd(_mm256_loadu_pd(row + s), _mm256_mul_pd(y, w)));
    }
    fixedShapeRow(shape, spanLength, axle, times, s, last, row);
}

}  // namespace

EffectBatch::EffectBatch(double spanLength, int effectCount)
    : spanLength_(spanLength),
      effectCount_(effectCount),
      vectorKernel_(vectorKernelAvailable()),
      times_(capacity),
      values_(static_cast<std::size_t>(effectCount) * capacity),
      constant_(static_cast<std::size_t>(effectCount) + 1, false) {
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
    }
}

bool EffectBatch::vectorKernelAvailable() {
    return __builtin_cpu_supports("avx2") != 0;
}

void EffectBatch::onSpanRange(const AxleLoad& axle, std::size_t& first, std::size_t& last) const {
    const double length = spanLength_;
    const auto abscissa = [&](std::size_t s) { return length - positionAt(axle, times_[s]); };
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
        const double s = (t - t0) / step;
        if (!(s > 0.0)) {
            return 0;
        }
        return s >= static_cast<double>(end) ? end : static_cast<std::size_t>(s);
    };
    // The first step for which before() is false, before() being true up to some step.
    const auto partition = [&](std::size_t at, auto before) {
        std::size_t lo = 0;
        std::size_t hi = end;
        if (at < end && before(abscissa(at))) {
            lo = at + 1;
            std::size_t reach = 1;
            while (lo < end && before(abscissa(std::min(end - 1, lo + reach - 1)))) {
                lo = std::min(end, lo + reach);
                reach *= 2;
            }
            hi = std::min(end, lo + reach);
        } else {
            hi = at;
            std::size_t reach = 1;
            while (hi > 0 && !before(abscissa(hi - std::min(hi, reach)))) {
                hi -= std::min(hi, reach);
                reach *= 2;
            }
            lo = hi - std::min(hi, reach);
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
    const double crossing = length / axle.speed;
    if (axle.direction == 1) {
        first = partition(hint(axle.referenceTime), [&](double x) { return x > length; });
        last = partition(hint(axle.referenceTime + crossing), [&](double x) { return x >= 0.0; });
    } else {
        first = partition(hint(axle.referenceTime - crossing), [&](double x) { return x < 0.0; });
        last = partition(hint(axle.referenceTime), [&](double x) { return x <= length; });
    }
    last = std::max(first, last);
}

void EffectBatch::compute(const std::vector<AxleLoad>& axles) {
    const InfluenceLine line(spanLength_);
    const SpanTerms span(spanLength_);
    double* acc[closedFormTypes] = {};
    const int closedCount = std::min(effectCount_, closedFormTypes);
    for (int k = 0; k < effectCount_; ++k) {
        double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
        if (k < closedCount) {
            acc[k] = row;
        }
        const int type = k + 1;
        if (constant_[static_cast<std::size_t>(type)]) {
            // The same sum at every step: the axles' contributions in list order.
            double sum = 0.0;
            for (const AxleLoad& axle : axles) {
                sum += line.evaluate(type, axle.position, axle.weight, axle.direction);
            }
            std::fill(row, row + size_, sum);
        } else {
            std::fill(row, row + size_, 0.0);
        }
    }

    for (const AxleLoad& axle : axles) {
        std::size_t first = 0;
        std::size_t last = 0;
        onSpanRange(axle, first, last);
        if (first == last) {
            continue;
        }
        if (vectorKernel_) {
            closedFormAvx2(span, axle, times_.data(), first, last, acc, closedCount);
        } else {
            closedFormScalar(span, axle, times_.data(), first, last, acc, closedCount);
        }
        for (int k = closedFormTypes; k < effectCount_; ++k) {
            const int type = k + 1;
            if (constant_[static_cast<std::size_t>(type)]) {
                continue;
            }
            double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
            if (type <= 16) {
                const FixedShape shape = fixedShape(type, axle.direction == 1);
                if (vectorKernel_) {
                    fixedShapeRowAvx2(shape, spanLength_, axle, times_.data(), first, last, row);
                } else {
                    fixedShapeRow(shape, spanLength_, axle, times_.data(), first, last, row);
                }
            }
        }
    }
}
