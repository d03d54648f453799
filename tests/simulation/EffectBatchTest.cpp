#include "simulation/EffectBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "influence/InfluenceLine.h"

namespace {

/// The straightforward sum of one step: every axle, every effect, in list order.
std::vector<double> stepByStep(double spanLength, int effects, std::vector<AxleLoad> axles,
                               double t) {
    const InfluenceLine line(spanLength);
    std::vector<double> sums(static_cast<std::size_t>(effects), 0.0);
    for (AxleLoad& axle : axles) {
        axle.updatePosition(t);
        for (int k = 0; k < effects; ++k) {
            sums[static_cast<std::size_t>(k)] +=
                line.evaluate(k + 1, axle.position, axle.weight, axle.direction);
        }
    }
    return sums;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Random trucks crossing a span, their axles spread over and beyond it, and a run of steps
/// by repeated addition: both kernels must give the step-by-step sums to the bit, also the
/// sign of zero, for every effect type on matching and other spans.
TEST(EffectBatch, EqualsTheStepByStepSumsToTheBit) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double spans[] = {15.75, 18.0, 32.0, 20.0, 12.5, 45.0};
    int compared = 0;
    for (double span : spans) {
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<AxleLoad> axles;
            const int trucks = 1 + static_cast<int>(unit(random) * 3);
            for (int truck = 0; truck < trucks; ++truck) {
                const int direction = unit(random) < 0.5 ? 1 : 2;
                const double speed = 20.0 + unit(random) * 8.0;
                double reference = 1000.0 + unit(random) * 3.0;
                const int axleCount = 2 + static_cast<int>(unit(random) * 5);
                for (int a = 0; a < axleCount; ++a) {
                    // Weights include 0 and negative values, which give -0 contributions.
                    const double weight = trial == 0 && a == 0 ? 0.0 : (unit(random) - 0.1) * 100;
                    axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, speed, 0.0,
                                       weight, direction);
                    reference += (0.5 + unit(random) * 5.0) / speed;
                }
            }
            for (const bool vector : {false, true}) {
                EffectBatch batch(span, 16);
                batch.setVectorKernel(vector);
                double t = 999.0 + unit(random);
                const double step = 0.01 + unit(random) * 0.03;
                std::vector<double> times;
                while (!batch.full() && times.size() < 700) {
                    batch.addStep(t);
                    times.push_back(t);
                    t += step;
                }
                batch.compute(axles);
                for (std::size_t s = 0; s < times.size(); ++s) {
                    const auto expected = stepByStep(span, 16, axles, times[s]);
                    for (int k = 0; k < 16; ++k) {
                        ASSERT_TRUE(sameBits(batch.effect(k, s), expected[k]))
                            << "span " << span << " type " << k + 1 << " step " << s
                            << (vector ? " vector" : " scalar") << ": " << batch.effect(k, s)
                            << " vs " << expected[k];
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 100000);
}

}  // namespace
