/*
 * Checks what a stats run leaves in its directory when it completes, is interrupted or has a plot
 * fail, given that results are written under temporary names and then moved to their final ones.
 * Each test goes through both entries of methods and gives each a fresh TestDirectory. That
 * directory is also the working directory, which is how runCommand reaches the input without being
 * given a path. The run takes place inside the test process, so an interrupt request outlives it
 * and must be cleared before the next run.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "StatsRun.h"
#include "platform/Interrupt.h"
#include "support/TestDirectory.h"

namespace {

/// One span of one load effect, 40 blocks of 1-truck events, and its all-events file of 400
/// events.
void writeRun(const std::filesystem::path& dir) {
    writeOneSpanRun(dir, 3);
}

/// The names of the files of the directory that are a run's temporary files.
std::vector<std::string> temporaryFiles(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The process number that ends such a name is not compared, so leftovers of other
        // processes are found as well as those of the run under test.
        if (entry.path().filename().string().find("-partial-") != std::string::npos) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

/// A method's options and the files its run writes.
struct MethodRun {
    std::vector<std::string> options;
    std::vector<std::string> outputs;
    /// The stem of its first plot.
    std::string firstPlot;
};

// The stem in firstPlot has to belong to the first output named in the gnuplot script. The failing
// gnuplot below writes to that output alone, so with another stem its test would look at files
// that nothing had touched.
const MethodRun methods[] = {
    {{"--report"},
     {"ReturnLevels.csv", "report.html", "Span_20_Effect_1_Gumbel.png",
      "Span_20_Effect_1_Gumbel.svg", "Span_20_Effect_1_Trucks_1_Diagnostics.svg"},
     "Span_20_Effect_1_Gumbel"},
    {{"--method", "pot", "--threshold", "q0.9"},
     {"ReturnLevels.csv", "Span_20_Effect_1_Trucks_1_Threshold.png",
      "Span_20_Effect_1_Trucks_1_Threshold.svg", "Span_20_Effect_1_Trucks_1_PotDiagnostics.svg",
      "Span_20_Effect_1_AllTypes_PotDiagnostics.png"},
     "Span_20_Effect_1_Trucks_1_Threshold"},
};

/// The method's options followed by more.
std::vector<std::string> with(const MethodRun& method, std::vector<std::string> more) {
    std::vector<std::string> args = method.options;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(StatsResultFiles, CompletedRunMovesEveryFileIntoPlaceAndRemovesLeftovers) {
    for (const MethodRun& method : methods) {
        SCOPED_TRACE(method.options.front());
        TestDirectory dir;
        writeRun(dir.path());
        // A killed run's temporary file (of a process that no longer runs).
        writeFile(dir.path() / "ReturnLevels.csv.velmorantide-stats-partial-2147483646", "left\n");
        const StatsRun run = runCommand(
            with(method, {"--quiet", "--bootstrap", "20", "--gnuplot", VELMORANTIDE_GNUPLOT}));
        // A failed assertion leaves the whole test, so neither the next method nor the report is
        // then checked; the trace names the method by its first option.
        ASSERT_EQ(run.status, exitDone) << run.err;
        for (const std::string& name : method.outputs) {
            EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
        }
        // The list is empty only if the planted leftover is gone too, not just the run's own
        // temporary files.
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    }
    // The report holds the plots, read while they were still under their temporary names.
    TestDirectory dir;
    writeRun(dir.path());
    ASSERT_EQ(
        runCommand({"--quiet", "--report", "--bootstrap", "20", "--gnuplot", VELMORANTIDE_GNUPLOT})
            .status,
        exitDone);
    const std::string page = readFile(dir.path() / "report.html");
    EXPECT_NE(page.find("<svg class=\"figure\""), std::string::npos);
    // A temporary name left in the page would refer to a file that has since been moved.
    EXPECT_EQ(page.find("-partial-"), std::string::npos);
}

TEST(StatsResultFiles, InterruptedRunWritesNothingAndKeepsThePreviousResults) {
    for (const MethodRun& method : methods) {
        SCOPED_TRACE(method.options.front());
        TestDirectory dir;
        writeRun(dir.path());
        for (const std::string& name : method.outputs) {
            // Each file holds its own name, so one result moved over another would show as well as
            // an overwritten one.
            writeFile(dir.path() / name, "previous " + name + "\n");
        }
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(signal);
            // The request stands before the run begins, so the outcome does not depend on when a
            // signal arrives.
            requestInterrupt(signal);
            const StatsRun run = runCommand(
                with(method, {"--quiet", "--bootstrap", "20", "--gnuplot", VELMORANTIDE_GNUPLOT}));
            clearInterrupt();
            // The shell's convention for a death by signal: SIGINT (2) gives 130 and SIGTERM (15)
            // gives 143.
            EXPECT_EQ(run.status, 128 + signal);
            EXPECT_EQ(run.err, "Interrupted: no results written\n");
            for (const std::string& name : method.outputs) {
                EXPECT_EQ(readFile(dir.path() / name), "previous " + name + "\n") << name;
            }
            EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
        }
    }
}

TEST(StatsResultFiles, SignalWhileThePlotsAreDrawnStopsTheRun) {
    for (const MethodRun& method : methods) {
        SCOPED_TRACE(method.options.front());
        TestDirectory dir;
        writeRun(dir.path());
        writeFile(dir.path() / "ReturnLevels.csv", "previous\n");
        // A gnuplot that signals the program that runs it, as a terminal's Ctrl-C would.
        installInterruptHandlers();
        const std::filesystem::path gnuplot = dir.path() / "signalling-gnuplot";
        // $PPID is the process that started the script, here the test program itself, which SIGINT
        // would end if the handlers were not installed first.
        writeFile(gnuplot, "#!/bin/sh\nkill -INT $PPID\nexit 1\n");
        std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
        const StatsRun run =
            runCommand(with(method, {"--quiet", "-j", "1", "--gnuplot", gnuplot.string()}));
        clearInterrupt();
        // The script also exits with 1, so this shows that the interrupt decides the status rather
        // than the failed plot.
        EXPECT_EQ(run.status, 130);
        EXPECT_EQ(run.err, "Interrupted: no results written\n");
        EXPECT_EQ(readFile(dir.path() / "ReturnLevels.csv"), "previous\n");
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    }
}

TEST(StatsResultFiles, WhatAFailedPlotWroteIsNotMovedIntoPlace) {
    for (const MethodRun& method : methods) {
        SCOPED_TRACE(method.options.front());
        TestDirectory dir;
        writeRun(dir.path());
        writeFile(dir.path() / (method.firstPlot + ".png"), "previous\n");
        // A gnuplot that writes part of its first output and fails.
        const std::filesystem::path gnuplot = dir.path() / "failing-gnuplot";
        // The script takes the path between the quotes of the first "set output" line in the file
        // it is given, and leaves a few bytes there before failing.
        writeFile(gnuplot,
                  "#!/bin/sh\nf=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" \"$1\" | head -n 1)\n"
                  "echo partial > \"$f\"\nexit 1\n");
        std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
        const StatsRun run = runCommand(with(method, {"--quiet", "--gnuplot", gnuplot.string()}));
        EXPECT_EQ(run.status, exitPlotError) << run.err;
        EXPECT_EQ(readFile(dir.path() / (method.firstPlot + ".png")), "previous\n");
        // No earlier file stood here, so the failed plot must not create one; together with the
        // PNG above, this covers whichever format was drawn first.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / (method.firstPlot + ".svg")));
        // A failed plot does not hold back the table of return levels.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    }
}
