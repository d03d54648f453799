/*
 * Tests the Gumbel plot of a load effect, from the plotting positions through the text of the
 * gnuplot script to the PNG and SVG that gnuplot draws. The script and drawing tests share one
 * synthetic effect with a truck type that is fitted and one with too few events for a fit, so both
 * treatments appear in one script. Paths and titles enter the script as quoted text that gnuplot
 * must take literally; this is checked first on strings and then by running gnuplot in an
 * awkwardly named directory. Failures come back as messages, and an empty one means success.
 */
#include "stats/GumbelPlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "StatsFixtures.h"
#include "support/TestDirectory.h"

namespace {

/// One load effect with a fitted 1-truck type (every block) and a 2-truck type of 4 events.
EffectAnalysis smallAnalysis(const AnalysisOptions& options) {
    SpanMaxima span;
    span.spanLength = 20.0;
    span.blockCount = 300;
    span.effectCount = 1;
    // One source feeds both types in turn, so the values of the second type depend on how many
    // draws the first one made.
    UniformSource u(99);
    for (int n = 1; n <= 2; ++n) {
        TypeMaxima t;
        t.truckCount = n;
        t.blockCount = span.blockCount;
        t.effectCount = 1;
        for (int b = 0; b < span.blockCount; ++b) {
            // The second type has events in blocks 0, 75, 150 and 225, which is four of 300 or p =
            // 0.013, and fewer than the ten values a fit needs.
            const bool event = n == 1 || b % 75 == 0;
            // Both vectors keep one entry per block, so index b means the same block in both
            // types. A block without an event gets 0.0 and a flag of 0, and uses up no draw.
            t.values.push_back(event ? roundedToFile(drawGev({1000.0, 80.0, 0.0}, u)) : 0.0);
            t.hasEvent.push_back(event ? 1 : 0);
        }
        span.types.push_back(t);
    }
    return analyseEffect(span, 1, options);
}

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(StatsPlot, PlottingPositionsAreGringortenOnTheBlockMaximumScale) {
    // The position is (i - 0.44) / (n + 0.12): a single value gives 0.56 / 1.12 = 0.5, the last of
    // ten 9.56 / 10.12.
    EXPECT_DOUBLE_EQ(gringortenPosition(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(gringortenPosition(10, 10), 9.56 / 10.12);
    EXPECT_NEAR(plottedReducedVariate(1, 1, 1.0), -std::log(-std::log(0.5)), 1e-15);
    // With events in 40 % of the blocks the i-th value sits at F = 0.6 + 0.4 P_i.
    const double f = 0.6 + 0.4 * gringortenPosition(3, 7);
    // In numbers, P = 2.56 / 7.12 = 0.360 and F = 0.744, which gives a reduced variate of about
    // 1.22.
    EXPECT_NEAR(plottedReducedVariate(3, 7, 0.4), -std::log(-std::log(f)), 1e-12);
}

TEST(StatsPlot, TextsAreQuotedForGnuplotWithoutInterpretation) {
    EXPECT_EQ(gnuplotQuoted("plot.png"), "'plot.png'");
    // Inside gnuplot's single quotes a quote is written twice, while back-quotes, @, $ and
    // backslashes stand for themselves.
    EXPECT_EQ(gnuplotQuoted("it's"), "'it''s'");
    EXPECT_EQ(gnuplotQuoted("a`rm x`@b $c \\d \"e\""), "'a`rm x`@b $c \\d \"e\"'");
    EXPECT_EQ(gnuplotQuoted(""), "''");
    // Text with a line break or a NUL gives no value at all instead of an altered string.
    EXPECT_FALSE(gnuplotQuoted("two\nlines"));
    EXPECT_FALSE(gnuplotQuoted("cr\r"));
    // The length is passed because the literal alone would end at its NUL and the string would be
    // plain "nul".
    EXPECT_FALSE(gnuplotQuoted(std::string("nul\0x", 5)));
    EXPECT_EQ(plotFileStem(12.5, 3), "Span_12.5_Effect_3_Gumbel");
}

TEST(StatsPlot, ScriptHoldsEverySeriesAndBothOutputs) {
    AnalysisOptions options;
    const EffectAnalysis a = smallAnalysis(options);
    ASSERT_TRUE(a.types[0].fitted());
    ASSERT_FALSE(a.types[1].fitted());
    const auto script = gumbelPlotScript(a, options, "out/it's.png", "out/it's.svg");
    ASSERT_TRUE(script);
    const std::string& s = *script;
    EXPECT_NE(s.find("set terminal pngcairo"), std::string::npos);
    EXPECT_NE(s.find("set output 'out/it''s.png'\n"), std::string::npos);
    EXPECT_NE(s.find("set terminal svg"), std::string::npos);
    // replot draws the same plot again for the second terminal, so the new output name has to be
    // set before it.
    EXPECT_NE(s.find("set output 'out/it''s.svg'\nreplot\n"), std::string::npos);
    EXPECT_NE(s.find("set xlabel 'Load effect 1, mid-span bending moment (kN\u00b7m)'"),
              std::string::npos);
    // Points of both types and all types; fitted curves of type 1 and all types; the
    // composite curve and its three levels.
    for (const char* block : {"$t1 << EOD", "$t2 << EOD", "$all << EOD", "$ft1 << EOD",
                              "$fall << EOD", "$comp << EOD", "$levels << EOD"}) {
        EXPECT_EQ(count(s, block), 1u) << block;
    }
    // A type without a fit is drawn as points only.
    EXPECT_EQ(count(s, "$ft2"), 0u);
    EXPECT_EQ(count(s, "-year return period"), 3u);
    EXPECT_NE(s.find("title '2 trucks: 4 events, p = 0.013'"), std::string::npos);
    EXPECT_NE(s.find("title '1 truck: 300 events, p = 1.000'"), std::string::npos);
    // 300 points of type 1 between its datablock markers.
    const std::size_t begin = s.find("$t1 << EOD\n") + 11;
    // The 11 skipped above is the length of the opening marker with its newline. Each point takes
    // one line, so newlines count points.
    EXPECT_EQ(count(s.substr(begin, s.find("EOD\n", begin) - begin), "\n"), 300u);

    // A path that cannot be quoted yields no script rather than one with a broken line.
    EXPECT_FALSE(gumbelPlotScript(a, options, "two\nlines.png", "x.svg"));
}

TEST(StatsPlot, GnuplotWritesPngAndSvgUnderAnAwkwardName) {
    TestDirectory dir;
    AnalysisOptions options;
    const EffectAnalysis a = smallAnalysis(options);
    // Quotes, a back-quoted command and a macro sign in the directory name stay literal.
    const std::filesystem::path out = dir.path() / "it's `touch PWNED` @x";
    std::filesystem::create_directory(out);
    ASSERT_EQ(drawGumbelPlot(a, options, out, VELMORANTIDE_GNUPLOT), "");
    const std::string png = readFile(out / "Span_20_Effect_1_Gumbel.png");
    ASSERT_GT(png.size(), 8u);
    // PNG files open with these eight bytes, so a file holding only an error text would not pass.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string svg = readFile(out / "Span_20_Effect_1_Gumbel.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("composite return levels"), std::string::npos);
    // Had the back-quoted command been run, touch would have left this file in the directory it
    // ran in.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(out / "PWNED"));
}

TEST(StatsPlot, GnuplotFailuresAreReported) {
    TestDirectory dir;
    AnalysisOptions options;
    const EffectAnalysis a = smallAnalysis(options);
    EXPECT_EQ(drawGumbelPlot(a, options, dir.path(), "/nonexistent/gnuplot"),
              "cannot run /nonexistent/gnuplot: No such file or directory");
    writeFile(dir.path() / "bad.gp", "plot undefined_function_xyz(x)\n");
    const std::string error =
        runGnuplot(VELMORANTIDE_GNUPLOT, dir.path() / "bad.gp", dir.path() / "errors.txt");
    // Here gnuplot starts and fails, so the message gives its exit status and then its own words,
    // of which only one is relied on.
    EXPECT_EQ(error.rfind(std::string(VELMORANTIDE_GNUPLOT) + " failed (exit status 1):\n", 0), 0u)
        << error;
    EXPECT_NE(error.find("undefined"), std::string::npos) << error;
}

}  // namespace
