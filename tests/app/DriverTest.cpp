/*
 * Takes the driver from command line arguments to exit status, console text and files on disk, and
 * checks what comes back. Settings go to VRin.txt and trucks to traffic.txt under relative names,
 * so a TestDirectory has to exist before the first file is written. run() then starts the driver
 * inside the test process; the out of memory test starts the executable instead, because it limits
 * a whole process. Expected statuses are 0 for a finished run, 1 for a file or memory failure, 2
 * for a refused setting or option, and 128 plus the signal number after an interrupt.
 */
#include "app/Driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Interrupt.h"
#include "support/RunArguments.h"
#include "support/TestDirectory.h"
#include "support/TruckLine.h"

namespace {

// Printed once the settings are accepted and before the traffic file is opened, so its presence
// shows how far a run got. The tab and the trailing blanks count, since whole outputs are compared
// with it.
const char* const banner =
    "---------------------------------------------\n"
    "        Velmorantide - Dorvenshaley  \t    \n"
    "---------------------------------------------\n"
    "\n"
    "Initiating data classes and arrays...\n";

// Builds the text of VRin.txt. Tests alter further values by replacing a label together with its
// value, so after a label is renamed here, find returns npos and replace throws rather than
// leaving the old value in force unnoticed.
std::string settings(const std::string& spanCount, const std::string& spans,
                     const std::string& timeStep = "0.1") {
    std::string text = "Settings\nTraffic file:\ntraffic.txt\nSpans:\n" + spanCount + "\n";
    text += "Span lengths:\n";
    // A dash leaves out the line of lengths altogether, as the zero span tests need; an empty
    // string would still write a blank line.
    if (spans != "-") {
        text += spans + "\n";
    }
    text += "Load effects:\n";
    text += "3\nDays:\n1\nSeconds:\n0\nTime history:\n0\nAll events:\n0\nTime step:\n" + timeStep +
            "\nSkip:\n1\nConstant speed:\n1\nSpeed:\n85\nWeight:\n35\n";
    return text;
}

// Keeps the two streams apart, so that a test can require a message on err and nothing on out.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// The console is captured before the driver starts and read while the capture still exists.
// AnalysisData is new for each call, so a second run in the same test does not start from the data
// of the first.
Result run(std::vector<std::string> args = {}) {
    AnalysisData data;
    CapturedConsole console;
    const int status = runWithArguments(data, std::move(args));
    return {status, console.out(), console.err()};
}

// The elapsed time differs between runs and would spoil an exact comparison. The pattern demands
// three decimals: 0.012 s becomes X s, while 0.01 s stays as it is and makes the comparison fail.
std::string maskDuration(const std::string& text) {
    return std::regex_replace(text, std::regex("Duration of analysis: [0-9]+\\.[0-9]{3} s"),
                              "Duration of analysis: X s");
}

TEST(Driver, MissingSettingsFileEndsWithStatusOneAndNoOutput) {
    TestDirectory dir;
    const Result r = run();
    EXPECT_EQ(r.status, 1);
    // The settings are read before anything is printed, so even the banner is absent.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File could not be opened\n");
}

TEST(Driver, MissingTrafficFileEndsAfterTheBanner) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,"));
    const Result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "File could not be opened\n");
    // The traffic file is opened before EvProb.txt is created, so a wrong file name leaves no
    // empty result file behind.
    EXPECT_FALSE(std::filesystem::exists("EvProb.txt"));
}

TEST(Driver, InvalidSettingsEndWithStatusTwoBeforeTheBanner) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,", "0"));
    writeFile("traffic.txt", truckLine(0, 1));
    // Refused settings must not cost the user the results of the run before.
    writeFile("EvProb.txt", "earlier results\n");
    const Result r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid setting: time step = '0' (must be greater than 0)\n");
    EXPECT_EQ(readFile("EvProb.txt"), "earlier results\n");
}

TEST(Driver, ZeroSpansPrintsTheReportAndAnalysesNothing) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("0", "-"));
    writeFile("traffic.txt", truckLine(0, 1) + truckLine(10, 2) + truckLine(20, 2));
    writeFile("EvProb.txt", "old\n");
    const Result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maskDuration(r.out), std::string(banner) +
                                       "No of days of traffic: 2\n"
                                       "Total no. of trucks: 3\n"
                                       "Direction 1: 1\tDirection 2: 2\n"
                                       "Lane 1: 1\t\tLane 2: 2\n"
                                       "Assigning trucks to appropriate lanes...\n"
                                       "\n"
                                       "Duration of analysis: X s\n"
                                       "--------------------------------------------\n");
    EXPECT_TRUE(std::filesystem::exists("EvProb.txt"));
    // The old text is gone although no span added anything: the file is emptied, so that stale
    // results cannot pass for those of this run.
    EXPECT_EQ(readFile("EvProb.txt"), "");
}

