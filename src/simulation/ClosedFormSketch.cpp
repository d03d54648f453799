#include "simulation/ClosedFormSketch.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "platform/Processor.h"

namespace {

constexpr int sketched = 6;
constexpr std::size_t stride = EffectBatch::capacity;
static_assert(stride % 8 == 0);

/// The unit roundoff of single precision.
constexpr double roundoff = 0x1p-24;

/// The lanes of the eight steps from block whose step lies in [from, to). Step numbers are
/// below 2^24, exact in single precision.
__attribute__((target("avx2"), always_inline)) inline __m256 lanesWithin8(std::size_t block,
                                                                          std::size_t from,
                                                                          std::size_t to) {
    const __m256 lane = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(block)),
                                      _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_and_ps(_mm256_cmp_ps(lane, _mm256_set1_ps(static_cast<float>(from)), _CMP_GE_OQ),
                         _mm256_cmp_ps(lane, _mm256_set1_ps(static_cast<float>(to)), _CMP_LT_OQ));
}

__attribute__((target("avx2"))) float largestLane8(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

/// The steps of an axle's run of blocks of width steps: from the first block it is on the
/// span in to the end of the last, [from, to), and the blocks wholly inside the span,
/// [inFrom, inTo), empty at to when there are none.
struct BlockRun {
    std::size_t from, inFrom, inTo, to;
};
template <std::size_t width>
BlockRun blockRunOf(const EffectBatch::AxleTrack& track) {
    BlockRun run{track.first / width * width, (track.innerFirst + width - 1) / width * width,
                 track.innerLast / width * width, (track.last + width - 1) / width * width};
    if (run.inFrom >= run.inTo) {
        run.inFrom = run.to;
        run.inTo = run.to;
    }
    return run;
}

/// The sums the estimate is made of, over the axles, of w, w x, w u, w u (c - u^2), w and w x
/// left of mid-span, and w at the left support. The sums of a block of eight steps lie
/// together (sum k of the block from s at (s / 8 * sumCount + k) * 8), and so do the effects
/// of a block: an axle's additions to a block touch one piece of memory, and rows a multiple
/// of 4 KiB apart would make the processor take loads as dependent on unrelated stores.
enum Sum { sumW, sumX, sumU, sumCubic, sumLeftW, sumLeftX, sumSupportW, sumCount };
static_assert(sumCount == ClosedFormSketch::sumRows);

/// The span's terms for the eight lanes.
struct SketchLanes {
    __m256 length, h, c;
};

/// Adds one axle's terms to the sums of the blocks of eight steps [from, to); with edge, the
/// blocks are not wholly inside the span and the weight is masked off it. Products are added
/// with one rounding each (fused): that leaves out roundings the bound allows for, so it holds.
template <bool edge>
__attribute__((target("avx2,fma"), always_inline)) inline void addSketchRun(
    SketchLanes k, const ClosedFormSketch::Axle& axle, const EffectBatch::AxleTrack& track,
    const float* tau, float* sums, std::size_t from, std::size_t to) {
    const __m256 a = _mm256_broadcast_ss(&axle.a);
    const __m256 v = _mm256_broadcast_ss(&axle.v);
    const __m256 weight = _mm256_broadcast_ss(&axle.w);
    float* at = sums + from / 8 * sumCount * 8;
    for (std::size_t s = from; s < to; s += 8, at += sumCount * 8) {
        __m256 w = weight;
        __m256 wInner = w;
        if constexpr (edge) {
            wInner = _mm256_and_ps(w, lanesWithin8(s, track.innerFirst, track.innerLast));
            w = _mm256_and_ps(w, lanesWithin8(s, track.first, track.last));
        }
        const __m256 x = _mm256_fnmadd_ps(_mm256_load_ps(tau + s), v, a);
        const __m256 u = _mm256_min_ps(x, _mm256_sub_ps(k.length, x));
        const __m256 cubic = _mm256_mul_ps(u, _mm256_fnmadd_ps(u, u, k.c));
        const __m256 left = _mm256_cmp_ps(x, k.h, _CMP_LT_OQ);
        const __m256 wLeft = _mm256_and_ps(w, left);
        _mm256_store_ps(at + 8 * sumW, _mm256_add_ps(_mm256_load_ps(at + 8 * sumW), w));
        _mm256_store_ps(at + 8 * sumX, _mm256_fmadd_ps(w, x, _mm256_load_ps(at + 8 * sumX)));
        _mm256_store_ps(at + 8 * sumU, _mm256_fmadd_ps(w, u, _mm256_load_ps(at + 8 * sumU)));
        _mm256_store_ps(at + 8 * sumCubic,
                        _mm256_fmadd_ps(w, cubic, _mm256_load_ps(at + 8 * sumCubic)));
        _mm256_store_ps(at + 8 * sumLeftW, _mm256_add_ps(_mm256_load_ps(at + 8 * sumLeftW), wLeft));
        _mm256_store_ps(at + 8 * sumLeftX,
                        _mm256_fmadd_ps(wLeft, x, _mm256_load_ps(at + 8 * sumLeftX)));
        if constexpr (edge) {
            // w - wInner is w exactly where the axle is on a support, else 0.
            _mm256_store_ps(at + 8 * sumSupportW,
                            _mm256_add_ps(_mm256_load_ps(at + 8 * sumSupportW),
                                          _mm256_and_ps(_mm256_sub_ps(w, wInner), left)));
        }
    }
}

/// The magnitudes of the estimates of the six closed-form effects at the steps [0, size) rounded
/// up to eight, written to rows (effect e of the block from s at (s / 8 * 6 + e) * 8), and the
/// largest of each; tau receives the times from the first step, sums is room for the sums.
///
/// Per axle, with u = min(x, L - x) and m = u (c - u^2) / 4c the lines are, on the span:
///   1: u / 2   2: m   3: 1 - x / L   4: x / L
///   5: 1 - (m + x) / h left of mid-span (x < h), -m / h right of it, 0 at the supports
///   6: -m / h left of mid-span, 1 - (m + u) / h right of it
/// so every effect follows from sums over the axles of w, w x, w u, w u (c - u^2), and w and
/// w x left of mid-span (u = x there). All six are continuous in x inside the span: an
/// estimate of x on the other side of mid-span than the exact one moves the values by no more
/// than any other error in x. The axles are added one after the other, each over its run of
/// steps (the order of the additions only matters to the bound, which holds for any order).
__attribute__((target("avx2,fma"))) void sketchRows(const ClosedFormSketch::Span& span,
                                                    const ClosedFormSketch::Axle* axles,
                                                    const EffectBatch::AxleTrack* tracks,
                                                    std::size_t trackCount, const double* times,
                                                    std::size_t size, float* tau, float* sums,
                                                    float* rows, float* largest, float& tauMax) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // The time of each step from the first, rounded to single precision; lanes past the last
    // step repeat it.
    const __m256d t0 = _mm256_set1_pd(times[0]);
    const __m256 lastTau = _mm256_set1_ps(static_cast<float>(times[size - 1] - times[0]));
    __m256 tauLargest = _mm256_setzero_ps();
    for (std::size_t s = 0; s < size; s += 8) {
        // No time past the last step is read: the last block's lanes past it take its time.
        const double* at = times + s;
        double rest[8];
        if (s + 8 > size) {
            for (std::size_t i = 0; i < 8; ++i) {
                rest[i] = times[std::min(s + i, size - 1)];
            }
            at = rest;
        }
        __m256 t = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_loadu_pd(at + 4), t0)),
                                   _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_loadu_pd(at), t0)));
        if (s + 8 > size) {
            t = _mm256_blendv_ps(lastTau, t, lanesWithin8(s, 0, size));
        }
        tauLargest = _mm256_max_ps(tauLargest, _mm256_and_ps(t, absMask));
        _mm256_store_ps(tau + s, t);
        for (int sum = 0; sum < sumCount; ++sum) {
            _mm256_store_ps(sums + (s / 8 * sumCount + static_cast<std::size_t>(sum)) * 8,
                            _mm256_setzero_ps());
        }
    }
    tauMax = largestLane8(tauLargest);

    const SketchLanes lanes{_mm256_set1_ps(span.length), _mm256_set1_ps(span.h),
                            _mm256_set1_ps(span.c)};
    for (std::size_t i = 0; i < trackCount; ++i) {
        const EffectBatch::AxleTrack& track = tracks[i];
        const ClosedFormSketch::Axle& axle = axles[i];
        // The blocks wholly inside the span, and the edge blocks around them.
        const BlockRun run = blockRunOf<8>(track);
        addSketchRun<true>(lanes, axle, track, tau, sums, run.from, run.inFrom);
        addSketchRun<false>(lanes, axle, track, tau, sums, run.inFrom, run.inTo);
        addSketchRun<true>(lanes, axle, track, tau, sums, run.inTo, run.to);
    }

    const __m256 half = _mm256_set1_ps(0.5F);
    const __m256 invC4 = _mm256_set1_ps(span.invC4);
    const __m256 invLength = _mm256_set1_ps(span.invLength);
    const __m256 invH = _mm256_set1_ps(span.invH);
    __m256 best[sketched];
    for (__m256& v : best) {
        v = _mm256_setzero_ps();
    }
    for (std::size_t s = 0; s < size; s += 8) {
        const auto sum = [ sums, s ](Sum k) __attribute__((target("avx2,fma"))) {
            return _mm256_load_ps(sums + (s / 8 * sumCount + static_cast<std::size_t>(k)) * 8);
        };
        const __m256 sw = sum(sumW);
        const __m256 su = sum(sumU);
        const __m256 swLeft = sum(sumLeftW);
        const __m256 sxLeft = sum(sumLeftX);
        __m256 f[sketched];
        f[0] = _mm256_mul_ps(su, half);
        f[1] = _mm256_mul_ps(sum(sumCubic), invC4);
        f[3] = _mm256_mul_ps(sum(sumX), invLength);
        f[2] = _mm256_sub_ps(sw, f[3]);
        f[4] = _mm256_fnmadd_ps(_mm256_add_ps(f[1], sxLeft), invH,
                                _mm256_sub_ps(swLeft, sum(sumSupportW)));
        f[5] = _mm256_fnmadd_ps(_mm256_add_ps(f[1], _mm256_sub_ps(su, sxLeft)), invH,
                                _mm256_sub_ps(sw, swLeft));
        for (int e = 0; e < sketched; ++e) {
            const __m256 magnitude = _mm256_and_ps(f[e], absMask);
            _mm256_store_ps(rows + (s / 8 * sketched + static_cast<std::size_t>(e)) * 8, magnitude);
            best[e] = _mm256_max_ps(best[e], magnitude);
        }
    }
    for (int e = 0; e < sketched; ++e) {
        largest[e] = largestLane8(best[e]);
    }
}

