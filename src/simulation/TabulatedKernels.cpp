/*
 * Adds the load effects of one axle, interpolated linearly between the ordinates of influence
 * lines, to running sums over time steps. The direct kernels interpolate at each step they are
 * given. The impulse kernel instead writes only the changes of value and slope where an axle
 * starts, crosses a bend and ends. Once the axles are added, tabulatedSweepAvx2 must sum those
 * changes into values, and tabulatedCandidatesAvx2 uses its block maxima to pick the steps that
 * reach a threshold. Such a step list is what tabulatedColumnsAtAvx2 takes. The AVX2 kernels need
 * a processor with AVX2 and handle columns in fours, so their arrays must be readable and writable
 * up to a multiple of four.
 */
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "influence/InfluenceLine.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

// Rows are indexed by the absolute step s and added to, so several axles can share them and the
// caller must set them to their starting values first. With points at 10 and 20, ordinates 3 and 5
// and an abscissa of 12, t is 0.2 and the interpolated ordinate is 3.4, which is then scaled by
// weight and factor.
void tabulatedRows(const std::vector<double>& x, const std::vector<double>* const* y,
                   double* const* rows, std::size_t count, double length, const AxleLoad& axle,
                   const double* times, std::size_t first, std::size_t last, double factor) {
    const std::size_t n = x.size();
    const double weight = axle.weight;
    // The abscissa moves one way through the steps: the point at or before it is followed
    // from step to step. Every abscissa here lies on the bridge, within the table's x.
    std::size_t i = 0;
    for (std::size_t s = first; s < last; ++s) {
        const double at = length - axle.positionAt(times[s]);
        // One of the two loops does the work depending on the axle's direction; the first step may
        // walk far, since i starts at 0. The bound on i + 1 keeps an abscissa at the last point
        // from reading past the table.
        while (i + 1 < n && x[i + 1] <= at) {
            ++i;
        }
        while (i > 0 && x[i] > at) {
            --i;
        }
        // A hit on a point takes its ordinate directly. This is also what keeps the last point
        // valid: there x[i + 1] does not exist, so the interpolation below must not be reached.
        if (x[i] == at) {
            for (std::size_t k = 0; k < count; ++k) {
                rows[k][s] += (*y[k])[i] * weight * factor;
            }
            continue;
        }
        const double t = (at - x[i]) / (x[i + 1] - x[i]);
        for (std::size_t k = 0; k < count; ++k) {
            const double* ordinate = y[k]->data();
            rows[k][s] += (ordinate[i] + t * (ordinate[i + 1] - ordinate[i])) * weight * factor;
        }
    }
}

namespace {

// Row 0 of columns belongs to step first, not to step 0, unlike in tabulatedRows. The range must
// hold at least one step, because times[first] is read before the loop. The ordinates of all
// columns at one point lie side by side, so one search of the table serves the whole row.
template <bool unitFactor>
__attribute__((target("avx2"))) void columnsAvx2(const TabulatedColumns& table, double* columns,
                                                 std::size_t stride, double length,
                                                 const AxleLoad& axle, const double* times,
                                                 std::size_t first, std::size_t last,
                                                 double factor) {
    const double* x = table.x;
    const std::size_t width = table.width;
    const __m256d weight = _mm256_set1_pd(axle.weight);
    const __m256d scale = _mm256_set1_pd(factor);
    // The last point at or before the first abscissa (x_0 = 0 is at or before every one on the
    // bridge), then followed from step to step: mostly one point at a time, without a branch.
    // (x past the last point is +infinity.)
    const double start = length - axle.positionAt(times[first]);
    std::size_t i = table.pointAtOrBefore(start);
    for (std::size_t s = first; s < last; ++s) {
        const double at = length - axle.positionAt(times[s]);
        // Each comparison gives 0 or 1, so a move to a neighbouring point costs no branch: with i
        // = 4 and an abscissa just past x[5], the first line subtracts 0 and the second adds 1. An
        // abscissa below x[0] would wrap i around, so the axle must be on the bridge at each step.
        i -= static_cast<std::size_t>(x[i] > at);
        i += static_cast<std::size_t>(x[i + 1] <= at);
        // These loops run only when a step passes more than one point, as with a fast axle or
        // closely spaced points.
        while (x[i] > at) {
            --i;
        }
        while (x[i + 1] <= at) {
            ++i;
        }
        // Here i may be the last point itself, when the abscissa equals it. The spacing and the
        // rises are therefore read for that point too and need an entry there, with a spacing
        // other than zero.
        const __m256d t = _mm256_set1_pd((at - x[i]) / table.spacing[i]);
        const double* y = table.ordinates + i * width;
        const double* rise = table.rises + i * width;
        double* row = columns + (s - first) * stride;
        for (std::size_t c = 0; c < width; c += 4) {
            __m256d v =
                _mm256_add_pd(_mm256_loadu_pd(y + c), _mm256_mul_pd(t, _mm256_loadu_pd(rise + c)));
            v = _mm256_mul_pd(v, weight);
            // The factor is settled at compile time, so the common loop carries neither the
            // multiplication nor a test for it.
            if constexpr (!unitFactor) {
                v = _mm256_mul_pd(v, scale);
            }
            _mm256_storeu_pd(row + c, _mm256_add_pd(_mm256_loadu_pd(row + c), v));
        }
    }
}

}  // namespace