TEST(Driver, NoTruckToAnalyse) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,"));
    // The truck counts in the total but in no direction or lane, which still ends with status 0.
    // The extra line end leaves an empty line that must not count as a second truck.
    writeFile("traffic.txt", truckLine(0, 3) + "\n");  // direction 3, lane 3: in no lane list
    const Result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskDuration(r.out), std::string(banner) +
                                       "No of days of traffic: 2\n"
                                       "Total no. of trucks: 1\n"
                                       "Direction 1: 0\tDirection 2: 0\n"
                                       "Lane 1: 0\t\tLane 2: 0\n"
                                       "Assigning trucks to appropriate lanes...\n"
                                       "No trucks to analyse.\n"
                                       "\n"
                                       "Duration of analysis: X s\n"
                                       "--------------------------------------------\n");

    // Unlike a missing traffic file, an empty one is no error; the day count is then 0.
    writeFile("traffic.txt", "");
    const Result empty = run();
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("No of days of traffic: 0\nTotal no. of trucks: 0\n"),
              std::string::npos);
    EXPECT_NE(empty.out.find("No trucks to analyse.\n"), std::string::npos);
}

TEST(Driver, WarnsAboutTrucksDroppedForTheirSpeed) {
    TestDirectory dir;
    std::string text = settings("0", "-");
    // Turns the constant speed off, so that the speeds in the records matter. The length 17 covers
    // the label, the line end and the old value: 15 + 1 + 1.
    text.replace(text.find("Constant speed:\n1"), 17, "Constant speed:\n0");
    writeFile("VRin.txt", text);
    writeFile("traffic.txt", truckLine(0, 1, 0) + truckLine(5, 1, 0) + truckLine(9, 1));
    const Result r = run();
    EXPECT_EQ(r.status, 0);
    // The warning comes before the counts, and the total is what remains: 3 records less 2 dropped
    // leaves 1.
    EXPECT_NE(r.out.find("Initiating data classes and arrays...\n"
                         "Warning: dropped 2 trucks with a speed of 0 or less\n"
                         "No of days of traffic: 2\n"
                         "Total no. of trucks: 1\n"),
              std::string::npos)
        << r.out;
}

TEST(Driver, HelpAndVersionTouchNoFile) {
    TestDirectory dir;
    // Settings and traffic are valid, so a driver that carried on past the option would run and
    // replace EvProb.txt.
    writeFile("VRin.txt", settings("1", "20,"));
    writeFile("traffic.txt", truckLine(0, 1));
    writeFile("EvProb.txt", "kept\n");
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the very start of the text.
    EXPECT_EQ(help.out.rfind("Usage: velmorantide", 0), 0u);
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("velmorantide ") + VELMORANTIDE_VERSION + "\n");
    EXPECT_EQ(readFile("EvProb.txt"), "kept\n");
}

TEST(Driver, AnUnknownArgumentIsRefusedBeforeAnyFileIsTouched) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,"));
    writeFile("traffic.txt", truckLine(0, 1));
    writeFile("EvProb.txt", "kept\n");
    // A misspelt option, one close to a real one, a bare word, and one after a valid option.
    const std::vector<std::vector<std::string>> cases = {
        {"--bridge"}, {"--jobs4"}, {"-j"}, {"run"}, {"--jobs", "2", "--count"}};
    // The message is expected to quote the last argument, so a new case must put its bad argument
    // there. The last case also shows that --count is not completed to --count-evaluations.
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.back());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Invalid option: '" + args.back() + "' (see --help)\n");
    }
    // Checked before the accepted run below, which replaces EvProb.txt.
    EXPECT_EQ(readFile("EvProb.txt"), "kept\n");
    // Valid options are still taken in any order.
    EXPECT_EQ(run({"--count-evaluations", "--jobs=2"}).status, 0);
}

}  // namespace

