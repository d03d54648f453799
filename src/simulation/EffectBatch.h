#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/BridgeSet.h"
#include "simulation/AxleLoad.h"

class ClosedFormSketch;
namespace effect_kernels {
struct TabulatedColumns;
struct AxleColumns;
}  // namespace effect_kernels

/// The load effects of a run of time steps over one unchanged axle list, computed together.
/// Every step's effect is the same sum, in the same order and with the same operations, as
/// summing the influence-line contributions of the axles one step at a time, so the values are
/// identical to the bit. Axles off the span are skipped where their contribution is exactly 0
/// (adding it would not change a sum that starts at +0), position-independent effects are
/// computed once, and the closed-form lines share their common terms across effect types.
class EffectBatch {
public:
    /// Steps held at most before the batch must be computed.
    static constexpr std::size_t capacity = 2048;

    EffectBatch(double spanLength, int effectCount);
    /// The batch of a bridge of the user's (which must outlive it): its effects, in its order,
    /// through its lines and lane factors.
    EffectBatch(const Bridge& bridge, int effectCount);
    EffectBatch(const EffectBatch&) = delete;
    EffectBatch& operator=(const EffectBatch&) = delete;
    virtual ~EffectBatch();

    void addStep(double t) { times_[size_++] = t; }
    /// Room for steps written directly, then taken over with commit.
    double* freeSlots() { return times_.data() + size_; }
    std::size_t room() const { return capacity - size_; }
    void commit(std::size_t added) { size_ += added; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity; }
    /// Starts the next batch; the times of this one stay readable as previousTime().
    void clear() {
        times_.swap(previousTimes_);
        size_ = 0;
    }
    double time(std::size_t s) const { return times_[s]; }
    /// The time of step s of the batch before the last clear().
    double previousTime(std::size_t s) const { return previousTimes_[s]; }

    /// Where the largest magnitude of an effect lies among the steps held: the last step with
    /// it, as a maximum replaced whenever a step is not smaller ends up.
    struct EffectPeak {
        double value = 0.0;
        double magnitude = 0.0;
        std::size_t step = 0;  // unlocated when computePeaks left it to locate()
    };
    static constexpr std::size_t unlocated = static_cast<std::size_t>(-1);

    /// What the kernels need of an axle: its motion and weight, each held four times for the
    /// lanes of the vector kernel, and the steps of the batch at which it lies on the span,
    /// [first, last), and strictly inside it, [innerFirst, innerLast).
    struct alignas(32) AxleTrack {
        double referenceTime[4];
        double signedSpeed[4];  // the speed with the direction's sign: an exact negation
        double weight[4];
        std::size_t first;
        std::size_t last;
        std::size_t innerFirst;
        std::size_t innerLast;
        std::size_t axle;  // its place in the axle list
    };

    /// Computes every effect of every step held, for the given axle list, and the peaks.
    void compute(const std::vector<AxleLoad>& axles);
    /// Computes only the peaks of the effects (what effect() and values() give after it is
    /// unspecified).
    void computePeaks(const std::vector<AxleLoad>& axles);
    /// The peak of effect k (0-based), after compute or computePeaks. computePeaks finds the
    /// closed-form peaks (types 1 to 6) from the exact sums at the few steps a single-precision
    /// estimate leaves (see ClosedFormSketch), with their steps; where the estimate cannot
    /// narrow the search the block kernel computes every step, and leaves a peak's step
    /// unlocated where it found its value without it, which it does while no weight is
    /// negative: the time of a peak is rarely wanted. The fixed-span peaks (types 8 to 16 on
    /// their own span) come, with their steps, from the exact sums in the blocks of steps that
    /// bounds of their magnitudes leave (see FixedSpanPeaks.cpp).
    const EffectPeak& peak(int k) const { return peaks_[static_cast<std::size_t>(k)]; }
    /// The step of the peak of effect k whose step computePeaks left unlocated: the last step
    /// with its magnitude. Valid until the next compute or computePeaks, also after clear().
    std::size_t locate(int k) const;
    /// Effect k (0-based) at step s, after compute.
    double effect(int k, std::size_t s) const {
        return values_[static_cast<std::size_t>(k) * capacity + s];
    }
    /// The values of effect k (0-based) at the steps held, after compute.
    const double* values(int k) const {
        return values_.data() + static_cast<std::size_t>(k) * capacity;
    }

    /// Uses the AVX2 kernel when the processor has it (the default) or never; the results are
    /// the same either way.
    void setVectorKernel(bool allowed) { vectorKernel_ = allowed && vectorKernelAvailable(); }
    static bool vectorKernelAvailable();

private:
    void computeRows(const std::vector<AxleLoad>& axles, bool constantRows);
    /// computeRows for a bridge: every row summed axle by axle in list order.
    void computeBridgeRows(const std::vector<AxleLoad>& axles);
    /// The peaks of a bridge's effects from an estimate of every step and the exact sums at the
    /// steps it leaves; false (with nothing found) where the estimate leaves too many.
    bool bridgePeaks(const std::vector<AxleLoad>& axles);
    /// The peaks of the fixed-span effects from bounds of their magnitudes over blocks of
    /// steps and the exact sums in the blocks that can hold them, for the groups whose bounds
    /// serve axles moving as far over a block as the fastest one does (FixedSpanPeaks.cpp).
    void fixedPeaks(const std::vector<AxleLoad>& axles, double blockTravel);
    /// The exact rows of fixed group g at the steps of the runs [runs[2i], runs[2i + 1]).
    void fixedRowsIn(const std::vector<AxleLoad>& axles, std::size_t g, const std::size_t* runs,
                     std::size_t runCount);
    void trackAxles(const std::vector<AxleLoad>& axles);
    void findPeak(int k);
    /// First and one-past-last step at which the axle lies on the span (0 <= x <= L); perStep
    /// and crossing (L / speed) serve the estimates.
    void onSpanRange(const AxleLoad& axle, double perStep, double crossing, std::size_t& first,
                     std::size_t& last) const;