void tabulatedColumnsAvx2(const TabulatedColumns& table, double* columns, std::size_t stride,
                          double length, const AxleLoad& axle, const double* times,
                          std::size_t first, std::size_t last, double factor) {
    // An empty range must stop here, since the kernel reads times[first] before it looks at last.
    if (first >= last) {
        return;
    }
    // A factor of 1 leaves every product as it is.
    if (factor == 1.0) {
        columnsAvx2<true>(table, columns, stride, length, axle, times, first, last, factor);
    } else {
        columnsAvx2<false>(table, columns, stride, length, axle, times, first, last, factor);
    }
}

namespace {

/// Adds a to the four columns at to, times scale.
__attribute__((target("avx2"), always_inline)) inline void addScaled(double* to, const double* a,
                                                                     __m256d scale) {
    _mm256_storeu_pd(to,
                     _mm256_add_pd(_mm256_loadu_pd(to), _mm256_mul_pd(_mm256_loadu_pd(a), scale)));
}

}  // namespace

// Writes the axle's contribution as changes: values[s] holds a jump at step s, and rises[s] a
// change of slope that acts from step s + 1, which is how tabulatedSweepAvx2 sums them. The work
// thus grows with the bends crossed and not with the steps. Crossings are placed by stepTime
// alone, so the times must be evenly spaced; tabulatedStrayAvx2 measures how far they are from
// that. Both arrays are indexed by absolute step and need a row for step last, as the axle is
// taken off there. The range must not be empty. Returns the number of bends crossed.
__attribute__((target("avx2"))) std::size_t tabulatedImpulsesAvx2(
    const TabulatedColumns& table, const double* slopes, const double* kinks, double* values,
    double* rises, std::size_t stride, double length, const AxleLoad& axle, const double* times,
    std::size_t first, std::size_t last, double stepTime, double factor) {
    const double* x = table.x;
    const std::size_t n = table.points;
    const std::size_t width = table.width;
    const double wf = axle.weight * factor;
    const double at0 = length - axle.positionAt(times[first]);
    // The abscissa is length minus position, so an axle in direction 1 moves down the table: at
    // speed 20 and a step of 0.01, perStep is -0.2.
    const double signedSpeed = axle.direction == 1 ? axle.speed : -axle.speed;
    const double perStep = -signedSpeed * stepTime;  // the abscissa's change from step to step
    // With a single step or no movement there is no bend to cross within the range, and the
    // division by perStep below is avoided. The start and end entries still cancel, since both use
    // the line of the same segment.
    const bool moving = last - first > 1 && perStep != 0.0 && std::isfinite(perStep);
    // The segment the axle moves through from its first step on: falling abscissae take the
    // segment below a point they start on.
    std::size_t i = table.pointAtOrBefore(at0);
    if (moving && perStep < 0.0 && i > 0 && x[i] == at0) {
        --i;
    }
    // There is one segment fewer than points, so an abscissa on the last point uses the segment
    // that ends there. The table needs at least two points, or n - 2 wraps around.
    i = std::min(i, n - 2);
    const __m256d value = _mm256_set1_pd(wf);
    const __m256d slopeScale = _mm256_set1_pd(wf * perStep);
    const __m256d minusSlopeScale = _mm256_set1_pd(-(wf * perStep));
    // Start: the value on the segment's line and its slope per step.
    {
        const __m256d offset = _mm256_set1_pd(at0 - x[i]);
        double* a = values + first * stride;
        double* b = rises + first * stride;
        for (std::size_t c = 0; c < width; c += 4) {
            const __m256d line =
                _mm256_add_pd(_mm256_loadu_pd(table.ordinates + i * width + c),
                              _mm256_mul_pd(offset, _mm256_loadu_pd(slopes + i * width + c)));
            _mm256_storeu_pd(a + c,
                             _mm256_add_pd(_mm256_loadu_pd(a + c), _mm256_mul_pd(line, value)));
            addScaled(b + c, slopes + i * width + c, slopeScale);
        }
    }
    // Each point crossed changes the slope from the step after it, and that step's value by the
    // change times the part of the step past the point. Moving down the table, the change is
    // the kink's negative.
    std::size_t crossed = 0;
    if (moving) {
        const double inverse = 1 / perStep;
        const double lastStep = static_cast<double>(last - 1);
        const bool falling = perStep < 0.0;
        const __m256d turn = falling ? minusSlopeScale : slopeScale;
        const std::uint32_t* bends = table.bends;
        const auto bendCount = static_cast<std::ptrdiff_t>(table.bendCount);
        // The first bend ahead: above segment i rising, at or below its start falling (-1
        // when there is none).
        std::ptrdiff_t bend =
            std::upper_bound(bends, bends + bendCount, static_cast<std::uint32_t>(i)) - bends;
        // With bends at points 3 and 7 and i = 3, the search gives the bend at 7, the next one
        // going up. Going down, the next is the one before it in the list, point 3, where segment
        // 3 starts.
        if (falling) {
            --bend;
        }
        while (bend >= 0 && bend < bendCount) {
            const std::size_t point = bends[bend];
            // The step, as a fraction, at which the abscissa reaches the bend.
            const double p = static_cast<double>(first) + (x[point] - at0) * inverse;
            // A bend reached after the last step changes nothing while the axle counts. Bends come
            // in the order they are met, so the rest can be left too. The negated test also stops
            // on a p that is not a number.
            if (!(p <= lastStep)) {
                break;
            }
            // For example, at0 = 2, perStep = 3, first = 0, a bend at 10 where the slope drops
            // from 1 to 0, and wf = 1: p is 2.67, so row 3 gets a slope change of -3 and a value
            // change of -3 * 0.33 = -1. The sweep then gives 2, 5, 8 and 8 + 3 - 1 = 10, the flat
            // value. When p is whole, the part is 0 and only the slope changes.
            const double q = std::ceil(p);
            const auto row = static_cast<std::size_t>(q);
            double* a = values + row * stride;
            double* b = rises + row * stride;
            const __m256d part = _mm256_set1_pd(q - p);
            for (std::size_t c = 0; c < width; c += 4) {
                const __m256d change =
                    _mm256_mul_pd(_mm256_loadu_pd(kinks + point * width + c), turn);
                _mm256_storeu_pd(b + c, _mm256_add_pd(_mm256_loadu_pd(b + c), change));
                _mm256_storeu_pd(
                    a + c, _mm256_add_pd(_mm256_loadu_pd(a + c), _mm256_mul_pd(change, part)));
            }
            // From here i is the segment just past this bend, even if the axle later moves on over
            // points that are not bends. The line stays the same across those, so the end below
            // can still be worked out from this segment.
            i = falling ? point - 1 : point;
            bend += falling ? -1 : 1;
            ++crossed;
        }
    }
    // Off the bridge from step last: the line's value there and its slope are taken back.
    {
        // The abscissa is carried on evenly instead of being read from times[last], so that what
        // is taken back matches what the sweep has summed up to that row, apart from rounding. It
        // may lie beyond the segment, in which case the line is simply extended.
        const double end = at0 + static_cast<double>(last - first) * perStep;
        const __m256d offset = _mm256_set1_pd(end - x[i]);
        const __m256d minusValue = _mm256_set1_pd(-wf);
        double* a = values + last * stride;
        double* b = rises + last * stride;
        for (std::size_t c = 0; c < width; c += 4) {
            const __m256d line =
                _mm256_add_pd(_mm256_loadu_pd(table.ordinates + i * width + c),
                              _mm256_mul_pd(offset, _mm256_loadu_pd(slopes + i * width + c)));
            _mm256_storeu_pd(
                a + c, _mm256_add_pd(_mm256_loadu_pd(a + c), _mm256_mul_pd(line, minusValue)));
            addScaled(b + c, slopes + i * width + c, minusSlopeScale);
        }
    }
    return crossed;
}

