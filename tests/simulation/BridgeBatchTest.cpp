#include <gtest/gtest.h>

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

}  // namespace
