#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Processor.h"
#include "simulation/EffectBatch.h"
#include "simulation/EffectKernels.h"

namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// How the axles and steps of a random batch are laid out.
enum class Layout {
    random,    // speeds, spacings and times at random, late in the day
    onBounds,  // 2 to 32 m/s and steps of 2^-7 s from 0: the axles land on piece bounds
    opposite,  // two alike trucks crossing each other, at one speed: near-ties
    zero,      // every weight 0: every step ties at 0
};

/// Random trucks in both directions, with negative and zero weights, crossing the 15.75 m,
/// 18 m and 32 m spans in batches of every length up to the capacity: the peaks that
/// computePeaks finds from the bounds of blocks of steps are those of the exact rows of every
/// step (compute), value, magnitude and step, for every fixed-span effect.
TEST(FixedSpanPeaks, PeaksFromTheBoundsAreThoseOfTheExactRows) {
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int batches = 0;
    for (const double span : {15.75, 18.0, 32.0}) {
        EffectBatch peaks(span, 16);
        EffectBatch rows(span, 16);
        for (const Layout layout :
             {Layout::random, Layout::onBounds, Layout::opposite, Layout::zero}) {
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<AxleLoad> axles;
                const bool exact = layout == Layout::onBounds;
                const double start = exact ? 0.0 : 2.16e7 * unit(random);
                const int trucks =
                    layout == Layout::opposite ? 2 : 1 + static_cast<int>(unit(random) * 4);
                // Slow axles move little over a block of steps, where the bounds serve; fast
                // ones on the 15.75 m span take every step.
                const double exactSpeeds[] = {32.0, 16.0, 4.0, 2.0};
                const double sharedSpeed = exact ? exactSpeeds[trial % 4]
                                                 : (trial % 2 == 0 ? 1.0 + unit(random) * 9.0
                                                                   : 15.0 + unit(random) * 20.0);
                std::vector<double> gaps;
                std::vector<double> weights;
                for (int a = 0; a < 5; ++a) {
                    gaps.push_back(exact ? 0.125 * (1 + static_cast<int>(unit(random) * 40))
                                         : 0.3 + unit(random) * 5.0);
                    weights.push_back((unit(random) - (trial % 4 == 0 ? 0.4 : 0.0)) * 120);
                }
                for (int truck = 0; truck < trucks; ++truck) {
                    const int direction =
                        layout == Layout::opposite ? 1 + truck : (unit(random) < 0.5 ? 1 : 2);
                    const double speed = layout == Layout::random && unit(random) < 0.5
                                             ? 1.0 + unit(random) * 34.0
                                             : sharedSpeed;
                    double reference =
                        start + (layout == Layout::opposite
                                     ? 0.0
                                     : (exact ? 0.0078125 * static_cast<int>(unit(random) * 64)
                                              : unit(random) * 2.0));
                    const int axleCount =
                        layout == Layout::opposite ? 5 : 1 + static_cast<int>(unit(random) * 5);
                    for (int a = 0; a < axleCount; ++a) {
                        double weight =
                            layout == Layout::opposite ? weights[a] : weights[a] * unit(random);
                        if (layout == Layout::zero || (layout == Layout::random && a == 2)) {
                            weight = 0.0;
                        }
                        axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, speed,
                                           0.0, weight, direction);
                        reference += gaps[a] / speed;
                    }
                }
                peaks.clear();
                rows.clear();
                double t = start + (exact || layout == Layout::opposite ? 0.0 : unit(random) * 0.5);
                const double step = exact ? 0.0078125 : 0.004 + unit(random) * 0.02;
                const auto steps = static_cast<std::size_t>(
                    trial % 8 == 0 ? EffectBatch::capacity : 10 + unit(random) * 900);
                for (std::size_t s = 0; s < steps && !peaks.full(); ++s) {
                    peaks.addStep(t);
                    rows.addStep(t);
                    t += step;
                }
                peaks.computePeaks(axles);
                rows.compute(axles);
                for (int k = 7; k < 16; ++k) {
                    const EffectBatch::EffectPeak& found = peaks.peak(k);
                    const EffectBatch::EffectPeak& expected = rows.peak(k);
                    ASSERT_TRUE(sameBits(found.value, expected.value))
                        << "span " << span << " layout " << static_cast<int>(layout) << " trial "
                        << trial << " type " << k + 1 << ": " << found.value << " vs "
                        << expected.value;
                    ASSERT_EQ(found.step, expected.step)
                        << "span " << span << " layout " << static_cast<int>(layout) << " trial "
                        << trial << " type " << k + 1;
                    ASSERT_EQ(found.magnitude, expected.magnitude);
                }
                ++batches;
            }
        }
    }
    EXPECT_EQ(batches, 3 * 4 * 40);
}

}  // namespace