/// Writes to steps (effect e's from e * capacity) the steps whose estimated magnitude of the
/// effect (rows) reaches the effect's threshold, ascending, and their numbers to counts; hits is
/// room for two words per block of eight steps.
__attribute__((target("avx2"))) void stepsReaching(const float* rows, std::size_t size,
                                                   const float* thresholds, std::uint16_t* steps,
                                                   std::size_t* counts, std::uint64_t* hits) {
    __m256 threshold[sketched];
#pragma GCC unroll 6
    for (int e = 0; e < sketched; ++e) {
        threshold[e] = _mm256_set1_ps(thresholds[e]);
    }
    // First the blocks with a step reached by any effect: a magnitude less its threshold is
    // not negative there (a difference of two floats is negative exactly when the first is
    // the smaller), so one comparison of the largest difference tells. (The maximum keeps
    // its second operand where the first is not a number, which reaches nothing, as below.)
    // The blocks are few, and so are the branches of the second pass.
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    std::size_t blocks = 0;
    for (std::size_t s = 0; s < size; s += 8) {
        const float* block = rows + s / 8 * sketched * 8;
        __m256 margin = none;
#pragma GCC unroll 6
        for (int e = 0; e < sketched; ++e) {
            const __m256 v = _mm256_load_ps(block + 8 * e);
            margin = _mm256_max_ps(_mm256_sub_ps(v, threshold[e]), margin);
        }
        hits[blocks] = s;
        blocks +=
            _mm256_movemask_ps(_mm256_cmp_ps(margin, _mm256_setzero_ps(), _CMP_GE_OQ)) != 0 ? 1 : 0;
    }
    // Then the steps each effect reaches in those blocks, as eight bits per effect.
    for (std::size_t b = 0; b < blocks; ++b) {
        const float* block = rows + hits[b] / 8 * sketched * 8;
        std::uint64_t reached = 0;
#pragma GCC unroll 6
        for (int e = 0; e < sketched; ++e) {
            const __m256 v = _mm256_load_ps(block + 8 * e);
            reached |= static_cast<std::uint64_t>(
                           _mm256_movemask_ps(_mm256_cmp_ps(v, threshold[e], _CMP_GE_OQ)))
                       << (8 * e);
        }
        hits[blocks + b] = reached;
    }
    // Each bit set, in ascending order, is the step of its lane for the effect of its byte:
    // the steps of an effect come out ascending.
    std::size_t found[sketched] = {};
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t s = hits[b];
        for (std::uint64_t bits = hits[blocks + b]; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(bits));
            const std::size_t e = bit / 8;
            steps[e * stride + found[e]++] = static_cast<std::uint16_t>(s + bit % 8);
        }
    }
    for (int e = 0; e < sketched; ++e) {
        counts[e] = found[e];
    }
}

