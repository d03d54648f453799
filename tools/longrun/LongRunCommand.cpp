/*
 * Turns the arguments of a long run into a checked LongRunCommand and derives from it what each
 * replicate needs. The parser handles the run's own options itself and gathers the traffic options
 * as text. replicateTrafficArguments then adds the period and a seed to that text, and the traffic
 * parser checks the result, so the rules for traffic options stay in one place. The first problem
 * found ends the parsing with a message in error, which callers must test before using any other
 * field.
 */
#include "longrun/LongRunCommand.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

#include "traffic/CommandOptions.h"
#include "traffic/RandomSource.h"
#include "traffic/TrafficCommand.h"

// The seed depends on nothing but the run's seed and the replicate number, so a replicate draws
// the same traffic whichever thread computes it, in whatever order, or after a resume.
std::uint64_t replicateSeed(std::uint64_t seed, int replicate) {
    return mixSeed(seed, static_cast<std::uint64_t>(replicate));
}

// Appends the period and the seed to a copy of the traffic options. With the options
// {"--flow=3000"} and seed 1, replicate 2 gives --flow=3000 --days 250 --seed followed by
// replicateSeed(1, 2).
std::vector<std::string> replicateTrafficArguments(const LongRunCommand& command, int replicate) {
    std::vector<std::string> args = command.trafficOptions;
    args.insert(args.end(), {"--days", std::to_string(replicateDays), "--seed",
                             std::to_string(replicateSeed(command.seed, replicate))});
    return args;
}

// Works in two stages: the loop reads each argument and checks its value alone, then the checks
// that involve several options run once all are known, so options may come in any order. When a
// run option is repeated, the last value holds, while repeated traffic options are all kept for
// the traffic parser to judge.
LongRunCommand parseLongRunCommand(const std::vector<std::string>& args) {
    LongRunCommand command;
    bool yearsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            command.showHelp = true;
            continue;
        }
        if (arg == "--version") {
            command.showVersion = true;
            continue;
        }
        if (arg == "--resume") {
            command.resume = true;
            continue;
        }
        if (arg == "--jam") {
            command.trafficOptions.emplace_back(arg);
            continue;
        }
        if (!arg.starts_with("--")) {
            command.error = "unexpected argument '" + std::string(arg) + "'";
            return command;
        }
        // Without an '=' find returns npos and substr keeps the whole argument, so "--years=10"
        // and "--years" both give the name "--years".
        const std::string_view name = arg.substr(0, arg.find('='));
        // These are tested before the general option reader, which does not list them, so that the
        // user learns why a long run refuses them.
        if (name == "--trucks" || name == "--days" || name == "--start-day" || name == "--output" ||
            name == "--report") {
            command.error = "option '" + std::string(name) +
                            "' is not for a long run: each replicate is one year of " +
                            std::to_string(replicateDays) + " days, generated in memory";
            return command;
        }
        OptionWithValue option =
            readOptionWithValue(args, i,
                                {"--years", "--seed", "--jobs", "--from", "--flow", "--directions",
                                 "--replicate", "--write-traffic"},
                                {"--help", "--version", "--jam", "--resume"});
        if (!option.error.empty()) {
            command.error = std::move(option.error);
            return command;
        }
        const std::string_view value = option.value;
        if (name == "--years") {
            const auto years = parseNumber<int>(value);
            // The test for an empty result must come first, since the comparisons dereference it.
            if (!years || *years < 1 || *years > maximumYears) {
                command.error = invalidValue(name, value, "a number of years from 1 to 1000000");
                return command;
            }
            command.years = *years;
            yearsGiven = true;
        } else if (name == "--seed") {
            const auto seed = parseNumber<std::uint64_t>(value);
            if (!seed) {
                command.error = invalidValue(name, value, "a whole number from 0 to 2^64 - 1");
                return command;
            }
            command.seed = *seed;
        } else if (name == "--jobs") {
            // Parsed as unsigned and capped at 4096, so the count given fits the int field.
            const auto jobs = parseNumber<unsigned>(value);
            if (!jobs || *jobs > 4096) {
                command.error =
                    invalidValue(name, value, "a number of jobs from 0 (every core) to 4096");
                return command;
            }
            // hardware_concurrency may return 0 when the number of cores is unknown; max turns
            // that into one thread, so jobs is at least 1.
            command.jobs = *jobs == 0
                               ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                               : static_cast<int>(*jobs);
        } else if (name == "--replicate") {
            const auto replicate = parseNumber<int>(value);
            // Zero is refused because the field uses it for "not asked". The upper bound waits
            // until after the loop, as --years may still follow.
            if (!replicate || *replicate < 1) {
                command.error = invalidValue(name, value, "a replicate from 1 to the years");
                return command;
            }
            command.replicate = *replicate;
        } else if (name == "--write-traffic") {
            // An empty name is refused here because an empty writeTrafficFile later means that the
            // option was not given.
            if (value.empty()) {
                command.error = "option '--write-traffic' needs a file name";
                return command;
            }
            command.writeTrafficFile = value;
        } else {
            // What remains is --from, --flow and --directions. Both spellings are stored as one
            // argument: "--flow 3000" and "--flow=3000" each become "--flow=3000", so
            // resultOptions gives the same text for either. The value is not checked until the
            // end.
            command.trafficOptions.push_back(std::string(name) + "=" + std::string(value));
        }
    }
    // Help and version need no --years, so they return before the checks of the whole command. An
    // argument already found invalid in the loop still wins over them.
    if (command.showHelp || command.showVersion) {
        return command;
    }
    if (!yearsGiven) {
        command.error = "--years is needed: the number of years to simulate";
        return command;
    }
    // Each side tells whether one of the two options was given, so the test is true when exactly
    // one of them was.
    if ((command.replicate > 0) != !command.writeTrafficFile.empty()) {
        command.error = "--replicate and --write-traffic go together";
        return command;
    }
    if (command.replicate > command.years) {
        command.error = "--replicate " + std::to_string(command.replicate) +
                        " is beyond the run's " + std::to_string(command.years) + " years";
        return command;
    }
    // The traffic options are checked as velmorantide-traffic checks them.
    const TrafficCommand traffic = parseTrafficCommand(replicateTrafficArguments(command, 1));
    // Replicate 1 can stand for all of them, since the arguments of the others differ only in the
    // seed. The message is empty when the traffic options are valid, which makes the whole command
    // valid.
    command.error = traffic.error;
    return command;
}