namespace {

struct OutputFaultCase {
    const char* file;  // made a link to /dev/full: it opens, but no write succeeds
    bool runGoesOn;    // false for the block maxima files, whose failure ends the run
};

TEST(Driver, AResultFileOfEverySpanThatCannotBeWrittenIsNamedOnce) {
    // Each span appends to these files; spans one after another and side by side.
    const std::pair<const char*, const char*> cases[] = {
        {"EvProb.txt", "1"}, {"EvProb.txt", "2"}, {"TimeHistory.txt", "1"}};
    for (const auto& [file, jobs] : cases) {
        SCOPED_TRACE(std::string(file) + ", --jobs " + jobs);
        // Each case needs a new directory: create_symlink throws if the name is already taken,
        // here by the results or link of an earlier case.
        TestDirectory dir;
        std::string text = settings("2", "20,30,");
        if (std::string(file) == "TimeHistory.txt") {
            text.replace(text.find("Time history:\n0"), 15, "Time history:\n1");
        }
        writeFile("VRin.txt", text);
        writeFile("traffic.txt", truckLine(0, 1) + truckLine(30, 2));
        std::filesystem::create_symlink("/dev/full", file);
        const Result r = run({"--jobs", jobs});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Result file could not be written: ") + file + "\n");
        // The second span still delivers its block maxima, so a failure in the shared file does
        // not stop the spans after it.
        EXPECT_NE(readFile("Span_30_ABS_1.txt"), "");
    }
}

TEST(Driver, ResultFilesThatCannotBeWrittenEndWithStatusOne) {
    const OutputFaultCase cases[] = {
        {"EvProb.txt", true},
        {"TimeHistory.txt", true},
        {"Span_20_All_2.txt", true},
        {"Span_20_ABS_1.txt", false},
    };
    for (const OutputFaultCase& c : cases) {
        SCOPED_TRACE(c.file);
        TestDirectory dir;
        std::string text = settings("1", "20,");
        // Both optional outputs are turned on, so that the cases for TimeHistory.txt and the
        // all-events file have something to write.
        text.replace(text.find("Time history:\n0"), 15, "Time history:\n1");
        text.replace(text.find("All events:\n0"), 13, "All events:\n1");
        writeFile("VRin.txt", text);
        // The trucks are 30 s apart and need about 1.4 s to cross, (12 + 20) / 23.6, so they never
        // meet. The events therefore have one truck each, and the block maxima file to look at is
        // number 1.
        writeFile("traffic.txt", truckLine(0, 1) + truckLine(30, 2));
        std::filesystem::create_symlink("/dev/full", c.file);
        const Result r = run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Result file could not be written: ") + c.file + "\n");
        // The other results are complete; the run reaches its end unless a block maxima
        // file failed.
        EXPECT_EQ(r.out.find("Duration of analysis") != std::string::npos, c.runGoesOn);
        if (std::string(c.file) != "Span_20_All_2.txt") {
            // This holds in the block maxima case too: the all-events file has content although
            // that run ends early.
            EXPECT_NE(readFile("Span_20_All_1.txt"), "");
        }
        if (c.runGoesOn) {
            EXPECT_NE(readFile("Span_20_ABS_1.txt"), "");
        }
    }
}

}  // namespace

namespace {

TEST(Driver, AnInterruptedRunWritesNoResultAndKeepsThePreviousOnes) {
    // The signal arrives before the first span: the run ends at its first look, with the
    // previous run's files as they were and none of its own, spans one after another and side
    // by side.
    const std::pair<int, const char*> cases[] = {{SIGINT, "1"}, {SIGTERM, "2"}};
    for (const auto& [signal, jobs] : cases) {
        SCOPED_TRACE(jobs);
        TestDirectory dir;
        writeFile("VRin.txt", settings("2", "20,30,"));
        writeFile("traffic.txt", truckLine(0, 1) + truckLine(30, 2));
        ASSERT_EQ(run().status, 0);
        const std::string frequencies = readFile("EvProb.txt");
        // The second span changes from 30 to 40, so that Span_40_ABS_1.txt could come only from
        // the interrupted run. With 30, the first run's file would be there anyway.
        writeFile("VRin.txt", settings("2", "20,40,"));
        // The request is made before the driver starts, so the driver must not discard a pending
        // one on its way in.
        requestInterrupt(signal);
        const Result r = run({"--jobs", jobs});
        // The request belongs to the process, so left pending it would also end the runs of later
        // cases and tests.
        clearInterrupt();
        // This gives 130 for SIGINT, which is 2, and 143 for SIGTERM, which is 15.
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.err, "Interrupted: no results written\n");
        EXPECT_EQ(readFile("EvProb.txt"), frequencies);
        EXPECT_FALSE(std::filesystem::exists("Span_40_ABS_1.txt"));
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
        }
    }
}

// Half the spacing of doubles at 3600 s is about 2.3e-13, so adding 1e-13 rounds back to the same
// time and a loop over the crossing would not advance. The step is above 0, so the check that
// refuses a step of 0 does not catch it.
TEST(Driver, TimeStepTooSmallForTheTrafficTimesIsRejected) {
    TestDirectory dir;
    // At 3600 s a double moves in steps of about 4.5e-13 s: 1e-13 s cannot advance the clock.
    writeFile("VRin.txt", settings("1", "20,", "1e-13"));
    writeFile("traffic.txt", truckLine(0, 1));
    const Result r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Invalid setting: time step = '1e-13' (too small to advance the simulation time at "
              "3601.36 s)\n");  // the exit: 3600 + (12 m + 20 m) / 23.6 m/s
    EXPECT_FALSE(std::filesystem::exists("EvProb.txt"));
}

}  // namespace

