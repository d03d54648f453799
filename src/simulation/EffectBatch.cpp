#include "simulation/EffectBatch.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "influence/InfluenceLine.h"
#include "platform/Processor.h"
#include "simulation/ClosedFormSketch.h"
#include "simulation/EffectKernels.h"

using effect_kernels::AxleColumns;
using effect_kernels::builtInBridgeRow;
using effect_kernels::closedFormBlocksAvx2;
using effect_kernels::closedFormPeakAt;
using effect_kernels::closedFormPeakAtAvx512;
using effect_kernels::closedFormScalar;
using effect_kernels::closedFormTypes;
using effect_kernels::FixedShape;
using effect_kernels::fixedShapeOf;
using effect_kernels::fixedShapeRow;
using effect_kernels::fixedShapesFor;
using effect_kernels::positionIndependent;
using effect_kernels::positionIndependentOrdinate;
using effect_kernels::positionIndependentSum;
using effect_kernels::positionIndependentSums;
using effect_kernels::SpanTerms;
using effect_kernels::TabulatedColumns;
using effect_kernels::tabulatedColumnsAvx2;
using effect_kernels::tabulatedRows;

namespace {

/// True for a positive power of two whose reciprocal is normal too: dividing by it and
/// multiplying by its reciprocal give the same bits.
bool exactReciprocal(double v) {
    return std::isnormal(v) && v > 0.0 && std::isnormal(1 / v) &&
           (std::bit_cast<std::uint64_t>(v) & ((std::uint64_t{1} << 52) - 1)) == 0;
}

}  // namespace

EffectBatch::EffectBatch(double spanLength, int effectCount)
    : spanLength_(spanLength),
      effectCount_(effectCount),
      vectorKernel_(vectorKernelAvailable()),
      times_(capacity),
      previousTimes_(capacity),
      values_(static_cast<std::size_t>(effectCount) * capacity),
      constant_(static_cast<std::size_t>(effectCount) + 1, false),
      exactQuotients_(exactReciprocal(spanLength) && exactReciprocal(SpanTerms(spanLength).c4)),
      peaks_(static_cast<std::size_t>(effectCount)),
      sketch_(std::make_unique<ClosedFormSketch>()),
      axleColumns_(std::make_unique<AxleColumns>()),
      wideSums_(processorHasAvx512()),
      scratch_(effectCount < closedFormTypes ? capacity : 0),
      enters_(capacity / 4),
      leaves_(capacity / 4) {
    std::vector<double> secondDirection;
    constantSlot_.assign(static_cast<std::size_t>(std::max(effectCount, 0)), 0);
    for (int type = 1; type <= effectCount; ++type) {
        const bool constant = positionIndependent(type, spanLength);
        constant_[static_cast<std::size_t>(type)] = constant;
        if (constant && type <= 16) {
            constantSlot_[static_cast<std::size_t>(type - 1)] = constantByDirection_.size();
            constantByDirection_.push_back(positionIndependentOrdinate(spanLength, type, 1));
            secondDirection.push_back(positionIndependentOrdinate(spanLength, type, 2));
        }
        fixedRows_ = fixedRows_ || (type > closedFormTypes && !constant);
    }
    constantSums_.assign(constantByDirection_.size(), 0.0);
    constantByDirection_.insert(constantByDirection_.end(), secondDirection.begin(),
                                secondDirection.end());
    // A group holds shapes of one kind: the 32 m shapes (sharing their bounds), the 15.75 m
    // ones (computed in one pass), or the 18 m one.
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<FixedGroup>& groups = fixedGroups_[direction];
        for (int k = closedFormTypes; k < effectCount_ && k < 16; ++k) {
            const int type = k + 1;
            if (constant_[static_cast<std::size_t>(type)]) {
                continue;
            }
            const FixedShape& shape = fixedShapeOf(type, direction == 0);
            if (groups.empty() || groups.back().shapes[0].kind != shape.kind || shape.kind == 3 ||
                groups.back().count == (shape.kind == 2 ? 5 : 3)) {
                groups.emplace_back();
            }
            FixedGroup& group = groups.back();
            group.shapes[group.count] = shape;
            group.rows[group.count] = values_.data() + static_cast<std::size_t>(k) * capacity;
            group.types[group.count] = type;
            ++group.count;
        }
        for (FixedGroup& group : groups) {
            group.bounds = effect_kernels::fixedShapeBounds(group.types, group.count,
                                                            direction == 0, spanLength);
            if (group.shapes[0].kind == 2) {
                const std::size_t pieces = group.shapes[0].count;
                group.laneTerms.assign(pieces * 3 * 8, 0.0);
                for (int j = 0; j < group.count; ++j) {
                    const FixedShape& shape = group.shapes[j];
                    for (std::size_t p = 0; p < pieces; ++p) {
                        for (std::size_t t = 0; t < 3; ++t) {
                            group.laneTerms[(p * 3 + t) * 8 + static_cast<std::size_t>(j)] =
                                shape.pieces[p * shape.width + 2 + t];
                        }
                    }
                    group.laneFactors[j] = shape.mirrored ? shape.factor : 1.0;
                }
            }
        }
    }
}