namespace {

/// The sweep of the columns [c, c + 4 * blocks), blocks 1 or 2, side by side so that their
/// sums overlap.
template <int blocks>
__attribute__((target("avx2"), always_inline)) inline void sweepColumns(
    double* values, double* rises, std::size_t stride, std::size_t size, double* blockLargest,
    double* largestSlope, std::size_t c) {
    // Clearing the sign bit gives the magnitude.
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d value[blocks];
    __m256d slope[blocks];
    __m256d topSlope[blocks];
    for (int j = 0; j < blocks; ++j) {
        value[j] = _mm256_setzero_pd();
        slope[j] = _mm256_setzero_pd();
        topSlope[j] = _mm256_setzero_pd();
    }
    for (std::size_t block = 0; block * sweepBlock < size; ++block) {
        __m256d top[blocks];
        for (int j = 0; j < blocks; ++j) {
            top[j] = _mm256_setzero_pd();
        }
        const std::size_t end = std::min(size, (block + 1) * sweepBlock);
        for (std::size_t s = block * sweepBlock; s < end; ++s) {
            for (int j = 0; j < blocks; ++j) {
                double* a = values + s * stride + c + 4 * static_cast<std::size_t>(j);
                double* b = rises + s * stride + c + 4 * static_cast<std::size_t>(j);
                // The step's change first, so that one sum a step waits on the one before.
                value[j] = _mm256_add_pd(value[j], _mm256_add_pd(slope[j], _mm256_loadu_pd(a)));
                // The slope is updated after the value has used it, so a change stored at step s
                // first shows in the value of step s + 1. The impulse kernel's part-of-a-step
                // corrections depend on this order.
                slope[j] = _mm256_add_pd(slope[j], _mm256_loadu_pd(b));
                _mm256_storeu_pd(a, value[j]);
                // The slope changes are cleared as they are used, which leaves the swept rows
                // ready for the next set of axles. The values are not: they now hold the results,
                // and a second sweep would sum them again.
                _mm256_storeu_pd(b, _mm256_setzero_pd());
                top[j] = _mm256_max_pd(top[j], _mm256_and_pd(value[j], absMask));
                topSlope[j] = _mm256_max_pd(topSlope[j], _mm256_and_pd(slope[j], absMask));
            }
        }
        for (int j = 0; j < blocks; ++j) {
            _mm256_storeu_pd(blockLargest + block * stride + c + 4 * static_cast<std::size_t>(j),
                             top[j]);
        }
    }
    for (int j = 0; j < blocks; ++j) {
        _mm256_storeu_pd(largestSlope + c + 4 * static_cast<std::size_t>(j), topSlope[j]);
    }
}

}  // namespace