// The same estimate in blocks of sixteen steps, with AVX-512: the sums and the effects of a
// block lie together as above (sum k of the block from s at (s / 16 * sumCount + k) * 16), and
// every lane takes the operations of the eight-step kernels in their order, so the bound holds
// alike.

// The maximum, minimum, conversion and insertion below take their full-mask forms with every
// operand given: the plain forms pass an undefined vector that GCC 12 reports as uninitialised.
__attribute__((target("avx512f"), always_inline)) inline __m512 max16(__m512 a, __m512 b) {
    return _mm512_mask_max_ps(a, 0xffff, a, b);
}
__attribute__((target("avx512f"), always_inline)) inline __m512 min16(__m512 a, __m512 b) {
    return _mm512_mask_min_ps(a, 0xffff, a, b);
}
__attribute__((target("avx512f"))) float largestLane16(__m512 v) {
    const __m512d d = _mm512_castps_pd(v);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d low = _mm512_mask_extractf64x4_pd(zero, 0xf, d, 0);
    const __m256d high = _mm512_mask_extractf64x4_pd(zero, 0xf, d, 1);
    return largestLane8(_mm256_max_ps(_mm256_castpd_ps(low), _mm256_castpd_ps(high)));
}
/// The sixteen times from times + s less t0 in single precision, those of [s, size) read.
__attribute__((target("avx512f"), always_inline)) inline __m512 tauOf16(const double* times,
                                                                        std::size_t s,
                                                                        std::size_t size,
                                                                        __m512d t0) {
    const std::size_t count = std::min<std::size_t>(size - s, 16);
    const auto lowLanes = static_cast<__mmask8>(count >= 8 ? 0xff : (1U << count) - 1);
    const auto highLanes = static_cast<__mmask8>(count >= 16  ? 0xff
                                                 : count <= 8 ? 0
                                                              : (1U << (count - 8)) - 1);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lowTau = _mm512_mask_cvtpd_ps(
        zero, 0xff, _mm512_sub_pd(_mm512_maskz_loadu_pd(lowLanes, times + s), t0));
    const __m256 highTau = _mm512_mask_cvtpd_ps(
        zero, 0xff, _mm512_sub_pd(_mm512_maskz_loadu_pd(highLanes, times + s + 8), t0));
    const __m512d none = _mm512_setzero_pd();
    const __m512d half = _mm512_mask_insertf64x4(none, 0xff, none, _mm256_castps_pd(lowTau), 0);
    return _mm512_castpd_ps(
        _mm512_mask_insertf64x4(half, 0xff, half, _mm256_castps_pd(highTau), 1));
}

