#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "StatsRun.h"
#include "stats/Analysis.h"
#include "stats/StatsCommand.h"
#include "support/TestDirectory.h"

namespace {

/// Blocks of one year of a long run with daily blocks: 250 days and the empty block after them.
constexpr int blocksPerReplicate = 251;
constexpr int years = 3;

/// The pooled block maxima of a long run of 3 years on one span (20 m) of one load effect: a
/// 1-truck event in every day's block, a 2-truck event in every third, each year's last block
/// empty; and its LongRun.txt. Returns the per-block maximum over the two kinds of every block
/// with an event.
std::vector<double> writeLongRun(const std::filesystem::path& dir) {
    writeSettingsFile(dir, {"20"}, 1, 1, 0);
    UniformSource u(11);
    std::vector<std::vector<TestRecord>> one;
    std::vector<std::vector<TestRecord>> two;
    std::vector<double> largest;
    for (int b = 0; b < years * blocksPerReplicate; ++b) {
        if (b % blocksPerReplicate == blocksPerReplicate - 1) {
            one.push_back({{0.0, 0}});
            two.push_back({{0.0, 0}});
            continue;
        }
        const double a = roundedToFile(drawGev({1000.0, 80.0, 0.0}, u));
        one.push_back({{a, 1}});
        if (b % 3 == 0) {
            const double c = roundedToFile(drawGev({1100.0, 120.0, 0.0}, u));
            two.push_back({{c, 2}});
            largest.push_back(std::max(a, c));
        } else {
            two.push_back({{0.0, 0}});
            largest.push_back(a);
        }
    }
    writeBlockMaximaFile(dir / "Span_20_ABS_1.txt", one);
    writeBlockMaximaFile(dir / "Span_20_ABS_2.txt", two);
    writeFile(dir / "LongRun.txt",
              "velmorantide-longrun 0.1.0\ncommand: velmorantide-longrun --years 3\nyears: 3\n"
              "days per year: 250\n");
    return largest;
}

std::string lastFields(const std::string& line, int count) {
    std::size_t at = line.size();
    for (int i = 0; i < count; ++i) {
        at = line.rfind(',', at - 1);
    }
    return line.substr(at + 1);
}

std::string lineStarting(const std::string& text, const std::string& start) {
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos) {
        return "missing " + start;
    }
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

}  // namespace

TEST(DirectReturnLevel, EmpiricalQuantileAtTheWeibullPosition) {
    // 1000 blocks (4 years of 250) with the maxima 1 to 1000.
    std::vector<double> maxima;
    for (int i = 1; i <= 1000; ++i) {
        maxima.push_back(i);
    }
    struct Case {
        double period;
        int years;
        std::size_t withEvents;
        double level;  // NaN: not given
    };
    const double none = std::nan("");
    const std::vector<Case> cases = {
        // rank (1000 + 1) / (4 x 250) = 1.001 from the top: 1000 - 0.001
        {4.0, 4, 1000, 999.999},
        // rank 1001 / 500 = 2.002: the second largest, 999, less 0.002
        {2.0, 4, 1000, 998.998},
        // rank 1001 / 375 = 2.669333...
        {1.5, 4, 1000, 1000.0 - (1001.0 / 375.0 - 1.0)},
        // a period longer than the run
        {4.5, 4, 1000, none},
        {100.0, 4, 1000, none},
        // only the two largest blocks had an event: rank 2.002 needs the third
        {2.0, 4, 2, none},
    };
    for (const Case& c : cases) {
        const std::vector<double> top(maxima.end() - static_cast<std::ptrdiff_t>(c.withEvents),
                                      maxima.end());
        const double level = directReturnLevel(top, c.years, 250.0, c.period);
        if (std::isnan(c.level)) {
            EXPECT_TRUE(std::isnan(level)) << c.period << ": " << level;
        } else {
            EXPECT_NEAR(level, c.level, 1e-9) << c.period;
        }
    }
}

TEST(DirectReturnLevel, LongRunHasThemBesideTheCompositeInTableSummaryAndPlot) {
    TestDirectory dir;
    std::vector<double> largest = writeLongRun(dir.path());
    std::sort(largest.begin(), largest.end(), std::greater<>());
    const StatsRun run = runCommand({"-r", "2,3,75", "--bootstrap", "20", "--model", "gumbel",
                                     "--gnuplot", VELMORANTIDE_GNUPLOT});
    ASSERT_EQ(run.status, exitDone) << run.err;
    const std::string table = readFile(dir.path() / "ReturnLevels.csv");
    const std::string header = table.substr(0, table.find('\n'));
    EXPECT_EQ(lastFields(header, 4),
              "return_level_75_upper,return_level_2_direct,return_level_3_direct,"
              "return_level_75_direct");
    // The 750 days' maxima: rank 751 / 500 and 751 / 750 from the top.
    const auto at = [&](double rank) {
        const auto i = static_cast<std::size_t>(rank);
        return largest[i - 1] + (rank - static_cast<double>(i)) * (largest[i] - largest[i - 1]);
    };
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.10g,%.10g,", at(751.0 / 500.0), at(751.0 / 750.0));
    EXPECT_EQ(lastFields(lineStarting(table, "20,1,kN m,composite,"), 3), expected);
    // Every other row has the columns, empty.
    EXPECT_EQ(lastFields(lineStarting(table, "20,1,kN m,1,"), 3), ",,");
    EXPECT_EQ(lastFields(lineStarting(table, "20,1,kN m,all types,"), 3), ",,");

    const std::string direct = lineStarting(run.out, "    direct");
    char levels[128];
    std::snprintf(levels, sizeof levels, "%11.1f%11.1f%11s  (empirical, 3 years simulated)",
                  at(751.0 / 500.0), at(751.0 / 750.0), "-");
    EXPECT_NE(direct.find(levels), std::string::npos) << direct;
    // The line follows the composite's.
    EXPECT_LT(run.out.find("    composite"), run.out.find("    direct"));
    const std::string svg = readFile(dir.path() / "Span_20_Effect_1_Gumbel.svg");
    EXPECT_NE(svg.find("direct return levels: empirical quantiles of 3 simulated years"),
              std::string::npos);
}

TEST(DirectReturnLevel, OtherRunsHaveNoneAndABadRecordExitsTwo) {
    TestDirectory dir;
    writeLongRun(dir.path());
    std::filesystem::remove(dir.path() / "LongRun.txt");
    StatsRun run = runCommand({"-r", "2,3", "--bootstrap", "20", "--no-plots"});
    ASSERT_EQ(run.status, exitDone) << run.err;
    EXPECT_EQ(run.out.find("direct"), std::string::npos);
    const std::string table = readFile(dir.path() / "ReturnLevels.csv");
    EXPECT_EQ(table.find("direct"), std::string::npos);
    EXPECT_EQ(lastFields(table.substr(0, table.find('\n')), 1), "return_level_3_upper");

    for (const char* record : {"velmorantide-longrun 0.1.0\n", "years: 0\n", "years: 3x\n"}) {
        writeFile(dir.path() / "LongRun.txt", record);
        run = runCommand({"--no-plots"});
        EXPECT_EQ(run.status, exitUsageError) << record;
        EXPECT_EQ(run.err,
                  "velmorantide-stats: ./LongRun.txt: holds no line 'years: N' with the years of "
                  "the long run (a whole number greater than 0)\n")
            << record;
    }
}
