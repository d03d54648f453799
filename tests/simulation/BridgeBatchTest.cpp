#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "simulation/BridgeLoading.h"
#include "simulation/EffectBatch.h"

namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TabulatedLine table(std::vector<double> x, std::vector<double> y) {
    TabulatedLine line;
    line.x = std::move(x);
    line.ordinate = std::move(y);
    return line;
}

/// A bridge's batch against the straightforward sums: every axle on and off the bridge, every
/// effect, in list order, through bridgeContribution. Tabulated lines with uneven points (some
/// on the abscissae the steps reach), a line per lane, built-in lines (type 7 is 1 also off the
/// bridge), lane factors, weights of 0 and below: the same bits, also the sign of zero.
TEST(BridgeBatch, EqualsTheStepByStepSumsToTheBit) {
    Bridge bridge;
    bridge.length = 20.0;
    bridge.lanes.resize(2);
    bridge.lanes[0].direction = 1;
    bridge.lanes[1].direction = 2;
    bridge.lanes[1].factor = 0.7;
    BridgeEffect uneven;
    uneven.laneLines = {table({0, 0.3, 5, 12.5, 20}, {0, 1.2, -0.4, 3, 0.25}),
                        table({0, 10, 20}, {1, -1, 1})};
    BridgeEffect moment;
    moment.builtInType = 1;
    BridgeEffect weight;
    weight.builtInType = 7;
    BridgeEffect ramp;
    ramp.laneLines.assign(2, table({0, 20}, {0, 1}));
    bridge.effects = {uneven, moment, weight, ramp};
    const InfluenceLine line(bridge.length);

    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int compared = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<AxleLoad> axles;
        const int trucks = 1 + static_cast<int>(unit(random) * 3);
        for (int truck = 0; truck < trucks; ++truck) {
            const int lane = unit(random) < 0.5 ? 0 : 1;
            const int direction = bridge.lanes[static_cast<std::size_t>(lane)].direction;
            // Trial 0: 25 m/s and steps of 0.02 s, so axles land on the table's points.
            const double speed = trial == 0 ? 25.0 : 18.0 + unit(random) * 10.0;
            double reference = 1000.0 + (trial == 0 ? 0.0 : unit(random) * 2.0);
            const int axleCount = 2 + static_cast<int>(unit(random) * 4);
            for (int a = 0; a < axleCount; ++a) {
                const double weight = a == 0 && truck == 0 ? 0.0 : (unit(random) - 0.1) * 90;
                axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, speed, 0.0,
                                   weight, direction, lane);
                reference += (0.5 + unit(random) * 4.0) / speed;
            }
        }
        EffectBatch batch(bridge, static_cast<int>(bridge.effects.size()));
        double t = trial == 0 ? 999.0 : 999.0 + unit(random);
        const double step = trial == 0 ? 0.02 : 0.01 + unit(random) * 0.03;
        std::vector<double> times;
        while (!batch.full() && times.size() < 600) {
            batch.addStep(t);
            times.push_back(t);
            t += step;
        }
        batch.compute(axles);
        for (std::size_t s = 0; s < times.size(); ++s) {
            std::vector<double> expected(bridge.effects.size(), 0.0);
            for (AxleLoad axle : axles) {
                axle.updatePosition(times[s]);
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    expected[k] += bridgeContribution(bridge, line, k, axle.lane, axle.position,
                                                      axle.weight, axle.direction);
                }
            }
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_TRUE(sameBits(batch.effect(static_cast<int>(k), s), expected[k]))
                    << "trial " << trial << " effect " << k + 1 << " step " << s << ": "
                    << batch.effect(static_cast<int>(k), s) << " vs " << expected[k];
                ++compared;
            }
        }
        // The peaks are those of the rows: the last step with the largest magnitude.
        for (std::size_t k = 0; k < bridge.effects.size(); ++k) {
            const EffectBatch::EffectPeak& peak = batch.peak(static_cast<int>(k));
            const double* row = batch.values(static_cast<int>(k));
            for (std::size_t s = peak.step + 1; s < times.size(); ++s) {
                ASSERT_LT(std::fabs(row[s]), peak.magnitude);
            }
            ASSERT_TRUE(sameBits(peak.value, row[peak.step]));
        }
    }
    EXPECT_GT(compared, 50000);
}

/// A line of the given points whose ordinates follow shape, which may be flat or straight in
/// stretches.
template <class Shape>
TabulatedLine shaped(const std::vector<double>& x, Shape shape) {
    std::vector<double> y;
    for (const double at : x) {
        y.push_back(shape(at));
    }
    return table(x, y);
}