/// The lanes of the sixteen steps from block whose step lies in [from, to).
__attribute__((target("avx512f"), always_inline)) inline __mmask16 lanesWithin16(std::size_t block,
                                                                                 std::size_t from,
                                                                                 std::size_t to) {
    const __m512 lane =
        _mm512_add_ps(_mm512_set1_ps(static_cast<float>(block)),
                      _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm512_cmp_ps_mask(lane, _mm512_set1_ps(static_cast<float>(from)), _CMP_GE_OQ) &
           _mm512_cmp_ps_mask(lane, _mm512_set1_ps(static_cast<float>(to)), _CMP_LT_OQ);
}

struct SketchLanes16 {
    __m512 length, h, c;
};

/// One axle's terms at the sixteen steps from s: its weight, its abscissa x, u = min(x, L - x),
/// u (c - u^2), and the lanes where it is on the span (every lane unless edge), on it left of
/// mid-span and, with edge, on it but not inside it (a support) and left.
struct Terms16 {
    __m512 w, x, u, cubic;
    __mmask16 on, left, support;
};

template <bool edge>
__attribute__((target("avx512f"), always_inline)) inline Terms16 termsAt16(
    SketchLanes16 k, __m512 a, __m512 v, __m512 weight, const EffectBatch::AxleTrack& track,
    __m512 tau, std::size_t s) {
    __mmask16 on = 0xffff;
    __mmask16 inner = 0xffff;
    if constexpr (edge) {
        on = lanesWithin16(s, track.first, track.last);
        inner = lanesWithin16(s, track.innerFirst, track.innerLast);
    }
    Terms16 t;
    t.w = weight;
    t.x = _mm512_fnmadd_ps(tau, v, a);
    t.u = min16(t.x, _mm512_sub_ps(k.length, t.x));
    t.cubic = _mm512_mul_ps(t.u, _mm512_fnmadd_ps(t.u, t.u, k.c));
    t.on = on;
    t.left = on & _mm512_cmp_ps_mask(t.x, k.h, _CMP_LT_OQ);
    t.support = t.left & ~inner;
    return t;
}

/// The sums of Sum for sixteen steps.
struct Sums16 {
    __m512 w, x, u, cubic, leftW, leftX, supportW;
};

/// Adds an axle's terms to the sums of the lanes where it counts; the other lanes keep their
/// sums, as they would adding a weight of 0 (a sum of terms of a weight on the span, whose
/// abscissa lies on it, is never -0).
template <bool edge>
__attribute__((target("avx512f"), always_inline)) inline void addTerms16(Sums16& sums,
                                                                         const Terms16& t) {
    if constexpr (edge) {
        sums.w = _mm512_mask_add_ps(sums.w, t.on, sums.w, t.w);
        sums.x = _mm512_mask3_fmadd_ps(t.w, t.x, sums.x, t.on);
        sums.u = _mm512_mask3_fmadd_ps(t.w, t.u, sums.u, t.on);
        sums.cubic = _mm512_mask3_fmadd_ps(t.w, t.cubic, sums.cubic, t.on);
        sums.supportW = _mm512_mask_add_ps(sums.supportW, t.support, sums.supportW, t.w);
    } else {
        sums.w = _mm512_add_ps(sums.w, t.w);
        sums.x = _mm512_fmadd_ps(t.w, t.x, sums.x);
        sums.u = _mm512_fmadd_ps(t.w, t.u, sums.u);
        sums.cubic = _mm512_fmadd_ps(t.w, t.cubic, sums.cubic);
    }
    sums.leftW = _mm512_mask_add_ps(sums.leftW, t.left, sums.leftW, t.w);
    sums.leftX = _mm512_mask3_fmadd_ps(t.w, t.x, sums.leftX, t.left);
}

/// The span's constants of the effects, for sixteen steps.
struct EffectLanes16 {
    __m512 half, invC4, invLength, invH;
};

/// Writes the magnitudes of the six effects from the sums of the block from s to rows and keeps
/// the largest of each in best.
__attribute__((target("avx512f"), always_inline)) inline void putEffects16(
    const EffectLanes16& k, const Sums16& sums, float* rows, std::size_t s, __m512* best) {
    __m512 f[sketched];
    f[0] = _mm512_mul_ps(sums.u, k.half);
    f[1] = _mm512_mul_ps(sums.cubic, k.invC4);
    f[3] = _mm512_mul_ps(sums.x, k.invLength);
    f[2] = _mm512_sub_ps(sums.w, f[3]);
    f[4] = _mm512_fnmadd_ps(_mm512_add_ps(f[1], sums.leftX), k.invH,
                            _mm512_sub_ps(sums.leftW, sums.supportW));
    f[5] = _mm512_fnmadd_ps(_mm512_add_ps(f[1], _mm512_sub_ps(sums.u, sums.leftX)), k.invH,
                            _mm512_sub_ps(sums.w, sums.leftW));
#pragma GCC unroll 6
    for (int e = 0; e < sketched; ++e) {
        const __m512 magnitude = _mm512_abs_ps(f[e]);
        _mm512_store_ps(rows + (s / 16 * sketched + static_cast<std::size_t>(e)) * 16, magnitude);
        best[e] = max16(best[e], magnitude);
    }
}

/// The time of each of the sixteen steps from s since the first step, in single precision;
/// lanes past the last step repeat it.
__attribute__((target("avx512f"), always_inline)) inline __m512 tauAt16(
    const double* times, std::size_t s, std::size_t size, __m512d t0, __m512 lastTau) {
    __m512 t = tauOf16(times, s, size, t0);
    if (s + 16 > size) {
        t = _mm512_mask_blend_ps(lanesWithin16(s, 0, size), lastTau, t);
    }
    return t;
}

/// addSketchRun over blocks of sixteen steps, the sums in memory.
template <bool edge>
__attribute__((target("avx512f"), always_inline)) inline void addSketchRun16(
    SketchLanes16 k, const ClosedFormSketch::Axle& axle, const EffectBatch::AxleTrack& track,
    const float* tau, float* sums, std::size_t from, std::size_t to) {
    const __m512 a = _mm512_set1_ps(axle.a);
    const __m512 v = _mm512_set1_ps(axle.v);
    const __m512 weight = _mm512_set1_ps(axle.w);
    float* at = sums + from / 16 * sumCount * 16;
    for (std::size_t s = from; s < to; s += 16, at += sumCount * 16) {
        const Terms16 t = termsAt16<edge>(k, a, v, weight, track, _mm512_load_ps(tau + s), s);
        // The support's sum changes at the edges only: inside the span it is neither read
        // nor written.
        Sums16 block{_mm512_load_ps(at + 16 * sumW),
                     _mm512_load_ps(at + 16 * sumX),
                     _mm512_load_ps(at + 16 * sumU),
                     _mm512_load_ps(at + 16 * sumCubic),
                     _mm512_load_ps(at + 16 * sumLeftW),
                     _mm512_load_ps(at + 16 * sumLeftX),
                     edge ? _mm512_load_ps(at + 16 * sumSupportW) : _mm512_setzero_ps()};
        addTerms16<edge>(block, t);
        _mm512_store_ps(at + 16 * sumW, block.w);
        _mm512_store_ps(at + 16 * sumX, block.x);
        _mm512_store_ps(at + 16 * sumU, block.u);
        _mm512_store_ps(at + 16 * sumCubic, block.cubic);
        _mm512_store_ps(at + 16 * sumLeftW, block.leftW);
        _mm512_store_ps(at + 16 * sumLeftX, block.leftX);
        if constexpr (edge) {
            _mm512_store_ps(at + 16 * sumSupportW, block.supportW);
        }
    }
}

/// The most axles sketchRows16 sums block by block: one bit of a word each.
constexpr std::size_t axlesByBlock = 64;

/// sketchRows over blocks of sixteen steps (rows: effect e of the block from s at
/// (s / 16 * 6 + e) * 16).
///
/// Up to axlesByBlock axles, the blocks are taken one after the other and each sums the axles
/// on the span in it, in list order, in registers: every lane adds the same terms in the same
/// order as when the axles are added one after the other over their runs of steps (as more
/// axles are, the sums in memory), so the estimate is the same to the bit, without loading and
/// storing seven sums per axle and block. The marks (one more than the blocks) are all 0 when
/// given, and left so: each is cleared as soon as it has been read.
__attribute__((target("avx512f"))) void sketchRows16(const ClosedFormSketch::Span& span,
                                                     const ClosedFormSketch::Axle* axles,
                                                     const EffectBatch::AxleTrack* tracks,
                                                     std::size_t trackCount, const double* times,
                                                     std::size_t size, float* tau, float* sums,
                                                     ClosedFormSketch::BlockMarks* marks,
                                                     float* rows, float* largest, float& tauMax) {
    const __m512d t0 = _mm512_set1_pd(times[0]);
    const __m512 lastTau = _mm512_set1_ps(static_cast<float>(times[size - 1] - times[0]));
    const SketchLanes16 lanes{_mm512_set1_ps(span.length), _mm512_set1_ps(span.h),
                              _mm512_set1_ps(span.c)};
    const EffectLanes16 effects{_mm512_set1_ps(0.5F), _mm512_set1_ps(span.invC4),
                                _mm512_set1_ps(span.invLength), _mm512_set1_ps(span.invH)};
    __m512 best[sketched];
#pragma GCC unroll 6
    for (__m512& v : best) {
        v = _mm512_setzero_ps();
    }
    __m512 tauLargest = _mm512_setzero_ps();
    const std::size_t blocks = (size + 15) / 16;

    if (trackCount <= axlesByBlock) {
        for (std::size_t i = 0; i < trackCount; ++i) {
            const EffectBatch::AxleTrack& track = tracks[i];
            const std::uint64_t bit = std::uint64_t{1} << i;
            marks[track.first / 16].begins |= bit;
            marks[(track.last + 15) / 16].ends |= bit;
            const std::size_t inFrom = (track.innerFirst + 15) / 16;
            const std::size_t inTo = track.innerLast / 16;
            if (inFrom < inTo) {
                marks[inFrom].innerBegins |= bit;
                marks[inTo].innerEnds |= bit;
            }
        }
        std::uint64_t on = 0;
        std::uint64_t inside = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t s = 16 * b;
            const __m512 t = tauAt16(times, s, size, t0, lastTau);
            tauLargest = max16(tauLargest, _mm512_abs_ps(t));
            on = (on | marks[b].begins) & ~marks[b].ends;
            inside = (inside | marks[b].innerBegins) & ~marks[b].innerEnds;
            marks[b] = {};
            const __m512 zero = _mm512_setzero_ps();
            Sums16 block{zero, zero, zero, zero, zero, zero, zero};
            for (std::uint64_t bits = on; bits != 0; bits &= bits - 1) {
                const auto i = static_cast<std::size_t>(std::countr_zero(bits));
                const ClosedFormSketch::Axle& axle = axles[i];
                const __m512 a = _mm512_set1_ps(axle.a);
                const __m512 v = _mm512_set1_ps(axle.v);
                const __m512 weight = _mm512_set1_ps(axle.w);
                if ((inside >> i & 1) != 0) {
                    addTerms16<false>(block,
                                      termsAt16<false>(lanes, a, v, weight, tracks[i], t, s));
                } else {
                    addTerms16<true>(block, termsAt16<true>(lanes, a, v, weight, tracks[i], t, s));
                }
            }
            putEffects16(effects, block, rows, s, best);
        }
        marks[blocks] = {};
    } else {
        for (std::size_t s = 0; s < size; s += 16) {
            const __m512 t = tauAt16(times, s, size, t0, lastTau);
            tauLargest = max16(tauLargest, _mm512_abs_ps(t));
            _mm512_store_ps(tau + s, t);
            for (int sum = 0; sum < sumCount; ++sum) {
                _mm512_store_ps(sums + (s / 16 * sumCount + static_cast<std::size_t>(sum)) * 16,
                                _mm512_setzero_ps());
            }
        }
        for (std::size_t i = 0; i < trackCount; ++i) {
            const EffectBatch::AxleTrack& track = tracks[i];
            const ClosedFormSketch::Axle& axle = axles[i];
            const BlockRun run = blockRunOf<16>(track);
            addSketchRun16<true>(lanes, axle, track, tau, sums, run.from, run.inFrom);
            addSketchRun16<false>(lanes, axle, track, tau, sums, run.inFrom, run.inTo);
            addSketchRun16<true>(lanes, axle, track, tau, sums, run.inTo, run.to);
        }
        for (std::size_t s = 0; s < size; s += 16) {
            const auto sum = [ sums, s ](Sum k) __attribute__((target("avx512f"))) {
                return _mm512_load_ps(sums +
                                      (s / 16 * sumCount + static_cast<std::size_t>(k)) * 16);
            };
            const Sums16 block{sum(sumW),     sum(sumX),     sum(sumU),       sum(sumCubic),
                               sum(sumLeftW), sum(sumLeftX), sum(sumSupportW)};
            putEffects16(effects, block, rows, s, best);
        }
    }
    tauMax = largestLane16(tauLargest);
#pragma GCC unroll 6
    for (int e = 0; e < sketched; ++e) {
        largest[e] = largestLane16(best[e]);
    }
}

