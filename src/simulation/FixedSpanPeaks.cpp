#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "influence/FixedSpanShapes.h"
#include "simulation/EffectBatch.h"
#include "simulation/EffectKernels.h"

using effect_kernels::fixedBlockBoundsAvx2;
using effect_kernels::fixedBoundBlock;
using effect_kernels::fixedShapesFor;

namespace {

/// The piece of a fixed-span shape that holds abscissa x, as the vector kernels find it: the
/// first piece whose upper bound lies above x, or the last one. The upper bounds rise, so the
/// bounds not above x come first, and their number is that piece. Counted without a branch: a
/// search by halves would take branches that go either way at random.
std::size_t pieceCounted(const effect_kernels::FixedShape& shape, double x) {
    std::size_t piece = 0;
    for (std::size_t i = 0; i + 1 < shape.count; ++i) {
        piece += !(x < shape.pieces[i * shape.width + 1]) ? 1 : 0;
    }
    return piece;
}

/// The ordinate of a 15.75 m or 18 m shape at abscissa x on its span, with the piece,
/// operations and order of the vector kernels (each of whose lanes repeats them). The 32 m
/// shapes are summed side by side instead (sharedPieceSumsAt).
double ordinateAt(const effect_kernels::FixedShape& shape, double x) {
    const double* p = shape.pieces + pieceCounted(shape, x) * shape.width;
    if (shape.kind == 1) {
        return fixedspan::cubicValue(p, x) * fixedspan::scale1575;
    }
    return fixedspan::quadraticValue(p, x) * fixedspan::scale18;
}

/// The exact sums of all the shapes of a 32 m group at step s, lane j holding shape j's, each
/// lane adding the terms of a 32 m ordinate (the quadratic clipped at 0, times the factor where
/// it applies, times the weight) in list order. The shapes share their pieces' bounds, so an
/// axle's piece is counted once for all of them, from shape's bounds. terms[d] and factors[d]
/// are the group's coefficients and factors lane by lane for direction d + 1 (the second
/// serving every direction other than 1).
__attribute__((target("avx2"))) void sharedPieceSumsAt(
    std::size_t s, const effect_kernels::FixedShape& shape, const double* const* terms,
    const double* const* factors, const effect_kernels::AxleTrack* tracks, std::size_t trackCount,
    const std::vector<AxleLoad>& axles, const double* times, double spanLength, double* sums) {
    const __m256d zero = _mm256_setzero_pd();
    __m256d sum[2] = {zero, zero};
    for (std::size_t i = 0; i < trackCount; ++i) {
        const effect_kernels::AxleTrack& track = tracks[i];
        if (s < track.innerFirst || s >= track.innerLast) {
            continue;
        }
        const std::size_t direction = axles[track.axle].direction == 1 ? 0 : 1;
        const double x = spanLength - (times[s] - track.referenceTime[0]) * track.signedSpeed[0];
        const double* row = terms[direction] + pieceCounted(shape, x) * 3 * 8;
        const __m256d v = _mm256_set1_pd(x);
        const __m256d w = _mm256_set1_pd(track.weight[0]);
        for (std::size_t h = 0; h < 2; ++h) {
            const __m256d q = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(row + 4 * h), v), v),
                              _mm256_mul_pd(_mm256_loadu_pd(row + 8 + 4 * h), v)),
                _mm256_loadu_pd(row + 16 + 4 * h));
            const __m256d y = _mm256_max_pd(q, zero);  // q > 0 ? q : +0
            const __m256d factor = _mm256_loadu_pd(factors[direction] + 4 * h);
            sum[h] = _mm256_add_pd(sum[h], _mm256_mul_pd(_mm256_mul_pd(factor, y), w));
        }
    }
    _mm256_storeu_pd(sums, sum[0]);
    _mm256_storeu_pd(sums + 4, sum[1]);
}

