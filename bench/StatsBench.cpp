#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "stats/AllEventsFile.h"
#include "stats/Analysis.h"
#include "stats/BlockMaximaFile.h"
#include "stats/PeaksOverThreshold.h"

namespace {

constexpr int spanCount = 100;
constexpr int effectCount = 16;
constexpr int typeCount = 10;
constexpr int blockCount = 10000;

/// GEV draws rounded to one decimal, as the block maxima files hold them.
double draw(std::mt19937_64& engine, double location, double scale, double shape) {
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
    const double x = location + scale * (std::pow(-std::log(u), -shape) - 1.0) / shape;
    return std::round(x * 10.0) / 10.0;
}

/// One span with an event of every truck count in every block: the largest samples a run of
/// 10,000 blocks can give.
SpanMaxima syntheticSpan(int index) {
    std::mt19937_64 engine(static_cast<std::uint64_t>(index) + 1);
    SpanMaxima span;
    span.spanLength = 10.0 + index;
    span.blockCount = blockCount;
    span.effectCount = effectCount;
    for (int n = 1; n <= typeCount; ++n) {
        TypeMaxima t;
        t.truckCount = n;
        t.blockCount = blockCount;
        t.effectCount = effectCount;
        t.values.resize(static_cast<std::size_t>(effectCount) * blockCount);
        t.hasEvent.assign(t.values.size(), 1);
        for (int e = 0; e < effectCount; ++e) {
            const double location = 500.0 + 120.0 * n + 40.0 * e;
            const double shape = -0.3 + 0.04 * ((n + e) % 10);
            for (int b = 0; b < blockCount; ++b) {
                t.values[t.index(e, b)] = draw(engine, location, 30.0 + 5.0 * n, shape + 1e-3);
            }
        }
        span.types.push_back(std::move(t));
    }
    return span;
}

const std::vector<SpanMaxima>& allSpans() {
    static const std::vector<SpanMaxima> spans = [] {
        std::vector<SpanMaxima> s;
        for (int i = 0; i < spanCount; ++i) {
            s.push_back(syntheticSpan(i));
        }
        return s;
    }();
    return spans;
}

int hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

/// The whole analysis of 100 spans x 16 load effects x 10 truck counts x 10,000 blocks: 17,600
/// automatic fits (Gumbel and GEV each) of 10,000 values, their return levels and composites.
void BM_AnalyseHundredSpans(benchmark::State& state) {
    const std::vector<SpanMaxima>& spans = allSpans();
    AnalysisOptions options;
    options.threads = static_cast<int>(state.range(0));
    // The point estimates only: the fits themselves.
    options.intervals = false;
    options.bootstrapSamples = 0;
    std::size_t fitted = 0;
    for (auto _ : state) {
        const std::vector<EffectAnalysis> result = analyseSpans(spans, options);
        fitted = 0;
        for (const EffectAnalysis& e : result) {
            for (const SampleAnalysis& t : e.types) {
                fitted += t.fitted() ? 1 : 0;
            }
            fitted += e.allTypes.fitted() ? 1 : 0;
        }
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["samples"] = static_cast<double>(fitted);
    state.counters["threads"] = static_cast<double>(options.threads);
}
BENCHMARK(BM_AnalyseHundredSpans)
    ->Arg(hardwareThreads())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

/// One span on one thread: 16 load effects x 11 samples of 10,000 values.
void BM_AnalyseOneSpanOneThread(benchmark::State& state) {
    const std::vector<SpanMaxima> spans = {allSpans().front()};
    AnalysisOptions options;
    options.threads = 1;
    options.intervals = false;
    options.bootstrapSamples = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyseSpans(spans, options).data());
    }
    state.counters["samples"] = benchmark::Counter(effectCount * (typeCount + 1),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnalyseOneSpanOneThread)->Unit(benchmark::kMillisecond);

/// A span-year as a run of a year of traffic gives it: 3 spans x 7 load effects x 4 truck
/// counts in 250 one-day blocks, the 1-truck and 2-truck events in every block, the 3-truck
/// events in 60 % and the 4-truck events in 18 % of them (45 events).
std::vector<SpanMaxima> spanYear() {
    constexpr int days = 250;
    constexpr double shares[4] = {1.0, 1.0, 0.6, 0.18};
    std::vector<SpanMaxima> spans;
    for (int index = 0; index < 3; ++index) {
        std::mt19937_64 engine(static_cast<std::uint64_t>(index) + 101);
        SpanMaxima span;
        span.spanLength = 15.0 + 15.0 * index;
        span.blockCount = days;
        span.effectCount = 7;
        for (int n = 1; n <= 4; ++n) {
            TypeMaxima t;
            t.truckCount = n;
            t.blockCount = days;
            t.effectCount = 7;
            t.values.assign(static_cast<std::size_t>(7 * days), 0.0);
            t.hasEvent.assign(t.values.size(), 0);
            for (int e = 0; e < 7; ++e) {
                for (int b = 0; b < days; ++b) {
                    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
                    if (u < shares[n - 1]) {
                        t.values[t.index(e, b)] = draw(engine, 300.0 + 150.0 * n + 40.0 * e,
                                                       20.0 + 6.0 * n, -0.25 + 0.07 * n + 1e-3);
                        t.hasEvent[t.index(e, b)] = 1;
                    }
                }
            }
            span.types.push_back(std::move(t));
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

/// Every fit of a span-year with its profile-likelihood intervals and the 1000-sample bootstrap
/// of each composite, on one thread.
void BM_AnalyseSpanYearWithIntervals(benchmark::State& state) {
    const std::vector<SpanMaxima> spans = spanYear();
    AnalysisOptions options;
    options.threads = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyseSpans(spans, options).data());
    }
    state.counters["effects"] = 21;
}
BENCHMARK(BM_AnalyseSpanYearWithIntervals)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// The events of a span-year's load effect as its all-events file holds them: 600,000 events of
/// 1 truck, 28,000 of 2, 500 of 3 and 2 of 4 trucks (a year of 2400 trucks a day on a 20 m
/// span), each a GEV draw rounded to two decimals.
AllEvents spanYearEvents(std::mt19937_64& engine, int effect) {
    constexpr int counts[4] = {600000, 28000, 500, 2};
    AllEvents events;
    for (int n = 1; n <= 4; ++n) {
        std::vector<double>& column = events.columns.emplace_back();
        for (int i = 0; i < counts[n - 1]; ++i) {
            const double x = draw(engine, 150.0 + 120.0 * n + 30.0 * effect, 40.0 + 10.0 * n,
                                  -0.3 + 0.08 * n + 1e-3) /
                             10.0;
            column.push_back(std::round(std::fabs(x) * 1000.0) / 100.0);
        }
    }
    return events;
}

/// The peaks-over-threshold analysis of a span-year (3 spans x 7 load effects x 4 truck counts,
/// 250 blocks) at the threshold q0.999, as velmorantide-stats --method pot --threshold q0.999
/// runs it: every fit with its profile-likelihood intervals and the 1000-sample bootstrap of
/// each composite, on one thread (the files already read).
struct PotSpanYear {
    std::vector<EffectAnalysis> identities;
    std::vector<AllEvents> events;
};

const PotSpanYear& potSpanYear() {
    static const PotSpanYear year = [] {
        PotSpanYear y;
        std::mt19937_64 engine(211);
        for (int index = 0; index < 3; ++index) {
            for (int effect = 1; effect <= 7; ++effect) {
                EffectAnalysis e;
                e.spanLength = 15.0 + 15.0 * index;
                e.effect = effect;
                e.label = spanEffectLabel(effect);
                e.blockCount = 250;
                y.identities.push_back(e);
                y.events.push_back(spanYearEvents(engine, effect));
            }
        }
        return y;
    }();
    return year;
}

std::vector<PotEffect> analysePotSpanYear(const AnalysisOptions& options) {
    const PotSpanYear& year = potSpanYear();
    const ThresholdChoice threshold{true, 0.999};
    std::vector<PotEffect> effects;
    for (std::size_t i = 0; i < year.events.size(); ++i) {
        effects.push_back(analysePotEffect(year.identities[i], year.events[i], threshold, options));
    }
    return effects;
}

void BM_AnalysePotSpanYearWithIntervals(benchmark::State& state) {
    potSpanYear();
    AnalysisOptions options;
    options.threads = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analysePotSpanYear(options).data());
    }
    state.counters["effects"] = 21;
}
BENCHMARK(BM_AnalysePotSpanYearWithIntervals)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