/// stepsReaching over blocks of sixteen steps; hits is room for three words per block.
__attribute__((target("avx512f"))) void stepsReaching16(const float* rows, std::size_t size,
                                                        const float* thresholds,
                                                        std::uint16_t* steps, std::size_t* counts,
                                                        std::uint64_t* hits) {
    __m512 threshold[sketched];
#pragma GCC unroll 6
    for (int e = 0; e < sketched; ++e) {
        threshold[e] = _mm512_set1_ps(thresholds[e]);
    }
    const __m512 none = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    std::size_t blocks = 0;
    for (std::size_t s = 0; s < size; s += 16) {
        const float* block = rows + s / 16 * sketched * 16;
        __m512 margin = none;
#pragma GCC unroll 6
        for (int e = 0; e < sketched; ++e) {
            const __m512 v = _mm512_load_ps(block + 16 * e);
            margin = max16(_mm512_sub_ps(v, threshold[e]), margin);
        }
        hits[blocks] = s;
        blocks += _mm512_cmp_ps_mask(margin, _mm512_setzero_ps(), _CMP_GE_OQ) != 0 ? 1 : 0;
    }
    // The steps reached in those blocks: sixteen bits per effect, effects 1 to 4 in one word
    // and 5 and 6 in the next.
    for (std::size_t b = 0; b < blocks; ++b) {
        const float* block = rows + hits[b] / 16 * sketched * 16;
        std::uint64_t reached[2] = {};
#pragma GCC unroll 6
        for (int e = 0; e < sketched; ++e) {
            const __m512 v = _mm512_load_ps(block + 16 * e);
            reached[e / 4] |=
                static_cast<std::uint64_t>(_mm512_cmp_ps_mask(v, threshold[e], _CMP_GE_OQ))
                << (16 * (e % 4));
        }
        hits[blocks + 2 * b] = reached[0];
        hits[blocks + 2 * b + 1] = reached[1];
    }
    std::size_t found[sketched] = {};
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t s = hits[b];
        for (std::size_t word = 0; word < 2; ++word) {
            for (std::uint64_t bits = hits[blocks + 2 * b + word]; bits != 0; bits &= bits - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(bits));
                const std::size_t e = 4 * word + bit / 16;
                steps[e * stride + found[e]++] = static_cast<std::uint16_t>(s + bit % 16);
            }
        }
    }
    for (int e = 0; e < sketched; ++e) {
        counts[e] = found[e];
    }
}

}  // namespace