/// The runs of steps [runs[2i], runs[2i + 1]) of the consecutive blocks whose state the test
/// accepts; returns their number.
template <class Accept>
std::size_t runsOf(const std::uint8_t* states, std::size_t size, Accept accept, std::size_t* runs) {
    const std::size_t blocks = (size + fixedBoundBlock - 1) / fixedBoundBlock;
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (!accept(states[b])) {
            continue;
        }
        const std::size_t from = b * fixedBoundBlock;
        const std::size_t to = std::min(size, from + fixedBoundBlock);
        if (count > 0 && runs[2 * count - 1] == from) {
            runs[2 * count - 1] = to;
        } else {
            runs[2 * count] = from;
            runs[2 * count + 1] = to;
            ++count;
        }
    }
    return count;
}

/// The largest magnitude of row over the runs.
__attribute__((target("avx2"))) double largestIn(const double* row, const std::size_t* runs,
                                                 std::size_t count) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d m = _mm256_setzero_pd();
    double best = 0.0;
    for (std::size_t r = 0; r < count; ++r) {
        std::size_t s = runs[2 * r];
        const std::size_t to = runs[2 * r + 1];
        for (; s + 4 <= to; s += 4) {
            m = _mm256_max_pd(m, _mm256_and_pd(_mm256_loadu_pd(row + s), absMask));
        }
        for (; s < to; ++s) {
            best = std::max(best, std::fabs(row[s]));
        }
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, m);
    return std::max({best, lanes[0], lanes[1], lanes[2], lanes[3]});
}

/// The last step of the runs at which row has the given magnitude, which some step has.
__attribute__((target("avx2"))) std::size_t lastWith(const double* row, const std::size_t* runs,
                                                     std::size_t count, double magnitude) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d target = _mm256_set1_pd(magnitude);
    for (std::size_t r = count; r-- > 0;) {
        const std::size_t from = runs[2 * r];
        std::size_t s = runs[2 * r + 1];
        for (; s >= from + 4; s -= 4) {
            const int hits = _mm256_movemask_pd(_mm256_cmp_pd(
                _mm256_and_pd(_mm256_loadu_pd(row + s - 4), absMask), target, _CMP_EQ_OQ));
            if (hits != 0) {
                return s - 4 +
                       static_cast<std::size_t>(31 - __builtin_clz(static_cast<unsigned>(hits)));
            }
        }
        for (; s-- > from;) {
            if (std::fabs(row[s]) == magnitude) {
                return s;
            }
        }
    }
    return runs[0];  // not reached
}

/// The lanes of the first count whose bound at row reaches the threshold, as bits.
template <std::size_t lanes>
__attribute__((target("avx2"), always_inline)) inline unsigned reaching(const double* bounds,
                                                                        const double* thresholds,
                                                                        __m256d room) {
    unsigned hits = 0;
    for (std::size_t h = 0; h < lanes / 4; ++h) {
        hits |= static_cast<unsigned>(_mm256_movemask_pd(
                    _mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(bounds + 4 * h), room),
                                  _mm256_loadu_pd(thresholds + 4 * h), _CMP_GE_OQ)))
                << (4 * h);
    }
    return hits;
}

/// For each lane, the first block with its largest bound (into best); false when some bound
/// is not finite.
template <std::size_t lanes>
__attribute__((target("avx2"))) bool largestBlocks(const double* bounds, std::size_t blocks,
                                                   std::size_t* best) {
    __m256d top[lanes / 4];
    __m256d at[lanes / 4];
    __m256d infinite = _mm256_setzero_pd();
    for (std::size_t h = 0; h < lanes / 4; ++h) {
        top[h] = _mm256_set1_pd(-1.0);
        at[h] = _mm256_setzero_pd();
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const __m256d index = _mm256_set1_pd(static_cast<double>(b));
        for (std::size_t h = 0; h < lanes / 4; ++h) {
            const __m256d v = _mm256_loadu_pd(bounds + b * lanes + 4 * h);
            // v * 0 is not 0 for an infinite v or one that is not a number.
            infinite = _mm256_or_pd(infinite, _mm256_cmp_pd(_mm256_mul_pd(v, _mm256_setzero_pd()),
                                                            _mm256_setzero_pd(), _CMP_NEQ_UQ));
            const __m256d larger = _mm256_cmp_pd(v, top[h], _CMP_GT_OQ);
            top[h] = _mm256_blendv_pd(top[h], v, larger);
            at[h] = _mm256_blendv_pd(at[h], index, larger);
        }
    }
    alignas(32) double found[lanes];
    for (std::size_t h = 0; h < lanes / 4; ++h) {
        _mm256_store_pd(found + 4 * h, at[h]);
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        best[j] = static_cast<std::size_t>(found[j]);
    }
    return _mm256_movemask_pd(infinite) == 0;
}

