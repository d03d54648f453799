#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The command line of velmorantide-longrun, read and checked.
struct LongRunCommand {
    /// Replicates of one year each, 1 to maximumYears.
    int years = 0;
    /// Seed of the run; replicate r draws from replicateSeed(seed, r).
    std::uint64_t seed = 1;
    /// Threads running replicates side by side.
    int jobs = 1;
    /// The traffic options as velmorantide-traffic takes them (--from, --flow, --directions,
    /// --jam), without the period and the seed, which the run sets for each replicate.
    std::vector<std::string> trafficOptions;
    /// --replicate with --write-traffic: the replicate (1 to years) whose traffic is written
    /// to writeTrafficFile instead of running; 0 when not asked.
    int replicate = 0;
    std::string writeTrafficFile;
    /// --resume: go on from the replicates that an interrupted run with the same options merged.
    bool resume = false;
    bool showHelp = false;
    bool showVersion = false;
    /// Why the command line is invalid; empty when it is valid.
    std::string error;
};

/// Days of one replicate: a year of the traffic calendar.
inline constexpr int replicateDays = 250;
/// The most replicates of one run.
inline constexpr int maximumYears = 1000000;

/// Reads the arguments that follow the program name.
LongRunCommand parseLongRunCommand(const std::vector<std::string>& args);

/// The seed of replicate r (from 1) of a run with the given seed.
std::uint64_t replicateSeed(std::uint64_t seed, int replicate);

/// The arguments of velmorantide-traffic that write the traffic of one replicate.
std::vector<std::string> replicateTrafficArguments(const LongRunCommand& command, int replicate);

/// The options that fix a run's results (all but --jobs and --resume), in a fixed order.
std::string resultOptions(const LongRunCommand& command);

/// The text printed by --help.
std::string longRunUsage();
