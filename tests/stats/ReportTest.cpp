/*
 * Checks the report from its inputs to the finished page. The first test reads small traffic and
 * frequency files directly; the others use writeReportedRun, which lays out a run, calls runStats
 * as the command line would and returns the HTML written. The page is then searched for its texts,
 * its figures are counted, and at the end it is loaded in a browser. The run writes to
 * ./report.html while the helper reads from the directory it was given, so that directory must be
 * the working directory: a TestDirectory has to exist before the helper is called.
 */
#include "stats/Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "stats/StatsCommand.h"
#include "support/TestDirectory.h"

namespace {

TEST(StatsReport, TrafficAndFrequenciesAreSummarised) {
    TestDirectory dir;
    // Two trucks of day 15, month 3, year 6 at 08:30 (40.0 t, 5 axles; 12.4 t, 2 axles), one
    // of the next day at 17:05, and a short line that is no truck.
    writeFile(dir.path() / "traffic.txt",
              "000115030608301250236040016551100006036095130856008013080000000000000000000000\n"
              "000115030608312250236012408021100006036095130856008013080000000000000000000000\n"
              "000116030617050000236040016551100006036095130856008013080000000000000000000000\n"
              "short\n");
    const auto t = summariseTraffic(dir.path() / "traffic.txt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->trucks, 3);
    // Days are counted by date, not by truck: the two trucks of the 15th share one.
    EXPECT_EQ(t->days, 2);
    // The index is the number of axles itself, and in perHour it is the hour of the day, so 17:05
    // counts at 17.
    EXPECT_EQ(t->axleCounts[5], 2);
    EXPECT_EQ(t->axleCounts[2], 1);
    EXPECT_EQ(t->perHour[8], 2);
    EXPECT_EQ(t->perHour[17], 1);
    // Classes are 2.5 t wide and include their lower limit: 40.0 / 2.5 = 16, and 12.4 / 2.5 = 4.96
    // falls in class 4. The list ends with the heaviest class in use, here 16 + 1 = 17 entries.
    ASSERT_EQ(t->weightClasses.size(), 17u);  // 40.0 t is in the class from 40 t
    EXPECT_EQ(t->weightClasses[16], 2);
    EXPECT_EQ(t->weightClasses[4], 1);  // 12.4 t: from 10 t
    // A missing file gives an empty result, which the caller can tell from a file without trucks.
    EXPECT_FALSE(summariseTraffic(dir.path() / "missing.txt"));

    writeFile(dir.path() / "EvProb.txt",
              "--------------------------\nBridge Length: 20\n--------------------------\n"
              "Effect 1:\n--------------------------\n5                0                \n"
              "2                1                \n\n\nEffect 2:\n--------------------------\n"
              "5                0                \n2                1                \n\n\n"
              "--------------------------\nBridge: deck-9\n--------------------------\n"
              "Effect 1:\n--------------------------\n7                \n\n\n");
    const std::vector<FrequencyTable> f = readFrequencies(dir.path() / "EvProb.txt");
    // One table per bridge, not per effect: the first bridge repeats the same counts under both of
    // its effects, and they yield a single table.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].heading, "Span 20 m");
    // Each inner vector is one line of the file, with as many entries as that line has numbers.
    EXPECT_EQ(f[0].counts, (std::vector<std::vector<double>>{{5, 0}, {2, 1}}));
    EXPECT_EQ(f[1].heading, "Bridge deck-9");
    EXPECT_EQ(f[1].counts, (std::vector<std::vector<double>>{{7}}));
}

/// A run of one span: 40 blocks of 1-truck events, its all-events file of 400 events, its
/// traffic and frequencies, analysed with --report and the options more; returns the page.
std::string writeReportedRun(const std::filesystem::path& dir,
                             const std::vector<std::string>& more = {}) {
    // All input files must be in place before runStats is called, since the page is built from
    // them within that one call.
    writeOneSpanRun(dir, 5);
    writeFile(dir / "traffic.txt",
              "000115030608301250236040016551100006036095130856008013080000000000000000000000\n");
    writeFile(dir / "EvProb.txt",
              "--------------------------\nBridge Length: 20\n--------------------------\n"
              "Effect 1:\n--------------------------\n40                \n\n\n");
    // The first word stands for the program's name, as in the argv of main.
    std::vector<std::string> words = {
        "velmorantide-stats", "--report", "--bootstrap", "100", "--gnuplot", VELMORANTIDE_GNUPLOT};
    words.insert(words.end(), more.begin(), more.end());
    // argv points into the strings of words, so it is filled only after the last option has been
    // added. A later insertion could move the strings and leave the pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    // ASSERT_EQ can only be used in a function returning void, so a failed run is reported here
    // and the helper goes on to read the page.
    EXPECT_EQ(runStats(static_cast<int>(words.size()), argv.data(), out, err), exitDone)
        << err.str();
    EXPECT_NE(out.str().find("Report written: ./report.html\n"), std::string::npos) << out.str();
    return readFile(dir / "report.html");
}

TEST(StatsReport, OneSelfContainedPage) {
    TestDirectory dir;
    const std::string page = writeReportedRun(dir.path());
    for (const char* part :
         {"<h2>Settings</h2>", "<th>bootstrap samples</th><td>100</td>", "1 trucks on 1 days.",
          "Gross weight", "Share of trucks by number of axles", "Flow per hour",
          "Span 20 m: events by truck count", "<h2>Span 20 m, load effect 1: mid-span bending",
          "<td>1 truck</td><td>40</td>", "<td>composite</td>",
          // The 1-truck events of 40 blocks dominate the composite.
          "<p class=\"warning\">Warning: 1-truck events dominate the composite"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // The Gumbel plot and the two diagnostic plots are in the page, with the four figures of
    // its own.
    std::size_t figures = 0;
    // Counts the opening tags; each search starts one character after the previous hit, so that no
    // tag is counted twice.
    for (std::size_t at = page.find("<svg class=\"figure\""); at != std::string::npos;
         at = page.find("<svg class=\"figure\"", at + 1)) {
        ++figures;
    }
    EXPECT_EQ(figures, 4u + 3u);
    // The default method is block maxima, and its page must not mention the other one.
    EXPECT_EQ(page.find("peaks over threshold"), std::string::npos);
    // Nothing from elsewhere: no source, link or address but the SVG name spaces.
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    // A match runs up to the next quote, so an address is compared as a whole and one that merely
    // begins like a name space is caught.
    const std::regex address("https?://[^\"']*");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), address);
         it != std::sregex_iterator(); ++it) {
        const std::string a = it->str();
        EXPECT_TRUE(a == "http://www.w3.org/2000/svg" || a == "http://www.w3.org/1999/xlink") << a;
    }
}

TEST(StatsReport, PeaksOverThresholdPage) {
    TestDirectory dir;
    // The same run as for block maxima; the added options alone switch the method.
    const std::string page =
        writeReportedRun(dir.path(), {"--method", "pot", "--threshold", "q0.9"});
    // The only truck count is fitted here, so the composite is complete. Its cells from the
    // exceedances on are merged into one that holds the status, as those values belong to single
    // samples.
    for (const char* part :
         {"<th>method</th><td>peaks over threshold: generalised Pareto fits above the threshold "
          "q0.9</td>",
          "<h2>Span 20 m, load effect 1: mid-span bending moment (kN\u00b7m), peaks over "
          "threshold</h2>",
          "<th>exceedances</th>", "<tr><td>1 truck</td><td>400</td>",
          "<tr><td>all types</td><td>400</td>", "<td>composite</td><td colspan=\"8\">complete</td>",
          "<th>shape</th><th>AD</th><th>AD p</th>", "Anderson-Darling A\u00b2 = ",
          "generalised Pareto fit, shape", "choice of the threshold"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // The column of the fitted model belongs to the block maxima table, since every fit here is a
    // generalised Pareto.
    EXPECT_EQ(page.find("<th>model</th>"), std::string::npos);
    // The four figures of the page, and the diagnostic and threshold plots of the 1-truck and
    // the all-types samples.
    std::size_t figures = 0;
    for (std::size_t at = page.find("<svg class=\"figure\""); at != std::string::npos;
         at = page.find("<svg class=\"figure\"", at + 1)) {
        ++figures;
    }
    EXPECT_EQ(figures, 4u + 4u);
}

TEST(StatsReport, LoadsInHeadlessChromiumWithEveryFigureDrawn) {
    const std::string chromium = VELMORANTIDE_CHROMIUM;
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/test installs it)";
    }
    // Both methods' pages: seven and eight figures.
    const struct {
        std::vector<std::string> options;
        const char* body;
    } cases[] = {
        {{}, "<body data-figures=\"7\" data-figures-drawn=\"7\" data-errors=\"0\">"},
        {{"--method", "pot", "--threshold", "q0.9"},
         "<body data-figures=\"8\" data-figures-drawn=\"8\" data-errors=\"0\">"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so that a page or DOM left by the previous one cannot
        // satisfy the check.
        TestDirectory dir;
        writeReportedRun(dir.path(), c.options);
        // --dump-dom prints the document as it stands after its scripts have run, not the file as
        // written, and the virtual time budget gives them up to 5 s of simulated time. The output
        // goes to the working directory, from where it is read back below.
        const std::string command = "'" + chromium +
                                    "' --headless --no-sandbox --disable-gpu "
                                    "--virtual-time-budget=5000 --dump-dom 'file://" +
                                    (dir.path() / "report.html").string() +
                                    "' > dom.html 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string dom = readFile(dir.path() / "dom.html");
        // The body must report as many figures drawn as it holds, and no error. One figure that
        // fails to draw changes the tag and the search finds nothing.
        EXPECT_NE(dom.find(c.body), std::string::npos) << dom.substr(0, 2000);
    }
}

}  // namespace