    double spanLength_;
    int effectCount_;
    /// The bridge of the user's whose effects the batch computes, or null for a built-in span.
    const Bridge* bridge_ = nullptr;
    /// For each lane of the bridge, its tabulated effects in groups of lines with the same x;
    /// and room for a group's ordinates and rows.
    struct TableGroup {
        const std::vector<double>* x = nullptr;
        std::vector<int> effects;
        /// The group's lines laid out for the vector kernel (see TabulatedColumns): the
        /// accumulator's columns [column, column + width) hold the effects, by effect number.
        std::vector<double> paddedX;
        std::vector<double> spacing;
        std::vector<double> ordinates;
        std::vector<double> rises;
        /// For the estimate of the peaks: the segments' slopes and the points' kinks (the slope
        /// after less the slope before) in the same layout, and each
        /// column's largest magnitude of ordinate and of slope (0 for the columns of effects
        /// not in the group).
        std::vector<double> slopes;
        std::vector<double> kinks;
        std::vector<double> largestOrdinate;
        std::vector<double> largestSlope;
        /// The lookup of points by abscissa, the points at which the estimate bends, and per
        /// column the kinks it passes over, in magnitude.
        std::vector<std::uint32_t> buckets;
        double bucketScale = 0.0;
        std::vector<std::uint32_t> bends;
        std::vector<double> passedKinks;
        std::size_t column = 0;
        std::size_t width = 0;
    };
    std::vector<std::vector<TableGroup>> tableGroups_;
    /// The table of a group for the vector kernels.
    static effect_kernels::TabulatedColumns columnsOf(const TableGroup& group);
    /// True when the vector kernel serves the bridge's tables: every table runs from 0 to the
    /// length, and the groups of a lane span few columns.
    bool columnKernel_ = false;
    /// The bridge's accumulator: step s, effect k at s * columnStride_ + k.
    std::size_t columnStride_ = 0;
    std::vector<double> columns_;
    /// The estimate's impulses of value and slope for the steps held and one more, in the
    /// accumulator's layout; per column, the bound of its error, the largest magnitude of its
    /// estimate and of its slope; the steps left to compute exactly, and their values.
    std::vector<double> valueImpulses_;
    std::vector<double> slopeImpulses_;
    std::vector<double> estimateBound_;
    std::vector<double> estimateLargest_;
    std::vector<double> estimateSlope_;
    std::vector<double> estimateBlocks_;
    std::vector<std::size_t> candidateSteps_;
    std::vector<double> candidateValues_;
    std::vector<const std::vector<double>*> groupOrdinates_;
    std::vector<double*> groupRows_;
    bool vectorKernel_;
    std::size_t size_ = 0;
    std::vector<double> times_;
    std::vector<double> previousTimes_;
    /// The number of steps whose rows values_ holds.
    std::size_t rowsSize_ = 0;
    /// Effect k of step s at k * capacity + s.
    std::vector<double> values_;
    /// Effect types whose ordinate is the same wherever the axle is, for this span.
    std::vector<bool> constant_;
    /// True when some fixed-span effect has rows of its own on this span.
    bool fixedRows_ = false;
    /// The fixed-span effects this span has, in groups the vector kernels compute together,
    /// for direction 1 and for the other direction.
    struct FixedGroup;
    std::vector<FixedGroup> fixedGroups_[2];
    /// True when the last computePeaks found the fixed-span peaks with fixedPeaks; the bounds
    /// of a group's blocks of steps, and which blocks are summed exactly.
    bool fixedPeaksFound_ = false;
    std::vector<double> fixedBlockBounds_;
    std::vector<std::uint8_t> fixedBlockStates_;
    /// True when the span's length and the cubic line's divisor are powers of two: their
    /// quotients are then products with exact reciprocals.
    bool exactQuotients_;
    std::vector<EffectPeak> peaks_;
    /// True when no axle of the last batch on the span weighs less than 0.
    bool nonNegativeWeights_ = false;
    /// The closed-form peaks' values the block kernel found, and which it found.
    double kernelValues_[6] = {};
    bool kernelKnown_[6] = {};
    /// For the position-independent effect types up to 16, in the order of the effects: their
    /// ordinates in direction 1, then in the other direction, and their sums over the axles of
    /// the last batch; and for each effect of such a type its place among them.
    std::vector<double> constantByDirection_;
    std::vector<double> constantSums_;
    std::vector<std::size_t> constantSlot_;
    /// The axles of the last batch that lie on the span at some step: the first trackCount_.
    std::vector<AxleTrack> tracks_;
    std::size_t trackCount_ = 0;
    /// True when the last computePeaks found the closed-form peaks from the exact sums of the
    /// steps the sketch left, with their steps.
    bool closedPeaksFound_ = false;
    /// The single-precision estimate that tells where closed-form peaks can lie.
    std::unique_ptr<ClosedFormSketch> sketch_;
    /// The tracks column by column for the exact sums at the estimate's steps (AVX-512).
    std::unique_ptr<effect_kernels::AxleColumns> axleColumns_;
    /// The exact sums at the estimate's steps take eight axles at a time (the processor has
    /// AVX-512).
    bool wideSums_ = false;
    /// Room for the rows of closed-form effects not asked for, and for the vector kernel's
    /// sets of axles entering and leaving the span at each block of four steps.
    std::vector<double> scratch_;
    std::vector<std::uint64_t> enters_;
    std::vector<std::uint64_t> leaves_;
};