/// Both methods of a span-year on one thread, block maxima and peaks over threshold, with every
/// interval and bootstrap: the figure to compare with the 10 s a span-year's analysis may take.
void BM_AnalyseSpanYearBothMethods(benchmark::State& state) {
    const std::vector<SpanMaxima> spans = spanYear();
    potSpanYear();
    AnalysisOptions options;
    options.threads = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyseSpans(spans, options).data());
        benchmark::DoNotOptimize(analysePotSpanYear(options).data());
    }
    state.counters["effects"] = 42;
}
BENCHMARK(BM_AnalyseSpanYearBothMethods)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// Reading one all-events file of a span-year's load effect (600,000 lines of 4 cells, the
/// format of the main program), from a temporary file.
void BM_ReadAllEventsFile(benchmark::State& state) {
    std::mt19937_64 engine(5);
    const AllEvents events = spanYearEvents(engine, 1);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("velmorantide-bench-all-events-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file, std::ios::binary);
        char cell[32];
        for (std::size_t i = 0; i < events.columns[0].size(); ++i) {
            for (const std::vector<double>& column : events.columns) {
                std::snprintf(cell, sizeof cell, "%12.2f\t\t", i < column.size() ? column[i] : 0.0);
                out << cell;
            }
            out << '\n';
        }
    }
    for (auto _ : state) {
        const AllEvents read = readAllEvents(file);
        benchmark::DoNotOptimize(read.columns.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file)));
    std::filesystem::remove(file);
}
BENCHMARK(BM_ReadAllEventsFile)->Unit(benchmark::kMillisecond);

/// Reading one block maxima file of 10,000 blocks x 16 load effects, one truck line each.
void BM_ReadBlockMaximaFile(benchmark::State& state) {
    std::mt19937_64 engine(7);
    std::string text;
    char line[96];
    for (int b = 0; b < blockCount; ++b) {
        text += std::to_string(b + 1) + '\n';
        for (int e = 1; e <= effectCount; ++e) {
            std::snprintf(line, sizeof line, "%2d%10.1f%15.1f%10.2f%4d\n", e,
                          draw(engine, 1000.0, 80.0, -0.1), 86400.0 * b + 3600.0, 12.5, 1);
            text += line;
            text +=
                "   1 1 1 5 6151343236 542155522  0 8640140651071310813101 0  0 0  0 0  0 0  "
                "00\n";
        }
    }
    for (auto _ : state) {
        std::istringstream in(text);
        const ReadResult r = readTypeMaxima(in, 1, effectCount);
        benchmark::DoNotOptimize(r.maxima.values.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadBlockMaximaFile)->Unit(benchmark::kMillisecond);

}  // namespace