/// The peaks computePeaks finds from its estimate are those of the exact rows of compute(): the
/// same value to the bit and the same last step with the largest magnitude, for every effect.
/// Cases: lines with straight stretches (points the estimate passes over), curved and uneven
/// lines, a line per lane with different points, a flat line (every step ties: the estimate
/// cannot narrow the search), a plateau that nearly ties the sums, lane factors,
/// negative weights and ordinates, axles on the points, times of a year into the record, both
/// directions, a built-in type beside the tables, and 3, 7 and 13 effects (one, two and four blocks
/// of four columns).
TEST(BridgeBatch, PeaksFromTheEstimateAreThoseOfTheExactRows) {
    const double length = 32.0;
    std::vector<double> even;
    for (int i = 0; i <= 64; ++i) {
        even.push_back(length * i / 64);
    }
    const std::vector<double> uneven = {0, 0.25, 3, 7.5, 8, 15.9, 16, 16.1, 24, 31, 32};
    std::vector<BridgeEffect> shapes;
    for (int k = 0; k < 13; ++k) {
        BridgeEffect effect;
        const double a = length * (k + 1) / 14;
        const auto moment = [=](double x) {
            return x <= a ? x * (length - a) / length : a * (length - x) / length;
        };
        const auto curved = [=](double x) { return std::sin(3.14159 * x / length) * (1 + k); };
        const auto hogging = [=](double x) { return -0.3 * x * (length - x) / length + 0.05 * k; };
        switch (k % 4) {
            case 0:
                effect.laneLines = {shaped(even, moment), shaped(uneven, curved)};
                break;
            case 1:
                effect.laneLines.assign(2, shaped(even, curved));
                break;
            case 2:
                effect.laneLines = {shaped(uneven, hogging), shaped(even, moment)};
                break;
            default:
                effect.laneLines.assign(2, shaped(uneven, moment));
                break;
        }
        shapes.push_back(effect);
    }
    BridgeEffect flat;
    flat.laneLines.assign(2, table({0, length}, {2.5, 2.5}));
    // A plateau that rises by parts in 10^15: while the axles are on it the exact sums nearly
    // tie, closer than the estimate can tell apart.
    BridgeEffect plateau;
    plateau.laneLines.assign(2, table({0, 9, 23, length}, {0, 3.25, 3.25 * (1 + 3e-15), 0}));
    BridgeEffect builtIn;
    builtIn.builtInType = 2;

    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int batches = 0;
    for (const int effectCount : {3, 7, 13}) {
        for (const bool withFlat : {false, true}) {
            Bridge bridge;
            bridge.length = length;
            bridge.lanes.resize(2);
            bridge.lanes[0].direction = 1;
            bridge.lanes[1].direction = 2;
            bridge.lanes[1].factor = 0.8;
            bridge.effects.assign(shapes.begin(), shapes.begin() + effectCount);
            bridge.effects[1] = withFlat ? flat : builtIn;
            bridge.effects[2] = plateau;
            const int count = static_cast<int>(bridge.effects.size());
            EffectBatch peaks(bridge, count);
            EffectBatch rows(bridge, count);
            for (int trial = 0; trial < 60; ++trial) {
                std::vector<AxleLoad> axles;
                // Trials 0 and 1: 25 m/s and steps of 0.02 s from 0, so axles land on points.
                const bool onPoints = trial < 2;
                const double start = onPoints ? 0.0 : 2.16e7 * unit(random);
                const int trucks = 1 + static_cast<int>(unit(random) * 3);
                for (int truck = 0; truck < trucks; ++truck) {
                    const int lane = unit(random) < 0.5 ? 0 : 1;
                    const int direction = bridge.lanes[static_cast<std::size_t>(lane)].direction;
                    const double speed = onPoints ? 25.0 : 15.0 + unit(random) * 15.0;
                    double reference = start + (onPoints ? 0.0 : unit(random) * 1.5);
                    const int axleCount = 2 + static_cast<int>(unit(random) * 4);
                    for (int a = 0; a < axleCount; ++a) {
                        const double weight = (unit(random) - (trial % 5 == 0 ? 0.4 : 0.0)) * 90;
                        axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, speed,
                                           0.0, weight, direction, lane);
                        reference += (onPoints ? 0.16 : 0.3 + unit(random) * 4.0) / speed;
                    }
                }
                peaks.clear();
                rows.clear();
                double t = start + (onPoints ? 0.0 : unit(random) * 0.5);
                const double step = onPoints ? 0.02 : 0.005 + unit(random) * 0.02;
                const auto steps = static_cast<std::size_t>(20 + unit(random) * 700);
                for (std::size_t s = 0; s < steps && !peaks.full(); ++s) {
                    peaks.addStep(t);
                    rows.addStep(t);
                    t += step;
                }
                peaks.computePeaks(axles);
                rows.compute(axles);
                for (int k = 0; k < count; ++k) {
                    const EffectBatch::EffectPeak& found = peaks.peak(k);
                    const EffectBatch::EffectPeak& exact = rows.peak(k);
                    ASSERT_TRUE(sameBits(found.value, exact.value))
                        << "effects " << count << " trial " << trial << " effect " << k + 1 << ": "
                        << found.value << " vs " << exact.value;
                    ASSERT_EQ(found.step, exact.step)
                        << "effects " << count << " trial " << trial << " effect " << k + 1;
                    ASSERT_EQ(found.magnitude, exact.magnitude);
                }
                ++batches;
            }
        }
    }
    EXPECT_EQ(batches, 360);
}

}  // namespace
