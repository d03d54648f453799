#include "stats/StatsCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "StatsRun.h"
#include "support/TestDirectory.h"

namespace {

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

/// 40 blocks of effects drawn from a Gumbel distribution, one record per effect, each with
/// an event of truckCount trucks.
std::vector<std::vector<TestRecord>> drawnRecords(int effects, int truckCount, std::uint64_t seed) {
    UniformSource u(seed);
    std::vector<std::vector<TestRecord>> records(40);
    for (auto& block : records) {
        for (int e = 0; e < effects; ++e) {
            block.push_back(
                {roundedToFile(drawGev({1000.0 + 100.0 * e, 80.0, 0.0}, u)), truckCount});
        }
    }
    return records;
}

/// A bridge file of one bridge, deck-9, with the two effects of drawnRecords(2, ...).
const char* const deckBridgeFile =
    "[[bridge]]\nname = \"deck-9\"\nlength = 9.5\n[[bridge.lane]]\ndirection = 1\n"
    "[[bridge.effect]]\nname = \"Girder 2, mid-span moment\"\nunit = \"kN\u00b7m\"\ntype = 1\n"
    "[[bridge.effect]]\nname = \"Bearing \\\"A\\\"\"\ntype = 3\n";

/// writeSmallRun, and the results of the bridge deck-9 of deckBridgeFile (truck counts 1 and
/// 2), its effect 1 of truck count 1 the same values as the span's.
void writeRunWithBridge(const std::filesystem::path& dir) {
    writeSmallRun(dir);
    std::vector<std::vector<TestRecord>> one = drawnRecords(2, 1, 7);
    UniformSource u(5);
    for (auto& block : one) {
        block[0].value = roundedToFile(drawGev({1000.0, 80.0, 0.0}, u));
    }
    writeBlockMaximaFile(dir / "Bridge_deck-9_ABS_1.txt", one);
    writeBlockMaximaFile(dir / "Bridge_deck-9_ABS_2.txt", drawnRecords(2, 2, 8));
}

/// The fields of a table row after the unit: what the analysis found.
std::string rowFrom(const std::string& table, const std::string& start) {
    const std::size_t at = table.find("\n" + start);
    if (at == std::string::npos) {
        return "missing row " + start;
    }
    const std::size_t from = at + 1 + start.size();
    return table.substr(from, table.find('\n', from) - from);
}

TEST(StatsCommand, HelpAndVersionExitZero) {
    const StatsRun help = runCommand({"--help"});
    EXPECT_EQ(help.status, exitDone);
    for (const char* part :
         {"velmorantide-stats", "directory", "--bridges", "--return-periods", "--model", "--output",
          "--no-plots", "--gnuplot", "--threads", "--version"}) {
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
        {"--confidence", "1"},  {"--confidence", "0"},
        {"--confidence", "x"},  {"--confidence", "-0.5"},
        {"--bootstrap", "0"},   {"--bootstrap", "-3"},
        {"--seed", "-1"},       {"--seed", "x"},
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

TEST(StatsCommand, InputProblemsExitOneAndMalformedFilesTwo) {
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

    // A malformed file is bad input: exit status 2.
    writeFile(dir.path() / "Span_20_ABS_1.txt", "1\n 1 oops\n");
    run = runCommand({"--no-plots"});
    EXPECT_EQ(run.status, exitUsageError);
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
    EXPECT_NE(
        table.find(
            ",anderson_darling,ad_p_value,confidence,bootstrap_samples,warning,return_level_50,"
            "return_level_50_lower,return_level_50_upper,return_level_500,"
            "return_level_500_lower,return_level_500_upper\n"),
        std::string::npos);
    EXPECT_NE(table.find("\n20,1,kN m,1,40,40,1,fitted,gumbel,"), std::string::npos);
    EXPECT_NE(run.out.find("Span 20 m: 40 blocks of 86400 s (250 blocks per year)"),
              std::string::npos);
    EXPECT_NE(run.out.find("50 years  500 years"), std::string::npos);
    EXPECT_NE(run.out.find("No block maxima files for span 45 m (no loading event): not analysed"),
              std::string::npos);
    EXPECT_NE(run.out.find("1 of 1 plots written (PNG and SVG)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / "Span_20_Effect_1_Gumbel.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / "Span_20_Effect_1_Gumbel.svg"));
    // The fit of the 1-truck events and that of all types, each with its diagnostics.
    EXPECT_NE(run.out.find("2 of 2 diagnostic plots written (PNG and SVG): "
                           "results/Span_L_Effect_k_<kind>_Diagnostics.*\n"),
              std::string::npos)
        << run.out;
    for (const char* file : {"Span_20_Effect_1_Trucks_1_Diagnostics.png",
                             "Span_20_Effect_1_AllTypes_Diagnostics.svg"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / file)) << file;
    }
}

TEST(StatsCommand, IntervalsFollowConfidenceBootstrapAndSeed) {
    TestDirectory dir;
    writeRunWithBridge(dir.path());
    writeFile(dir.path() / "bridges.toml", deckBridgeFile);
    const auto table = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--no-plots", "--bridges", "bridges.toml"};
        args.insert(args.end(), options.begin(), options.end());
        const StatsRun run = runCommand(args);
        EXPECT_EQ(run.status, exitDone) << run.err;
        return std::pair{readFile(dir.path() / "ReturnLevels.csv"), run.out};
    };
    const auto [seven, sevenOut] =
        table({"--confidence", "0.9", "--bootstrap", "200", "--seed", "7", "-j", "1"});
    EXPECT_NE(sevenOut.find("    lower, upper: 90% profile-likelihood intervals of each fit, 90% "
                            "bootstrap intervals of the composite (200 samples)\n"),
              std::string::npos)
        << sevenOut;
    // The composite of the bridge's two truck counts, and its interval lines.
    EXPECT_NE(sevenOut.find("\n    composite  "), std::string::npos);
    EXPECT_NE(sevenOut.find("\n      lower  "), std::string::npos);
    EXPECT_NE(sevenOut.find("\n      upper  "), std::string::npos);
    EXPECT_NE(seven.find(",composite,40,,,complete" + std::string(20, ',') + "0.9,200,"),
              std::string::npos)
        << seven;
    // The same seed gives the same table on any number of threads; another seed other
    // bootstrap intervals, and the same profile intervals.
    EXPECT_EQ(table({"--confidence", "0.9", "--bootstrap", "200", "--seed", "7", "-j", "3"}).first,
              seven);
    const std::string eight =
        table({"--confidence", "0.9", "--bootstrap", "200", "--seed", "8", "-j", "3"}).first;
    EXPECT_NE(eight, seven);
    // (all but the bootstrap p-value of the Anderson-Darling statistic, field 22 after the unit)
    const auto withoutPValue = [](std::string row) {
        std::size_t at = 0;
        for (int field = 0; field < 22; ++field) {
            at = row.find(',', at) + 1;
        }
        return row.erase(at, row.find(',', at) - at);
    };
    EXPECT_EQ(
        withoutPValue(rowFrom(eight, "deck-9,9.5,1,\"Girder 2, mid-span moment\",kN\u00b7m,1,")),
        withoutPValue(rowFrom(seven, "deck-9,9.5,1,\"Girder 2, mid-span moment\",kN\u00b7m,1,")));
    // A higher confidence widens every interval.
    const std::string wide =
        table({"--confidence", "0.99", "--bootstrap", "200", "--seed", "7"}).first;
    const auto fields = [](const std::string& row) {
        std::vector<double> v;
        std::istringstream in(row);
        for (std::string f; std::getline(in, f, ',');) {
            v.push_back(f.empty() ? NAN : std::strtod(f.c_str(), nullptr));
        }
        return v;
    };
    const std::string row = "\n,20,1,mid-span bending moment,kN m,1,";
    const std::vector<double> narrow = fields(rowFrom(seven, row.substr(1)));
    const std::vector<double> broad = fields(rowFrom(wide, row.substr(1)));
    ASSERT_EQ(narrow.size(), broad.size());
    // After the unit: blocks, events, p, status, model, then location and its interval.
    EXPECT_LT(broad[7], narrow[7]);
    EXPECT_GT(broad[8], narrow[8]);
    EXPECT_LT(broad[broad.size() - 2], narrow[narrow.size() - 2]);
    EXPECT_GT(broad.back(), narrow.back());
}

TEST(StatsCommand, MissingGnuplotKeepsTheTableAndExitsThree) {
    TestDirectory dir;
    writeSmallRun(dir.path());
    const StatsRun run = runCommand({"--quiet", "--gnuplot", "/nonexistent/gnuplot"});
    EXPECT_EQ(run.status, exitPlotError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: 3 plots not drawn: cannot run /nonexistent/gnuplot: No such "
              "file or directory\n");
    EXPECT_EQ(run.out.find("Span 20 m"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
}

TEST(StatsCommand, AnalysesBridgesWithTheirEffectNamesAndUnits) {
    TestDirectory dir;
    writeRunWithBridge(dir.path());
    writeFile(dir.path() / "bridges.toml", deckBridgeFile);
    const StatsRun run =
        runCommand({"--bridges", "bridges.toml", "--gnuplot", VELMORANTIDE_GNUPLOT});
    EXPECT_EQ(run.status, exitDone) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string table = readFile(dir.path() / "ReturnLevels.csv");
    EXPECT_EQ(table.rfind("bridge,span,effect,effect_name,unit,trucks,blocks,", 0), 0u) << table;
    // The same values give the same fit, whatever they are labelled.
    const std::string spanRow = rowFrom(table, ",20,1,mid-span bending moment,kN m,1,");
    EXPECT_EQ(spanRow.rfind("40,40,1,fitted,", 0), 0u) << spanRow;
    EXPECT_EQ(rowFrom(table, "deck-9,9.5,1,\"Girder 2, mid-span moment\",kN\u00b7m,1,"), spanRow);
    EXPECT_EQ(
        rowFrom(table, "deck-9,9.5,2,\"Bearing \"\"A\"\"\",,composite,").rfind("40,,,complete,", 0),
        0u)
        << table;
    std::size_t rows = 0;
    for (const char c : table) {
        rows += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(rows, 1u + 3u + 2u * 4u);
    for (const char* line : {"Span 20 m: 40 blocks of 86400 s",
                             "Bridge deck-9 (9.5 m): 40 blocks of 86400 s (250 blocks per year), "
                             "truck counts 1 to 2\n",
                             "  Load effect 1, Girder 2, mid-span moment (kN\u00b7m)\n",
                             "  Load effect 2, Bearing \"A\"\n",
                             "3 of 3 plots written (PNG and SVG): ./Span_L_Effect_k_Gumbel.* and "
                             "./Bridge_<name>_Effect_k_Gumbel.*\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    for (const char* plot :
         {"Bridge_deck-9_Effect_1_Gumbel.svg", "Bridge_deck-9_Effect_2_Gumbel.png"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / plot)) << plot;
    }
    EXPECT_NE(readFile(dir.path() / "Bridge_deck-9_Effect_1_Gumbel.svg")
                  .find("Load effect 1, Girder 2, mid-span moment (kN\u00b7m)"),
              std::string::npos);
}

TEST(StatsCommand, BridgesAloneOrNotAnalysed) {
    TestDirectory dir;
    writeRunWithBridge(dir.path());
    std::filesystem::rename(dir.path() / "Bridge_deck-9_ABS_1.txt", "moved.txt");
    std::filesystem::rename(dir.path() / "Bridge_deck-9_ABS_2.txt", "moved2.txt");
    const StatsRun spansOnly = runCommand({"--no-plots"});
    const std::string spansTable = readFile(dir.path() / "ReturnLevels.csv");
    std::filesystem::rename("moved.txt", dir.path() / "Bridge_deck-9_ABS_1.txt");
    std::filesystem::rename("moved2.txt", dir.path() / "Bridge_deck-9_ABS_2.txt");

    // Without the bridge file the bridges' results are named and left alone: everything else
    // is as without them.
    const StatsRun withoutFile = runCommand({"--no-plots"});
    EXPECT_EQ(withoutFile.status, exitDone) << withoutFile.err;
    EXPECT_EQ(readFile(dir.path() / "ReturnLevels.csv"), spansTable);
    const std::string note =
        "Block maxima files of bridge deck-9: not analysed (name their bridge file with "
        "--bridges)\n";
    const std::size_t at = withoutFile.out.find(note);
    ASSERT_NE(at, std::string::npos) << withoutFile.out;
    EXPECT_EQ(std::string(withoutFile.out).erase(at, note.size()), spansOnly.out);

    // A bridge file of other bridges leaves deck-9 out too, by name.
    writeFile(dir.path() / "other.toml",
              "[[bridge]]\nname = \"deck-7\"\nlength = 7\n[[bridge.lane]]\ndirection = 1\n"
              "[[bridge.effect]]\nname = \"R\"\ntype = 3\n");
    writeBlockMaximaFile(dir.path() / "Bridge_deck-7_ABS_3.txt", drawnRecords(1, 3, 9));
    const StatsRun other = runCommand({"--no-plots", "--bridges", "other.toml"});
    EXPECT_EQ(other.status, exitDone) << other.err;
    EXPECT_NE(other.out.find("Block maxima files of bridge deck-9: not analysed (not in "
                             "other.toml)\n"),
              std::string::npos)
        << other.out;
    EXPECT_NE(other.out.find("Bridge deck-7 (7 m): 40 blocks"), std::string::npos);

    // A run of bridges only (no span in the settings) is analysed with --bridges and refused
    // with a hint without it.
    writeSettingsFile(dir.path(), {}, 1, 1, 0);
    writeFile(dir.path() / "bridges.toml", deckBridgeFile);
    const StatsRun bridgesOnly = runCommand({"--quiet", "--no-plots", "--bridges", "bridges.toml"});
    EXPECT_EQ(bridgesOnly.status, exitDone) << bridgesOnly.err;
    EXPECT_EQ(readFile(dir.path() / "ReturnLevels.csv").find("\n,"), std::string::npos);
    const StatsRun refused = runCommand({"--no-plots"});
    EXPECT_EQ(refused.status, exitInputError);
    EXPECT_EQ(refused.err,
              "velmorantide-stats: no block maxima files (Span_L_ABS_n.txt) in . for the spans of "
              "./VRin.txt (none); the bridges' block maxima files (Bridge_<name>_ABS_n.txt) are "
              "read with --bridges\n");
}

TEST(StatsCommand, BridgeFileThatDoesNotFitTheResultsExitsTwo) {
    TestDirectory dir;
    writeRunWithBridge(dir.path());
    const std::string deck = deckBridgeFile;
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {deck + "[[bridge]]\nname = \"deck-8\"\nlength = 8\n[[bridge.lane]]\ndirection = 1\n"
                "[[bridge.effect]]\nname = \"R\"\ntype = 3\n",
         "bridge deck-8 of b.toml has no block maxima files (Bridge_deck-8_ABS_n.txt) in ."},
        {deck + "[[bridge.effect]]\nname = \"C\"\ntype = 4\n",
         "./Bridge_deck-9_ABS_1.txt: holds 2 load effects, but bridge deck-9 of b.toml has 3"},
        {"[[bridge]]\nname = \"deck-9\"\nlength = 9.5\n[[bridge.lane]]\ndirection = 1\n"
         "[[bridge.effect]]\nname = \"R\"\ntype = 3\n",
         "./Bridge_deck-9_ABS_1.txt: holds 2 load effects, but bridge deck-9 of b.toml has 1"},
        {"[[bridge]]\nname = \"deck-9\"\n", "Invalid bridge: b.toml:1: bridge has no length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(dir.path() / "b.toml", c.file);
        std::filesystem::remove(dir.path() / "ReturnLevels.csv");
        const StatsRun run = runCommand({"--no-plots", "--bridges", "b.toml"});
        EXPECT_EQ(run.status, exitUsageError);
        EXPECT_EQ(run.err, "velmorantide-stats: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
    }
}

/// writeSmallRun and its all-events file: 400 events of 1 truck and 12 of 2 trucks.
void writeSmallRunWithEvents(const std::filesystem::path& dir) {
    writeSmallRun(dir);
    UniformSource u(31);
    std::string text;
    char cell[64];
    for (int i = 0; i < 400; ++i) {
        std::snprintf(cell, sizeof cell, "%12.2f\t\t%12.2f\t\t\n", drawGev({900.0, 50.0, 0.0}, u),
                      i < 12 ? drawGev({1000.0, 50.0, 0.0}, u) : 0.0);
        text += cell;
    }
    writeFile(dir / "Span_20_All_1.txt", text);
}

TEST(StatsCommand, PeaksOverThreshold) {
    TestDirectory dir;
    writeSmallRunWithEvents(dir.path());
    StatsRun run = runCommand({"--method", "pot", "--threshold", "q0.9", "--bootstrap", "50",
                               "--gnuplot", VELMORANTIDE_GNUPLOT});
    EXPECT_EQ(run.status, exitDone) << run.err;
    const std::string table = readFile(dir.path() / "ReturnLevels.csv");
    EXPECT_NE(table.find("\n20,1,kN m,1,40,400,"), std::string::npos) << table;
    // 40 exceedances of 400 events, one per block.
    EXPECT_NE(table.find(",40,1,fitted,"), std::string::npos) << table;
    EXPECT_NE(table.find("\n20,1,kN m,2,40,12,"), std::string::npos);
    EXPECT_NE(table.find("\n20,1,kN m,composite,40,,,,,partial,"), std::string::npos);
    for (const char* line :
         {"Span 20 m: 40 blocks (250 blocks per year), peaks over threshold\n",
          "Note: 1 samples have fewer than 10 exceedances of their threshold and are not fitted\n",
          "2 of 2 threshold plots written (PNG and SVG): "
          "./<span or bridge>_Effect_k_Trucks_n_Threshold.*\n",
          "2 of 2 diagnostic plots written (PNG and SVG): "
          "./<span or bridge>_Effect_k_<kind>_PotDiagnostics.*\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_NE(table.find("\n20,1,kN m,all types,40,412,"), std::string::npos) << table;
    for (const char* plot :
         {"Span_20_Effect_1_Trucks_1_Threshold", "Span_20_Effect_1_AllTypes_Threshold",
          "Span_20_Effect_1_Trucks_1_PotDiagnostics", "Span_20_Effect_1_AllTypes_PotDiagnostics"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / (std::string(plot) + ".svg"))) << plot;
        EXPECT_TRUE(std::filesystem::exists(dir.path() / (std::string(plot) + ".png"))) << plot;
    }

    // Bad input: one line, exit status 2 (a missing file: 1).
    run = runCommand({"--method", "pot", "--threshold", "1e9", "--no-plots"});
    EXPECT_EQ(run.status, exitUsageError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: threshold 1e9 is above every event value of every load "
              "effect\n");
    for (const char* t : {"q1.5", "q", "x"}) {
        EXPECT_EQ(runCommand({"--method", "pot", "--threshold", t}).status, exitUsageError) << t;
    }
    writeFile(dir.path() / "Span_20_All_1.txt", "      1.00\t\t      2.00\t\t\n   3.0\n");
    run = runCommand({"--method", "pot", "--no-plots"});
    EXPECT_EQ(run.status, exitUsageError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: ./Span_20_All_1.txt: line 2: expected 2 numbers, one "
              "per truck count, found 1\n");
    std::filesystem::remove(dir.path() / "Span_20_All_1.txt");
    run = runCommand({"--method", "pot", "--no-plots"});
    EXPECT_EQ(run.status, exitInputError);
    EXPECT_EQ(run.err.rfind("velmorantide-stats: ./Span_20_All_1.txt: no all-events file", 0), 0u)
        << run.err;
}

TEST(StatsCommand, PeaksOverThresholdGoodnessOfFitIsTheSameOnAnyNumberOfThreads) {
    // Three load effects, each the events of one truck count: analysed on one thread and on
    // three, with the bootstrap p-values of their A^2 in the last column.
    TestDirectory dir;
    writeSettingsFile(dir.path(), {"20"}, 3, 1, 0);
    writeBlockMaximaFile(dir.path() / "Span_20_ABS_1.txt", drawnRecords(3, 1, 9));
    UniformSource u(12);
    for (int effect = 1; effect <= 3; ++effect) {
        std::string text;
        char cell[32];
        for (int i = 0; i < 300; ++i) {
            std::snprintf(cell, sizeof cell, "%12.2f\t\t\n",
                          drawGev({900.0 + 50.0 * effect, 50.0, -0.1}, u));
            text += cell;
        }
        writeFile(dir.path() / ("Span_20_All_" + std::to_string(effect) + ".txt"), text);
    }
    const auto table = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--method",   "pot",         "--threshold", "q0.8",
                                         "--no-plots", "--bootstrap", "20"};
        args.insert(args.end(), options.begin(), options.end());
        const StatsRun run = runCommand(args);
        EXPECT_EQ(run.status, exitDone) << run.err;
        return std::pair{readFile(dir.path() / "ReturnLevels.csv"), run.out};
    };
    const auto [one, oneOut] = table({"-j", "1"});
    EXPECT_NE(one.find(",anderson_darling,ad_p_value\n"), std::string::npos) << one;
    EXPECT_NE(oneOut.find(" shape     AD   AD p   75 years"), std::string::npos) << oneOut;
    std::istringstream rows(one);
    std::string row;
    std::getline(rows, row);
    int fitted = 0;
    while (std::getline(rows, row)) {
        if (row.find(",fitted,") == std::string::npos) {
            continue;
        }
        ++fitted;
        // A^2 and a p-value of 99 samples, (1 + k) / 100.
        const std::size_t comma = row.rfind(',');
        const double p = std::stod(row.substr(comma + 1));
        const double a2 = std::stod(row.substr(row.rfind(',', comma - 1) + 1));
        EXPECT_GT(a2, 0.0) << row;
        EXPECT_GE(p, 0.01) << row;
        EXPECT_LE(p, 1.0) << row;
        EXPECT_NEAR(p * 100.0, std::round(p * 100.0), 1e-9) << row;
    }
    EXPECT_EQ(fitted, 6);
    EXPECT_EQ(table({"-j", "3"}), std::pair(one, oneOut));
    EXPECT_NE(table({"-j", "3", "--seed", "2"}).first, one);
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
