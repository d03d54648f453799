#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "stats/Analysis.h"
#include "stats/ExtremeValue.h"

/// Uniform numbers in (0, 1) from a seeded 64-bit Mersenne twister, the same on every machine.
class UniformSource {
public:
    explicit UniformSource(std::uint64_t seed) : engine_(seed) {}
    double next() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1p-53; }

private:
    std::mt19937_64 engine_;
};

/// A GEV draw by inversion of the textbook quantile, written here independently of the library:
/// x = location + scale ((-ln u)^(-shape) - 1) / shape, or location - scale ln(-ln u).
inline double drawGev(const GevParameters& g, UniformSource& u) {
    const double e = -std::log(u.next());
    if (g.shape == 0.0) {
        return g.location - g.scale * std::log(e);
    }
    return g.location + g.scale * (std::pow(e, -g.shape) - 1.0) / g.shape;
}

/// What identifies load effect `effect` of a 20 m span of blockCount blocks.
inline EffectAnalysis twentyMetreEffect(int effect, int blockCount) {
    EffectAnalysis e;
    e.spanLength = 20.0;
    e.effect = effect;
    e.label = spanEffectLabel(effect);
    e.blockCount = blockCount;
    return e;
}

/// A value as a block maxima file holds it: rounded to one decimal.
inline double roundedToFile(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", x);
    return std::strtod(buffer, nullptr);
}

/// One block record of one load effect in a test file: the value and its truck count
/// (0 for an empty record).
struct TestRecord {
    double value = 0.0;
    int trucks = 0;
};

/// A traffic-file line of 78 columns as the main program writes under an effect line.
inline const std::string testTruckLine =
    "   1 1 1 5 6151343236 542155522  0 8640140651071310813101 0  0 0  0 0  0 0  00";

/// Writes a block maxima file: records[b][e] for block b and effect e, in the main program's
/// format (block line, then per effect "%2d%10.1f%15.1f%10.2f%4d" and its truck lines).
inline void writeBlockMaximaFile(const std::filesystem::path& file,
                                 const std::vector<std::vector<TestRecord>>& records) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t b = 0; b < records.size(); ++b) {
        out << b + 1 << '\n';
        for (std::size_t e = 0; e < records[b].size(); ++e) {
            const TestRecord& r = records[b][e];
            const bool empty = r.trucks == 0;
            char line[128];
            std::snprintf(line, sizeof line, "%2d%10.1f%15.1f%10.2f%4d", static_cast<int>(e + 1),
                          empty ? 0.0 : r.value, empty ? 0.0 : 86400.0 * b + 3600.5,
                          empty ? 0.0 : -3.25, r.trucks);
            out << line << '\n';
            for (int k = 0; k < r.trucks; ++k) {
                out << testTruckLine << '\n';
            }
        }
    }
}

/// Writes a settings file "VRin.txt" for the span lengths, load effects and block size.
inline void writeSettingsFile(const std::filesystem::path& directory,
                              const std::vector<std::string>& spans, int effects, int days,
                              int seconds) {
    std::ofstream out(directory / "VRin.txt", std::ios::binary | std::ios::trunc);
    out << "Settings\nTraffic file:\ntraffic.txt\nNumber of spans:\n" << spans.size() << '\n';
    // Without spans the line of the lengths is absent; its heading stays.
    out << "Span lengths:\n";
    if (!spans.empty()) {
        for (const std::string& s : spans) {
            out << s << ',';
        }
        out << '\n';
    }
    out << "Number of load effects:\n"
        << effects << "\nBlock size, days:\n"
        << days << "\nBlock size, seconds:\n"
        << seconds
        << "\nTime history:\n0\nAll events:\n0\nTime step:\n0.1\nSkip idle:\n1\n"
           "Constant speed on:\n1\nConstant speed:\n85\nMinimum weight:\n35\n";
}

/// One span of one load effect with a seeded sample: 40 blocks of 1-truck events drawn from a
/// Gumbel distribution (1000, 80), and its all-events file of 400 events from one of (900, 50).
inline void writeOneSpanRun(const std::filesystem::path& directory, std::uint64_t seed) {
    writeSettingsFile(directory, {"20"}, 1, 1, 0);
    UniformSource u(seed);
    std::vector<std::vector<TestRecord>> records;
    for (int b = 0; b < 40; ++b) {
        records.push_back({{roundedToFile(drawGev({1000.0, 80.0, 0.0}, u)), 1}});
    }
    writeBlockMaximaFile(directory / "Span_20_ABS_1.txt", records);
    std::ofstream events(directory / "Span_20_All_1.txt", std::ios::binary | std::ios::trunc);
    char cell[32];
    for (int i = 0; i < 400; ++i) {
        std::snprintf(cell, sizeof cell, "%12.2f\t\t\n", drawGev({900.0, 50.0, 0.0}, u));
        events << cell;
    }
}
