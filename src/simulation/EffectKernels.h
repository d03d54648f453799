#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/BridgeSet.h"
#include "simulation/AxleLoad.h"
#include "simulation/EffectBatch.h"

class InfluenceLine;

/// The kernels of the effect batch and what they share: the closed-form lines of any span
/// (ClosedFormKernels.cpp), the shapes of the 15.75 m, 18 m and 32 m spans (FixedSpanKernels.cpp)
/// the effects whose ordinate is the same wherever the axle is (PositionIndependentKernels.cpp),
/// and the effects of a bridge of the user's (TabulatedKernels.cpp).
namespace effect_kernels {

/// Number of closed-form influence line types (1 to 6) computed by the shared kernel.
inline constexpr int closedFormTypes = 6;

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

using AxleTrack = EffectBatch::AxleTrack;

// Lane helpers of the vector kernels of both families of lines.

/// The lanes of the four steps from block whose step lies in [from, to).
__attribute__((target("avx2"), always_inline)) inline __m256d lanesWithin(std::size_t block,
                                                                          std::size_t from,
                                                                          std::size_t to) {
    const __m256d lane = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(block)),
                                       _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    return _mm256_and_pd(_mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(from)), _CMP_GE_OQ),
                         _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(to)), _CMP_LT_OQ));
}

/// b where the mask lane is set, else a: vblendvpd itself. Written out because the compiler
/// turns the intrinsic on a comparison's mask into an extra integer comparison.
__attribute__((target("avx2"), always_inline)) inline __m256d select(__m256d a, __m256d b,
                                                                     __m256d mask) {
    __m256d result;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(result) : "x"(a), "x"(b), "x"(mask));
    return result;
}

// The closed-form lines.

/// Contributions of one axle to the closed-form effects 1..count at the steps [first, last).
/// Every step's abscissa lies in 0 <= x <= L. acc[k] is effect k + 1's row of values.
void closedFormScalar(const SpanTerms& span, const AxleLoad& axle, const double* times,
                      std::size_t first, std::size_t last, double* const* acc, int count);

/// The closed-form effects 1..count at the steps [0, size), four steps at a time with every
/// axle's contribution added in list order in registers, each row written once; largest[e]
/// receives the largest magnitude of row e. The six rows have room for the whole last block;
/// enters and leaves have room for a word per block.
///
/// With weights that are not negative the kernel also finds the value of each peak, the value
/// at the last step with the largest magnitude, where it can (known[e]): effects 1 to 4 are
/// then never negative (their largest value is their peak), and the shear lines' peak is their
/// largest value or their smallest, whichever is the larger in magnitude (unknown when both
/// are, at different steps).
template <bool powerOfTwoSpan, bool nonNegative>
__attribute__((target("avx2"))) void closedFormBlocksAvx2(
    const SpanTerms& span, const AxleTrack* axles, std::size_t axleCount, const double* times,
    std::size_t size, double* const* acc, int count, double* largest, double* value, bool* known,
    std::uint64_t* enters, std::uint64_t* leaves);

/// The peak of the closed-form effect of type effect + 1 among the given steps (ascending),
/// which hold every step with its largest magnitude: the last step with the largest magnitude
/// of the exact sums there.
template <int effect>
EffectBatch::EffectPeak closedFormPeakAt(const SpanTerms& span, const AxleTrack* axles,
                                         std::size_t axleCount, const double* times,
                                         const std::uint16_t* steps, std::size_t count);

/// The axles of a batch column by column, for the exact sums at single steps eight axles at a
/// time with AVX-512: each axle's reference time, signed speed, weight and steps on the span
/// [first, last), in list order, the columns padded to a multiple of eight with axles on the
/// span at no step.
struct AxleColumns {
    void fill(const AxleTrack* axles, std::size_t count);

    std::vector<double> reference, speed, weight;
    std::vector<std::uint64_t> first, last;
    std::size_t count = 0;
};

/// closedFormPeakAt from the axles' columns, where the processor has AVX-512: every axle's
/// contribution at a step computed as closedFormAt computes it, eight axles side by side (the
/// axles off the span there contribute +0, which leaves the sum as it is: it starts at +0 and
/// is never -0), and added in list order. The same values, steps and peaks.
template <int effect>
EffectBatch::EffectPeak closedFormPeakAtAvx512(const SpanTerms& span, const AxleColumns& axles,
                                               const double* times, const std::uint16_t* steps,
                                               std::size_t count);

// The fixed-span shapes.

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

/// The shape that serves a fixed-span type (8 to 16) for a direction, from a table built once.
const FixedShape& fixedShapeOf(int type, bool first);

/// Contributions of one axle to a fixed-span effect at the steps [first, last), the axle's
/// abscissa moving monotonically, so the piece is followed from step to step instead of being
/// searched. Piece choice and arithmetic are those of the shape functions.
void fixedShapeRow(const FixedShape& shape, double spanLength, const AxleLoad& axle,
                   const double* times, std::size_t first, std::size_t last, double* row);