/// Marks the blocks whose bound of some lane reaches its threshold (0 in the lanes past count
/// would always be reached: they are masked).
template <std::size_t lanes>
__attribute__((target("avx2"))) void candidateBlocks(const double* bounds, std::size_t blocks,
                                                     std::size_t count, const double* thresholds,
                                                     double room, std::uint8_t* states) {
    const __m256d scale = _mm256_set1_pd(room);
    const unsigned valid = (1U << count) - 1;
    for (std::size_t b = 0; b < blocks; ++b) {
        states[b] = (reaching<lanes>(bounds + b * lanes, thresholds, scale) & valid) != 0;
    }
}

}  // namespace

void EffectBatch::fixedRowsIn(const std::vector<AxleLoad>& axles, std::size_t g,
                              const std::size_t* runs, std::size_t runCount) {
    const FixedGroup& group = fixedGroups_[0][g];
    const double stepLength = size_ > 1 ? times_[1] - times_[0] : 0.0;
    for (std::size_t r = 0; r < runCount; ++r) {
        for (int j = 0; j < group.count; ++j) {
            std::fill(group.rows[j] + runs[2 * r], group.rows[j] + runs[2 * r + 1], 0.0);
        }
    }
    // Each step takes the axles in list order, as the rows of every step do.
    for (std::size_t i = 0; i < trackCount_; ++i) {
        const AxleTrack& track = tracks_[i];
        const FixedGroup& own = fixedGroups_[axles[track.axle].direction == 1 ? 0 : 1][g];
        for (std::size_t r = 0; r < runCount; ++r) {
            const std::size_t from = runs[2 * r];
            const std::size_t to = runs[2 * r + 1];
            if (track.last <= from || track.first >= to) {
                continue;
            }
            if (from <= track.first && track.last <= to) {
                fixedShapesFor(own.shapes, own.rows, own.count, spanLength_, track, times_.data(),
                               stepLength, wideSums_);
                continue;
            }
            AxleTrack part = track;
            part.first = std::max(track.first, from);
            part.last = std::min(track.last, to);
            part.innerFirst = std::clamp(track.innerFirst, from, to);
            part.innerLast = std::clamp(track.innerLast, part.innerFirst, to);
            fixedShapesFor(own.shapes, own.rows, own.count, spanLength_, part, times_.data(),
                           stepLength, wideSums_);
        }
    }
}

