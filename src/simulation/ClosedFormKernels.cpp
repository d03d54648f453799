#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "simulation/EffectKernels.h"

namespace effect_kernels {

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

namespace {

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

}  // namespace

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

// The variants the batch chooses among by span and weights.
template void closedFormBlocksAvx2<false, false>(const SpanTerms&, const AxleTrack*, std::size_t,
                                                 const double*, std::size_t, double* const*, int,
                                                 double*, double*, bool*, std::uint64_t*,
                                                 std::uint64_t*);
template void closedFormBlocksAvx2<false, true>(const SpanTerms&, const AxleTrack*, std::size_t,
                                                const double*, std::size_t, double* const*, int,
                                                double*, double*, bool*, std::uint64_t*,
                                                std::uint64_t*);
template void closedFormBlocksAvx2<true, false>(const SpanTerms&, const AxleTrack*, std::size_t,
                                                const double*, std::size_t, double* const*, int,
                                                double*, double*, bool*, std::uint64_t*,
                                                std::uint64_t*);
template void closedFormBlocksAvx2<true, true>(const SpanTerms&, const AxleTrack*, std::size_t,
                                               const double*, std::size_t, double* const*, int,
                                               double*, double*, bool*, std::uint64_t*,
                                               std::uint64_t*);

namespace {

/// The peak of the values at the given steps (ascending): the last step with the largest
/// magnitude.
template <class ValueAt>
EffectBatch::EffectPeak lastLargest(const std::uint16_t* steps, std::size_t count,
                                    ValueAt valueAt) {
    EffectBatch::EffectPeak peak;
    double best = -1.0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t s = steps[j];
        const double value = valueAt(s);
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

}  // namespace

template <int effect>
EffectBatch::EffectPeak closedFormPeakAt(const SpanTerms& span, const AxleTrack* axles,
                                         std::size_t axleCount, const double* times,
                                         const std::uint16_t* steps, std::size_t count) {
    return lastLargest(steps, count, [&](std::size_t s) {
        return closedFormAt<effect>(span, axles, axleCount, times[s], s);
    });
}

void AxleColumns::fill(const AxleTrack* axles, std::size_t n) {
    // Every entry is written once: the axles', then the padding's (on the span at no step).
    const std::size_t padded = (n + 7) / 8 * 8;
    reference.resize(padded);
    speed.resize(padded);
    weight.resize(padded);
    first.resize(padded);
    last.resize(padded);
    for (std::size_t i = 0; i < n; ++i) {
        reference[i] = axles[i].referenceTime[0];
        speed[i] = axles[i].signedSpeed[0];
        weight[i] = axles[i].weight[0];
        first[i] = axles[i].first;
        last[i] = axles[i].last;
    }
    for (std::size_t i = n; i < padded; ++i) {
        reference[i] = 0.0;
        speed[i] = 0.0;
        weight[i] = 0.0;
        first[i] = 0;
        last[i] = 0;
    }
    count = n;
}

namespace {

/// The contributions y * w of eight axles from i to effect + 1 at step s (time t), with +0 for
/// the axles off the span there: the operations of closedFormAt, lane by lane.
template <int effect>
__attribute__((target("avx512f"), always_inline)) inline __m512d contributions8(
    const SpanTerms& span, const AxleColumns& axles, std::size_t i, double t, std::size_t s) {
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(s));
    const __mmask8 on = static_cast<__mmask8>(
        _mm512_cmp_epu64_mask(_mm512_loadu_si512(axles.first.data() + i), step, _MM_CMPINT_LE) &
        _mm512_cmp_epu64_mask(step, _mm512_loadu_si512(axles.last.data() + i), _MM_CMPINT_LT));
    const __m512d length = _mm512_set1_pd(span.length);
    const __m512d h = _mm512_set1_pd(span.h);
    const __m512d x = _mm512_sub_pd(
        length,
        _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(t), _mm512_loadu_pd(&axles.reference[i])),
                      _mm512_loadu_pd(&axles.speed[i])));
    const __mmask8 left = _mm512_cmp_pd_mask(x, h, _CMP_LT_OQ);
    __m512d y;
    if constexpr (effect == 0 || effect == 2 || effect == 3) {
        const __m512d q = _mm512_div_pd(x, length);
        const __m512d oneMinusQ = _mm512_sub_pd(_mm512_set1_pd(1.0), q);
        if constexpr (effect == 0) {
            y = _mm512_mask_blend_pd(left, _mm512_mul_pd(oneMinusQ, h),
                                     _mm512_mul_pd(x, _mm512_set1_pd(span.oneMinusHL)));
        } else if constexpr (effect == 2) {
            y = oneMinusQ;
        } else {
            y = q;
        }
    } else {
        const __m512d u =
            _mm512_mask_blend_pd(left, _mm512_sub_pd(_mm512_set1_pd(span.twoH), x), x);
        const __m512d m = _mm512_div_pd(
            _mm512_mul_pd(u, _mm512_sub_pd(_mm512_set1_pd(span.c), _mm512_mul_pd(u, u))),
            _mm512_set1_pd(span.c4));
        const __m512d invH = _mm512_set1_pd(span.invH);
        // -m * invH: the sign of m flipped, then the product.
        const __m512d negated = _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(m),
                             _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL))));
        const __m512d negative = _mm512_mul_pd(negated, invH);
        if constexpr (effect == 1) {
            y = m;
        } else if constexpr (effect == 4) {
            const __m512d inner = _mm512_mul_pd(_mm512_sub_pd(_mm512_sub_pd(h, m), x), invH);
            y = _mm512_mask_blend_pd(left, negative, inner);
            // 0 where x <= 0 or x >= L: kept where neither holds.
            const __mmask8 inside =
                static_cast<__mmask8>(_mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_NLE_UQ) &
                                      _mm512_cmp_pd_mask(x, length, _CMP_NGE_UQ));
            y = _mm512_maskz_mov_pd(inside, y);
        } else {
            const __m512d outer = _mm512_mul_pd(_mm512_sub_pd(_mm512_sub_pd(h, m), u), invH);
            y = _mm512_mask_blend_pd(left, outer, negative);
        }
    }
    return _mm512_maskz_mul_pd(on, y, _mm512_loadu_pd(&axles.weight[i]));
}