EffectBatch::EffectBatch(const Bridge& bridge, int effectCount) : EffectBatch(bridge.length, 0) {
    // The span's tables stay empty: no effect of a bridge takes the built-in kernels.
    bridge_ = &bridge;
    effectCount_ = effectCount;
    values_.assign(static_cast<std::size_t>(effectCount) * capacity, 0.0);
    constant_.assign(static_cast<std::size_t>(effectCount) + 1, false);
    peaks_.assign(static_cast<std::size_t>(effectCount), EffectPeak{});
    tableGroups_.resize(bridge.lanes.size());
    for (std::size_t lane = 0; lane < bridge.lanes.size(); ++lane) {
        std::vector<TableGroup>& groups = tableGroups_[lane];
        for (int k = 0; k < effectCount; ++k) {
            const BridgeEffect& effect = bridge.effects[static_cast<std::size_t>(k)];
            if (effect.builtInType != 0) {
                continue;
            }
            const std::vector<double>& x = effect.laneLines[lane].x;
            TableGroup* group = nullptr;
            for (TableGroup& g : groups) {
                if (*g.x == x) {
                    group = &g;
                }
            }
            if (group == nullptr) {
                group = &groups.emplace_back();
                group->x = &x;
            }
            group->effects.push_back(k);
        }
    }
    groupOrdinates_.resize(static_cast<std::size_t>(effectCount));
    groupRows_.resize(static_cast<std::size_t>(effectCount));

    // The vector kernel's layout: each group spans the columns from its first effect to its
    // last, rounded out to fours.
    columnStride_ = (static_cast<std::size_t>(effectCount) + 3) / 4 * 4;
    columnKernel_ = true;
    for (std::size_t lane = 0; lane < tableGroups_.size(); ++lane) {
        std::size_t laneWidth = 0;
        for (TableGroup& group : tableGroups_[lane]) {
            const std::vector<double>& x = *group.x;
            const std::size_t n = x.size();
            columnKernel_ =
                columnKernel_ && n >= 2 && x.front() == 0.0 && x.back() == bridge.length;
            const auto [low, high] =
                std::minmax_element(group.effects.begin(), group.effects.end());
            group.column = static_cast<std::size_t>(*low) / 4 * 4;
            group.width = (static_cast<std::size_t>(*high) + 4) / 4 * 4 - group.column;
            laneWidth += group.width;
            group.paddedX = x;
            group.paddedX.push_back(std::numeric_limits<double>::infinity());
            group.spacing.assign(n, 1.0);
            for (std::size_t i = 0; i + 1 < n; ++i) {
                group.spacing[i] = x[i + 1] - x[i];
            }
            group.ordinates.assign(n * group.width, 0.0);
            group.rises.assign(n * group.width, 0.0);
            group.slopes.assign(n * group.width, 0.0);
            group.kinks.assign(n * group.width, 0.0);
            group.largestOrdinate.assign(group.width, 0.0);
            group.largestSlope.assign(group.width, 0.0);
            for (const int k : group.effects) {
                const std::vector<double>& y =
                    bridge.effects[static_cast<std::size_t>(k)].laneLines[lane].ordinate;
                const std::size_t c = static_cast<std::size_t>(k) - group.column;
                for (std::size_t i = 0; i < n; ++i) {
                    group.ordinates[i * group.width + c] = y[i];
                    group.largestOrdinate[c] = std::max(group.largestOrdinate[c], std::fabs(y[i]));
                    if (i + 1 < n) {
                        const double rise = y[i + 1] - y[i];
                        const double slope = rise / group.spacing[i];
                        group.rises[i * group.width + c] = rise;
                        group.slopes[i * group.width + c] = slope;
                        group.largestSlope[c] = std::max(group.largestSlope[c], std::fabs(slope));
                    }
                }
                for (std::size_t i = 1; i + 1 < n; ++i) {
                    group.kinks[i * group.width + c] =
                        group.slopes[i * group.width + c] - group.slopes[(i - 1) * group.width + c];
                }
            }
            // The estimate passes over points at which no line bends by more than a part in
            // 2^40 of its steepest slope (points on a straight stretch), and allows for them.
            group.passedKinks.assign(group.width, 0.0);
            for (std::size_t i = 1; i + 1 < n; ++i) {
                bool bends = false;
                for (std::size_t c = 0; c < group.width; ++c) {
                    bends = bends || std::fabs(group.kinks[i * group.width + c]) >
                                         0x1p-40 * group.largestSlope[c];
                }
                if (bends) {
                    group.bends.push_back(static_cast<std::uint32_t>(i));
                    continue;
                }
                for (std::size_t c = 0; c < group.width; ++c) {
                    group.passedKinks[c] += std::fabs(group.kinks[i * group.width + c]);
                }
            }
            // Four buckets a point: the last point at or before each bucket's start.
            group.buckets.resize(4 * n);
            group.bucketScale = static_cast<double>(group.buckets.size()) / bridge.length;
            for (std::size_t b = 0, i = 0; b < group.buckets.size(); ++b) {
                const double start = static_cast<double>(b) / group.bucketScale;
                while (i + 1 < n && x[i + 1] <= start) {
                    ++i;
                }
                group.buckets[b] = static_cast<std::uint32_t>(i);
            }
        }
        // Groups that overlap in many columns would add more zeros than the lines are worth.
        columnKernel_ = columnKernel_ && laneWidth <= 2 * columnStride_;
    }
    columns_.resize(columnKernel_ ? capacity * columnStride_ : 0);
    if (columnKernel_) {
        valueImpulses_.resize((capacity + 1) * columnStride_);
        slopeImpulses_.resize((capacity + 1) * columnStride_);
        estimateBound_.resize(columnStride_);
        estimateLargest_.resize(columnStride_);
        estimateSlope_.resize(columnStride_);
        estimateBlocks_.resize((capacity / effect_kernels::sweepBlock + 1) * columnStride_);
        candidateSteps_.resize(capacity);
        candidateValues_.resize(capacity * columnStride_);
    }
}