ClosedFormSketch::ClosedFormSketch(bool wide)
    : block_(wide && processorHasAvx512() ? 16 : 8), rows_(std::make_unique<Rows>()) {}

void ClosedFormSketch::setSpan(double spanLength) {
    length_ = spanLength;
    const double length = spanLength;
    const double h = length * 0.5;
    const double c = h * h;
    span_ = {static_cast<float>(length),     static_cast<float>(h),
             static_cast<float>(c),          static_cast<float>(1 / (4 * c)),
             static_cast<float>(1 / length), static_cast<float>(1 / h)};
    // The bound of effect e for weights of magnitudes summing to W, n axles and an error dx of
    // the abscissa is W (rounding[e] (n + 8) + slope[e] dx) + W (n + 10) 2^-48 max(q, 1): (n + 8)
    // roundings of the largest intermediate value per unit weight (q) taken four times, and the
    // line's largest slope, all doubled; the last term is the exact sums' own rounding. Effect
    // 5 allows for the axles at the left support too, where the exact line is 0 and the
    // estimate's terms in m and x are within the abscissa's error of it.
    const double q[sketched] = {length, length / 4, 1.0, 1.0, 2.0, 2.0};
    const double slope[sketched] = {0.5, 0.5, 1 / length, 1 / length, 3 / h, 1.5 / h};
    for (int e = 0; e < sketched; ++e) {
        rounding_[e] = 8 * roundoff * q[e];
        slope_[e] = 2 * slope[e];
        exact_[e] = 0x1p-48 * std::max(q[e], 1.0);
    }
    reachLimit_ = 1e25 / (length * c);
}

