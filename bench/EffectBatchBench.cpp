#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "simulation/EffectBatch.h"

namespace {

/// Two five-axle trucks close behind each other crossing the span at 85 km/h, as a loading
/// event of a busy record holds them, and the steps of 0.01 s from the first entry to the last
/// exit.
struct Crossing {
    std::vector<AxleLoad> axles;
    std::vector<double> times;
};

Crossing crossing(double span, int trucks = 2, double kilometresPerHour = 85.0) {
    Crossing c;
    const double speed = kilometresPerHour / 3.6;
    const double spacings[] = {0.0, 3.6, 1.3, 6.0, 1.3};
    const double weights[] = {58.0, 92.0, 92.0, 76.0, 76.0};
    double reference = 1.0e7;
    for (int truck = 0; truck < trucks; ++truck) {
        for (int a = 0; a < 5; ++a) {
            reference += spacings[a] / speed;
            c.axles.emplace_back(static_cast<int>(c.axles.size()) + 1, reference, speed, 0.0,
                                 weights[a], 1);
        }
        reference += 20.0 / speed;
    }
    double t = c.axles.front().referenceTime - 0.001;
    const double end = c.axles.back().referenceTime + span / speed;
    while (t < end) {
        c.times.push_back(t);
        t += 0.01;
    }
    return c;
}

// Args: span (m), number of effects, vector kernel (1) or scalar (0). The time is per
// axle-step of the event: every axle of the list counts at every step.
void batchPeaks(benchmark::State& state) {
    const double span = static_cast<double>(state.range(0));
    const int effects = static_cast<int>(state.range(1));
    const Crossing c = crossing(span);
    EffectBatch batch(span, effects);
    batch.setVectorKernel(state.range(2) != 0);
    std::size_t steps = 0;
    for (auto _ : state) {
        steps = 0;
        for (std::size_t s = 0; s < c.times.size(); s += EffectBatch::capacity) {
            batch.clear();
            for (std::size_t i = s; i < c.times.size() && !batch.full(); ++i) {
                batch.addStep(c.times[i]);
            }
            batch.computePeaks(c.axles);
            steps += batch.size();
            benchmark::DoNotOptimize(batch.peak(0));
        }
    }
    const double axleSteps = static_cast<double>(steps * c.axles.size());
    state.counters["per_axle_step"] = benchmark::Counter(
        axleSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(batchPeaks)
    ->ArgNames({"span", "effects", "vector"})
    ->Args({20, 7, 1})
    ->Args({32, 7, 1})
    ->Args({45, 7, 1})
    ->Args({20, 7, 0})
    ->Args({32, 16, 1})
    ->Args({1000, 7, 1});

// Args: span (cm), trucks, speed (km/h): the fixed-span effects of one truck or two crossing
// their own span alone (a batch ends at the capacity), the peaks of all 16 effects, per
// axle-step.
void fixedSpanPeaks(benchmark::State& state) {
    const double span = static_cast<double>(state.range(0)) / 100;
    const Crossing c =
        crossing(span, static_cast<int>(state.range(1)), static_cast<double>(state.range(2)));
    EffectBatch batch(span, 16);
    for (auto _ : state) {
        batch.clear();
        for (std::size_t i = 0; i < c.times.size() && !batch.full(); ++i) {
            batch.addStep(c.times[i]);
        }
        batch.computePeaks(c.axles);
        benchmark::DoNotOptimize(batch.peak(7));
    }
    const double axleSteps = static_cast<double>(batch.size() * c.axles.size());
    state.counters["per_axle_step"] = benchmark::Counter(
        axleSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(fixedSpanPeaks)
    ->ArgNames({"span", "trucks", "speed"})
    ->ArgsProduct({{1575, 1800, 3200}, {1, 2}, {10, 30, 45, 60, 85, 120}});

}  // namespace
