/*
 * Gathers what the replicates share, namely the command, the settings and any traffic record, then
 * builds and analyses the traffic of one replicate at a time. readCommand and readSettings fill
 * the members and must succeed before analyse is called. The remaining methods are const and work
 * from those members, with a replicate's number deciding its seed. The two readers return an exit
 * status, 0 meaning that the run may go on.
 */
#include "longrun/LongRunInputs.h"

#include <chrono>
#include <optional>
#include <ostream>

#include "settings/Settings.h"
#include "traffic/RecordTrafficGenerator.h"
#include "traffic/TrafficGenerator.h"

namespace {

constexpr const char* programName = "velmorantide-longrun";

int refuse(std::ostream& err, const std::string& message) {
    err << programName << ": " << message << '\n';
    return 2;
}

}  // namespace

int LongRunInputs::readCommand(const std::vector<std::string>& args, std::ostream& err) {
    command = parseLongRunCommand(args);
    if (!command.error.empty()) {
        return refuse(err, command.error);
    }
    // Returns 0 with no traffic read, so the caller must look at these two flags before going
    // further.
    if (command.showHelp || command.showVersion) {
        return 0;
    }
    // The command keeps the traffic options only as text, so they are parsed again for their
    // values. The same arguments passed in parseLongRunCommand, hence no second test of the error.
    traffic_ = parseTrafficCommand(replicateTrafficArguments(command, 1));
    if (!traffic_.recordFile.empty()) {
        reading_ = readTrafficRecord(traffic_.recordFile);
        if (!reading_.error.empty()) {
            return refuse(err, reading_.error);
        }
    }
    return 0;
}

int LongRunInputs::readSettings(std::ostream& err) {
    // The leading :: is needed: inside this method the plain name would find the member function
    // and not the free one.
    const std::optional<SettingsText> text = ::readSettings(settings);
    if (!text) {
        err << "File could not be opened" << std::endl;
        return 1;
    }
    if (const auto problem = checkSettings(settings, *text)) {
        err << *problem << std::endl;
        return 2;
    }
    if (settings.storeAllEvents) {
        return refuse(err,
                      "VRin.txt asks for the all-events files, which a long run does not write "
                      "(too large): set that flag to 0");
    }
    if (settings.writeTimeHistory) {
        return refuse(err,
                      "VRin.txt asks for the time history, which a long run does not write (too "
                      "large): set that flag to 0");
    }
    return 0;
}

// Returns a function that builds a new generator at each call, with the seed already fixed.
TrafficSource LongRunInputs::source(int replicate) const {
    const std::uint64_t seed = replicateSeed(command.seed, replicate);
    if (!traffic_.recordFile.empty()) {
        // Captures this to avoid copying the record for each replicate, so the source must not
        // outlive this object.
        return [this, seed](const std::function<void(const Vehicle&)>& sink) {
            RecordTrafficGenerator(reading_.record, replicateDays, seed, 0).generate(sink);
        };
    }
    // The stored request holds the seed of replicate 1, so a copy takes this replicate's seed.
    TrafficRequest request = traffic_.request;
    request.seed = seed;
    return [request](const std::function<void(const Vehicle&)>& sink) {
        TrafficGenerator(request).generate(sink);
    };
}

ReplicateResult LongRunInputs::analyse(int replicate, Cores* cores) const {
    const auto start = std::chrono::steady_clock::now();
    ReplicateResult result = analyseReplicate(settings, source(replicate), expectedTrucks(), cores);
    result.replicate = replicate;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// For a record this is an estimate: the hourly flows of all streams add up to trucks per day, then
// come 2% and 1000 trucks of margin. A total of 2000 a day gives about 2000 * 250 * 1.02 + 1000 =
// 511000.
std::size_t LongRunInputs::expectedTrucks() const {
    if (traffic_.recordFile.empty()) {
        return static_cast<std::size_t>(traffic_.request.truckCount);
    }
    double perDay = 0.0;
    for (const RecordStream& stream : reading_.record.streams) {
        for (const double flow : stream.hourlyFlow) {
            perDay += flow;
        }
    }
    return static_cast<std::size_t>(perDay * replicateDays * 1.02) + 1000;
}

std::string LongRunInputs::description() const {
    if (!traffic_.recordFile.empty()) {
        return "resampled from the record " + traffic_.recordFile + " (" +
               std::to_string(reading_.record.trucksKept) + " of " +
               std::to_string(reading_.record.trucksRead) + " trucks kept, " +
               std::to_string(reading_.record.recordDays) + " days)";
    }
    const TrafficRequest& r = traffic_.request;
    return "synthetic, " + std::to_string(r.truckCount) + " trucks a year in " +
           std::to_string(r.directions) + (r.directions == 1 ? " direction" : " directions") +
           (r.jam ? ", jammed" : "");
}
