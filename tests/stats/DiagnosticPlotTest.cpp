/*
 * Tests the diagnostic plots of block maxima fits and of peaks over threshold fits, together with
 * the numbers they show. The densities are checked against numerical derivatives and integrals,
 * and the Anderson-Darling p-value against a good and a hopeless fit. The plot tests run an
 * analysis on simulated values, build the gnuplot script as text and search it through
 * expectFourPanels. The block maxima test also runs gnuplot and looks at the files it leaves.
 */
#include "stats/DiagnosticPlot.h"
#include "stats/PotDiagnosticPlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "stats/Bootstrap.h"
#include "stats/NumberFormat.h"
#include "support/TestDirectory.h"

namespace {

/// A diagnostic plot script into a.png and b.svg: one multiplot of the four panels for each
/// file, and the texts given.
void expectFourPanels(const std::string& script, const std::vector<std::string>& texts) {
    // Each text is searched for from the start of the script, so their presence is checked but not
    // their order.
    std::vector<std::string> parts = {"set output 'a.png'",       "set output 'b.svg'",
                                      "'Probability plot'",       "'Quantile plot'",
                                      "Return level of the kind", "'Density over the histogram'"};
    parts.insert(parts.end(), texts.begin(), texts.end());
    for (const std::string& part : parts) {
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
    // The leading newline restricts the count to commands at the start of a line, so words such as
    // multiplot do not count. Four panels in each of two files make 8.
    std::size_t plots = 0;
    for (std::size_t at = script.find("\nplot "); at != std::string::npos;
         at = script.find("\nplot ", at + 1)) {
        ++plots;
    }
    EXPECT_EQ(plots, 8u);
}

TEST(StatsDiagnostics, DensityIsTheDerivativeOfTheDistributionAndIntegratesToOne) {
    for (const GevParameters g : {GevParameters{100.0, 10.0, -0.3}, GevParameters{100.0, 10.0, 0.0},
                                  GevParameters{100.0, 10.0, 0.25}}) {
        SCOPED_TRACE(g.shape);
        double integral = 0.0;
        const double step = 0.01;
        // Midpoint sums over a range that covers the three supports in effect. Shape -0.3 ends at
        // 100 + 10 / 0.3 = 133.3 and shape 0.25 starts at 100 - 10 / 0.25 = 60; above 2000 the
        // latter has only about 2e-7 left.
        for (double x = 40.0; x < 2000.0; x += step) {
            integral += step * gevDensity(g, x + step / 2.0);
        }
        EXPECT_NEAR(integral, 1.0, 2e-3);
        for (const double x : {95.0, 110.0, 130.0}) {
            const double h = 1e-4;
            // Central difference of the distribution. The largest point, 130, must stay below the
            // upper end of 133.3 for shape -0.3.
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
    // With 99 simulated samples the p-value is (k + 1) / (99 + 1), where k counts those that fit
    // at least as badly as the data. None does here, so the result is the smallest possible, 1 /
    // 100.
    EXPECT_DOUBLE_EQ(pMixed, 1.0 / 100.0);
    // The p-value is a function of the seed and the key alone.
    EXPECT_EQ(andersonDarlingPValue(goodFit, 200, goodFit.andersonDarling, 99, 1, 2, 3), pGood);
}

TEST(StatsDiagnostics, FourPanelsForEveryFitDrawnByGnuplot) {
    AnalysisOptions options;
    options.bootstrapSamples = 0;
    // 19 samples make the p-value a multiple of 1 / 20, which is coarse but quick. The script is
    // then searched for a p beginning with "0.", which matches values below 1.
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
    // Values and event flags must stay the same length, one entry for each of the 120 blocks of
    // the single effect.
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
    expectFourPanels(*script, {"Anderson-Darling A\u00b2 = ", ", bootstrap p = 0."});
    // A default analysis holds no fit, and so there must be no script.
    SampleAnalysis unfitted;
    EXPECT_FALSE(diagnosticPlotScript(e, unfitted, options, "a.png", "b.svg"));

    TestDirectory dir;
    EXPECT_EQ(drawDiagnosticPlot(e, e.types[0], options, dir.path(), VELMORANTIDE_GNUPLOT), "");
    for (const char* file : {"Span_20_Effect_1_Trucks_3_Diagnostics.png",
                             "Span_20_Effect_1_Trucks_3_Diagnostics.svg"}) {
        // The names are the plot stem plus the ending of each format. The size limit catches a
        // file that gnuplot opened but did not draw into.
        EXPECT_GT(std::filesystem::file_size(dir.path() / file), 1000u) << file;
    }
}

TEST(StatsDiagnostics, ParetoDensityIsTheDerivativeOfItsDistributionAndIntegratesToOne) {
    for (const ParetoParameters p : {ParetoParameters{10.0, -0.3}, ParetoParameters{10.0, 0.0},
                                     ParetoParameters{10.0, 0.25}}) {
        SCOPED_TRACE(p.shape);
        double integral = 0.0;
        const double step = 0.005;
        // The sum starts at the threshold, y = 0, where a Pareto density does not vanish: it is 1
        // / scale = 0.1. For shape 0.25 the part above 3000 is 76^-4, about 3e-8.
        for (double y = 0.0; y < 3000.0; y += step) {
            integral += step * paretoDensity(p, y + step / 2.0);
        }
        EXPECT_NEAR(integral, 1.0, 2e-3);
        // ln(1 - H) = -ln(1 + shape y / scale) / shape: its derivative is -h / (1 - H).
        for (const double y : {1.0, 5.0, 20.0}) {
            const auto logSurvival = [&](double v) {
                // Shape 0 is the exponential limit and needs its own branch, since the general
                // form divides by the shape. The points up to 20 lie inside the support, which
                // ends at 10 / 0.3 = 33.3 for shape -0.3.
                return p.shape == 0.0 ? -v / p.scale : -std::log1p(p.shape * v / p.scale) / p.shape;
            };
            const double h = 1e-5;
            const double slope = (logSurvival(y + h) - logSurvival(y - h)) / (2.0 * h);
            EXPECT_NEAR(paretoDensity(p, y), -slope * std::exp(logSurvival(y)), 1e-8);
        }
    }
    // Outside the support the density is exactly 0: for shape -0.5 the upper end is 10 / 0.5 = 20,
    // and an excess below 0 is under the threshold.
    EXPECT_EQ(paretoDensity({10.0, -0.5}, 21.0), 0.0);
    EXPECT_EQ(paretoDensity({10.0, 0.2}, -1.0), 0.0);
}

TEST(StatsDiagnostics, FourPanelsForEveryPeaksOverThresholdFit) {
    AllEvents events;
    UniformSource u(17);
    events.columns.resize(2);
    for (int i = 0; i < 1500; ++i) {
        events.columns[0].push_back(roundedToFile(drawGev({1000.0, 60.0, -0.1}, u)));
        events.columns[1].push_back(roundedToFile(drawGev({1200.0, 60.0, -0.1}, u)));
    }
    const EffectAnalysis identity = twentyMetreEffect(2, 300);
    AnalysisOptions options;
    options.bootstrapSamples = 0;
    // The all-types sample pools both columns, 3000 events. A threshold at their 0.9 quantile
    // leaves 300 above it, the number expected in the title and in the probability panel.
    const PotEffect e = analysePotEffect(identity, events, {true, 0.9}, options);
    ASSERT_TRUE(e.allTypes.fitted());
    EXPECT_EQ(potDiagnosticPlotStem(e, e.types[1]), "Span_20_Effect_2_Trucks_2_PotDiagnostics");
    EXPECT_EQ(potDiagnosticPlotStem(e, e.allTypes), "Span_20_Effect_2_AllTypes_PotDiagnostics");
    const auto script = potDiagnosticPlotScript(e, e.allTypes, options, "a.png", "b.svg");
    ASSERT_TRUE(script);
    // The statistic and its p-value are formatted from the analysis itself, so the check holds
    // whatever the fit gives.
    expectFourPanels(
        *script,
        {"all types: generalised Pareto", "of 300 exceedances of the threshold",
         "per block); Anderson-Darling A\u00b2 = " + fixedOrDash(e.allTypes.andersonDarling, 3) +
             ", bootstrap p = " + fixedOrDash(e.allTypes.andersonDarlingP, 3)});
    // The probability panel: a point for every exceedance.
    const std::size_t block = script->find("$prob << EOD\n");
    // Must stop here if the data block is absent, as the offsets below would start from npos.
    ASSERT_NE(block, std::string::npos);
    // 13 is the length of the opening marker with its newline; the rows run from there to the
    // closing EOD.
    const std::string rows =
        script->substr(block + 13, script->find("EOD", block + 13) - block - 13);
    // A row ends in a newline, so counting newlines counts points.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 300);
    PotSample unfitted;
    EXPECT_FALSE(potDiagnosticPlotScript(e, unfitted, options, "a.png", "b.svg"));
}

}  // namespace