template <int effect>
__attribute__((target("avx512f"))) double closedFormAtAvx512(const SpanTerms& span,
                                                             const AxleColumns& axles, double t,
                                                             std::size_t s) {
    double sum = 0.0;
    alignas(64) double terms[8];
    for (std::size_t i = 0; i < axles.count; i += 8) {
        _mm512_store_pd(terms, contributions8<effect>(span, axles, i, t, s));
        const std::size_t n = std::min<std::size_t>(8, axles.count - i);
        for (std::size_t j = 0; j < n; ++j) {
            sum += terms[j];
        }
    }
    return sum;
}

}  // namespace

template <int effect>
EffectBatch::EffectPeak closedFormPeakAtAvx512(const SpanTerms& span, const AxleColumns& axles,
                                               const double* times, const std::uint16_t* steps,
                                               std::size_t count) {
    return lastLargest(steps, count, [&](std::size_t s) {
        return closedFormAtAvx512<effect>(span, axles, times[s], s);
    });
}

template EffectBatch::EffectPeak closedFormPeakAtAvx512<0>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);
template EffectBatch::EffectPeak closedFormPeakAtAvx512<1>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);
template EffectBatch::EffectPeak closedFormPeakAtAvx512<2>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);
template EffectBatch::EffectPeak closedFormPeakAtAvx512<3>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);
template EffectBatch::EffectPeak closedFormPeakAtAvx512<4>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);
template EffectBatch::EffectPeak closedFormPeakAtAvx512<5>(const SpanTerms&, const AxleColumns&,
                                                           const double*, const std::uint16_t*,
                                                           std::size_t);

// One per closed-form effect type.
template EffectBatch::EffectPeak closedFormPeakAt<0>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);
template EffectBatch::EffectPeak closedFormPeakAt<1>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);
template EffectBatch::EffectPeak closedFormPeakAt<2>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);
template EffectBatch::EffectPeak closedFormPeakAt<3>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);
template EffectBatch::EffectPeak closedFormPeakAt<4>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);
template EffectBatch::EffectPeak closedFormPeakAt<5>(const SpanTerms&, const AxleTrack*,
                                                     std::size_t, const double*,
                                                     const std::uint16_t*, std::size_t);

}  // namespace effect_kernels