EffectBatch::~EffectBatch() = default;

bool EffectBatch::vectorKernelAvailable() {
    return processorHasAvx2();
}

void EffectBatch::onSpanRange(const AxleLoad& axle, double perStep, double crossing,
                              std::size_t& first, std::size_t& last) const {
    const double length = spanLength_;
    const auto abscissa = [&](std::size_t s) { return length - axle.positionAt(times_[s]); };
    const std::size_t end = size_;
    // The abscissa is monotonic in time (every operation rounds monotonically): falling for
    // direction 1, rising for the other direction; the steps on the span form one run. Its
    // bounds are found from an estimate on the evenly spaced steps, corrected by exact tests.
    const double t0 = times_[0];
    const double step = end > 1 ? times_[1] - times_[0] : 0.0;
    const auto hint = [&](double t) -> std::size_t {
        if (!(step > 0.0)) {
            return 0;
        }
        const double s = (t - t0) * perStep;
        if (!(s > 0.0)) {
            return 0;
        }
        // Below end (at most the capacity) the conversion through a signed integer is one
        // instruction, where one to an unsigned integer needs several.
        return s >= static_cast<double>(end)
                   ? end
                   : static_cast<std::size_t>(static_cast<std::int64_t>(s));
    };
    // The first step for which before() is false, before() being true up to some step.
    const auto partition = [&](std::size_t at, auto before) {
        std::size_t lo = 0;
        std::size_t hi = end;
        // Doubling steps from the estimate bracket the answer; a probe's outcome narrows the
        // bracket to exclude it, so an exact estimate costs two evaluations.
        if (at < end && before(abscissa(at))) {
            lo = at + 1;
            std::size_t reach = 1;
            hi = end;
            while (lo < end) {
                const std::size_t probe = std::min(end - 1, lo + reach - 1);
                if (!before(abscissa(probe))) {
                    hi = probe;
                    break;
                }
                lo = probe + 1;
                reach *= 2;
            }
        } else {
            hi = at;
            std::size_t reach = 1;
            lo = 0;
            while (hi > 0) {
                const std::size_t probe = hi - std::min(hi, reach);
                if (before(abscissa(probe))) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
                reach *= 2;
            }
        }
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(abscissa(mid))) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    if (axle.direction == 1) {
        first = partition(hint(axle.referenceTime), [&](double x) { return x > length; });
        last = partition(hint(axle.referenceTime + crossing), [&](double x) { return x >= 0.0; });
    } else {
        first = partition(hint(axle.referenceTime - crossing), [&](double x) { return x < 0.0; });
        last = partition(hint(axle.referenceTime), [&](double x) { return x <= length; });
    }
    last = std::max(first, last);
}

