/*
 * Tests the reading of fatigue spectrum files and their way through the stats command, from text
 * to a FatigueSpectrum, then to a gnuplot script, plot files and sections of the HTML report. Two
 * sample files are held as exact text, one with four cycles and one with none. The malformed files
 * are made from the first by single edits, so the line numbers expected in the errors depend on
 * its layout. The last two tests run the whole command in a temporary directory that also holds
 * settings and block maxima, and look at its status, its messages and the files it leaves.
 */
#include "stats/FatigueSpectrum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "StatsRun.h"
#include "stats/StatsCommand.h"
#include "support/TestDirectory.h"

namespace {

/// The fatigue file of the rainflow example of the fatigue chapter (slopes 3, 5 and 4.5, bins
/// 1 wide), as the main program writes it.
const std::string exampleFile =
    "Span 20 m, load effect 1: mid-span bending moment (kN m)\n"
    "Rainflow cycles\t4\n"
    "Largest range\t9\n"
    "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles\n"
    "3\t1.094000000e+03\t0.0817828879\n"
    "5\t6.783800000e+04\t0.508263132\n"
    "4.5\t2.385215491e+04\t0.373727476\n"
    "Bin width\t1\n"
    "Lower bound\tUpper bound\tCycles\n"
    "3\t4\t0.5\n"
    "4\t5\t1.5\n"
    "6\t7\t0.5\n"
    "8\t9\t1\n"
    "9\t10\t0.5\n";

/// The file of a history that never leaves 0: no cycles, no bins.
const std::string quietFile =
    "Bridge deck-9, load effect 2: Bearing \"A\"\n"
    "Rainflow cycles\t0\n"
    "Largest range\t0\n"
    "S-N slope m\tDamage sum n*range^m\tEquivalent range at 2000000 cycles\n"
    "3\t0.000000000e+00\t0\n"
    "5\t0.000000000e+00\t0\n"
    "Bin width\t0\n"
    "Lower bound\tUpper bound\tCycles\n";

/// One span of one load effect, 40 blocks of 1-truck events.
void writeBlockMaxima(const std::filesystem::path& dir) {
    writeSettingsFile(dir, {"20"}, 1, 1, 0);
    UniformSource u(5);
    std::vector<std::vector<TestRecord>> records;
    // Each block holds a single record. Forty of them are well above the ten values that a fit
    // needs, so the extreme value part of the run succeeds and the tests can turn on the fatigue
    // files.
    for (int b = 0; b < 40; ++b) {
        records.push_back({{roundedToFile(drawGev({1000.0, 80.0, 0.0}, u)), 1}});
    }
    writeBlockMaximaFile(dir / "Span_20_ABS_1.txt", records);
}

}  // namespace

TEST(FatigueSpectrum, ReadsTheFileOfTheMainProgram) {
    FatigueSpectrum f;
    // The reader returns its error text, so an empty string means success.
    ASSERT_EQ(readFatigueText(exampleFile, f), "");
    EXPECT_EQ(f.heading, "Span 20 m, load effect 1: mid-span bending moment (kN m)");
    EXPECT_EQ(f.cycles, 4.0);
    EXPECT_EQ(f.largestRange, 9.0);
    ASSERT_EQ(f.slopes.size(), 3u);
    EXPECT_EQ(f.slopes[2].slope, 4.5);
    // The sum can be followed by hand from the bins, with each range at its bin's lower bound: 0.5
    // * 3^3 + 1.5 * 4^3 + 0.5 * 6^3 + 1 * 8^3 + 0.5 * 9^3 = 1094.
    EXPECT_EQ(f.slopes[0].damageSum, 1094.0);
    // The equivalent range is (damage sum / 2000000)^(1 / m), here (67838 / 2000000)^(1/5) =
    // 0.508. Exact comparison works because the same decimal text is turned into a double on both
    // sides.
    EXPECT_EQ(f.slopes[1].equivalentRange, 0.508263132);
    EXPECT_EQ(f.binWidth, 1.0);
    ASSERT_EQ(f.bins.size(), 5u);
    EXPECT_EQ(f.bins[1].lower, 4.0);
    EXPECT_EQ(f.bins[1].upper, 5.0);
    EXPECT_EQ(f.bins[1].cycles, 1.5);
    EXPECT_EQ(f.bins[4].cycles, 0.5);

    // A history without cycles is valid: a bin width of 0 and an empty bin table are accepted. It
    // has two slopes where the first file has three, so their number comes from the file.
    FatigueSpectrum quiet;
    ASSERT_EQ(readFatigueText(quietFile, quiet), "");
    EXPECT_TRUE(quiet.bins.empty());
    EXPECT_EQ(quiet.slopes.size(), 2u);
}

TEST(FatigueSpectrum, MalformedFilesAreRefusedWithTheirLine) {
    // Changes the first occurrence only. The text must occur in exampleFile, as replace throws
    // std::out_of_range when find returns npos.
    const auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = exampleFile;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "line 1: expected the heading"},
        {replaced("Rainflow cycles\t4", "Rainflow cycles\tfour"), "line 2: expected 'Rainflow"},
        {replaced("Largest range\t9\n", ""), "line 3: expected 'Largest range'"},
        {replaced("S-N slope m", "S-N slopes"), "line 4: expected the heading of the S-N"},
        {replaced("5\t6.783800000e+04\t0.508263132", "5\t6.78e+04"), "line 6: expected an S-N"},
        {replaced("Bin width\t1", "Bin width\t-1"), "line 8: expected 'Bin width'"},
        {replaced("Lower bound\tUpper bound", "Lower\tUpper"), "line 9: expected the heading"},
        {replaced("4\t5\t1.5", "4\t3\t1.5"), "line 11: expected a bin"},
        {replaced("6\t7\t0.5", "4.5\t7\t0.5"), "line 12: expected a bin"},
        {replaced("8\t9\t1", "8\t9\t0"), "line 13: expected a bin"},
        {exampleFile.substr(0, exampleFile.size() - 1), "line 14: the file is cut short"},
        {exampleFile.substr(0, exampleFile.find("Bin width")), "line 8: expected 'Bin width'"},
    };
    for (const Case& c : cases) {
        FatigueSpectrum f;
        const std::string error = readFatigueText(c.text, f);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message free.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.error << " / " << error;
    }
}

