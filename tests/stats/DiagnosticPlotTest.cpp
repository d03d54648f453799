#include "stats/DiagnosticPlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "stats/Bootstrap.h"
#include "support/TestDirectory.h"

namespace {

TEST(StatsDiagnostics, DensityIsTheDerivativeOfTheDistributionAndIntegratesToOne) {
    for (const GevParameters g : {GevParameters{100.0, 10.0, -0.3}, GevParameters{100.0, 10.0, 0.0},
                                  GevParameters{100.0, 10.0, 0.25}}) {
        SCOPED_TRACE(g.shape);
        double integral = 0.0;
        const double step = 0.01;
        for (double x = 40.0; x < 2000.0; x += step) {
            integral += step * gevDensity(g, x + step / 2.0);
        }
        EXPECT_NEAR(integral, 1.0, 2e-3);
        for (const double x : {95.0, 110.0, 130.0}) {
            const double h = 1e-4;
            EXPECT_NEAR(gevDensity(g, x), (gevCdf(g, x + h) - gevCdf(g, x - h)) / (2.0 * h), 1e-7);
        }
    }
    // Beyond the upper end of a bounded tail the density is 0.
    EXPECT_EQ(gevDensity({100.0, 10.0, -0.5}, 121.0), 0.0);
}

TEST(StatsDiagnostics, AndersonDarlingPValueTellsAGoodFitFromABadOne) {
    UniformSource u(8);
    std::vector<double> good;
    std::vector<double> mixed;
    for (int i = 0; i < 200; ++i) {
        good.push_back(drawGev({500.0, 30.0, -0.1}, u));
        // Two far apart groups: no single GEV describes them.
        mixed.push_back(drawGev({i % 2 == 0 ? 300.0 : 700.0, 10.0, 0.0}, u));
    }
    std::sort(good.begin(), good.end());
    std::sort(mixed.begin(), mixed.end());
    const FitResult goodFit = fitModel(good, Model::gev).result;
    const FitResult mixedFit = fitModel(mixed, Model::gev).result;
    const double pGood = andersonDarlingPValue(goodFit, 200, goodFit.andersonDarling, 99, 1, 2, 3);
    const double pMixed =
        andersonDarlingPValue(mixedFit, 200, mixedFit.andersonDarling, 99, 1, 2, 3);
    EXPECT_GT(pGood, 0.05);
    EXPECT_LE(pGood, 1.0);
    EXPECT_DOUBLE_EQ(pMixed, 1.0 / 100.0);
    // The p-value is a function of the seed and the key alone.
    EXPECT_EQ(andersonDarlingPValue(goodFit, 200, goodFit.andersonDarling, 99, 1, 2, 3), pGood);
}

TEST(StatsDiagnostics, FourPanelsForEveryFitDrawnByGnuplot) {
    AnalysisOptions options;
    options.bootstrapSamples = 0;
    options.andersonDarlingSamples = 19;
    SpanMaxima span;
    span.spanLength = 20.0;
    span.blockCount = 120;
    span.effectCount = 1;
    UniformSource u(4);
    TypeMaxima t;
    t.truckCount = 3;
    t.blockCount = 120;
    t.effectCount = 1;
    for (int b = 0; b < 120; ++b) {
        t.values.push_back(roundedToFile(drawGev({800.0, 50.0, 0.0}, u)));
        t.hasEvent.push_back(1);
    }
    span.types.push_back(t);
    const EffectAnalysis e = analyseEffect(span, 1, options);
    ASSERT_TRUE(e.types[0].fitted());
    EXPECT_EQ(diagnosticPlotStem(e, e.types[0]), "Span_20_Effect_1_Trucks_3_Diagnostics");
    EXPECT_EQ(diagnosticPlotStem(e, e.allTypes), "Span_20_Effect_1_AllTypes_Diagnostics");
    const auto script = diagnosticPlotScript(e, e.types[0], options, "a.png", "b.svg");
    ASSERT_TRUE(script);
    for (const char* part :
         {"set output 'a.png'", "set output 'b.svg'", "'Probability plot'", "'Quantile plot'",
          "Return level of the kind", "'Density over the histogram'",
          "Anderson-Darling A\u00b2 = ", ", bootstrap p = 0."}) {
        EXPECT_NE(script->find(part), std::string::npos) << part;
    }
    // One multiplot of four panels for each of the two files.
    std::size_t plots = 0;
    for (std::size_t at = script->find("\nplot "); at != std::string::npos;
         at = script->find("\nplot ", at + 1)) {
        ++plots;
    }
    EXPECT_EQ(plots, 8u);
    SampleAnalysis unfitted;
    EXPECT_FALSE(diagnosticPlotScript(e, unfitted, options, "a.png", "b.svg"));

    TestDirectory dir;
    EXPECT_EQ(drawDiagnosticPlot(e, e.types[0], options, dir.path(), VELMORANTIDE_GNUPLOT), "");
    for (const char* file : {"Span_20_Effect_1_Trucks_3_Diagnostics.png",
                             "Span_20_Effect_1_Trucks_3_Diagnostics.svg"}) {
        EXPECT_GT(std::filesystem::file_size(dir.path() / file), 1000u) << file;
    }
}

}  // namespace
