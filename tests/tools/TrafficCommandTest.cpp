/*
 * Checks the traffic generator's command line at three levels. Most tests call runTraffic, which
 * hands back the exit status and both output streams as strings, so that whole texts can be
 * compared. Defaults and derived values are read from parseTrafficCommand without generating a
 * truck. The last test starts the built executable through the shell and compares its output with
 * that of the same calls made in the process.
 */
#include "traffic/TrafficCommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TrafficRun.h"
#include "support/TestDirectory.h"

namespace {

TEST(TrafficGeneratorCommand, HelpPrintsTheUsageAndExitsZero) {
    for (const char* option : {"--help", "-h"}) {
        // Here the help option follows a valid pair, while the last check of this test puts it
        // first: help wins in either position.
        const TrafficRun run = runTraffic({"--trucks", "5", option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, trafficUsage());
        EXPECT_EQ(run.err, "");
    }
    const std::string usage = trafficUsage();
    // rfind with position 0 can match only at index 0, so this checks that the text starts with
    // the usage line.
    EXPECT_EQ(usage.rfind("Usage: velmorantide-traffic [options]\n", 0), 0u);
    for (const char* option : {"--trucks N", "--days D", "--flow F", "--seed S", "--directions 1|2",
                               "--start-day K", "--output FILE", "--jam", "--from RECORD",
                               "--report FILE", "-h, --help", "Exit status"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // Help generates nothing, even with an impossible combination beside it.
    EXPECT_EQ(runTraffic({"--help", "--trucks", "1", "--days", "1", "--flow", "1"}).status, 0);
}

TEST(TrafficGeneratorCommand, InvalidCommandLinesExitTwoWithOneMessage) {
    struct Case {
        std::vector<std::string> args;
        // Text between the program name and the closing hint; empty marks a command line that must
        // be accepted.
        std::string message;
    };
    // The limits apply to derived values too: 100000 trucks / 2 days = 50000 per day, 0.0001 days
    // * 2000 = 0.2 trucks, and 23749 + 1.5 = 23750.5 is past 23750. Giving all three of trucks,
    // days and flow is an error even when they agree, as 10 = 1 * 10 does.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"traffic.txt"}, "unexpected argument 'traffic.txt'"},
        {{"--trucks"}, "option '--trucks' needs a value"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--jam=1"}, "option '--jam' takes no value"},
        {{"--output="}, "option '--output' needs a file name"},
        {{"--trucks", "0"},
         "invalid value '0' for --trucks: expected a whole number from 1 to 100000000"},
        {{"--trucks", "12x"},
         "invalid value '12x' for --trucks: expected a whole number from 1 to 100000000"},
        {{"--trucks", "100000001"},
         "invalid value '100000001' for --trucks: expected a whole number from 1 to 100000000"},
        {{"--days", "-1"},
         "invalid value '-1' for --days: expected a number of days greater than 0"},
        {{"--days=inf"},
         "invalid value 'inf' for --days: expected a number of days greater than 0"},
        {{"--flow", "20001"},
         "invalid value '20001' for --flow: expected trucks per day greater than 0 and at most "
         "20000"},
        {{"--seed", "-1"},
         "invalid value '-1' for --seed: expected a whole number from 0 to 2^64 - 1"},
        {{"--directions", "3"}, "invalid value '3' for --directions: expected 1 or 2"},
        {{"--start-day", "23750"},
         "invalid value '23750' for --start-day: expected a day from 0 to 23749"},
        {{"--trucks", "10", "--days", "1", "--flow", "10"},
         "--trucks, --days and --flow: give at most two of them"},
        {{"--trucks", "100000", "--days", "2"},
         "100000 trucks in 2 days is a flow of 50000 trucks/day, above the maximum of 20000"},
        {{"--days", "0.0001"}, "--days 0.0001 at 2000 trucks/day gives no truck"},
        {{"--start-day", "23749", "--days", "1.5"},
         "the traffic would run past the end of year 99: --start-day 23749 plus 1.5 days must be "
         "at most 23750"},
        {{"--trucks", "100", "--start-day", "23749"},  // 100 trucks at 2000/day fit the last day
         ""},
    };
    for (const Case& c : cases) {
        const TrafficRun run = runTraffic(c.args);
        // front() needs at least one argument, so a case with an empty list must not be added here
        // without a guard.
        SCOPED_TRACE(c.args.front());
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            // An accepted command writes its trucks to standard output, so the checks for an error
            // must not run.
            continue;
        }
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velmorantide-traffic: " + c.message +
                               "\nTry 'velmorantide-traffic --help' for more information.\n");
    }
}

TEST(TrafficGeneratorCommand, DefaultsAndCombinationsGiveTrucksAndDays) {
    struct Case {
        std::vector<std::string> args;
        long long trucks;
        double days;
    };
    // Whatever is not given follows from trucks = days * flow, with 2000 trucks per day and 1 day
    // as defaults: 500 / 2000 = 0.25 days, 300 / 600 = 0.5 days. Products are rounded to the
    // nearest whole truck: 700.4 gives 700, 2 * 150.3 = 300.6 gives 301.
    const Case cases[] = {
        {{}, 2000, 1.0},
        {{"--trucks", "500"}, 500, 0.25},
        {{"--days", "3"}, 6000, 3.0},
        {{"--flow", "700.4"}, 700, 1.0},
        {{"--trucks", "400", "--days", "2"}, 400, 2.0},
        {{"--trucks=300", "--flow=600"}, 300, 0.5},
        {{"--days", "2", "--flow", "150.3"}, 301, 2.0},
    };
    for (const Case& c : cases) {
        const TrafficCommand command = parseTrafficCommand(c.args);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_EQ(command.error, "");
        EXPECT_EQ(command.request.truckCount, c.trucks);
        EXPECT_DOUBLE_EQ(command.request.days, c.days);
    }
    const TrafficCommand defaults = parseTrafficCommand({});
    EXPECT_EQ(defaults.request.seed, 1u);
    EXPECT_EQ(defaults.request.directions, 2);
    EXPECT_EQ(defaults.request.startDay, 0);
    EXPECT_EQ(defaults.outputFile, "");

    // The seed is 2^64 - 1, the largest accepted; reading it through a signed 64-bit integer or a
    // double would not preserve it.
    const TrafficCommand all =
        parseTrafficCommand({"--seed", "18446744073709551615", "--directions", "1", "--start-day",
                             "250", "--output", "out.txt"});
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(all.request.seed, 18446744073709551615ULL);
    EXPECT_EQ(all.request.directions, 1);
    EXPECT_EQ(all.request.startDay, 250);
    EXPECT_EQ(all.outputFile, "out.txt");
}

TEST(TrafficGeneratorCommand, OutputFileHoldsWhatStandardOutputGets) {
    const TestDirectory directory;
    // Far longer than 50 records of 78 characters and a line feed (3950 bytes), so a leftover tail
    // would show as well.
    writeFile("traffic.txt", std::string(100000, 'x'));  // replaced, not appended to
    const std::vector<std::string> args = {"--trucks", "50", "--seed", "12"};
    std::vector<std::string> withFile = args;
    withFile.insert(withFile.end(), {"--output", "traffic.txt"});
    const TrafficRun toFile = runTraffic(withFile);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(readFile("traffic.txt"), runTraffic(args).out);

    // A file that cannot be opened gives status 1 without the hint about --help; status 2 is kept
    // for errors in the command line.
    const TrafficRun unwritable = runTraffic({"--output", "missing/traffic.txt"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err, "velmorantide-traffic: cannot write 'missing/traffic.txt'\n");
}

TEST(TrafficGeneratorCommand, ExecutableRunsTheCommand) {
    const TestDirectory directory;
    // Each call overwrites out.txt and err.txt, so their contents must be read before the next
    // call. The quotes keep a path with spaces together; the arguments stay unquoted for the shell
    // to split.
    const auto status = [](const std::string& arguments) {
        const int raw = std::system(
            (std::string("'") + VELMORANTIDE_TRAFFIC_EXE + "' " + arguments + " >out.txt 2>err.txt")
                .c_str());
        // std::system returns a wait status, not the exit code itself. A run that did not exit
        // normally gives -1, which equals none of the expected codes.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(status("--help"), 0);
    EXPECT_EQ(readFile("out.txt"), trafficUsage());
    EXPECT_EQ(status("--trucks 30 --seed 5"), 0);
    EXPECT_EQ(readFile("out.txt"), runTraffic({"--trucks", "30", "--seed", "5"}).out);
    EXPECT_EQ(readFile("err.txt"), "");
    EXPECT_EQ(status("--directions 0"), 2);
    EXPECT_EQ(readFile("out.txt"), "");
    EXPECT_EQ(readFile("err.txt"),
              "velmorantide-traffic: invalid value '0' for --directions: expected 1 or 2\n"
              "Try 'velmorantide-traffic --help' for more information.\n");
}

}  // namespace
