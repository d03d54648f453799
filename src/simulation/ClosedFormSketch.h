#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Processor.h"
#include "simulation/EffectBatch.h"

/// A single-precision estimate of the closed-form effects (types 1 to 6) at every step of a
/// batch, with a proven bound on its distance from the exact sums, which tells the steps where
/// a peak can lie: a step whose estimate is further below the largest estimated magnitude than
/// twice the bound cannot have the largest exact magnitude. Only those steps then need the
/// exact sums.
///
/// The estimate needs AVX2 and FMA (see processorHasAvx2 and processorHasFma; findSteps declines
/// without them), and takes sixteen steps at a time where the processor has AVX-512, eight
/// otherwise; the exact sums it spares are computed by the caller, so results never depend on
/// it.
class ClosedFormSketch {
public:
    using AxleTrack = EffectBatch::AxleTrack;

    /// wide: the estimate takes blocks of sixteen steps with AVX-512 instead of eight with
    /// AVX2, where the processor has it (the same operations, lane by lane).
    explicit ClosedFormSketch(bool wide = processorHasAvx512());

    /// Finds, for each of effects 1..effects (1 to 6), the steps among [0, size) of times that
    /// can hold its peak, for the given axles (every one on the span at some step, the steps
    /// [first, last)). False when the estimate cannot narrow the search enough to pay: no
    /// axle, values too large for single precision, or peaks too flat, or the processor lacks
    /// FMA; every step must then be computed.
    bool findSteps(double spanLength, const AxleTrack* tracks, std::size_t trackCount,
                   const double* times, std::size_t size, int effects);

    /// The steps found for effect k (0-based), ascending, and their number.
    const std::uint16_t* steps(int k) const {
        return rows_->steps + static_cast<std::size_t>(k) * EffectBatch::capacity;
    }
    std::size_t stepCount(int k) const { return stepCounts_[static_cast<std::size_t>(k)]; }

    /// The bound on |estimate - exact sum| of effect k (0-based) from the last findSteps that
    /// got as far as the estimate, and the magnitude of the estimate of effect k at step s then.
    double bound(int k) const { return bounds_[static_cast<std::size_t>(k)]; }
    float estimatedMagnitude(int k, std::size_t s) const {
        return rows_->effects[(s / block_ * 6 + static_cast<std::size_t>(k)) * block_ + s % block_];
    }
    /// The steps of a block of the estimate: 16 with AVX-512, else 8.
    std::size_t blockSteps() const { return block_; }

    /// One axle as the estimate moves it: x = a - tau * v for tau the time since the batch's
    /// first step, and its weight w.
    struct Axle {
        float a;
        float v;
        float w;
    };

    /// The span's terms in single precision: L, h = L / 2, c = h^2, 1 / 4c, 1 / L, 1 / h.
    struct Span {
        float length, h, c, invC4, invLength, invH;
    };

    /// Bit i of the marks of a block of sixteen steps: axle i's run of steps begins (or its
    /// blocks wholly inside the span begin) at the block, or ended with the block before.
    struct BlockMarks {
        std::uint64_t begins, ends, innerBegins, innerEnds;
    };

    /// The number of sums the estimate is made of.
    static constexpr std::size_t sumRows = 7;

private:
    std::vector<Axle> axles_;
    std::size_t block_ = 8;
    /// The rows of the estimate: the times from the first step, the sums over the axles it
    /// is made of, and the effects' magnitudes; the blocks' marks, all 0 between batches.
    struct Rows {
        alignas(64) float tau[EffectBatch::capacity];
        alignas(64) float sums[sumRows * EffectBatch::capacity];
        alignas(64) float effects[6 * EffectBatch::capacity];
        std::uint16_t steps[6 * EffectBatch::capacity];
        std::uint64_t hits[EffectBatch::capacity / 4];
        BlockMarks marks[EffectBatch::capacity / 16 + 1];
        static_assert(EffectBatch::capacity % 16 == 0);
    };
    std::unique_ptr<Rows> rows_;
    void setSpan(double spanLength);
    double length_ = 0.0;
    Span span_{};
    double rounding_[6] = {};
    double slope_[6] = {};
    double exact_[6] = {};
    double reachLimit_ = 0.0;

    std::size_t stepCounts_[6] = {};
    double bounds_[6] = {};
};