/// The vector kernel for a group of fixed-span shapes of one kind and direction:
/// piecewiseShapesAvx2 for the 15.75 m and 18 m shapes, fixedShapesAvx2 for the 32 m ones; with
/// wide, which needs AVX-512, piecewiseShapesAvx512 for all of them: the same sums to the bit.
void fixedShapesFor(const FixedShape* shapes, double* const* rows, int count, double spanLength,
                    const AxleTrack& track, const double* times, double stepLength, bool wide);

/// Upper bounds of the magnitudes of a group's fixed-span ordinates over ranges of the
/// abscissa, for finding their peaks without summing every step (FixedSpanBounds.cpp): the span
/// cut into cells of 1 / cellsPerMetre, and at table[(j * cells + i) * lanes + g] a bound of
/// |ordinate| of the group's shape g, as the kernels evaluate it with their roundings, at any
/// abscissa of the cells [i, i + 2^j) (cells past the last count as the last). lanes is 4 or 8;
/// the lanes past the group's shapes are 0.
struct FixedShapeBounds {
    double length = 0.0;
    double cellsPerMetre = 0.0;
    std::size_t cells = 0;
    std::size_t levels = 0;
    std::size_t lanes = 0;
    std::vector<double> table;
    /// The bounds serve while no axle moves further than this over a block of steps.
    double blockReach = 0.0;
};

/// The bounds of a group of shapes of one kind, each given by its effect type (8 to 16) and
/// direction, on their own span.
FixedShapeBounds fixedShapeBounds(const int* types, int count, bool first, double spanLength);

/// The steps of a block of the fixed-span bounds.
inline constexpr std::size_t fixedBoundBlock = 16;

/// Adds to blockBounds[b * lanes + g] a bound of the magnitude of one axle's contribution to
/// shape g at every step of block b (steps [b * fixedBoundBlock, (b + 1) * fixedBoundBlock))
/// at which it lies on the span (the track's [first, last)): its weight's magnitude times the
/// largest bound of the cells its abscissa passes in that block. The abscissa is computed at
/// the ends as the kernels compute it; being monotonic, it lies between them in the block.
void fixedBlockBoundsAvx2(const FixedShapeBounds& bounds, const AxleTrack& track,
                          const double* times, double* blockBounds);

/// How far the fastest axle moves over a block of the batch's size steps (the steps taken as
/// evenly spaced); infinite for a batch of two blocks or fewer.
double fixedBlockTravel(const std::vector<AxleLoad>& axles, const double* times, std::size_t size);

}  // namespace effect_kernels

