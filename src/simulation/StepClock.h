#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

/// The simulation clock advanced by repeated addition of the time step, as the time loop
/// advances it, without taking the steps one by one where that gives the same times.
///
/// Within one binade every double is a multiple of the same ulp, so t + step rounds to t plus
/// the same multiple of that ulp at every step, unless step is an odd multiple of half an ulp
/// (a tie, whose rounding depends on t). While the sums stay in the binade, k steps from t
/// therefore land exactly on t + k * increment, which is computed in integers.
namespace step_clock {

/// Advances t by step while it is below both limit and threshold, exactly as
///     while (t < limit && t < threshold) { ++steps; t += step; if (!(t <= end)) break; }
/// does, and adds the steps taken to count; ended is set when t passed end. Returns the new t.
inline double advance(double t, double limit, double threshold, double step, double end,
                      std::int64_t& count, bool& ended) {
    std::int64_t steps = 0;
    const double target = std::min(limit, threshold);
    const bool jumpable =
        step > 0.0 && std::isfinite(step) && std::isfinite(end) && std::isfinite(target);
    for (;;) {
        if (!(t < limit && t < threshold)) {
            break;
        }
        const auto bits = std::bit_cast<std::uint64_t>(t);
        const int biased = static_cast<int>(bits >> 52);  // the sign bit is 0 for t > 0
        if (jumpable && t > 0.0 && biased > 53 && biased < 0x7ff) {
            // t = m0 ulps, m0 in [2^52, 2^53).
            const double ulp = std::bit_cast<double>(static_cast<std::uint64_t>(biased - 52) << 52);
            const auto m0 = static_cast<std::int64_t>((bits & ((std::uint64_t{1} << 52) - 1)) |
                                                      (std::uint64_t{1} << 52));
            const double units = step / ulp;  // exact: a power-of-two scaling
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
                    const double stride = static_cast<double>(increment) * ulp;
                    const std::int64_t kTarget = first(
                        (target - t) / stride, [&](std::int64_t k) { return at(k) >= target; });
                    const std::int64_t kEnd =
                        first((end - t) / stride, [&](std::int64_t k) { return at(k) > end; });
                    const std::int64_t k = std::min({kTarget, kEnd, room});
                    steps += k;
                    t = at(k);
                    if (k == kEnd) {
                        ended = true;  // the end is checked before the next comparison
                        break;
                    }
                    if (k == kTarget) {
                        break;
                    }
                    continue;  // at the binade's end: on by single steps
                }
            }
        }
        ++steps;
        t += step;
        if (!(t <= end)) {
            ended = true;
            break;
        }
    }
    count += steps;
    return t;
}

}  // namespace step_clock