// The peak of a fixed-span effect is the largest magnitude of its exact sums over the steps.
// Over a block of steps, an axle's abscissa passes a range of cells of the span, and its
// contribution at any of those steps is at most its weight's magnitude times the largest bound
// of those cells (which allows for the jumps at the pieces' bounds as for everything else); the
// sum of these over the axles, with room for the rounding of the exact sums, bounds every exact
// sum of the block. The exact sum at one step of the block with an effect's largest bound is a
// magnitude its peak reaches, and every block whose bound lies below that of every effect of
// the group is left out: what remains holds every step with the largest magnitude, whose exact
// sums give the peak, its value and its last step. Where the axles move far over a block the
// bounds take in too much to leave many steps out, and every step is summed.
void EffectBatch::fixedPeaks(const std::vector<AxleLoad>& axles, double blockTravel) {
    const std::size_t size = size_;
    const std::size_t blocks = (size + fixedBoundBlock - 1) / fixedBoundBlock;
    fixedBlockStates_.resize(capacity / fixedBoundBlock);
    std::uint8_t* states = fixedBlockStates_.data();
    std::size_t runs[capacity / fixedBoundBlock + 2];
    // The sum over n axles of products each within half a unit of the exact one, itself
    // rounding n times: every exact sum lies within (1 + u)^(2n + 1) of the bounds' sum.
    const double room = 1 + static_cast<double>(trackCount_ + 4) * 0x1p-50;
    for (std::size_t g = 0; g < fixedGroups_[0].size(); ++g) {
        const FixedGroup& group = fixedGroups_[0][g];
        const std::size_t lanes = group.bounds.lanes;
        const auto count = static_cast<std::size_t>(group.count);
        // Every step, and the peaks as compute() finds them.
        const auto everyStep = [&] {
            runs[0] = 0;
            runs[1] = size;
            fixedRowsIn(axles, g, runs, 1);
            for (std::size_t j = 0; j < count; ++j) {
                findPeak(group.types[j] - 1);
            }
        };
        if (!(blockTravel <= group.bounds.blockReach)) {
            everyStep();
            continue;
        }
        fixedBlockBounds_.assign(blocks * lanes, 0.0);
        for (std::size_t i = 0; i < trackCount_; ++i) {
            const AxleTrack& track = tracks_[i];
            fixedBlockBoundsAvx2(fixedGroups_[axles[track.axle].direction == 1 ? 0 : 1][g].bounds,
                                 track, times_.data(), fixedBlockBounds_.data());
        }
        const double* bounds = fixedBlockBounds_.data();
        std::size_t best[8];
        if (!(lanes == 8 ? largestBlocks<8>(bounds, blocks, best)
                         : largestBlocks<4>(bounds, blocks, best))) {
            everyStep();
            continue;
        }
        // A magnitude each peak reaches: the exact sum at a step of the block with its
        // largest bound.
        alignas(32) double reached[8] = {};
        const auto stepOf = [&](std::size_t j) {
            return std::min(size - 1, best[j] * fixedBoundBlock + fixedBoundBlock / 2);
        };
        if (!group.laneTerms.empty()) {
            // The 32 m shapes. Any exact sum is a magnitude the peak reaches: each shape takes
            // the largest of its sums at the steps chosen for all of them.
            const FixedGroup& second = fixedGroups_[1][g];
            const double* terms[2] = {group.laneTerms.data(), second.laneTerms.data()};
            const double* factors[2] = {group.laneFactors, second.laneFactors};
            for (std::size_t j = 0; j < count; ++j) {
                bool done = false;
                for (std::size_t k = 0; k < j; ++k) {
                    done = done || best[k] == best[j];
                }
                if (done) {
                    continue;
                }
                alignas(32) double sums[8];
                sharedPieceSumsAt(stepOf(j), group.shapes[0], terms, factors, tracks_.data(),
                                  trackCount_, axles, times_.data(), spanLength_, sums);
                for (std::size_t k = 0; k < count; ++k) {
                    reached[k] = std::max(reached[k], std::fabs(sums[k]));
                }
            }
        } else {
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t s = stepOf(j);
                double sum = 0.0;
                for (std::size_t i = 0; i < trackCount_; ++i) {
                    const AxleTrack& track = tracks_[i];
                    if (s < track.first || s >= track.last) {
                        continue;
                    }
                    const FixedGroup& own =
                        fixedGroups_[axles[track.axle].direction == 1 ? 0 : 1][g];
                    const double x =
                        spanLength_ - (times_[s] - track.referenceTime[0]) * track.signedSpeed[0];
                    sum += ordinateAt(own.shapes[j], x) * track.weight[0];
                }
                reached[j] = std::fabs(sum);
            }
        }
        if (lanes == 8) {
            candidateBlocks<8>(bounds, blocks, count, reached, room, states);
        } else {
            candidateBlocks<4>(bounds, blocks, count, reached, room, states);
        }
        // Their bounds reach those sums; marked anyway, so that some block is always summed.
        for (std::size_t j = 0; j < count; ++j) {
            states[best[j]] = 1;
        }
        const std::size_t runCount = runsOf(
            states, size, [](std::uint8_t s) { return s != 0; }, runs);
        fixedRowsIn(axles, g, runs, runCount);
        // The last step with the largest magnitude, as a maximum replaced whenever a step is
        // not smaller ends up.
        for (std::size_t j = 0; j < count; ++j) {
            EffectPeak& peak = peaks_[static_cast<std::size_t>(group.types[j] - 1)];
            const double* row = group.rows[j];
            peak.magnitude = largestIn(row, runs, runCount);
            peak.step = lastWith(row, runs, runCount, peak.magnitude);
            peak.value = row[peak.step];
        }
    }
}
