#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "StatsRun.h"
#include "platform/Interrupt.h"
#include "support/TestDirectory.h"

namespace {

/// One span of one load effect, 40 blocks of 1-truck events.
void writeRun(const std::filesystem::path& dir) {
    writeSettingsFile(dir, {"20"}, 1, 1, 0);
    UniformSource u(3);
    std::vector<std::vector<TestRecord>> records;
    for (int b = 0; b < 40; ++b) {
        records.push_back({{roundedToFile(drawGev({1000.0, 80.0, 0.0}, u)), 1}});
    }
    writeBlockMaximaFile(dir / "Span_20_ABS_1.txt", records);
}

/// The names of the files of the directory that are a run's temporary files.
std::vector<std::string> temporaryFiles(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().find("-partial-") != std::string::npos) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

const std::vector<std::string> outputs = {
    "ReturnLevels.csv", "report.html", "Span_20_Effect_1_Gumbel.png", "Span_20_Effect_1_Gumbel.svg",
    "Span_20_Effect_1_Trucks_1_Diagnostics.svg"};

}  // namespace

TEST(StatsResultFiles, CompletedRunMovesEveryFileIntoPlaceAndRemovesLeftovers) {
    TestDirectory dir;
    writeRun(dir.path());
    // A killed run's temporary file (of a process that no longer runs).
    writeFile(dir.path() / "ReturnLevels.csv.velmorantide-stats-partial-2147483646", "left\n");
    const StatsRun run =
        runCommand({"--quiet", "--report", "--bootstrap", "20", "--gnuplot", VELMORANTIDE_GNUPLOT});
    ASSERT_EQ(run.status, exitDone) << run.err;
    for (const std::string& name : outputs) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    }
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    // The report holds the plots, read while they were still under their temporary names.
    const std::string page = readFile(dir.path() / "report.html");
    EXPECT_NE(page.find("<svg class=\"figure\""), std::string::npos);
    EXPECT_EQ(page.find("-partial-"), std::string::npos);
}

TEST(StatsResultFiles, InterruptedRunWritesNothingAndKeepsThePreviousResults) {
    TestDirectory dir;
    writeRun(dir.path());
    for (const std::string& name : outputs) {
        writeFile(dir.path() / name, "previous " + name + "\n");
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        requestInterrupt(signal);
        const StatsRun run = runCommand(
            {"--quiet", "--report", "--bootstrap", "20", "--gnuplot", VELMORANTIDE_GNUPLOT});
        clearInterrupt();
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.err, "Interrupted: no results written\n");
        for (const std::string& name : outputs) {
            EXPECT_EQ(readFile(dir.path() / name), "previous " + name + "\n") << name;
        }
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    }
}

TEST(StatsResultFiles, SignalWhileThePlotsAreDrawnStopsTheRun) {
    TestDirectory dir;
    writeRun(dir.path());
    writeFile(dir.path() / "ReturnLevels.csv", "previous\n");
    // A gnuplot that signals the program that runs it, as a terminal's Ctrl-C would.
    installInterruptHandlers();
    const std::filesystem::path gnuplot = dir.path() / "signalling-gnuplot";
    writeFile(gnuplot, "#!/bin/sh\nkill -INT $PPID\nexit 1\n");
    std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
    const StatsRun run = runCommand({"--quiet", "-j", "1", "--gnuplot", gnuplot.string()});
    clearInterrupt();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "Interrupted: no results written\n");
    EXPECT_EQ(readFile(dir.path() / "ReturnLevels.csv"), "previous\n");
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}

TEST(StatsResultFiles, WhatAFailedPlotWroteIsNotMovedIntoPlace) {
    TestDirectory dir;
    writeRun(dir.path());
    writeFile(dir.path() / "Span_20_Effect_1_Gumbel.png", "previous\n");
    // A gnuplot that writes part of its first output and fails.
    const std::filesystem::path gnuplot = dir.path() / "failing-gnuplot";
    writeFile(gnuplot,
              "#!/bin/sh\nf=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" \"$1\" | head -n 1)\n"
              "echo partial > \"$f\"\nexit 1\n");
    std::filesystem::permissions(gnuplot, std::filesystem::perms::owner_all);
    const StatsRun run = runCommand({"--quiet", "--gnuplot", gnuplot.string()});
    EXPECT_EQ(run.status, exitPlotError) << run.err;
    EXPECT_EQ(readFile(dir.path() / "Span_20_Effect_1_Gumbel.png"), "previous\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Span_20_Effect_1_Gumbel.svg"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ReturnLevels.csv"));
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}
