#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "traffic/TrafficGenerator.h"

/// The command line of velmorantide-traffic, read and checked.
struct TrafficCommand {
    /// The trucks to generate, with the defaults and combinations of options resolved.
    TrafficRequest request;
    /// File to write; empty for the standard output.
    std::string outputFile;
    /// --from: the traffic file whose trucks are resampled; empty for synthetic traffic.
    std::string recordFile;
    /// --report: the file that takes the record's fitted figures; empty for the console.
    std::string reportFile;
    /// --help was given: print the usage and generate nothing.
    bool showHelp = false;
    /// --version was given: print the version and generate nothing.
    bool showVersion = false;
    /// Why the command line is invalid; empty when it is valid.
    std::string error;
};

/// Flow in trucks per day when the options do not fix it.
inline constexpr double defaultFlow = 2000.0;
/// Period in days when the options do not fix it.
inline constexpr double defaultDays = 1.0;
/// Highest flow in trucks per day, over all directions and lanes.
inline constexpr double maximumFlow = 20000.0;
/// Highest number of trucks of one run.
inline constexpr long long maximumTrucks = 100000000;

/// Reads the arguments that follow the program name.
TrafficCommand parseTrafficCommand(const std::vector<std::string>& args);

/// The text printed by --help.
std::string trafficUsage();

/// Writes the trucks of a generator (called with the sink of each truck) one record per line.
/// False when out failed.
bool writeTraffic(const std::function<void(const std::function<void(const Vehicle&)>&)>& generate,
                  std::ostream& out);

/// Runs velmorantide-traffic: the traffic goes to out unless --output names a file; messages go
/// to err. Returns the exit status: 0 done, 1 the output could not be written, 2 invalid
/// command line or unusable record.
int runTrafficGenerator(int argc, char** argv, std::ostream& out, std::ostream& err);