/// Shapes of one kind computed together, their effect types, the rows they add to, and the
/// bounds of their ordinates.
struct EffectBatch::FixedGroup {
    effect_kernels::FixedShape shapes[5];
    double* rows[5] = {};
    int types[5] = {};
    int count = 0;
    effect_kernels::FixedShapeBounds bounds;
    /// For the 32 m shapes, which share their pieces' bounds: the coefficients of every shape
    /// lane by lane, term t of piece p for shape j at (p * 3 + t) * 8 + j (the lanes past count
    /// 0), and each lane's factor (1 where none applies), so that one piece found for an axle
    /// serves all the shapes at once. Empty for the other kinds.
    std::vector<double> laneTerms;
    double laneFactors[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

namespace effect_kernels {

// A bridge of the user's (TabulatedKernels.cpp).

/// Contributions of one axle to the tabulated effects of a bridge whose lines share the x of
/// their table, at the steps [first, last) at which the axle lies on the bridge: for line k of
/// ordinates y[k], added to rows[k], the ordinate at the axle times its weight times the lane's
/// factor, as the bridge's contribution and the line's interpolation compute them (y_i on a
/// point, else y_i + t * (y_{i+1} - y_i) with t = (x - x_i) / (x_{i+1} - x_i), shared by the
/// lines). The point at or before the axle is followed from step to step instead of searched.
void tabulatedRows(const std::vector<double>& x, const std::vector<double>* const* y,
                   double* const* rows, std::size_t count, double length, const AxleLoad& axle,
                   const double* times, std::size_t first, std::size_t last, double factor);

/// A lane's tabulated lines of one x, laid out for the vector kernel: the x of the table, then
/// +infinity; the spacing x_{i+1} - x_i, then 1 at the last point; at i * width, point i's
/// ordinates y_i of columns [0, width) and their rises y_{i+1} - y_i (0 at the last point).
/// width is a multiple of 4; a column of an effect the lines do not belong to is 0 throughout.
/// For the estimate, bends lists the points (ascending, not the ends) at which some line's
/// slope changes by more than the estimate's bound allows for.
struct TabulatedColumns {
    const double* x;
    const double* spacing;
    const double* ordinates;
    const double* rises;
    std::size_t points;
    std::size_t width;
    /// For finding the point at or before an abscissa x in [0, x_last]: the last point at or
    /// before b / bucketScale is buckets[b], for b = floor(x * bucketScale) < bucketCount.
    const std::uint32_t* buckets;
    double bucketScale;
    std::size_t bucketCount;
    const std::uint32_t* bends;
    std::size_t bendCount;

    /// The last point at or before x, for 0 <= x <= x_last.
    std::size_t pointAtOrBefore(double at) const {
        const double scaled = at * bucketScale;
        const std::size_t b = scaled < static_cast<double>(bucketCount)
                                  ? static_cast<std::size_t>(scaled)
                                  : bucketCount - 1;
        std::size_t i = buckets[b];
        while (i > 0 && x[i] > at) {
            --i;
        }
        while (x[i + 1] <= at) {
            ++i;
        }
        return i;
    }
};

/// tabulatedRows for the lines of a TabulatedColumns, four columns at a time, each added to
/// the accumulator's row of its step: columns[s * stride + c] for column c at step s. The same
/// bits: t is 0 on a point (also on the last, through its spacing of 1 and rises of 0), and
/// y_i + 0 * rise is y_i, or +0 for a y_i of -0, which adds to a sum that starts at +0 as -0
/// does. Table x must run from 0 to length.
void tabulatedColumnsAvx2(const TabulatedColumns& table, double* columns, std::size_t stride,
                          double length, const AxleLoad& axle, const double* times,
                          std::size_t first, std::size_t last, double factor);

/// An estimate of one axle's contributions through the lines of a TabulatedColumns, whose
/// segment slopes (y_{i+1} - y_i) / (x_{i+1} - x_i) are at i * width of slopes, and at
/// j * width of kinks the slope after point j less the slope before it: the steps taken as
/// evenly spaced by stepTime, so that the contribution is piecewise linear in the step. It is
/// added as impulses that tabulatedSweepAvx2 sums: to values[s * stride + c] the change of
/// column c's value at step s beyond its slope, to rises[s * stride + c] the change of its
/// slope per step from step s on; both need rows up to last. Returns the points crossed.
std::size_t tabulatedImpulsesAvx2(const TabulatedColumns& table, const double* slopes,
                                  const double* kinks, double* values, double* rises,
                                  std::size_t stride, double length, const AxleLoad& axle,
                                  const double* times, std::size_t first, std::size_t last,
                                  double stepTime, double factor);

/// The steps of a block of the estimate's sweep.
inline constexpr std::size_t sweepBlock = 16;

/// Sums the impulses of tabulatedImpulsesAvx2 over the steps [0, size), for the columns
/// [0, stride): values then holds the estimate of every step, and the rises of those steps
/// are 0 again. blockLargest[b * stride + c] is the largest magnitude of column c's estimate
/// at the steps of block b (steps [b * sweepBlock, (b + 1) * sweepBlock)), largestSlope[c]
/// that of its slope per step.
void tabulatedSweepAvx2(double* values, double* rises, std::size_t stride, std::size_t size,
                        double* blockLargest, double* largestSlope);

/// The largest distance of the times from times[0] + s * stepTime, for s < size.
double tabulatedStrayAvx2(const double* times, std::size_t size, double stepTime);

/// The steps (ascending, into steps) at which some column's estimate has a magnitude of at
/// least its threshold, looked for in the blocks whose largest magnitude reaches it; most + 1
/// when there are more than most.
std::size_t tabulatedCandidatesAvx2(const double* values, const double* blockLargest,
                                    std::size_t stride, std::size_t size, const double* thresholds,
                                    std::size_t* steps, std::size_t most);

/// tabulatedColumnsAvx2 at the given steps (ascending, where the axle lies on the bridge):
/// the contributions at step steps[j] are added to the row columns + j * stride.
void tabulatedColumnsAtAvx2(const TabulatedColumns& table, double* columns, std::size_t stride,
                            double length, const AxleLoad& axle, const double* times,
                            const std::size_t* steps, std::size_t count, double factor);

/// Contributions of one axle to a bridge's effect of a built-in type at the steps [0, size),
/// the built-in line's contribution times the lane's factor.
void builtInBridgeRow(const InfluenceLine& line, int type, const AxleLoad& axle,
                      const double* times, std::size_t size, double factor, double* row);

// The position-independent effects.

/// True when effect type's ordinate on a span of spanLength is the same wherever the axle is.
bool positionIndependent(int type, double spanLength);

/// The ordinate of a position-independent type up to 16 for a direction, on a span of spanLength.
double positionIndependentOrdinate(double spanLength, int type, int direction);

/// sums[k], k < count: the sum over the axles in list order of ordinate k times the weight, the
/// ordinates of direction 1 first in byDirection, then those of the other direction.
void positionIndependentSums(const std::vector<AxleLoad>& axles, const double* byDirection,
                             std::size_t count, double* sums);

/// The sum over the axles of a type past 16, in list order, as the line computes it.
double positionIndependentSum(const InfluenceLine& line, int type,
                              const std::vector<AxleLoad>& axles);

}  // namespace effect_kernels
