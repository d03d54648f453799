#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/Processor.h"

/// The simulation clock advanced by repeated addition of the time step, as the time loop
/// advances it, without taking the steps one by one where that gives the same times.
///
/// Within one binade every double is a multiple of the same ulp, so t + step rounds to t plus
/// the same multiple of that ulp at every step, unless step is an odd multiple of half an ulp
/// (a tie, whose rounding depends on t). While the sums stay in the binade, k steps from t
/// therefore land exactly on t + k * increment, which is computed in integers.
namespace step_clock {

/// Advances t by step while it is below both limit and threshold and fewer than maxSteps
/// steps were taken, exactly as
///     while (taken < maxSteps && t < limit && t < threshold) {
///         ++taken; t += step; if (!(t <= end)) { ended = true; break; }
///     }
/// does. The steps are handed to run(first, stride, k) in runs: k steps at the times
/// first + j * stride (j < k), each of them exact. Returns the new t.
template <class Run>
double walk(double t, double limit, double threshold, double step, double end,
            std::int64_t maxSteps, bool& ended, Run run) {
    std::int64_t taken = 0;
    const double target = std::min(limit, threshold);
    const bool jumpable =
        step > 0.0 && std::isfinite(step) && std::isfinite(end) && std::isfinite(target);
    while (taken < maxSteps) {
        if (!(t < limit && t < threshold)) {
            break;
        }
        const auto bits = std::bit_cast<std::uint64_t>(t);
        const int biased = static_cast<int>(bits >> 52);  // the sign bit is 0 for t > 0
        if (jumpable && t > 0.0 && biased > 53 && biased < 0x7ff) {
            // t = m0 ulps, m0 in [2^52, 2^53).
            const double ulp = std::bit_cast<double>(static_cast<std::uint64_t>(biased - 52) << 52);
            // 1 / ulp, also a normal power of two: step * (1 / ulp) is step / ulp to the bit.
            const double inverseUlp =
                std::bit_cast<double>(static_cast<std::uint64_t>(2098 - biased) << 52);
            const auto m0 = static_cast<std::int64_t>((bits & ((std::uint64_t{1} << 52) - 1)) |
                                                      (std::uint64_t{1} << 52));
            const double units = step * inverseUlp;  // exact: a power-of-two scaling
            if (units >= 1.0 && units < 1e15 && units - std::floor(units) != 0.5) {
                const auto increment = static_cast<std::int64_t>(std::nearbyint(units));
                // Every sum below 2^53 - 1 ulps rounds on this binade's grid.
                const std::int64_t room = ((std::int64_t{1} << 53) - 2 - m0) / increment;
                const auto at = [&](std::int64_t k) {
                    return static_cast<double>(m0 + k * increment) * ulp;
                };
                // The first k in [1, room] at which reached(k) holds (room + 1 for none),
                // searched from an estimate of it.
                const auto first = [&](double estimate, auto reached) {
                    std::int64_t k = 1;
                    if (estimate >= static_cast<double>(room)) {
                        k = room;
                    } else if (estimate > 1.0) {
                        k = static_cast<std::int64_t>(estimate);
                    }
                    while (k > 1 && reached(k - 1)) {
                        --k;
                    }
                    while (k <= room && !reached(k)) {
                        ++k;
                    }
                    return k;
                };
                if (room >= 1) {
                    // The stride and every multiple of it up to room strides are exact, and
                    // so is t plus such a multiple: it lies on this binade's grid. The
                    // estimates need no quotient: the reciprocal of the stride serves them.
                    const double stride = static_cast<double>(increment) * ulp;
                    const double perStride = inverseUlp / static_cast<double>(increment);
                    const std::int64_t kTarget = first(
                        (target - t) * perStride, [&](std::int64_t k) { return at(k) >= target; });
                    const std::int64_t kEnd =
                        first((end - t) * perStride, [&](std::int64_t k) { return at(k) > end; });
                    const std::int64_t k = std::min({kTarget, kEnd, room, maxSteps - taken});
                    run(t, stride, k);
                    taken += k;
                    t = at(k);
                    if (k == kEnd) {
                        ended = true;  // the end is checked before the next comparison
                        break;
                    }
                    if (k == kTarget) {
                        break;
                    }
                    continue;  // at the binade's end or the cap: on by single steps
                }
            }
        }
        run(t, 0.0, 1);
        ++taken;
        t += step;
        if (!(t <= end)) {
            ended = true;
            break;
        }
    }
    return t;
}

/// Advances t by step while it is below both limit and threshold, exactly as
///     while (t < limit && t < threshold) { ++steps; t += step; if (!(t <= end)) break; }
/// does, and adds the steps taken to count; ended is set when t passed end. Returns the new t.
inline double advance(double t, double limit, double threshold, double step, double end,
                      std::int64_t& count, bool& ended) {
    return walk(t, limit, threshold, step, end, std::numeric_limits<std::int64_t>::max(), ended,
                [&count](double, double, std::int64_t k) { count += k; });
}

namespace detail {

/// out[j] = first + j * stride for j < steps, four at a time: the same two roundings per time.
__attribute__((target("avx2"))) inline void writeRunAvx2(double* out, double first, double stride,
                                                         int steps) {
    const __m256d start = _mm256_set1_pd(first);
    const __m256d strides = _mm256_set1_pd(stride);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d j = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    int k = 0;
    for (; k + 4 <= steps; k += 4) {
        _mm256_storeu_pd(out + k, _mm256_add_pd(start, _mm256_mul_pd(j, strides)));
        j = _mm256_add_pd(j, four);  // exact: whole numbers below 2^31
    }
    for (; k < steps; ++k) {
        out[k] = first + static_cast<double>(k) * stride;
    }
}

}  // namespace detail

/// Writes the times of the steps from t to out, at most room of them, exactly as
///     while (added < room && t < limit && t < threshold) {
///         out[added++] = t; t += step; if (!(t <= end)) { ended = true; break; }
///     }
/// does, with added starting at 0; returns the new t.
inline double fill(double t, double limit, double threshold, double step, double end, double* out,
                   std::size_t room, std::size_t& added, bool& ended) {
    std::size_t n = 0;
    const bool avx2 = processorHasAvx2();
    // Each run is written from its start: every time of it is exact.
    const auto run = [&](double first, double stride, std::int64_t k) {
        double* slot = out + n;
        if (k <= std::numeric_limits<int>::max()) {
            // A 32-bit count: the loop then vectorises.
            const int steps = static_cast<int>(k);
            if (avx2) {
                detail::writeRunAvx2(slot, first, stride, steps);
            } else {
                for (int j = 0; j < steps; ++j) {
                    slot[j] = first + static_cast<double>(j) * stride;
                }
            }
        } else {
            for (std::int64_t j = 0; j < k; ++j) {
                slot[j] = first + static_cast<double>(j) * stride;
            }
        }
        n += static_cast<std::size_t>(k);
    };
    const double next =
        walk(t, limit, threshold, step, end, static_cast<std::int64_t>(room), ended, run);
    added = n;
    return next;
}

}  // namespace step_clock
