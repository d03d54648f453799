#include "simulation/ClosedFormSketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "influence/InfluenceLine.h"
#include "platform/Processor.h"

namespace {

using AxleTrack = EffectBatch::AxleTrack;

/// The tracks of the axles on the span at some step, as the batch builds them: the steps on
/// the span (0 <= x <= L) and strictly inside it.
std::vector<AxleTrack> tracksOf(double span, const std::vector<AxleLoad>& axles,
                                const std::vector<double>& times) {
    std::vector<AxleTrack> tracks;
    for (std::size_t a = 0; a < axles.size(); ++a) {
        const AxleLoad& axle = axles[a];
        AxleTrack track{};
        bool on = false;
        bool inside = false;
        for (std::size_t s = 0; s < times.size(); ++s) {
            const double x = span - axle.positionAt(times[s]);
            if (x >= 0.0 && x <= span) {
                if (!on) {
                    track.first = s;
                    on = true;
                }
                track.last = s + 1;
            }
            if (x > 0.0 && x < span) {
                if (!inside) {
                    track.innerFirst = s;
                    inside = true;
                }
                track.innerLast = s + 1;
            }
        }
        if (!on) {
            continue;
        }
        if (!inside) {
            track.innerFirst = track.first;
            track.innerLast = track.first;
        }
        for (int lane = 0; lane < 4; ++lane) {
            track.referenceTime[lane] = axle.referenceTime;
            track.signedSpeed[lane] = axle.direction == 1 ? axle.speed : -axle.speed;
            track.weight[lane] = axle.weight;
        }
        track.axle = a;
        tracks.push_back(track);
    }
    return tracks;
}

/// Effects 1 to 6 at every step, summed axle by axle in list order as the program sums them.
std::vector<std::vector<double>> exactRows(double span, std::vector<AxleLoad> axles,
                                           const std::vector<double>& times) {
    const InfluenceLine line(span);
    std::vector<std::vector<double>> rows(6, std::vector<double>(times.size(), 0.0));
    for (std::size_t s = 0; s < times.size(); ++s) {
        for (AxleLoad& axle : axles) {
            axle.updatePosition(times[s]);
            for (int k = 0; k < 6; ++k) {
                rows[static_cast<std::size_t>(k)][s] +=
                    line.evaluate(k + 1, axle.position, axle.weight, axle.direction);
            }
        }
    }
    return rows;
}

/// Random trucks in both directions on spans whose quotients are exact products (8, 32 m) and
/// others, some on a grid of steps that puts axles on the supports exactly, with weights of
/// both signs and 0, trucks that mirror each other, over batches of every length up to the whole
/// capacity: the estimate lies within its bound of the exact sums at every step, and the steps
/// found for each effect hold every step with its largest magnitude.
TEST(ClosedFormSketch, EstimateWithinItsBoundAndStepsHoldThePeaks) {
    if (!processorHasAvx2() || !processorHasFma()) {
        GTEST_SKIP() << "the estimate needs AVX2 and FMA";
    }
    struct Case {
        double span;
        double speed;
        double step;
    };
    const Case cases[] = {{20.0, 23.6, 0.01},  {32.0, 16.0, 0.25}, {45.0, 25.0, 0.01},
                          {15.75, 21.0, 0.02}, {8.0, 32.0, 0.125}, {18.0, 30.0, 0.01}};
    // Blocks of eight steps, and of sixteen where the processor has AVX-512.
    for (const bool wide : {false, true}) {
        if (wide && !processorHasAvx512()) {
            continue;
        }
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        ClosedFormSketch sketch(wide);
        ASSERT_EQ(sketch.blockSteps(), wide ? 16U : 8U);
        int found = 0;
        int trials = 0;
        for (const Case& c : cases) {
            for (int trial = 0; trial < 25; ++trial) {
                std::vector<double> times;
                const std::size_t steps = trial == 0
                                              ? EffectBatch::capacity
                                              : 1 + static_cast<std::size_t>(unit(random) * 600);
                double t = 1000.0 + (trial % 3 == 0 ? 0.0 : unit(random));
                for (std::size_t s = 0; s < steps; ++s) {
                    times.push_back(t);
                    t += c.step;
                }
                std::vector<AxleLoad> axles;
                // Now and then two trucks alike in opposite directions, the second a mirror of the
                // first: while both are on the span the reactions are constant (x + x' is), up to
                // the roundings, so that equal and nearly equal maxima lie at many steps.
                const bool mirrored = trial % 5 == 2;
                // Trial 1 has a queue of trucks: more axles than a word has bits.
                const int trucks = mirrored ? 2 : (trial == 1 ? 34 : 1 + trial % 3);
                const double start = times.front() + c.step * std::floor(unit(random) * 80.0);
                const double lag = (0.3 + 0.6 * unit(random)) * c.span / c.speed;
                const int axleCount = 2 + static_cast<int>(unit(random) * 5);
                for (int truck = 0; truck < trucks; ++truck) {
                    const int direction = (trial + truck) % 2 == 0 ? 1 : 2;
                    double reference = start + c.step * std::floor(unit(random) * 80.0);
                    if (mirrored) {
                        reference = start + truck * lag;
                    }
                    if (trial % 4 == 3) {
                        reference += unit(random) * c.step;
                    }
                    std::mt19937_64 spacing(static_cast<unsigned>(trial));
                    for (int a = 0; a < axleCount; ++a) {
                        double weight = mirrored ? 60.0 : 20.0 + unit(random) * 90.0;
                        if (trial % 5 == 4 && a == 1) {
                            weight = -weight;
                        }
                        if (trial % 7 == 6 && a == 0) {
                            weight = 0.0;
                        }
                        axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, c.speed,
                                           0.0, weight, direction);
                        reference += c.step * (1.0 + std::floor(unit(spacing) * 10.0));
                    }
                }
                const std::vector<AxleTrack> tracks = tracksOf(c.span, axles, times);
                if (tracks.empty()) {
                    continue;
                }
                ++trials;
                const auto rows = exactRows(c.span, axles, times);
                if (!sketch.findSteps(c.span, tracks.data(), tracks.size(), times.data(),
                                      times.size(), 6)) {
                    continue;
                }
                ++found;
                for (int k = 0; k < 6; ++k) {
                    const std::uint16_t* candidates = sketch.steps(k);
                    const std::size_t count = sketch.stepCount(k);
                    ASSERT_TRUE(std::is_sorted(candidates, candidates + count));
                    const auto& row = rows[static_cast<std::size_t>(k)];
                    double largest = 0.0;
                    for (std::size_t s = 0; s < steps; ++s) {
                        // | |estimate| - |exact| | <= |estimate - exact|.
                        ASSERT_LE(std::fabs(static_cast<double>(sketch.estimatedMagnitude(k, s)) -
                                            std::fabs(row[s])),
                                  sketch.bound(k))
                            << "span " << c.span << " trial " << trial << " type " << k + 1
                            << " step " << s;
                        largest = std::max(largest, std::fabs(row[s]));
                    }
                    for (std::size_t s = 0; s < steps; ++s) {
                        if (std::fabs(row[s]) == largest) {
                            EXPECT_TRUE(std::binary_search(candidates, candidates + count,
                                                           static_cast<std::uint16_t>(s)))
                                << "span " << c.span << " trial " << trial << " type " << k + 1
                                << ": step " << s << " has the largest magnitude";
                        }
                    }
                }
            }
        }
        // Most batches are narrowed down; the rest are computed whole by the caller.
        EXPECT_GT(found, trials * 3 / 4) << found << " of " << trials;
    }
}

