#include "platform/ResultSet.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/DiskFlush.h"
#include "platform/Interrupt.h"
#include "support/PageCache.h"
#include "support/TestDirectory.h"

namespace {

/// The names in the working directory, sorted.
std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The id of a process that has ended.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(ResultSet, FilesAppearUnderTheirNamesOnlyAtTheCommitAndTheNewTakeTheOldPermissions) {
    TestDirectory dir;
    writeFile("EvProb.txt", "old frequencies\n");
    writeFile("Span_20_ABS_1.txt", "old maxima\n");
    ::chmod("Span_20_ABS_1.txt", 0640);
    FailedOutputs failed;
    {
        ResultSet results("velmorantide");
        const std::string frequencies = results.place("EvProb.txt", ResultSet::Order::last);
        const std::string maxima = results.place("Span_20_ABS_1.txt");
        EXPECT_EQ(frequencies, "EvProb.txt.velmorantide-partial-" + std::to_string(::getpid()));
        EXPECT_EQ(results.place("EvProb.txt"), frequencies);  // the first call decides
        writeFile(frequencies, "new frequencies\n");
        writeFile(maxima, "new maxima\n");
        results.finished("Span_20_ABS_1.txt");
        // Nothing reaches the names before the commit.
        EXPECT_EQ(readFile("EvProb.txt"), "old frequencies\n");
        EXPECT_EQ(readFile("Span_20_ABS_1.txt"), "old maxima\n");
        EXPECT_TRUE(results.commit(failed));
    }
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(readFile("EvProb.txt"), "new frequencies\n");
    EXPECT_EQ(readFile("Span_20_ABS_1.txt"), "new maxima\n");
    EXPECT_EQ(std::filesystem::status("Span_20_ABS_1.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(listing(), (std::vector<std::string>{"EvProb.txt", "Span_20_ABS_1.txt"}));
}

TEST(ResultSet, ARunThatStopsLeavesThePreviousResultsAndNoTemporaryFile) {
    // Discarded, destroyed without a commit, or asked to stop before the renames.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        TestDirectory dir;
        writeFile("EvProb.txt", "old\n");
        FailedOutputs failed;
        {
            ResultSet results("velmorantide");
            writeFile(results.place("EvProb.txt"), "new\n");
            writeFile(results.place("Span_20_ABS_1.txt"), "new\n");
            results.finished("EvProb.txt");
            if (way == 0) {
                results.discard();
            } else if (way == 2) {
                requestInterrupt(SIGTERM);
                EXPECT_FALSE(results.commit(failed));
                clearInterrupt();
            }
        }
        EXPECT_EQ(readFile("EvProb.txt"), "old\n");
        EXPECT_EQ(listing(), std::vector<std::string>{"EvProb.txt"});
    }
}

TEST(ResultSet, NamesThatAreNotRegularFilesAreWrittenInPlace) {
    TestDirectory dir;
    writeFile("target.txt", "kept\n");
    std::filesystem::create_symlink("target.txt", "link.txt");
    std::filesystem::create_symlink("/dev/full", "full.txt");
    std::filesystem::create_directory("directory.txt");
    writeFile("readonly.txt", "old\n");
    ::chmod("readonly.txt", 0444);
    writeFile("regular.txt", "old\n");
    const bool root = ::geteuid() == 0;  // root may write any file
    const struct {
        const char* name;
        bool inPlace;
    } cases[] = {
        {"link.txt", true},      {"full.txt", true},     {"directory.txt", true},
        {"readonly.txt", !root}, {"regular.txt", false}, {"absent.txt", false},
    };
    ResultSet results("velmorantide");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(results.place(c.name) == c.name, c.inPlace);
    }
    writeFile(results.place("link.txt"), "through the link\n");
    FailedOutputs failed;
    EXPECT_TRUE(results.commit(failed));
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_EQ(readFile("target.txt"), "through the link\n");
    EXPECT_TRUE(std::filesystem::is_symlink("full.txt"));
}

TEST(ResultSet, FilesThatFailedAreNotMovedAndTheOldOnesStay) {
    TestDirectory dir;
    writeFile("EvProb.txt", "old\n");
    writeFile("Span_20_ABS_1.txt", "old\n");
    ResultSet results("velmorantide");
    writeFile(results.place("EvProb.txt"), "cut sh");
    writeFile(results.place("Span_20_ABS_1.txt"), "new\n");
    results.place("Span_20_ABS_2.txt");  // never created: nothing to move
    FailedOutputs failed;
    CapturedConsole console;
    failed.report("EvProb.txt");
    EXPECT_TRUE(results.commit(failed));
    EXPECT_EQ(failed.names(), std::vector<std::string>{"EvProb.txt"});
    EXPECT_EQ(readFile("EvProb.txt"), "old\n");
    EXPECT_EQ(readFile("Span_20_ABS_1.txt"), "new\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"EvProb.txt", "Span_20_ABS_1.txt"}));
}

TEST(ResultSet, LeftoversOfKilledRunsAreRemovedWithALine) {
    TestDirectory dir;
    const std::string ended = std::to_string(endedProcess());
    // A process of the project's that still runs: a child of this test's, asleep.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string running = std::to_string(sleeper);
    const std::vector<std::string> removed = {
        "EvProb.txt.velmorantide-partial-" + ended,
        "Span_20_All_1.txt.velmorantide-partial-" + ended,
    };
    const std::vector<std::string> kept = {
        "EvProb.txt",
        "EvProb.txt.velmorantide-partial-" + running,      // a run going on
        "EvProb.txt.velmorantide-stats-partial-" + ended,  // another program's
        "EvProb.txt.velmorantide-partial-" + ended + "x",  // not of the form
        "notes.velmorantide-partial-",
    };
    for (const std::string& name : removed) {
        writeFile(name, "partial");
    }
    for (const std::string& name : kept) {
        writeFile(name, "kept");
    }
    ResultSet results("velmorantide");
    {
        CapturedConsole console;
        EXPECT_EQ(results.removeLeftovers(), 2);
        EXPECT_EQ(console.out(), "Removed 2 temporary result files left by an interrupted run\n");
    }
    {
        CapturedConsole console;
        EXPECT_EQ(results.removeLeftovers(), 0);
        EXPECT_EQ(console.out(), "");
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

/// A file that the run replaces lets go of its cached pages as soon as its name is placed, in
/// the background, and keeps its data: a run that stops leaves it as it was.
TEST(ResultSet, AFileToBeReplacedLetsGoOfItsCachedPagesAndKeepsItsData) {
    TestDirectory dir;
    const std::string text = severalPages();
    writeFile("Span_20_All_1.txt", text);
    ASSERT_TRUE(flushToDisk("Span_20_All_1.txt"));
    ASSERT_EQ(readFile("Span_20_All_1.txt"), text);
    const long before = cachedPages("Span_20_All_1.txt");
    if (before <= 0 || !cacheCanBeDropped()) {
        GTEST_SKIP() << "the cache of this file system cannot be seen or dropped";
    }
    {
        ResultSet results("velmorantide");
        const std::string temporary = results.place("Span_20_All_1.txt");
        EXPECT_NE(temporary, "Span_20_All_1.txt");
        // The background thread does it at once; the wait only allows for a busy machine.
        long cached = before;
        for (int i = 0; i < 1000 && cached >= before / 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cached = cachedPages("Span_20_All_1.txt");
        }
        EXPECT_LT(cached, before / 4) << before << " pages cached before";
        writeFile(temporary, "new\n");
        results.discard();
    }
    EXPECT_EQ(readFile("Span_20_All_1.txt"), text);
}

/// A file finished during the run leaves the cache once the background thread has flushed it to
/// the disk, so that the files still to be written can take its pages; it is whole at the
/// commit.
TEST(ResultSet, AFinishedFileLeavesTheCacheOnceOnTheDisk) {
    TestDirectory dir;
    if (!cacheCanBeDropped()) {
        GTEST_SKIP() << "the cache of this file system cannot be dropped";
    }
    const std::string text = severalPages();
    FailedOutputs failed;
    {
        ResultSet results("velmorantide");
        const std::string temporary = results.place("Span_20_All_1.txt");
        writeFile(temporary, text);
        const long before = cachedPages(temporary);
        if (before <= 0) {
            GTEST_SKIP() << "the cache of this file system cannot be seen";
        }
        results.finished("Span_20_All_1.txt");
        long cached = before;
        for (int i = 0; i < 1000 && cached >= before / 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cached = cachedPages(temporary);
        }
        EXPECT_LT(cached, before / 4) << before << " pages cached before";
        EXPECT_TRUE(results.commit(failed));
    }
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(readFile("Span_20_All_1.txt"), text);
}

/// A file reported written so far starts going to the disk while its writer goes on: its data
/// get their place on the disk at once, where the system would begin to write them out only
/// half a minute later, or at the commit's flush.
TEST(ResultSet, WhatAFileHoldsSoFarStartsGoingToTheDiskWhenReportedWritten) {
    TestDirectory dir;
    FailedOutputs failed;
    {
        ResultSet results("velmorantide");
        const std::string temporary = results.place("Span_20_All_1.txt");
        const std::string text = severalPages();
        writeFile(temporary, text);
        const long long before = bytesAwaitingTheirPlace(temporary);
        if (before <= 0) {
            GTEST_SKIP() << "this file system does not show data awaiting their place on the disk";
        }
        results.written("Span_20_All_1.txt");
        long long awaiting = before;
        // The background thread starts at once; the wait only allows for a busy machine.
        for (int i = 0; i < 1000 && awaiting > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            awaiting = bytesAwaitingTheirPlace(temporary);
        }
        EXPECT_EQ(awaiting, 0) << before << " bytes awaiting before";
        // A name never placed, or written in place, is not the set's to write out.
        results.written("Span_20_All_2.txt");
        EXPECT_TRUE(results.commit(failed));
        EXPECT_EQ(readFile("Span_20_All_1.txt"), text);
    }
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(listing(), std::vector<std::string>{"Span_20_All_1.txt"});
}

}  // namespace