namespace {

/// The last step with the largest magnitude among count > 0 values (never NaN), and that
/// magnitude: the step at which a maximum kept by "not smaller replaces" ends up.
std::size_t lastLargestScalar(const double* values, std::size_t count, double& largest) {
    std::size_t at = 0;
    double m = -1.0;
    for (std::size_t s = 0; s < count; ++s) {
        const double a = std::fabs(values[s]);
        if (a >= m) {
            m = a;
            at = s;
        }
    }
    largest = m;
    return at;
}

/// The largest magnitude among count > 0 values.
__attribute__((target("avx2"))) double largestMagnitudeAvx2(const double* values,
                                                            std::size_t count) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d m[4];
    for (__m256d& v : m) {
        v = _mm256_setzero_pd();
    }
    std::size_t s = 0;
    for (; s + 16 <= count; s += 16) {
        for (int r = 0; r < 4; ++r) {
            m[r] = _mm256_max_pd(m[r], _mm256_and_pd(_mm256_loadu_pd(values + s + 4 * r), absMask));
        }
    }
    for (; s + 4 <= count; s += 4) {
        m[0] = _mm256_max_pd(m[0], _mm256_and_pd(_mm256_loadu_pd(values + s), absMask));
    }
    const __m256d four = _mm256_max_pd(_mm256_max_pd(m[0], m[1]), _mm256_max_pd(m[2], m[3]));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, four);
    double best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; s < count; ++s) {
        best = std::max(best, std::fabs(values[s]));
    }
    return best;
}

/// The lanes of the four values from at whose magnitude is target, as bits.
__attribute__((target("avx2"), always_inline)) inline unsigned magnitudeHits(const double* at,
                                                                             __m256d target) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    return static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(at), absMask), target, _CMP_EQ_OQ)));
}

/// The last of count > 0 values whose magnitude is the given largest one, searched from the
/// end sixteen at a time. The values lie in a row whose length is a multiple of sixteen: the
/// entries past count in the last group are read but masked.
__attribute__((target("avx2"))) std::size_t lastWithMagnitudeAvx2(const double* values,
                                                                  std::size_t count,
                                                                  double largest) {
    static_assert(EffectBatch::capacity % 16 == 0);
    const __m256d target = _mm256_set1_pd(largest);
    std::size_t base = (count + 15) / 16 * 16 - 16;
    unsigned valid = count - base >= 16 ? 0xffffU : (1U << (count - base)) - 1;
    for (;;) {
        const double* at = values + base;
        const unsigned found =
            (magnitudeHits(at, target) | magnitudeHits(at + 4, target) << 4 |
             magnitudeHits(at + 8, target) << 8 | magnitudeHits(at + 12, target) << 12) &
            valid;
        if (found != 0) {
            return base + static_cast<std::size_t>(31 - __builtin_clz(found));
        }
        if (base == 0) {
            return 0;  // not reached: some value has the largest magnitude
        }
        base -= 16;
        valid = 0xffffU;
    }
}

}  // namespace