// Sorts a copy of the traffic options, so their order on the command line does not change the
// text. With 10 years, seed 1 and the options --jam --flow=3000, it gives "--years 10 --seed 1
// --flow=3000 --jam".
std::string resultOptions(const LongRunCommand& command) {
    std::vector<std::string> traffic = command.trafficOptions;
    std::sort(traffic.begin(), traffic.end());
    std::string text =
        "--years " + std::to_string(command.years) + " --seed " + std::to_string(command.seed);
    for (const std::string& option : traffic) {
        text += " " + option;
    }
    return text;
}

// The limits and the 250 days are written out in this text, so a change to maximumYears,
// replicateDays or a default must be repeated here by hand.
std::string longRunUsage() {
    return R"(Usage: velmorantide-longrun --years N [options]

Simulates N years of traffic as independent replicates of one year (250 days)
each, generated in memory, and writes the pooled results in the formats of
velmorantide: Span_<L>_ABS_<n>.txt (the blocks of replicate r numbered after
those of r - 1), EvProb.txt (the counts summed over the replicates) and
LongRun.txt (a record of the run). Run it in a directory with a VRin.txt: its
spans, load effects, block size, time step and flags are used, its traffic
file line is ignored; all-events files and the time history are refused.

Options:
  --years N          years to simulate, 1 to 1000000 (needed)
  --seed S           seed of the run, 0 to 2^64 - 1 (default 1); replicate r
                     has a seed of its own derived from S and r (LongRun.txt
                     lists them)
  --jobs J           replicates run side by side on J threads (0: one per
                     core; default 1); the results are the same
  --from RECORD      each year resampled from the traffic file RECORD, as
                     velmorantide-traffic --from does
  --flow F           synthetic traffic of F trucks a day (default 2000)
  --directions 1|2   synthetic traffic in one or two directions (default 2)
  --jam              synthetic jammed traffic, as velmorantide-traffic --jam
  --resume           go on from the years that an interrupted run with the same
                     options merged (LongRun.txt.velmorantide-longrun-record);
                     the files are those of a run that was never interrupted
  --replicate R --write-traffic FILE
                     write the traffic of replicate R to FILE and nothing else:
                     it is velmorantide-traffic with the same traffic options,
                     --days 250 and the replicate's seed
  -h, --help         print this help and exit
  --version          print the version and exit

Exit status: 0 done; 1 a file could not be read or written; 2 invalid command
line, record or settings, or nothing to resume (one line on the standard error,
nothing written); 130 or 143 stopped by SIGINT or SIGTERM (no result written,
the years merged kept for --resume).
)";
}