// Turns the changes left by tabulatedImpulsesAvx2 into values in place, and gives each column's
// largest magnitude per block of sweepBlock steps and its largest slope per step over all steps.
// The sums start from zero at row 0, so the sweep cannot begin partway. blockLargest needs a row
// of stride entries for each block, a shorter last one included.
__attribute__((target("avx2"))) void tabulatedSweepAvx2(double* values, double* rises,
                                                        std::size_t stride, std::size_t size,
                                                        double* blockLargest,
                                                        double* largestSlope) {
    std::size_t c = 0;
    for (; c + 8 <= stride; c += 8) {
        sweepColumns<2>(values, rises, stride, size, blockLargest, largestSlope, c);
    }
    // The stride is a multiple of four, so at most one group of four is left: a stride of 12 takes
    // one pass of eight columns and one of four.
    if (c < stride) {
        sweepColumns<1>(values, rises, stride, size, blockLargest, largestSlope, c);
    }
}

// Gives the largest distance between a time and its place on the even grid times[0] + s *
// stepTime. Times of 0, 0.1 and 0.25 with a step of 0.1 give 0.05. At least one time is needed, as
// times[0] is read at once.
__attribute__((target("avx2"))) double tabulatedStrayAvx2(const double* times, std::size_t size,
                                                          double stepTime) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d first = _mm256_set1_pd(times[0]);
    const __m256d step = _mm256_set1_pd(stepTime);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d index = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    __m256d stray = _mm256_setzero_pd();
    __m256d unordered = _mm256_setzero_pd();
    std::size_t s = 0;
    for (; s + 4 <= size; s += 4) {
        const __m256d even = _mm256_add_pd(first, _mm256_mul_pd(index, step));
        const __m256d distance =
            _mm256_and_pd(_mm256_sub_pd(_mm256_loadu_pd(times + s), even), absMask);
        // The maximum does not keep a NaN: when either operand is one, the second is returned, so
        // the next step's distance would replace it. Unordered results are therefore collected
        // separately.
        stray = _mm256_max_pd(stray, distance);
        unordered = _mm256_or_pd(unordered, _mm256_cmp_pd(distance, distance, _CMP_UNORD_Q));
        index = _mm256_add_pd(index, four);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, stray);
    double largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    bool nan = _mm256_movemask_pd(unordered) != 0;
    // The up to three times left after the groups of four; std::max drops a NaN here as well,
    // hence the separate flag.
    for (; s < size; ++s) {
        const double distance =
            std::fabs(times[s] - (times[0] + static_cast<double>(s) * stepTime));
        largest = std::max(largest, distance);
        nan = nan || std::isnan(distance);
    }
    // A time that is not a number strays without bound.
    return nan ? std::numeric_limits<double>::infinity() : largest;
}