void EffectBatch::trackAxles(const std::vector<AxleLoad>& axles) {
    // The tracks are written in place: the list is rebuilt for every batch.
    if (tracks_.size() < axles.size()) {
        tracks_.resize(axles.size());
    }
    trackCount_ = 0;
    const double length = spanLength_;
    // The estimates of the run bounds need the steps per second and the axle's time to cross
    // the span; the axles of a truck share their speed.
    const double step = size_ > 1 ? times_[1] - times_[0] : 0.0;
    const double perStep = step > 0.0 ? 1 / step : 0.0;
    double speed = 0.0;
    double crossing = 0.0;
    bool known = false;
    for (std::size_t a = 0; a < axles.size(); ++a) {
        const AxleLoad& axle = axles[a];
        AxleTrack& track = tracks_[trackCount_];
        if (!known || !(axle.speed == speed)) {
            speed = axle.speed;
            crossing = length / speed;
            known = true;
        }
        onSpanRange(axle, perStep, crossing, track.first, track.last);
        if (track.first == track.last) {
            continue;
        }
        track.axle = a;
        const double signedSpeed = axle.direction == 1 ? axle.speed : -axle.speed;
        for (int lane = 0; lane < 4; ++lane) {
            track.referenceTime[lane] = axle.referenceTime;
            track.signedSpeed[lane] = signedSpeed;
            track.weight[lane] = axle.weight;
        }
        // At the supports the abscissa is 0 or L; being monotonic, it is there only at the
        // ends of the run.
        const auto inside = [&](std::size_t s) {
            const double x = length - axle.positionAt(times_[s]);
            return x > 0.0 && x < length;
        };
        track.innerFirst = track.first;
        while (track.innerFirst < track.last && !inside(track.innerFirst)) {
            ++track.innerFirst;
        }
        track.innerLast = track.last;
        while (track.innerLast > track.innerFirst && !inside(track.innerLast - 1)) {
            --track.innerLast;
        }
        ++trackCount_;
    }
}

void EffectBatch::compute(const std::vector<AxleLoad>& axles) {
    if (bridge_ != nullptr) {
        computeBridgeRows(axles);
    } else {
        computeRows(axles, true);
    }
    for (int k = 0; k < effectCount_; ++k) {
        findPeak(k);
    }
}

void EffectBatch::computePeaks(const std::vector<AxleLoad>& axles) {
    if (bridge_ != nullptr) {
        if (!(columnKernel_ && vectorKernel_ && bridgePeaks(axles))) {
            compute(axles);
        }
        return;
    }
    computeRows(axles, false);
    // Where the block kernel found the value of a closed-form peak (with weights that are not
    // negative), its step is found only when it is asked for.
    const int closedCount = std::min(effectCount_, closedFormTypes);
    for (int k = 0; k < effectCount_; ++k) {
        if (closedPeaksFound_ && k < closedCount) {
            continue;  // found with their steps
        }
        if (fixedPeaksFound_ && k >= closedFormTypes && k < 16 &&
            !constant_[static_cast<std::size_t>(k) + 1]) {
            continue;  // found with their steps
        }
        if (vectorKernel_ && k < closedCount && size_ > 0 &&
            kernelKnown_[static_cast<std::size_t>(k)]) {
            EffectPeak& peak = peaks_[static_cast<std::size_t>(k)];
            peak.value = kernelValues_[static_cast<std::size_t>(k)];
            peak.step = unlocated;
            continue;
        }
        findPeak(k);
    }
}

std::size_t EffectBatch::locate(int k) const {
    return lastWithMagnitudeAvx2(values(k), rowsSize_,
                                 peaks_[static_cast<std::size_t>(k)].magnitude);
}

void EffectBatch::findPeak(int k) {
    if (size_ == 0) {
        return;
    }
    EffectPeak& peak = peaks_[static_cast<std::size_t>(k)];
    if (constant_[static_cast<std::size_t>(k) + 1]) {
        // Equal values: the last step.
        peak.step = size_ - 1;
        peak.magnitude = std::fabs(peak.value);
        return;
    }
    const double* row = values(k);
    if (!vectorKernel_) {
        peak.step = lastLargestScalar(row, size_, peak.magnitude);
    } else {
        // The block kernel found the largest magnitudes of its rows as it wrote them.
        if (k >= closedFormTypes || bridge_ != nullptr) {
            peak.magnitude = largestMagnitudeAvx2(row, size_);
        }
        peak.step = lastWithMagnitudeAvx2(row, size_, peak.magnitude);
    }
    peak.value = row[peak.step];
}