bool ClosedFormSketch::findSteps(double spanLength, const AxleTrack* tracks, std::size_t trackCount,
                                 const double* times, std::size_t size, int effects) {
    std::fill(stepCounts_, stepCounts_ + sketched, std::size_t{0});
    if (!processorHasFma() || trackCount == 0 || size == 0 || size > stride || effects < 1 ||
        !(spanLength > 1e-3 && spanLength < 1e6)) {
        return false;
    }
    if (spanLength != length_) {
        setSpan(spanLength);
    }
    const double length = spanLength;
    const double t0 = times[0];
    // The time from the first step to the last; the estimate checks that no step lies further.
    const double tauLast = times[size - 1] - t0;

    // The axles, the sum of their weights' magnitudes, and a bound on the distance between the
    // estimated abscissa and the exact one at any step of the batch. With a = L + (r - t0) v
    // rounded to single precision, tau and v rounded too, the product and the difference
    // rounded: |error| <= u (|a| + 3 |tau v| + |x|) to first order, |a| <= L + |r - t0| |v|;
    // the exact abscissa is itself within a few double roundings of L - (t - r) v.
    const double tauMax = std::fabs(tauLast) * (1 + 8 * roundoff);
    double weights = 0.0;
    double moved = 0.0;
    double speed = 0.0;
    for (std::size_t i = 0; i < trackCount; ++i) {
        const AxleTrack& track = tracks[i];
        moved = std::max(moved,
                         std::fabs(track.referenceTime[0] - t0) * std::fabs(track.signedSpeed[0]));
        speed = std::max(speed, std::fabs(track.signedSpeed[0]));
        weights += std::fabs(track.weight[0]);
    }
    const double travel = tauMax * speed;
    const double dx =
        1.1 * roundoff * (2 * length + moved + 4 * travel) + 0x1p-48 * (length + moved + travel);
    // Every value of the estimate, also in the lanes off the span, stays far inside the range
    // of single precision (the tests are false for NaN).
    if (!(tauMax < 1e9 && length + moved + travel < 1e9 && weights < reachLimit_)) {
        return false;
    }
    if (axles_.size() < trackCount) {
        axles_.resize(trackCount);
    }
    for (std::size_t i = 0; i < trackCount; ++i) {
        const AxleTrack& track = tracks[i];
        const double v = track.signedSpeed[0];
        const auto a = static_cast<float>(length + (track.referenceTime[0] - t0) * v);
        axles_[i] = {a, static_cast<float>(v), static_cast<float>(track.weight[0])};
    }

    float largest[sketched];
    float tauLargest = 0.0F;
    if (block_ == 16) {
        sketchRows16(span_, axles_.data(), tracks, trackCount, times, size, rows_->tau, rows_->sums,
                     rows_->marks, rows_->effects, largest, tauLargest);
    } else {
        sketchRows(span_, axles_.data(), tracks, trackCount, times, size, rows_->tau, rows_->sums,
                   rows_->effects, largest, tauLargest);
    }
    if (!(static_cast<double>(tauLargest) <= tauMax)) {
        return false;  // the steps were not in order
    }

    const double n = static_cast<double>(trackCount);
    float thresholds[sketched];
    for (int e = 0; e < sketched; ++e) {
        if (e >= effects) {
            thresholds[e] = std::numeric_limits<float>::infinity();
            continue;
        }
        const double bound =
            weights * (rounding_[e] * (n + 8) + slope_[e] * dx + exact_[e] * (n + 10));
        bounds_[e] = bound;
        // A step with an estimate below the largest one by more than twice the bound is below
        // the step with the largest estimate, exactly. The threshold, rounded down to single
        // precision, is not above that (far from the smallest normal numbers).
        const double threshold = static_cast<double>(largest[e]) - 2 * bound;
        if (!(threshold > 1e-30)) {
            return false;
        }
        thresholds[e] = static_cast<float>(threshold * (1 - 4 * roundoff));
    }
    if (block_ == 16) {
        stepsReaching16(rows_->effects, size, thresholds, rows_->steps, stepCounts_, rows_->hits);
    } else {
        stepsReaching(rows_->effects, size, thresholds, rows_->steps, stepCounts_, rows_->hits);
    }
    // Each step an effect is summed at alone costs about as much as a block of four steps of
    // all six effects; past a quarter of the steps, the blocks cost less.
    std::size_t steps = 0;
    for (int e = 0; e < effects; ++e) {
        steps += stepCounts_[e];
    }
    return steps * 4 <= size;
}
