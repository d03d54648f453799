#include "stats/StatsCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "support/TestDirectory.h"

namespace {

struct StatsRun {
    int status = -1;
    std::string out;
    std::string err;
};

StatsRun runCommand(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"velmorantide-stats"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    StatsRun run;
    run.status = runStats(static_cast<int>(words.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

/// A result directory with one span of one load effect: 40 blocks with 1-truck events.
void writeSmallRun(const std::filesystem::path& dir) {
    writeSettingsFile(dir, {"20", "45"}, 1, 1, 0);
    UniformSource u(5);
    std::vector<std::vector<TestRecord>> records;
    for (int b = 0; b < 40; ++b) {
        records.push_back({{roundedToFile(drawGev({1000.0, 80.0, 0.0}, u)), 1}});
    }
    writeBlockMaximaFile(dir / "Span_20_ABS_1.txt", records);
}

TEST(StatsCommand, HelpAndVersionExitZero) {
    const StatsRun help = runCommand({"--help"});
    EXPECT_EQ(help.status, exitDone);
    for (const char* part : {"velmorantide-stats", "directory", "--return-periods", "--model",
                             "--output", "--no-plots", "--gnuplot", "--threads", "--version"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const StatsRun version = runCommand({"--version"});
    EXPECT_EQ(version.status, exitDone);
    EXPECT_EQ(version.out, std::string("velmorantide-stats ") + VELMORANTIDE_VERSION + "\n");
}

TEST(StatsCommand, InvalidCommandLinesExitTwo) {
    TestDirectory dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--model", "weibull"}, {"--return-periods", "1"},
        {"-r", "100,abc"},      {"-r", "0.5"},
        {"--threads", "0"},     {"--bogus"},
        {"no-such-directory"},  {".", "extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const StatsRun run = runCommand(args);
        EXPECT_EQ(run.status, exitUsageError);
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
    }
}

TEST(StatsCommand, InputProblemsExitOne) {
    TestDirectory dir;
    StatsRun run = runCommand({});
    EXPECT_EQ(run.status, exitInputError);
    EXPECT_EQ(run.err, "velmorantide-stats: ./VRin.txt: cannot be opened\n");

    writeSettingsFile(dir.path(), {"20"}, 1, 1, 0);
    run = runCommand({});
    EXPECT_EQ(run.status, exitInputError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: no block maxima files (Span_L_ABS_n.txt) in . for the spans "
              "of ./VRin.txt (20)\n");

    writeFile(dir.path() / "Span_20_ABS_1.txt", "1\n 1 oops\n");
    run = runCommand({"--no-plots"});
    EXPECT_EQ(run.status, exitInputError);
    EXPECT_EQ(
        run.err.rfind("velmorantide-stats: ./Span_20_ABS_1.txt: line 2: expected an effect", 0), 0u)
        << run.err;
}

TEST(StatsCommand, WritesTableSummaryAndPlots) {
    TestDirectory dir;
    writeSmallRun(dir.path());
    // The directory right after the return periods is not taken for one of them.
    const StatsRun run = runCommand({"--model", "gumbel", "-o", "results", "--gnuplot",
                                     VELMORANTIDE_GNUPLOT, "-j", "2", "-r", "50,500", "."});
    EXPECT_EQ(run.status, exitDone) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string table = readFile(dir.path() / "results" / "ReturnLevels.csv");
    EXPECT_EQ(table.rfind("span,effect,unit,trucks,", 0), 0u);
    EXPECT_NE(table.find(",return_level_50,return_level_500\n"), std::string::npos);
    EXPECT_NE(table.find("\n20,1,kN m,1,40,40,1,fitted,gumbel,"), std::string::npos);
    EXPECT_NE(run.out.find("Span 20 m: 40 blocks of 86400 s (250 blocks per year)"),
              std::string::npos);
    EXPECT_NE(run.out.find("50 years  500 years"), std::string::npos);
    EXPECT_NE(run.out.find("No block maxima files for span 45 m (no loading event): not analysed"),
              std::string::npos);
    EXPECT_NE(run.out.find("1 of 1 plots written (PNG and SVG)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / "Span_20_Effect_1_Gumbel.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / "Span_20_Effect_1_Gumbel.svg"));
}

TEST(StatsCommand, MissingGnuplotKeepsTheTableAndExitsThree) {
    TestDirectory dir;
    writeSmallRun(dir.path());
    const StatsRun run = runCommand({"--quiet", "--gnuplot", "/nonexistent/gnuplot"});
    EXPECT_EQ(run.status, exitPlotError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: 1 plots not drawn: cannot run /nonexistent/gnuplot: No such "
              "file or directory\n");
    EXPECT_EQ(run.out.find("Span 20 m"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
}

TEST(StatsCommand, AnalysesTheDemoRunOfTheMainProgram) {
    TestDirectory dir;
    for (const auto& entry : std::filesystem::directory_iterator(VELMORANTIDE_STATS_DEMO)) {
        std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    ASSERT_EQ(std::system((std::string("'") + VELMORANTIDE_EXE + "' > main.log 2>&1").c_str()), 0);
    const StatsRun run = runCommand({"--no-plots"});
    EXPECT_EQ(run.status, exitDone) << run.err;
    // Three spans, seven load effects, truck counts 1 and 2: 3 x 7 x (2 + 2) rows.
    const std::string table = readFile(dir.path() / "ReturnLevels.csv");
    std::size_t rows = 0;
    for (const char c : table) {
        rows += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(rows, 1u + 3u * 7u * 4u);
    EXPECT_NE(table.find("\n20,1,kN m,1,3,2,0.6666666667,too few events,"), std::string::npos);
    EXPECT_NE(table.find("\n45,7,kN,composite,3,,,no fitted type,"), std::string::npos);
    EXPECT_NE(run.out.find("1 truck          2   0.667  too few events (fewer than 10): not "
                           "fitted"),
              std::string::npos)
        << run.out;
}

}  // namespace
