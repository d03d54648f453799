#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "influence/InfluenceLine.h"
#include "simulation/EffectBatch.h"
#include "simulation/EffectKernels.h"

using effect_kernels::builtInBridgeRow;
using effect_kernels::tabulatedCandidatesAvx2;
using effect_kernels::TabulatedColumns;
using effect_kernels::tabulatedColumnsAtAvx2;
using effect_kernels::tabulatedImpulsesAvx2;
using effect_kernels::tabulatedSweepAvx2;

TabulatedColumns EffectBatch::columnsOf(const TableGroup& group) {
    return {group.paddedX.data(), group.spacing.data(), group.ordinates.data(), group.rises.data(),
            group.x->size(),      group.width,          group.buckets.data(),   group.bucketScale,
            group.buckets.size(), group.bends.data(),   group.bends.size()};
}

// The peak of a tabulated effect is the largest magnitude of its exact sums over the steps.
// Between the points of its tables an axle's contribution is linear in its abscissa, and so
// in the step: the sum of the axles' contributions is estimated at every step from impulses
// of value and slope where an axle enters, crosses a point or leaves, and the estimate E(s)
// differs from the exact sum V(s) by at most a bound B. Then every step at which |V| is
// largest has |E| >= max |E| - 2B, and the exact sums at those steps give the peak, its value
// and its last step. The bound takes in the rounding of the exact sums and of the estimate,
// and how far the times stray from even spacing, each with room to spare.
bool EffectBatch::bridgePeaks(const std::vector<AxleLoad>& axles) {
    const std::size_t size = size_;
    if (size == 0) {
        return false;
    }
    rowsSize_ = size;
    const Bridge& bridge = *bridge_;
    const std::size_t stride = columnStride_;
    const double length = spanLength_;
    trackAxles(axles);

    // Effects of built-in types take every step, as in compute().
    const InfluenceLine line(length);
    std::vector<int> tabulated;
    for (int k = 0; k < effectCount_; ++k) {
        const int type = bridge.effects[static_cast<std::size_t>(k)].builtInType;
        if (type == 0) {
            tabulated.push_back(k);
            continue;
        }
        double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
        std::fill(row, row + size, 0.0);
        for (const AxleLoad& axle : axles) {
            builtInBridgeRow(line, type, axle, times_.data(), size,
                             bridge.lanes[static_cast<std::size_t>(axle.lane)].factor, row);
        }
        findPeak(k);
    }
    if (tabulated.empty()) {
        return true;
    }

    // The steps' spacing and how far the times stray from it.
    constexpr double unit = 0x1p-53;
    const double first = times_[0];
    const double stepTime =
        size > 1 ? (times_[size - 1] - first) / static_cast<double>(size - 1) : 0.0;
    const double stray = effect_kernels::tabulatedStrayAvx2(times_.data(), size, stepTime);
    const double timeUlp = std::max(std::fabs(first), std::fabs(times_[size - 1])) * 0x1p-52;
    if (!std::isfinite(stray) || !std::isfinite(timeUlp)) {
        return false;
    }

    // The slope impulses are 0 from the sweep before (and from the start).
    const std::size_t rows = (size + 1) * stride;
    std::fill(valueImpulses_.begin(), valueImpulses_.begin() + static_cast<std::ptrdiff_t>(rows),
              0.0);
    std::fill(estimateBound_.begin(), estimateBound_.end(), 0.0);
    const auto axleCount = static_cast<double>(trackCount_);
    for (std::size_t i = 0; i < trackCount_; ++i) {
        const AxleTrack& track = tracks_[i];
        const AxleLoad& axle = axles[track.axle];
        const auto lane = static_cast<std::size_t>(axle.lane);
        const double factor = bridge.lanes[lane].factor;
        const double load = std::fabs(axle.weight * factor);
        const double speed = std::fabs(axle.speed);
        const double perStep = speed * std::fabs(stepTime);
        // How far the abscissa the estimate takes can lie from the exact one.
        const double drift = speed * (2 * stray + 8 * timeUlp) +
                             0x1p-44 * (length + perStep * static_cast<double>(size));
        for (const TableGroup& group : tableGroups_[lane]) {
            const std::size_t crossed = tabulatedImpulsesAvx2(
                columnsOf(group), group.slopes.data(), group.kinks.data(),
                valueImpulses_.data() + group.column, slopeImpulses_.data() + group.column, stride,
                length, axle, times_.data(), track.first, track.last, stepTime, factor);
            const double ordinateShare = (32 + 4 * axleCount) * unit;
            // A kink passed over changes the slope by that much at most, from then on.
            const double reach = 2 * (length + perStep * static_cast<double>(size));
            const double slopeShare =
                4 * drift + 16 * unit *
                                (length + static_cast<double>(size) *
                                              static_cast<double>(crossed + 2) * perStep);
            for (std::size_t c = 0; c < group.width; ++c) {
                estimateBound_[group.column + c] +=
                    load * (group.largestOrdinate[c] * ordinateShare +
                            group.largestSlope[c] * slopeShare + group.passedKinks[c] * reach);
            }
        }
    }
    tabulatedSweepAvx2(valueImpulses_.data(), slopeImpulses_.data(), stride, size,
                       estimateBlocks_.data(), estimateSlope_.data());
    std::fill(slopeImpulses_.begin() + static_cast<std::ptrdiff_t>(size * stride),
              slopeImpulses_.begin() + static_cast<std::ptrdiff_t>(rows), 0.0);
    std::fill(estimateLargest_.begin(), estimateLargest_.end(), 0.0);
    for (std::size_t block = 0; block * effect_kernels::sweepBlock < size; ++block) {
        for (std::size_t c = 0; c < stride; ++c) {
            estimateLargest_[c] =
                std::max(estimateLargest_[c], estimateBlocks_[block * stride + c]);
        }
    }

    // The steps that can hold a peak; too many, and every step is computed instead. The sums
    // of the sweep round at most twice a step for the value and once for the slope, whose
    // error the value takes along to every later step.
    const auto steps = static_cast<double>(size);
    for (std::size_t c = 0; c < stride; ++c) {
        const double sweep = 4 * unit * steps * (2 * estimateLargest_[c] + estimateSlope_[c]) +
                             unit * steps * steps * estimateSlope_[c];
        const double bound = 2 * (sweep + estimateBound_[c]);
        estimateLargest_[c] -= 2 * bound;  // now the threshold
    }
    for (int k = 0; k < static_cast<int>(stride); ++k) {
        if (k >= effectCount_ || bridge.effects[static_cast<std::size_t>(k)].builtInType != 0) {
            estimateLargest_[static_cast<std::size_t>(k)] = std::numeric_limits<double>::infinity();
        }
    }
    const std::size_t most = std::max<std::size_t>(32, size / 8);
    const std::size_t count =
        tabulatedCandidatesAvx2(valueImpulses_.data(), estimateBlocks_.data(), stride, size,
                                estimateLargest_.data(), candidateSteps_.data(), most);
    if (count > most) {
        return false;
    }

    // The exact sums there, each axle in list order.
    const std::size_t* candidates = candidateSteps_.data();
    std::fill(candidateValues_.begin(),
              candidateValues_.begin() + static_cast<std::ptrdiff_t>(count * stride), 0.0);
    for (std::size_t i = 0; i < trackCount_; ++i) {
        const AxleTrack& track = tracks_[i];
        const std::size_t from = static_cast<std::size_t>(
            std::lower_bound(candidates, candidates + count, track.first) - candidates);
        const std::size_t to = static_cast<std::size_t>(
            std::lower_bound(candidates + from, candidates + count, track.last) - candidates);
        if (from == to) {
            continue;
        }
        const AxleLoad& axle = axles[track.axle];
        const auto lane = static_cast<std::size_t>(axle.lane);
        for (const TableGroup& group : tableGroups_[lane]) {
            tabulatedColumnsAtAvx2(columnsOf(group),
                                   candidateValues_.data() + from * stride + group.column, stride,
                                   length, axle, times_.data(), candidates + from, to - from,
                                   bridge.lanes[lane].factor);
        }
    }
    for (const int k : tabulated) {
        EffectPeak& peak = peaks_[static_cast<std::size_t>(k)];
        peak.magnitude = -1.0;
        for (std::size_t j = 0; j < count; ++j) {
            const double value = candidateValues_[j * stride + static_cast<std::size_t>(k)];
            if (std::fabs(value) >= peak.magnitude) {
                peak.value = value;
                peak.magnitude = std::fabs(value);
                peak.step = candidates[j];
            }
        }
    }
    for (const int k : tabulated) {
        if (!(peaks_[static_cast<std::size_t>(k)].magnitude >= 0.0)) {
            return false;  // not a number in the estimate
        }
    }
    return true;
}