/// Where the estimate cannot narrow the search it says so, and the caller computes every
/// step: no axle, weights that are all 0 (every step is a peak), and a step later than the
/// last.
TEST(ClosedFormSketch, DeclinesWhatItCannotNarrow) {
    if (!processorHasAvx2() || !processorHasFma()) {
        GTEST_SKIP() << "the estimate needs AVX2 and FMA";
    }
    const double span = 20.0;
    std::vector<double> times;
    for (int s = 0; s < 200; ++s) {
        times.push_back(100.0 + 0.01 * s);
    }
    const auto trucks = [&](int count, double weight) {
        std::vector<AxleLoad> axles;
        for (int a = 0; a < count; ++a) {
            axles.emplace_back(a + 1, 100.2 + 0.005 * a, 25.0, 0.0, weight, 1);
        }
        return axles;
    };
    for (const bool wide : {false, true}) {
        if (wide && !processorHasAvx512()) {
            continue;
        }
        ClosedFormSketch sketch(wide);
        const auto narrows = [&](const std::vector<AxleLoad>& axles,
                                 const std::vector<double>& at) {
            const std::vector<AxleTrack> tracks = tracksOf(span, axles, at);
            return sketch.findSteps(span, tracks.data(), tracks.size(), at.data(), at.size(), 6);
        };
        EXPECT_TRUE(narrows(trucks(5, 50.0), times));
        EXPECT_TRUE(narrows(trucks(80, 50.0), times));  // any number of axles
        EXPECT_FALSE(narrows({}, times));
        EXPECT_FALSE(narrows(trucks(5, 0.0), times));
        // A step later than the last: the bound on the times from the first step would not
        // hold.
        std::vector<double> disordered = times;
        disordered[100] = times.back() + 5.0;
        EXPECT_FALSE(narrows(trucks(5, 50.0), disordered));
    }
}