namespace {

/// True when the magnitude of some column of row (or its value, for magnitudes) is at least
/// the column's threshold.
__attribute__((target("avx2"), always_inline)) inline bool reachesThreshold(
    const double* row, const double* thresholds, std::size_t stride, bool magnitude) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    int hit = 0;
    for (std::size_t c = 0; c < stride; c += 4) {
        __m256d v = _mm256_loadu_pd(row + c);
        if (magnitude) {
            v = _mm256_and_pd(v, absMask);
        }
        // Equality counts as reaching the threshold, and a NaN never does. Padding columns are
        // compared too, so their thresholds matter: a 0 there would be reached by a value of 0.
        hit |= _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_loadu_pd(thresholds + c), _CMP_GE_OQ));
    }
    return hit != 0;
}

}  // namespace

// Lists in rising order the steps at which some column's magnitude reaches its threshold. The
// block maxima must come from a sweep of these same values, since a block is passed over on their
// word alone. When more than most steps qualify, the result is most + 1 and steps holds just the
// first ones: with most = 2 and hits at 5, 9 and 12, it holds 5 and 9 and the result is 3. Callers
// must check for this before using the count.
__attribute__((target("avx2"))) std::size_t tabulatedCandidatesAvx2(
    const double* values, const double* blockLargest, std::size_t stride, std::size_t size,
    const double* thresholds, std::size_t* steps, std::size_t most) {
    std::size_t count = 0;
    for (std::size_t block = 0; block * sweepBlock < size; ++block) {
        if (!reachesThreshold(blockLargest + block * stride, thresholds, stride, false)) {
            continue;
        }
        const std::size_t end = std::min(size, (block + 1) * sweepBlock);
        for (std::size_t s = block * sweepBlock; s < end; ++s) {
            if (reachesThreshold(values + s * stride, thresholds, stride, true)) {
                if (count == most) {
                    return most + 1;
                }
                steps[count++] = s;
            }
        }
    }
    return count;
}

// Row j of columns belongs to step steps[j], so the rows are packed, however far apart the steps
// lie. The arithmetic follows columnsAvx2 operation by operation, so a step gets the same
// contribution by either route. The axle must be on the bridge at each listed step.
__attribute__((target("avx2"))) void tabulatedColumnsAtAvx2(const TabulatedColumns& table,
                                                            double* columns, std::size_t stride,
                                                            double length, const AxleLoad& axle,
                                                            const double* times,
                                                            const std::size_t* steps,
                                                            std::size_t count, double factor) {
    if (count == 0) {
        return;
    }
    const double* x = table.x;
    const std::size_t width = table.width;
    const __m256d weight = _mm256_set1_pd(axle.weight);
    const __m256d scale = _mm256_set1_pd(factor);
    const bool unitFactor = factor == 1.0;
    for (std::size_t j = 0; j < count; ++j) {
        // The steps lie apart: each point is looked up.
        const double at = length - axle.positionAt(times[steps[j]]);
        const std::size_t i = table.pointAtOrBefore(at);
        const __m256d t = _mm256_set1_pd((at - x[i]) / table.spacing[i]);
        const double* y = table.ordinates + i * width;
        const double* rise = table.rises + i * width;
        double* row = columns + j * stride;
        for (std::size_t c = 0; c < width; c += 4) {
            __m256d v =
                _mm256_add_pd(_mm256_loadu_pd(y + c), _mm256_mul_pd(t, _mm256_loadu_pd(rise + c)));
            v = _mm256_mul_pd(v, weight);
            if (!unitFactor) {
                v = _mm256_mul_pd(v, scale);
            }
            _mm256_storeu_pd(row + c, _mm256_add_pd(_mm256_loadu_pd(row + c), v));
        }
    }
}

// Takes no table: the line is evaluated afresh at each step from the axle's position and
// direction. It covers all steps from 0 to size and not a range of them, and adds to the row as
// the other kernels do.
void builtInBridgeRow(const InfluenceLine& line, int type, const AxleLoad& axle,
                      const double* times, std::size_t size, double factor, double* row) {
    for (std::size_t s = 0; s < size; ++s) {
        row[s] +=
            line.evaluate(type, axle.positionAt(times[s]), axle.weight, axle.direction) * factor;
    }
}

}  // namespace effect_kernels
