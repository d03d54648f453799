#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "influence/InfluenceLine.h"

namespace {

// The span each type is defined for; the closed-form types take any span.
double matchingSpan(int type) {
    if (type >= 8 && type <= 10) {
        return 15.75;
    }
    if (type >= 11 && type <= 15) {
        return 32.0;
    }
    if (type == 16) {
        return 18.0;
    }
    return 25.0;
}

constexpr std::size_t positionCount = 64;

// Args: type, and 1 for the type's own span or 0 for a span that matches no fixed-span line.
// Each iteration evaluates 64 positions from 10% before the span to 10% beyond it, in both
// directions.
void evaluateInfluenceLine(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const double span = state.range(1) != 0 ? matchingSpan(type) : 20.0;
    const InfluenceLine line(span);
    std::array<double, positionCount> positions{};
    for (std::size_t i = 0; i < positionCount; ++i) {
        positions[i] = span * (-0.1 + 1.2 * static_cast<double>(i) / (positionCount - 1));
    }
    for (auto _ : state) {
        for (double position : positions) {
            benchmark::DoNotOptimize(line.evaluate(type, position, 98.1, 1));
            benchmark::DoNotOptimize(line.evaluate(type, position, 98.1, 2));
        }
    }
    const double callsPerIteration = 2.0 * positionCount;
    state.SetItemsProcessed(state.iterations() * static_cast<long>(callsPerIteration));
    // Reported in seconds per call (shown as ns).
    state.counters["per_call"] =
        benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void influenceLineArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"type", "matchingSpan"});
    for (int type = 1; type <= 16; ++type) {
        bench->Args({type, 1});
        if (type >= 8) {
            bench->Args({type, 0});
        }
    }
}

}  // namespace

BENCHMARK(evaluateInfluenceLine)->Apply(influenceLineArgs);
