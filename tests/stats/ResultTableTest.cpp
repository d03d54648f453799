#include "stats/ResultTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"

namespace {

/// A span in memory: type 1 in every block, type 2 in half of them, type 3 in three blocks.
SpanMaxima memorySpan(double length, int effects, int blockCount) {
    SpanMaxima span;
    span.spanLength = length;
    span.blockCount = blockCount;
    span.effectCount = effects;
    UniformSource u(7);
    for (int n = 1; n <= 3; ++n) {
        TypeMaxima t;
        t.truckCount = n;
        t.blockCount = blockCount;
        t.effectCount = effects;
        t.values.assign(static_cast<std::size_t>(effects * blockCount), 0.0);
        t.hasEvent.assign(t.values.size(), 0);
        for (int e = 0; e < effects; ++e) {
            for (int b = 0; b < blockCount; ++b) {
                const bool event = n == 1 || (n == 2 && b % 2 == 0) || (n == 3 && b < 3);
                if (event) {
                    t.values[t.index(e, b)] =
                        roundedToFile(drawGev({100.0 * n + 50.0 * e, 10.0, -0.1}, u));
                    t.hasEvent[t.index(e, b)] = 1;
                }
            }
        }
        span.types.push_back(t);
    }
    return span;
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

bool isPlainNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0' && text.find_first_of("naNiI") == std::string::npos;
}

TEST(StatsTable, IsARectangularCsvWithOneRowPerKind) {
    AnalysisOptions options;
    options.returnPeriods = {50.0, 2.5};
    options.bootstrapSamples = 100;
    const std::vector<SpanMaxima> spans = {memorySpan(20.0, 2, 200), memorySpan(12.5, 1, 200)};
    const std::vector<EffectAnalysis> analyses = analyseSpans(spans, options);
    std::ostringstream out;
    writeResultTable(out, analyses, options);
    const std::string text = out.str();
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split(text.substr(0, text.size() - 1), '\n');

    const std::vector<std::string> header = split(lines[0], ',');
    const std::vector<std::string> expectedHeader = {"span",
                                                     "effect",
                                                     "unit",
                                                     "trucks",
                                                     "blocks",
                                                     "events",
                                                     "p",
                                                     "status",
                                                     "model",
                                                     "location",
                                                     "location_se",
                                                     "location_lower",
                                                     "location_upper",
                                                     "scale",
                                                     "scale_se",
                                                     "scale_lower",
                                                     "scale_upper",
                                                     "shape",
                                                     "shape_se",
                                                     "shape_lower",
                                                     "shape_upper",
                                                     "loglik",
                                                     "aic_gumbel",
                                                     "aic_gev",
                                                     "lr_deviance",
                                                     "anderson_darling",
                                                     "ad_p_value",
                                                     "confidence",
                                                     "bootstrap_samples",
                                                     "warning",
                                                     "return_level_50",
                                                     "return_level_50_lower",
                                                     "return_level_50_upper",
                                                     "return_level_2.5",
                                                     "return_level_2.5_lower",
                                                     "return_level_2.5_upper"};
    EXPECT_EQ(header, expectedHeader);
    const auto value = [](const std::string& field) { return std::strtod(field.c_str(), nullptr); };
    // Three effects in all, each with three truck counts, all types and the composite.
    ASSERT_EQ(lines.size(), 1u + 3u * 5u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> f = split(lines[i], ',');
        ASSERT_EQ(f.size(), header.size());
        EXPECT_TRUE(f[1] == "1" || f[1] == "2");
        EXPECT_EQ(f[2], "kN m");  // effects 1 and 2 are moments
        const std::string& trucks = f[3];
        if (trucks == "composite") {
            EXPECT_EQ(f[7], "partial");
            for (int c = 5; c <= 26; ++c) {
                if (c != 7) {
                    EXPECT_EQ(f[c], "") << header[c];
                }
            }
            EXPECT_EQ(f[27], "0.95");
            EXPECT_EQ(f[28], "100");
            for (const int c : {30, 33}) {
                EXPECT_TRUE(isPlainNumber(f[c]) && isPlainNumber(f[c + 1]) &&
                            isPlainNumber(f[c + 2]));
                EXPECT_LT(value(f[c + 1]), value(f[c + 2])) << header[c];
            }
            continue;
        }
        EXPECT_TRUE(isPlainNumber(f[4]) && isPlainNumber(f[5]) && isPlainNumber(f[6]));
        if (trucks == "3") {
            EXPECT_EQ(f[5], "3");
            EXPECT_EQ(f[6], "0.015");
            EXPECT_EQ(f[7], "too few events");
            for (int c = 8; c < static_cast<int>(f.size()); ++c) {
                EXPECT_EQ(f[c], "") << header[c];
            }
            continue;
        }
        EXPECT_TRUE(trucks == "1" || trucks == "2" || trucks == "all types");
        EXPECT_EQ(f[7], "fitted");
        EXPECT_TRUE(f[8] == "gumbel" || f[8] == "gev");
        for (const int c :
             {9, 10, 11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 30, 31, 32, 33, 34, 35}) {
            EXPECT_TRUE(isPlainNumber(f[c])) << header[c] << " = '" << f[c] << "'";
        }
        // Every interval holds its estimate.
        for (const int c : {9, 13, 30, 33}) {
            const int lower = c == 30 || c == 33 ? c + 1 : c + 2;
            EXPECT_LT(value(f[lower]), value(f[c])) << header[c];
            EXPECT_GT(value(f[lower + 1]), value(f[c])) << header[c];
        }
        // No standard error or interval of a fixed shape.
        for (const int c : {18, 19, 20}) {
            EXPECT_EQ(f[c].empty(), f[8] == "gumbel") << header[c];
        }
        EXPECT_EQ(f[27], "0.95");
        EXPECT_EQ(f[28], "");
        EXPECT_EQ(f[29], "");
        // A p-value of 99 bootstrap samples.
        EXPECT_GE(value(f[26]), 0.01);
        EXPECT_LE(value(f[26]), 1.0);
    }
    EXPECT_EQ(split(lines[1], ',')[0], "20");
    EXPECT_EQ(split(lines.back(), ',')[0], "12.5");
    EXPECT_EQ(split(lines[1], ',')[6], "1");
    // Ten significant digits, the parameters as fitted.
    const std::vector<std::string> first = split(lines[1], ',');
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.10g",
                  analyses[0].types[0].fit.result.parameters.location);
    EXPECT_EQ(first[9], expected);
}

TEST(StatsTable, SummaryNamesEveryKindAndWhatWasNotFitted) {
    AnalysisOptions options;
    const std::vector<EffectAnalysis> analyses = analyseSpans({memorySpan(20.0, 1, 100)}, options);
    std::ostringstream out;
    writeSummary(out, analyses, 86400, options);
    const std::string text = out.str();
    for (const char* part :
         {"Span 20 m: 100 blocks of 86400 s (250 blocks per year), truck counts 1 to 3\n",
          "75 years  100 years 1000 years\n",
          "  Load effect 1, mid-span bending moment (kN\u00b7m)\n", "    1 truck", "    2 trucks",
          "    all types", "    composite",
          "    3 trucks         3   0.030  too few events (fewer than 10): not fitted\n",
          "(of truck counts 1 2 only)"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
    }
}

}  // namespace
