#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "events/SpanResults.h"

namespace {

/// A span's all-events store shaped like a year of two-direction traffic on a short span:
/// seven effects, a million events, most with one truck, fewer with two to four.
void fillStore(SpanResults& data) {
    constexpr int effects = 7;
    const std::int32_t columnSizes[] = {1000000, 66000, 1700, 14};
    data.loadEffectCount = effects;
    data.maxTrucks = 4;
    data.storedEffects.resize(effects);
    std::mt19937_64 random(20);
    std::uniform_real_distribution<double> load(50.0, 3000.0);
    std::int32_t number = 0;
    for (std::int32_t t = 0; t < 4; ++t) {
        for (std::int32_t n = 0; n < columnSizes[t]; ++n) {
            ++number;
            for (int e = 0; e < effects; ++e) {
                const double value = (e % 2 == 0 ? 1.0 : -1.0) * load(random);
                data.storedEffects[static_cast<std::size_t>(e)].add(number, value, t + 1, 0);
            }
        }
    }
}

/// Writes the seven all-events files into a fresh directory: to regular files written over in
/// every iteration, or (argument 1) through links to /dev/null, which leaves the formatting
/// alone.
void writeAllEventsFiles(benchmark::State& state) {
    const bool discard = state.range(0) == 1;
    const auto directory = std::filesystem::temp_directory_path() /
                           ("velmorantide-bench-all-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    SpanResults data;
    fillStore(data);
    if (discard) {
        for (int i = 1; i <= data.loadEffectCount; ++i) {
            std::filesystem::create_symlink("/dev/null",
                                            "Span_20_All_" + std::to_string(i) + ".txt");
        }
    }
    bool written = data.writeAllEvents(20.0);
    std::uintmax_t bytes = 0;
    for (int i = 1; i <= data.loadEffectCount; ++i) {
        bytes +=
            discard ? 0 : std::filesystem::file_size("Span_20_All_" + std::to_string(i) + ".txt");
    }
    for (auto _ : state) {
        written = data.writeAllEvents(20.0) && written;
    }
    if (!written) {
        state.SkipWithError("an all-events file could not be written");
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);
}
BENCHMARK(writeAllEventsFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
