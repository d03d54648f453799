/*
 * Measures how fast a whole traffic file is read. A generated file of fixed-width style truck
 * records is written to the temporary directory once, outside the timed loop, and each iteration
 * then runs a new reader over it. The file size and truck count are turned into bytes and trucks
 * per second, and the file is removed after the last iteration.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/RunSettings.h"
#include "traffic/Traffic.h"
#include "traffic/TrafficReader.h"

namespace {

/// A traffic file of the given number of five-axle trucks, one every 7.3 s, in both directions.
std::filesystem::path makeTrafficFile(int trucks) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("velmorantide-bench-" + std::to_string(::getpid()) + ".txt");
    std::string text;
    text.reserve(static_cast<std::size_t>(trucks) * 79);
    for (int i = 0; i < trucks; ++i) {
        const long t = 730L * i;  // hundredths of a second
        const long seconds = t / 100;
        const long day = seconds / 86400;
        Vehicle v;
        v.headCode = 1;
        // The calendar has 25-day months and 10-month years, so a year is 250 days. Truck 999,999
        // passes at 7,299,992 s, which is day 84 counted from 0, and gets day 10, month 4, year 5.
        v.day = static_cast<int>(day % 25) + 1;
        v.month = static_cast<int>(day / 25 % 10) + 1;
        v.year = static_cast<int>(5 + day / 250);
        v.hour = static_cast<int>(seconds / 3600 % 24);
        v.minute = static_cast<int>(seconds / 60 % 60);
        v.second = static_cast<int>(seconds % 60);
        v.hundredths = static_cast<int>(t % 100);
        v.speed = 230 + i % 20;
        v.grossWeight = 300 + i % 150;
        v.length = 165;
        v.axleCount = 5;
        v.direction = 1 + i % 2;
        v.lane = v.direction;
        const int axles[] = {60, 36, 95, 13, 85, 60, 80, 13, 80};
        for (int k = 0; k < 9; ++k) {
            v.axleData[static_cast<std::size_t>(k)] = axles[k];
        }
        v.appendRecord(text);
        text.push_back('\n');
    }
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // size is taken.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void readMillionTrucks(benchmark::State& state) {
    const int trucks = static_cast<int>(state.range(0));
    const auto path = makeTrafficFile(trucks);
    const auto bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        RunSettings settings;
        settings.useConstantSpeed = true;
        settings.constantSpeed = 85.0;
        // A new Traffic in each iteration keeps the vehicles of one reading out of the next.
        Traffic traffic;
        TrafficReader reader(traffic, settings, 1, path.string());
        benchmark::DoNotOptimize(reader.vehicleCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * trucks);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(readMillionTrucks)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