void EffectBatch::computeRows(const std::vector<AxleLoad>& axles, bool constantRows) {
    rowsSize_ = size_;
    const InfluenceLine line(spanLength_);
    const SpanTerms span(spanLength_);
    double* acc[closedFormTypes] = {};
    const int closedCount = std::min(effectCount_, closedFormTypes);
    // The sums of the position-independent effects up to type 16, all effects side by side:
    // each effect's sum takes the axles' contributions in list order, the type's ordinate for
    // the direction times the weight, as the line computes it (0 for the other effects).
    positionIndependentSums(axles, constantByDirection_.data(), constantSums_.size(),
                            constantSums_.data());
    // Only the peaks wanted: the fixed-span ones from the bounds of blocks of steps, where they
    // serve.
    const double fixedTravel = vectorKernel_ && fixedRows_ && !constantRows
                                   ? effect_kernels::fixedBlockTravel(axles, times_.data(), size_)
                                   : std::numeric_limits<double>::infinity();
    bool fixedEstimate = false;
    for (const FixedGroup& group : fixedGroups_[0]) {
        fixedEstimate = fixedEstimate || fixedTravel <= group.bounds.blockReach;
    }
    for (int k = 0; k < effectCount_; ++k) {
        double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
        if (k < closedCount) {
            acc[k] = row;
        }
        const int type = k + 1;
        if (constant_[static_cast<std::size_t>(type)]) {
            // The same sum at every step.
            double sum = 0.0;
            if (type <= 16) {
                sum = constantSums_[constantSlot_[static_cast<std::size_t>(k)]];
            } else {
                sum = positionIndependentSum(line, type, axles);
            }
            peaks_[static_cast<std::size_t>(k)].value = sum;
            if (constantRows) {
                std::fill(row, row + size_, sum);
            }
        } else if (!vectorKernel_ || (k >= closedCount && !fixedEstimate)) {
            // Rows the per-axle kernels add to; the block kernel writes its rows whole, and
            // fixedPeaks the steps it sums.
            std::fill(row, row + size_, 0.0);
        }
    }

    trackAxles(axles);
    closedPeaksFound_ = false;
    if (vectorKernel_ && closedCount > 0 && !constantRows &&
        sketch_->findSteps(spanLength_, tracks_.data(), trackCount_, times_.data(), size_,
                           closedCount)) {
        // Only the peaks are wanted: the exact sums at the steps that can hold them, each effect
        // by a call of its own (one through a table of the six would be an indirect branch,
        // mispredicted from one effect to the next).
        const bool wide = wideSums_;
        if (wide) {
            axleColumns_->fill(tracks_.data(), trackCount_);
        }
        const auto peakOf = [&]<int k>() {
            if (k < closedCount) {
                peaks_[static_cast<std::size_t>(k)] =
                    wide ? closedFormPeakAtAvx512<k>(span, *axleColumns_, times_.data(),
                                                     sketch_->steps(k), sketch_->stepCount(k))
                         : closedFormPeakAt<k>(span, tracks_.data(), trackCount_, times_.data(),
                                               sketch_->steps(k), sketch_->stepCount(k));
            }
        };
        peakOf.template operator()<0>();
        peakOf.template operator()<1>();
        peakOf.template operator()<2>();
        peakOf.template operator()<3>();
        peakOf.template operator()<4>();
        peakOf.template operator()<5>();
        closedPeaksFound_ = true;
    } else if (vectorKernel_ && closedCount > 0) {
        double largest[closedFormTypes] = {};
        // The kernel writes six rows; those of effects not asked for go to scratch.
        double* rows[closedFormTypes];
        for (int k = 0; k < closedFormTypes; ++k) {
            rows[k] = k < closedCount ? acc[k] : scratch_.data();
        }
        nonNegativeWeights_ = true;
        for (std::size_t i = 0; i < trackCount_ && nonNegativeWeights_; ++i) {
            nonNegativeWeights_ = tracks_[i].weight[0] >= 0.0;
        }
        const auto kernel = exactQuotients_
                                ? (nonNegativeWeights_ ? closedFormBlocksAvx2<true, true>
                                                       : closedFormBlocksAvx2<true, false>)
                                : (nonNegativeWeights_ ? closedFormBlocksAvx2<false, true>
                                                       : closedFormBlocksAvx2<false, false>);
        kernel(span, tracks_.data(), trackCount_, times_.data(), size_, rows, closedCount, largest,
               kernelValues_, kernelKnown_, enters_.data(), leaves_.data());
        for (int k = 0; k < closedCount; ++k) {
            peaks_[static_cast<std::size_t>(k)].magnitude = largest[k];
        }
    }
    fixedPeaksFound_ = fixedEstimate;
    if (fixedEstimate) {
        fixedPeaks(axles, fixedTravel);
    } else if (!vectorKernel_ || fixedRows_) {
        const double stepLength = size_ > 1 ? times_[1] - times_[0] : 0.0;
        for (std::size_t i = 0; i < trackCount_; ++i) {
            const AxleTrack& track = tracks_[i];
            const AxleLoad& axle = axles[track.axle];
            const std::vector<FixedGroup>& groups = fixedGroups_[axle.direction == 1 ? 0 : 1];
            if (vectorKernel_) {
                for (const FixedGroup& group : groups) {
                    fixedShapesFor(group.shapes, group.rows, group.count, spanLength_, track,
                                   times_.data(), stepLength, wideSums_);
                }
                continue;
            }
            closedFormScalar(span, axle, times_.data(), track.first, track.last, acc, closedCount);
            for (const FixedGroup& group : groups) {
                for (int g = 0; g < group.count; ++g) {
                    fixedShapeRow(group.shapes[g], spanLength_, axle, times_.data(), track.first,
                                  track.last, group.rows[g]);
                }
            }
        }
    }
}

