#include "simulation/EffectBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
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

/// Where the step-by-step fold ends up for one effect: the last step whose magnitude is not
/// smaller than any before it.
std::size_t lastLargest(const std::vector<double>& values) {
    std::size_t at = 0;
    double m = -1.0;
    for (std::size_t s = 0; s < values.size(); ++s) {
        if (std::fabs(values[s]) >= m) {
            m = std::fabs(values[s]);
            at = s;
        }
    }
    return at;
}

/// Axles that pass the supports exactly at a step (abscissa 0 and L on the grid of steps),
/// batches of every length modulo the vector width, spans whose quotients are exact products
/// (8, 32 m) and others, equal maxima at several steps: the peaks of both kernels are those of
/// the step-by-step sums, value, magnitude and step.
TEST(EffectBatch, PeaksAreThoseOfTheStepByStepFold) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        double span;
        double speed;
        double step;
    };
    // Steps of 0.25 s and speeds that cover the span in whole steps put axles on both
    // supports exactly; the other cases are general.
    const Case cases[] = {{20.0, 20.0, 0.25}, {32.0, 16.0, 0.25},  {8.0, 32.0, 0.125},
                          {45.0, 23.6, 0.01}, {15.75, 21.0, 0.01}, {18.0, 25.0, 0.02},
                          {32.0, 23.61, 0.01}};
    int compared = 0;
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<AxleLoad> axles;
            const double start = 500.0;
            const int trucks = 1 + trial % 3;
            for (int truck = 0; truck < trucks; ++truck) {
                const int direction = (trial + truck) % 2 == 0 ? 1 : 2;
                // A reference time on the grid of steps, or anywhere.
                double reference = start + c.step * std::floor(unit(random) * 40.0);
                if (trial % 4 == 3) {
                    reference += unit(random) * c.step;
                }
                const int axleCount = 2 + trial % 4;
                for (int a = 0; a < axleCount; ++a) {
                    // Equal weights at equal spacings give equal maxima at several steps.
                    double weight = trial % 5 == 0 ? 50.0 : 20.0 + unit(random) * 80.0;
                    // A negative weight now and then: the peaks are found without the shortcuts
                    // that hold for weights that are not negative.
                    if (trial % 6 == 5 && a == 1) {
                        weight = -weight;
                    }
                    axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, c.speed, 0.0,
                                       weight, direction);
                    reference +=
                        c.step * (trial % 5 == 0 ? 4.0 : 1.0 + std::floor(unit(random) * 8));
                }
            }
            const std::size_t steps = 1 + static_cast<std::size_t>(unit(random) * 400);
            std::vector<double> times;
            double t = start - c.step * std::floor(unit(random) * 20.0);
            for (std::size_t s = 0; s < steps; ++s) {
                times.push_back(t);
                t += c.step;
            }
            std::vector<std::vector<double>> rows(16);
            for (double time : times) {
                const auto sums = stepByStep(c.span, 16, axles, time);
                for (int k = 0; k < 16; ++k) {
                    rows[static_cast<std::size_t>(k)].push_back(sums[static_cast<std::size_t>(k)]);
                }
            }
            for (const bool vector : {false, true}) {
                for (const bool peaksOnly : {false, true}) {
                    EffectBatch batch(c.span, 16);
                    batch.setVectorKernel(vector);
                    for (double time : times) {
                        batch.addStep(time);
                    }
                    if (peaksOnly) {
                        batch.computePeaks(axles);
                    } else {
                        batch.compute(axles);
                    }
                    // Peaks left unlocated are located after the batch is cleared, as the
                    // loop does: the rows and the times stay readable.
                    batch.clear();
                    for (int k = 0; k < 16; ++k) {
                        const auto& row = rows[static_cast<std::size_t>(k)];
                        const std::size_t at = lastLargest(row);
                        const EffectBatch::EffectPeak& peak = batch.peak(k);
                        std::size_t step = peak.step;
                        if (step == EffectBatch::unlocated) {
                            ASSERT_TRUE(vector && peaksOnly && k <= 5) << k;
                            step = batch.locate(k);
                        }
                        ASSERT_TRUE(sameBits(batch.previousTime(step), times[step]));
                        ASSERT_EQ(step, at)
                            << "span " << c.span << " trial " << trial << " type " << k + 1
                            << (vector ? " vector" : " scalar") << (peaksOnly ? " peaks" : "");
                        ASSERT_TRUE(sameBits(peak.value, row[at]))
                            << peak.value << " vs " << row[at];
                        ASSERT_TRUE(sameBits(peak.magnitude, std::fabs(row[at])));
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 7 * 20 * 4 * 16);
}

// Peaks whose magnitude both signs reach, and rows with only negative values: two axles of
// opposite weights cross the span one after the other over the same points of the grid, so
// that every row has +M and then -M; or axles of negative weight alone. The peak is the last
// step with the magnitude, its value that step's.
TEST(EffectBatch, PeaksOfBothSignsAtOneMagnitude) {
    struct Case {
        const char* name;
        double first;
        double second;
    };
    const Case cases[] = {
        {"up then down", 50.0, -50.0}, {"down then up", -50.0, 50.0}, {"down only", -50.0, -30.0}};
    for (const double span : {15.75, 18.0, 32.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", span " + std::to_string(span));
            // 0.25 s steps at a speed that moves the axles a whole number of steps apart.
            const double speed = span / 2.0;
            const std::vector<AxleLoad> axles = {AxleLoad(1, 100.0, speed, 0.0, c.first, 1),
                                                 AxleLoad(2, 103.0, speed, 0.0, c.second, 1)};
            std::vector<double> times;
            for (double t = 99.0; t < 106.0; t += 0.25) {
                times.push_back(t);
            }
            EffectBatch batch(span, 16);
            batch.setVectorKernel(true);
            for (double time : times) {
                batch.addStep(time);
            }
            batch.computePeaks(axles);
            for (int k = 0; k < 16; ++k) {
                std::vector<double> row;
                for (double time : times) {
                    row.push_back(stepByStep(span, 16, axles, time)[static_cast<std::size_t>(k)]);
                }
                const std::size_t at = lastLargest(row);
                const EffectBatch::EffectPeak& peak = batch.peak(k);
                const std::size_t step =
                    peak.step == EffectBatch::unlocated ? batch.locate(k) : peak.step;
                EXPECT_EQ(step, at) << "type " << k + 1;
                EXPECT_TRUE(sameBits(peak.value, row[at]))
                    << "type " << k + 1 << ": " << peak.value << " vs " << row[at];
            }
        }
    }
}

}  // namespace