/// The bound of a single step's contribution, through a track of that step alone, holds the
/// exact contribution at abscissae swept over the span in steps of 1/32 m (landing on every
/// piece bound on the grid, where the shapes jump) and at abscissae off the grid, for every
/// fixed-span type, both directions and a negative weight.
TEST(FixedSpanPeaks, CellBoundsHoldEveryContribution) {
    struct Span {
        double length;
        int firstType;
        int lastType;
    };
    int checked = 0;
    for (const Span span : {Span{15.75, 8, 10}, Span{32.0, 11, 15}, Span{18.0, 16, 16}}) {
        for (const int direction : {1, 2}) {
            for (const double speed : {32.0, 29.3}) {
                const double weight = direction == 1 ? 87.5 : -63.25;
                // Direction 1 crosses from x = L to 0, the other from 0 to L.
                const double reference = direction == 1 ? 0.0 : span.length / speed;
                const std::vector<AxleLoad> axles = {
                    AxleLoad(1, reference, speed, 0.0, weight, direction)};
                EffectBatch rows(span.length, 16);
                while (!rows.full()) {
                    rows.addStep(static_cast<double>(rows.size()) * 0x1p-10);
                }
                rows.compute(axles);
                std::vector<double> times(EffectBatch::capacity);
                for (std::size_t s = 0; s < times.size(); ++s) {
                    times[s] = rows.time(s);
                }
                for (int type = span.firstType; type <= span.lastType; ++type) {
                    const effect_kernels::FixedShapeBounds bounds =
                        effect_kernels::fixedShapeBounds(&type, 1, direction == 1, span.length);
                    for (std::size_t s = 0; s < times.size(); ++s) {
                        const double x = span.length - axles[0].positionAt(times[s]);
                        if (x < 0.0 || x > span.length) {
                            continue;
                        }
                        effect_kernels::AxleTrack track{};
                        for (int lane = 0; lane < 4; ++lane) {
                            track.referenceTime[lane] = reference;
                            track.signedSpeed[lane] = direction == 1 ? speed : -speed;
                            track.weight[lane] = weight;
                        }
                        track.first = s;
                        track.last = s + 1;
                        std::vector<double> blocks(
                            EffectBatch::capacity / effect_kernels::fixedBoundBlock * 4, 0.0);
                        effect_kernels::fixedBlockBoundsAvx2(bounds, track, times.data(),
                                                             blocks.data());
                        const double bound = blocks[s / effect_kernels::fixedBoundBlock * 4];
                        ASSERT_GE(bound, std::fabs(rows.effect(type - 1, s)))
                            << "type " << type << " direction " << direction << " speed " << speed
                            << " x " << x;
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 20000);
}

/// The fixed-span kernel eight steps at a time (AVX-512) adds the bits the ones of four steps at
/// a time add, to rows that already hold sums, and nothing outside the axle's steps: the
/// 15.75 m, 18 m and 32 m shapes, both directions, every start and end of the steps modulo
/// eight, speeds from a walk to several pieces a block, and abscissae landing on piece bounds
/// and supports exactly.
TEST(FixedSpanPeaks, EightStepsAtATimeGiveTheBitsOfFour) {
    if (!processorHasAvx512()) {
        GTEST_SKIP() << "the eight-step kernel needs AVX-512";
    }
    std::mt19937_64 random(817);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Group {
        double length;
        std::vector<int> types;
    };
    const Group groups[] = {{15.75, {8, 9, 10}}, {18.0, {16}}, {32.0, {11, 12, 13, 14, 15}}};
    std::vector<double> times(EffectBatch::capacity);
    int compared = 0;
    for (int trial = 0; trial < 900; ++trial) {
        const Group& group = groups[trial % 3];
        const bool first = trial % 6 < 3;
        // Half the trials of each kind put the axle on a grid of sixteenths of a metre, which
        // holds several piece bounds and both supports.
        const bool grid = trial % 12 >= 6;
        const double speed = grid ? 8.0 : 1.0 + unit(random) * 60.0;
        const double step = grid ? 0x1p-7 : 0.005 + unit(random) * 0.02;
        const double start = grid ? 0.0 : 1000.0 + unit(random);
        for (std::size_t s = 0; s < times.size(); ++s) {
            times[s] = start + static_cast<double>(s) * step;
        }
        effect_kernels::AxleTrack track{};
        const double reference =
            grid ? 0.0 : start + unit(random) * 2.0 - (first ? 0.0 : group.length / speed);
        const double weight = (unit(random) - 0.2) * 120.0;
        for (int lane = 0; lane < 4; ++lane) {
            track.referenceTime[lane] = reference;
            track.signedSpeed[lane] = first ? speed : -speed;
            track.weight[lane] = weight;
        }
        track.first = static_cast<std::size_t>(unit(random) * 300);
        track.last = track.first + 1 + static_cast<std::size_t>(unit(random) * 900);
        // The steps strictly inside the span, as the batch finds them, for the 32 m shapes.
        track.innerFirst = track.last;
        track.innerLast = track.first;
        for (std::size_t s = track.first; s < track.last; ++s) {
            const double x = group.length - (times[s] - reference) * track.signedSpeed[0];
            if (x > 0.0 && x < group.length) {
                track.innerFirst = std::min(track.innerFirst, s);
                track.innerLast = s + 1;
            }
        }
        if (track.innerFirst >= track.innerLast) {
            track.innerFirst = track.innerLast = track.first;
        }
        std::vector<effect_kernels::FixedShape> shapes;
        for (const int type : group.types) {
            shapes.push_back(effect_kernels::fixedShapeOf(type, first));
        }
        const auto count = static_cast<int>(shapes.size());
        std::vector<std::vector<double>> four(shapes.size());
        std::vector<std::vector<double>> eight(shapes.size());
        double* fourRows[5];
        double* eightRows[5];
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            four[k].resize(EffectBatch::capacity);
            for (double& v : four[k]) {
                v = unit(random) * 10.0 - 5.0;
            }
            eight[k] = four[k];
            fourRows[k] = four[k].data();
            eightRows[k] = eight[k].data();
        }
        effect_kernels::fixedShapesFor(shapes.data(), fourRows, count, group.length, track,
                                       times.data(), step, false);
        effect_kernels::fixedShapesFor(shapes.data(), eightRows, count, group.length, track,
                                       times.data(), step, true);
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            for (std::size_t s = 0; s < times.size(); ++s) {
                ASSERT_TRUE(sameBits(four[k][s], eight[k][s]))
                    << "trial " << trial << " type " << group.types[k] << " step " << s << ": "
                    << four[k][s] << " " << eight[k][s];
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000000);
}