void EffectBatch::computeBridgeRows(const std::vector<AxleLoad>& axles) {
    rowsSize_ = size_;
    const Bridge& bridge = *bridge_;
    const InfluenceLine line(spanLength_);
    for (int k = 0; k < effectCount_; ++k) {
        double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
        std::fill(row, row + size_, 0.0);
    }
    // The vector kernel adds the tables' contributions to the rows of the steps, each step's
    // effects side by side; they are moved to the effects' rows at the end.
    const bool columnKernel = columnKernel_ && vectorKernel_;
    if (columnKernel) {
        std::fill(columns_.begin(),
                  columns_.begin() + static_cast<std::ptrdiff_t>(size_ * columnStride_), 0.0);
    }
    // The steps at which each axle lies on the bridge: off it a tabulated line is 0, whose
    // contribution (a zero, whatever its sign) leaves a sum that starts at +0 as it is. A
    // built-in line can be other than 0 off the span (type 7), so it takes every step.
    trackAxles(axles);
    std::size_t next = 0;  // the next track, in list order as the axles
    for (std::size_t a = 0; a < axles.size(); ++a) {
        const AxleLoad& axle = axles[a];
        const bool tracked = next < trackCount_ && tracks_[next].axle == a;
        const std::size_t first = tracked ? tracks_[next].first : 0;
        const std::size_t last = tracked ? tracks_[next].last : 0;
        next += tracked ? 1 : 0;
        const std::size_t lane = static_cast<std::size_t>(axle.lane);
        const double factor = bridge.lanes[lane].factor;
        // Each row takes the axles in list order, whatever the order of the rows.
        for (int k = 0; k < effectCount_; ++k) {
            const BridgeEffect& effect = bridge.effects[static_cast<std::size_t>(k)];
            if (effect.builtInType != 0) {
                builtInBridgeRow(line, effect.builtInType, axle, times_.data(), size_, factor,
                                 values_.data() + static_cast<std::size_t>(k) * capacity);
            }
        }
        if (first == last) {
            continue;
        }
        if (columnKernel) {
            for (const TableGroup& group : tableGroups_[lane]) {
                tabulatedColumnsAvx2(
                    columnsOf(group), columns_.data() + group.column + first * columnStride_,
                    columnStride_, spanLength_, axle, times_.data(), first, last, factor);
            }
            continue;
        }
        for (const TableGroup& group : tableGroups_[lane]) {
            for (std::size_t g = 0; g < group.effects.size(); ++g) {
                const auto k = static_cast<std::size_t>(group.effects[g]);
                groupOrdinates_[g] = &bridge.effects[k].laneLines[lane].ordinate;
                groupRows_[g] = values_.data() + k * capacity;
            }
            tabulatedRows(*group.x, groupOrdinates_.data(), groupRows_.data(), group.effects.size(),
                          spanLength_, axle, times_.data(), first, last, factor);
        }
    }
    if (columnKernel) {
        for (int k = 0; k < effectCount_; ++k) {
            if (bridge.effects[static_cast<std::size_t>(k)].builtInType != 0) {
                continue;
            }
            double* row = values_.data() + static_cast<std::size_t>(k) * capacity;
            const double* column = columns_.data() + static_cast<std::size_t>(k);
            for (std::size_t s = 0; s < size_; ++s) {
                row[s] = column[s * columnStride_];
            }
        }
    }
}