/// Sixteen steps at a time, the axles summed block by block in registers (up to 64 of them) or
/// one after the other over their runs (more), give the estimate of eight steps at a time to
/// the bit, and so the same steps: batches of 1 to 20 trucks of 2 to 6 axles (up to 120 axles)
/// in both directions, starting and ending anywhere within a block, some axles on the supports
/// at a step, weights of both signs.
TEST(ClosedFormSketch, SixteenStepsAtATimeGiveTheBitsOfEight) {
    if (!processorHasAvx512() || !processorHasFma()) {
        GTEST_SKIP() << "sixteen steps at a time need AVX-512";
    }
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ClosedFormSketch eight(false);
    ClosedFormSketch sixteen(true);
    ASSERT_EQ(sixteen.blockSteps(), 16U);
    int compared = 0;
    int beyondOneWord = 0;
    for (const double span : {20.0, 32.0, 45.0, 8.0}) {
        for (int trial = 0; trial < 40; ++trial) {
            const double step = trial % 4 == 1 ? 0.125 : 0.01;
            const double speed = trial % 4 == 1 ? 32.0 : 15.0 + unit(random) * 20.0;
            std::vector<double> times;
            const std::size_t steps = 1 + static_cast<std::size_t>(unit(random) * 1500);
            double t = 500.0 + (trial % 3 == 0 ? 0.0 : unit(random));
            for (std::size_t s = 0; s < steps; ++s) {
                times.push_back(t);
                t += step;
            }
            std::vector<AxleLoad> axles;
            const int trucks = 1 + trial % 20;
            for (int truck = 0; truck < trucks; ++truck) {
                const int direction = (trial + truck) % 3 == 0 ? 2 : 1;
                double reference = times.front() + step * std::floor(unit(random) * steps * 0.8);
                if (trial % 4 == 3) {
                    reference += unit(random) * step;
                }
                const int axleCount = 2 + static_cast<int>(unit(random) * 5);
                for (int a = 0; a < axleCount; ++a) {
                    const double weight =
                        (trial % 5 == 4 && a == 1 ? -1.0 : 1.0) * (20.0 + unit(random) * 90.0);
                    axles.emplace_back(static_cast<int>(axles.size()) + 1, reference, speed, 0.0,
                                       weight, direction);
                    reference += step * (1.0 + std::floor(unit(random) * 30.0));
                }
            }
            const std::vector<AxleTrack> tracks = tracksOf(span, axles, times);
            if (tracks.empty()) {
                continue;
            }
            const bool narrowed =
                eight.findSteps(span, tracks.data(), tracks.size(), times.data(), times.size(), 6);
            ASSERT_EQ(sixteen.findSteps(span, tracks.data(), tracks.size(), times.data(),
                                        times.size(), 6),
                      narrowed)
                << "span " << span << " trial " << trial;
            if (!narrowed) {
                continue;
            }
            ++compared;
            beyondOneWord += tracks.size() > 64 ? 1 : 0;
            for (int k = 0; k < 6; ++k) {
                for (std::size_t s = 0; s < steps; ++s) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(sixteen.estimatedMagnitude(k, s)),
                              std::bit_cast<std::uint32_t>(eight.estimatedMagnitude(k, s)))
                        << "span " << span << " trial " << trial << " type " << k + 1 << " step "
                        << s << " of " << steps << ", " << tracks.size() << " axles";
                }
                ASSERT_EQ(sixteen.stepCount(k), eight.stepCount(k));
                EXPECT_TRUE(std::equal(eight.steps(k), eight.steps(k) + eight.stepCount(k),
                                       sixteen.steps(k)));
            }
        }
    }
    EXPECT_GT(compared, 80);
    EXPECT_GT(beyondOneWord, 5);
}

}  // namespace
