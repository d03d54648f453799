#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fatigue/FatigueTally.h"

/// A count of a whole history written as plainly as possible, to check the counter against:
/// the turning points first, then the four-point rule applied by scanning the list of points
/// from the left and taking out each closed range found, then the residue as half cycles.
struct NaiveCycle {
    double range;
    std::int64_t halves;
};

inline std::vector<double> turningPoints(const std::vector<double>& history) {
    std::vector<double> points;
    for (const double x : history) {
        if (!points.empty() && x == points.back()) {
            continue;
        }
        if (points.size() >= 2) {
            const bool rose = points.back() > points[points.size() - 2];
            if (rose == (x > points.back())) {
                points.back() = x;
                continue;
            }
        }
        points.push_back(x);
    }
    return points;
}

inline std::vector<NaiveCycle> naiveRainflow(const std::vector<double>& history) {
    std::vector<double> p = turningPoints(history);
    std::vector<NaiveCycle> cycles;
    std::size_t i = 0;
    while (i + 3 < p.size()) {
        const double range = std::fabs(p[i + 1] - p[i + 2]);
        if (range <= std::fabs(p[i] - p[i + 1]) && range <= std::fabs(p[i + 2] - p[i + 3])) {
            cycles.push_back({range, 2});
            p.erase(p.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    p.begin() + static_cast<std::ptrdiff_t>(i + 3));
            // The points before may now close with the ones that moved up.
            i = i >= 2 ? i - 2 : 0;
        } else {
            ++i;
        }
    }
    for (std::size_t j = 1; j < p.size(); ++j) {
        cycles.push_back({std::fabs(p[j] - p[j - 1]), 1});
    }
    return cycles;
}

inline FatigueTally naiveTally(const std::vector<double>& history,
                               const FatigueSettings& settings) {
    FatigueTally tally(settings);
    for (const NaiveCycle& cycle : naiveRainflow(history)) {
        tally.add(cycle.range, cycle.halves);
    }
    return tally;
}