namespace {

TEST(Driver, TimeStepThatCarriesEventsFarBeyondTheTrafficIsRejected) {
    // A step far longer than any crossing: the one step of each truck lies up to a step after
    // it, 5.9e8 s later, in block 9.8 million of 60 s: a table of that many blocks is refused.
    TestDirectory dir;
    std::string text = settings("1", "20,", "590000000");
    // The short block is what makes the table too large: 9.8 million blocks of 3 effects are far
    // above the limit of 4 million records. Blocks of one day would number only about 6,800.
    text.replace(text.find("Days:\n1\nSeconds:\n0"), 18, "Days:\n0\nSeconds:\n60");
    writeFile("VRin.txt", text);
    writeFile("traffic.txt", truckLine(0, 1) + truckLine(4, 1) + truckLine(9, 2));
    const Result r = run();
    EXPECT_EQ(r.status, 2);
    // Only the start of the message is compared; the block count that follows is left open.
    EXPECT_NE(r.err.find("Invalid setting: block size = '60 s' (the simulation's times need "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists("EvProb.txt"));
}

TEST(Driver, BlockSizeThatCutsTheCalendarIntoTooManyBlocksIsRejected) {
    TestDirectory dir;
    std::string text = settings("1", "20,");
    // One-second blocks over 21,250 days come to 21,250 x 86,400 = 1.836e9. That still fits a
    // signed 32-bit integer, but the 5.5e9 records for 3 effects do not, so the size has to be
    // worked out in a wider type.
    text.replace(text.find("Days:\n1\nSeconds:\n0"), 18, "Days:\n0\nSeconds:\n1");
    writeFile("VRin.txt", text);
    // Year 90: 21,250 days after the calendar origin, about 1.8e9 one-second blocks.
    Vehicle v(truckLine(0, 1));
    // Changing a parsed record and formatting it again keeps the column layout in Vehicle's hands.
    v.year = 90;
    writeFile("traffic.txt", v.formatRecord() + "\n");
    const Result r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Invalid setting: block size = '1 s' (the simulation's times need 1.836e+09 "
              "blocks of 3 load effects; at most 4000000 block records are kept)\n");
    EXPECT_FALSE(std::filesystem::exists("EvProb.txt"));
}

}  // namespace

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the address and thread sanitizers, which reserve far more address space than
// RLIMIT_AS allows here.
TEST(Driver, RunThatExhaustsMemoryEndsWithAMessage) {
    // 3000 trucks on the span at once: the table of event counts by truck count and
    // predecessor (3 effects x 3000 x 3000) needs more than the 100 MB the run is given.
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,"));
    std::string traffic;
    // The table has 27 million counters. At four bytes each they take 108,000,000 bytes, just
    // above the limit of 104,857,600, so fewer trucks could let the run succeed.
    for (int i = 0; i < 3000; ++i) {
        traffic += truckLine(0, 1);
    }
    writeFile("traffic.txt", traffic);
    // Alone, and with worker threads that share the span's work.
    for (const char* jobs : {"1", "4"}) {
        // The limit is set in a child because it would otherwise bind the test process too. It
        // stays in force across execl.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{100u << 20, 100u << 20};
            ::setrlimit(RLIMIT_AS, &limit);
            // The program inherits descriptors 1 and 2 through execl, so its output lands in files
            // that the parent can read afterwards.
            const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execl(VELMORANTIDE_EXE, VELMORANTIDE_EXE, "--jobs", jobs,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An allocation failure that nobody catches, in the main thread or a worker, ends the
        // process by a signal. A normal exit shows that it was handled; status 127 would mean that
        // the program could not be started.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << jobs;
        EXPECT_EQ(readFile("err.txt"),
                  "Out of memory: the analysis needs more memory than is available\n")
            << jobs;
    }
}
#endif

}  // namespace

namespace {

TEST(Driver, JobsOptionNeedsANumberOfJobs) {
    TestDirectory dir;
    writeFile("VRin.txt", settings("1", "20,"));
    writeFile("traffic.txt", truckLine(0, 1));
    // The cases are a missing value, a word, a number below the range, one above it, and digits
    // followed by a letter. The second member is the text the message quotes, empty when nothing
    // follows the option.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--jobs"}, ""},      {{"--jobs", "many"}, "many"},
        {{"--jobs=-2"}, "-2"}, {{"--jobs", "5000"}, "5000"},
        {{"--jobs=3x"}, "3x"},
    };
    for (const auto& [args, value] : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Invalid option: --jobs needs a number of jobs from 0 (every "
                                     "core) to 4096, not '") +
                             value + "'\n");
    }
    // Zero is a valid value and not an error: it asks for every core.
    for (const char* jobs : {"--jobs=2", "--jobs=0"}) {
        const Result r = run({jobs});
        EXPECT_EQ(r.status, 0) << jobs << r.err;
    }
}

}  // namespace