TEST(FatigueSpectrum, PlotsEachFileOnALogScaleAndPutsItInTheReport) {
    TestDirectory dir;
    writeBlockMaxima(dir.path());
    writeFile(dir.path() / "Span_20_Fatigue_1.txt", exampleFile);
    writeFile(dir.path() / "Bridge_deck-9_Fatigue_2.txt", quietFile);
    // Not fatigue files of this run: another span's, and names of another form.
    writeFile(dir.path() / "Span_45_Fatigue_1.txt", "not read\n");
    // The leading zero makes this another form of name. The reader would refuse the text of both
    // files, so the exitDone below shows that they were passed over.
    writeFile(dir.path() / "Span_20_Fatigue_01.txt", "not read\n");
    const StatsRun run =
        runCommand({"--quiet", "--report", "--bootstrap", "50", "--gnuplot", VELMORANTIDE_GNUPLOT});
    ASSERT_EQ(run.status, exitDone) << run.err;
    EXPECT_NE(run.out.find("2 of 2 fatigue spectrum plots written (PNG and SVG): "
                           "./Span_L_Fatigue_k_Spectrum.* and "
                           "./Bridge_<name>_Fatigue_k_Spectrum.*\n"),
              std::string::npos)
        << run.out;
    for (const char* stem : {"Span_20_Fatigue_1_Spectrum", "Bridge_deck-9_Fatigue_2_Spectrum"}) {
        for (const char* ending : {".png", ".svg"}) {
            const std::filesystem::path file = dir.path() / (std::string(stem) + ending);
            // Existence comes first because file_size throws for a missing file.
            EXPECT_TRUE(std::filesystem::exists(file) && std::filesystem::file_size(file) > 0)
                << file;
        }
    }
    const std::string svg = readFile(dir.path() / "Span_20_Fatigue_1_Spectrum.svg");
    // The plot shows rounded figures, 2.3852e+04 for 2.385215491e+04, while the table of the
    // report keeps all digits of the file.
    EXPECT_NE(svg.find("m = 4.5: damage sum 2.3852e+04, equivalent range 0.3737 at 2e6 cycles"),
              std::string::npos);
    EXPECT_NE(svg.find("Cycles per bin"), std::string::npos);
    const std::string page = readFile(dir.path() / "report.html");
    EXPECT_NE(page.find("<h2>Fatigue: Span 20 m, load effect 1: mid-span bending moment (kN "
                        "m)</h2>"),
              std::string::npos);
    // The heading is free text from the input file, so its double quotes have to be escaped in the
    // page.
    EXPECT_NE(page.find("<h2>Fatigue: Bridge deck-9, load effect 2: Bearing &quot;A&quot;</h2>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td>4.5</td><td>2.385215491e+04</td><td>0.373727476</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("m = 3: damage sum 1.0940e+03"), std::string::npos);

    // The script: cycles on a log scale, one box per bin at its bounds.
    FatigueSpectrum f;
    ASSERT_EQ(readFatigueText(exampleFile, f), "");
    const auto script = spectrumPlotScript(f, "a.png", "a.svg");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("set logscale y 10\n"), std::string::npos);
    // A log axis cannot start at 0; the powers of ten 0.1 and 10 enclose the counts from 0.5 to
    // 1.5.
    EXPECT_NE(script->find("set yrange [0.1:10]\n"), std::string::npos);
    // There are no lines for 5 to 6 and 7 to 8, as the file leaves out bins without cycles. Each
    // box therefore carries both of its bounds instead of relying on its neighbours.
    EXPECT_NE(script->find("$bins << EOD\n3 4 0.5\n4 5 1.5\n6 7 0.5\n8 9 1\n9 10 0.5\nEOD\n"),
              std::string::npos);
}

TEST(FatigueSpectrum, NoPlotsSkipsThemAndAMalformedFileExitsTwo) {
    TestDirectory dir;
    writeBlockMaxima(dir.path());
    writeFile(dir.path() / "Span_20_Fatigue_1.txt", exampleFile);
    StatsRun run = runCommand({"--quiet", "--no-plots"});
    ASSERT_EQ(run.status, exitDone) << run.err;
    // The whole output is compared, so a line about fatigue plots would fail the test too.
    EXPECT_EQ(run.out, "Result table written: ./ReturnLevels.csv\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Span_20_Fatigue_1_Spectrum.png"));

    // The table of the first run has to go, or the last check could not tell whether the refused
    // run wrote one.
    std::filesystem::remove(dir.path() / "ReturnLevels.csv");
    writeFile(dir.path() / "Span_20_Fatigue_1.txt", "Span 20 m\nRainflow cycles\tmany\n");
    run = runCommand({"--no-plots"});
    EXPECT_EQ(run.status, exitUsageError);
    EXPECT_EQ(run.err,
              "velmorantide-stats: ./Span_20_Fatigue_1.txt: line 2: expected 'Rainflow cycles' "
              "and the number of cycles\n");
    // One malformed fatigue file stops the run before it writes results, although the block maxima
    // are in order.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
}
