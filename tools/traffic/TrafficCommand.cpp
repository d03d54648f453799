/*
 * Turns a command line into a stream of truck records, drawn synthetically or resampled from a
 * recorded traffic file. Parsing fills a TrafficCommand and stops at the first problem, which it
 * leaves as text in the error member; an empty text means success throughout. The run then picks
 * one of two generators behind a common callback, and the writer passes each truck through a
 * buffer to the chosen stream. Reading and checking the record comes before the output file is
 * opened, and the record's figures are written only after the traffic has been written.
 */
#include "traffic/TrafficCommand.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "traffic/CommandOptions.h"
#include "traffic/RecordTrafficGenerator.h"
#include "traffic/TrafficRecord.h"

namespace {

constexpr std::string_view programName = "velmorantide-traffic";

std::string numberText(double x) {
    char buffer[400];  // the longest fixed form of a double
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
}

// Shared by resolvePeriod and the --from branch of the parser, so both report the calendar limit
// in the same words.
std::string pastTheCalendar(int startDay, double days) {
    return "the traffic would run past the end of year 99: --start-day " +
           std::to_string(startDay) + " plus " + numberText(days) + " days must be at most " +
           std::to_string(TrafficGenerator::calendarDays);
}

/// Applies the defaults and the relation flow = trucks / days to the options given.
std::string resolvePeriod(std::optional<long long> trucks, std::optional<double> days,
                          std::optional<double> flow, TrafficRequest& request) {
    // Three values are refused even when they agree, such as 2000 trucks, 1 day and a flow of
    // 2000.
    if (trucks && days && flow) {
        return "--trucks, --days and --flow: give at most two of them";
    }
    double n = 0.0;
    double d = 0.0;
    if (trucks) {
        n = static_cast<double>(*trucks);
        // Given days win, and the flow is then implied. Otherwise the days follow from the flow:
        // 500 trucks at 1000 trucks/day take 0.5 days.
        d = days ? *days : n / (flow ? *flow : defaultFlow);
    } else {
        d = days ? *days : defaultDays;
        // Rounds half up to a whole truck: 0.5 days at 3 trucks/day is 1.5, which becomes 2.
        n = std::floor((flow ? *flow : defaultFlow) * d + 0.5);
        // Anything below half a truck rounds to none: 0.1 days at 4 trucks/day is 0.4.
        if (n < 1.0) {
            return "--days " + numberText(d) + " at " + numberText(flow ? *flow : defaultFlow) +
                   " trucks/day gives no truck";
        }
        // Must come before the cast to an integer at the end: a huge --days such as 1e300 gives a
        // product that no 64-bit integer holds, and converting it would be undefined.
        if (n > static_cast<double>(maximumTrucks)) {
            return "--days " + numberText(d) + " at " + numberText(flow ? *flow : defaultFlow) +
                   " trucks/day gives more than " + std::to_string(maximumTrucks) + " trucks";
        }
    }
    // --flow was limited when it was read, but the flow implied by --trucks and --days is known
    // only here: 30000 trucks in 1 day stop at this test. A count rounded up is measured again
    // too: 0.00008 days at 20000 trucks/day is 1.6 trucks, rounded to 2, which makes 25000.
    if (n / d > maximumFlow) {
        return numberText(n) + " trucks in " + numberText(d) + " days is a flow of " +
               numberText(n / d) + " trucks/day, above the maximum of " + numberText(maximumFlow);
    }
    // The period may end exactly on the limit: with 23750 calendar days, start day 23749 plus 1
    // day passes and plus 1.5 days does not.
    if (request.startDay + d > TrafficGenerator::calendarDays) {
        return pastTheCalendar(request.startDay, d);
    }
    // n is whole and at most maximumTrucks by now, so the cast loses nothing. The request is
    // changed only after every check has passed.
    request.truckCount = static_cast<std::int64_t>(n);
    request.days = d;
    return {};
}

}  // namespace

/// Through a buffer emptied every megabyte.
bool writeTraffic(const std::function<void(const std::function<void(const Vehicle&)>&)>& generate,
                  std::ostream& out) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string buffer;
    // The buffer holds less than a chunk whenever a truck is added, so a record of recordLength
    // and its newline fit in the reserve without a reallocation.
    buffer.reserve(chunk + 2 * Vehicle::recordLength);
    generate([&](const Vehicle& v) {
        v.appendRecord(buffer);
        buffer.push_back('\n');
        if (buffer.size() >= chunk) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    });
    // The last part, shorter than a chunk, has not been written yet.
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.flush();
    // A stream keeps its failed state, so one test after the flush covers every earlier write as
    // well. A failure does not stop generate, which still runs to its end.
    return static_cast<bool>(out);
}

// Reads the arguments from left to right; a repeated option overwrites its earlier value. Trucks,
// days and flow stay optional until the loop ends, because the meaning of each depends on which
// others were given, in whatever order. The caller must look at error first, then at showHelp and
// showVersion.
TrafficCommand parseTrafficCommand(const std::vector<std::string>& args) {
    TrafficCommand command;
    std::optional<long long> trucks;
    std::optional<double> days;
    std::optional<double> flow;
    bool directionsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Reading goes on after this, so an invalid option further along is still an error.
        if (arg == "-h" || arg == "--help") {
            command.showHelp = true;
            continue;
        }
        if (arg == "--version") {
            command.showVersion = true;
            continue;
        }
        if (arg == "--jam") {
            command.request.jam = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            command.error = "unexpected argument '" + std::string(arg) + "'";
            return command;
        }
        // The bare flags were matched above, so a flag gets here only with an "=" part, such as
        // "--jam=1"; the second list gives it the message that it takes no value. The call moves i
        // past a value that stands in the next argument.
        OptionWithValue option =
            readOptionWithValue(args, i,
                                {"--trucks", "--days", "--flow", "--seed", "--directions",
                                 "--start-day", "--output", "--from", "--report"},
                                {"--help", "--version", "--jam"});
        if (!option.error.empty()) {
            command.error = std::move(option.error);
            return command;
        }
        // Both views point into args, not into option.error, so they hold after the move above.
        const std::string_view name = option.name;
        const std::string_view value = option.value;

        if (name == "--trucks") {
            const auto n = parseNumber<long long>(value);
            if (!n || *n < 1 || *n > maximumTrucks) {
                command.error = invalidValue(
                    name, value, "a whole number from 1 to " + std::to_string(maximumTrucks));
                return command;
            }
            trucks = *n;
        } else if (name == "--days") {
            const auto d = parseNumber<double>(value);
            // from_chars accepts "inf" and "nan" for a double. A NaN would slip through the
            // comparison, which is false for it, so isfinite has to be tested too.
            if (!d || !std::isfinite(*d) || *d <= 0.0) {
                command.error = invalidValue(name, value, "a number of days greater than 0");
                return command;
            }
            days = *d;
        } else if (name == "--flow") {
            const auto f = parseNumber<double>(value);
            if (!f || !std::isfinite(*f) || *f <= 0.0 || *f > maximumFlow) {
                command.error = invalidValue(
                    name, value,
                    "trucks per day greater than 0 and at most " + numberText(maximumFlow));
                return command;
            }
            flow = *f;
        } else if (name == "--seed") {
            const auto s = parseNumber<std::uint64_t>(value);
            // No range test is needed: a minus sign or a value of 2^64 or more already fails to
            // parse as an unsigned 64-bit number.
            if (!s) {
                command.error = invalidValue(name, value, "a whole number from 0 to 2^64 - 1");
                return command;
            }
            command.request.seed = *s;
        } else if (name == "--directions") {
            const auto d = parseNumber<int>(value);
            if (!d || (*d != 1 && *d != 2)) {
                command.error = invalidValue(name, value, "1 or 2");
                return command;
            }
            command.request.directions = *d;
            // The request has a number of directions even without the option, so only this flag
            // can tell the --from check that it was given.
            directionsGiven = true;
        } else if (name == "--start-day") {
            const auto k = parseNumber<int>(value);
            if (!k || *k < 0 || *k >= TrafficGenerator::calendarDays) {
                command.error = invalidValue(
                    name, value,
                    "a day from 0 to " + std::to_string(TrafficGenerator::calendarDays - 1));
                return command;
            }
            command.request.startDay = *k;
        } else {
            // The three file options are left here. An empty name, as in "--output=", has to be
            // refused because an empty member later means that the option was not given.
            if (value.empty()) {
                command.error = "option '" + std::string(name) + "' needs a file name";
                return command;
            }
            (name == "--output" ? command.outputFile
             : name == "--from" ? command.recordFile
                                : command.reportFile) = value;
        }
    }
    // Skips the checks between options: --help together with --report but no --from still shows
    // the help.
    if (command.showHelp || command.showVersion) {
        return command;
    }
    if (command.recordFile.empty()) {
        if (!command.reportFile.empty()) {
            command.error = "--report needs --from: it takes the figures of a record";
            return command;
        }
        // resolvePeriod returns an empty text on success, so its result can be stored directly.
        command.error = resolvePeriod(trucks, days, flow, command.request);
        return command;
    }
    // The record fixes the trucks, their flow, directions and lanes; only the period is chosen.
    for (const auto& [given, option] :
         {std::pair{trucks.has_value(), "--trucks"}, std::pair{flow.has_value(), "--flow"},
          std::pair{directionsGiven, "--directions"}, std::pair{command.request.jam, "--jam"}}) {
        // Only the first conflict is reported, in the order of the list: --trucks before --flow,
        // whatever their order on the command line.
        if (given) {
            command.error =
                std::string(option) + " cannot be given with --from: the record fixes the traffic";
            return command;
        }
    }
    // resolvePeriod is not called for a record, so the default period and the calendar limit are
    // applied here. truckCount is left alone, since the record generator is given only the days,
    // the seed and the start day.
    command.request.days = days ? *days : defaultDays;
    if (command.request.startDay + command.request.days > TrafficGenerator::calendarDays) {
        command.error = pastTheCalendar(command.request.startDay, command.request.days);
    }
    return command;
}

// The limits and defaults in this text are typed in, not taken from the constants, so a change to
// maximumTrucks, maximumFlow, defaultFlow, defaultDays or calendarDays must be repeated here. The
// raw string prints its line breaks as they stand and ends at the first closing parenthesis
// followed by a double quote.
std::string trafficUsage() {
    return R"(Usage: velmorantide-traffic [options]

Generates synthetic heavy traffic for velmorantide: one truck per line in the
78-column traffic-file format, in order of arrival time (file order is time
order). The same options and seed give the same file on every machine.

Options:
  --trucks N        number of trucks, 1 to 100000000
  --days D          length of the traffic period in days, greater than 0
                    (fractions allowed: 0.5 is 12 hours)
  --flow F          trucks per day over all directions and lanes together,
                    greater than 0 and at most 20000
  --seed S          seed of the random numbers, 0 to 2^64 - 1 (default 1)
  --directions 1|2  2: two-way traffic, half of the trucks in direction 1 on
                       lane 1 and half in direction 2 on lane 2 (default)
                    1: one-way traffic, all in direction 1, about 85% on
                       lane 1 and 15% overtaking on lane 2
  --start-day K     calendar day on which the period starts at midnight,
                    counted from 0 = day 1, month 1, year 5 (default 0).
                    The calendar has 10 months of 25 days (250 days) per year:
                    day K is day K % 25 + 1 of month K % 250 / 25 + 1 of year
                    K / 250 + 5, so 250 is day 1, month 1, year 6. The
                    period must end by the end of year 99: K + D <= 23750.
  --output FILE     write the traffic to FILE (replaced) instead of the
                    standard output
  --jam             dense, jammed traffic: the close-following trucks come
                    0.5 to 2.5 s behind the truck before in any lane, the
                    free trucks of a lane down to 0.05 s apart, so trucks of
                    a lane may overlap
  --from RECORD     resample the trucks of the traffic file RECORD instead of
                    drawing synthetic ones (see below); with --days, --seed,
                    --start-day and --output only
  --report FILE     with --from: write the record's figures to FILE instead
                    of the console
  -h, --help        print this help and exit
  --version         print the version and exit
Values follow the option as the next argument or after '=' (--trucks=500).

Trucks, days and flow: give at most two of --trucks, --days and --flow; the
third follows from flow = trucks / days. Without --flow the flow is 2000
trucks/day; without --trucks and --days the period is 1 day.
  (none)               2000 trucks in 1 day
  --trucks N           N trucks in N / 2000 days
  --days D             2000 x D trucks (rounded) in D days
  --flow F             F trucks (rounded) in 1 day
  --trucks N --days D  N trucks in D days, flow N / D
  --trucks N --flow F  N trucks in N / F days
  --days D --flow F    F x D trucks (rounded) in D days
The flow may not exceed 20000 trucks/day.

The traffic: arrivals form a random (Poisson) stream with exponential
headways, scaled so that exactly the requested trucks fall in the period,
which starts at midnight of the start day. About 8% of the trucks follow the
truck ahead in its lane at 1 to 3 s. Trucks in one lane are at least 1 s
apart: a truck that would come closer takes the other lane when that one is
free, or else waits. A truck less than 3 s behind another in its lane takes
that truck's speed. Time stamps are in hundredths of a second.

Trucks (share of traffic): 2-axle rigid (20%), 3-axle rigid (8%), 4-axle
rigid (5%), 4-axle articulated (7%), 5-axle articulated (50%), 6-axle
articulated (10%); 20% empty, 30% partly loaded, 47% loaded and 3%
overloaded (up to 60 t). Gross weight is the sum of the axle weights, mostly
8 to 45 t. Tandem and tridem axles are 1.3 to 1.4 m apart. Speeds are 222 to
250 (0.1 m/s, 80 to 90 km/h), around 236 (85 km/h), and around 243 for the
overtaking trucks of one-way traffic. Head code 1, spare code 0, end code 0.

Traffic from a record (--from): every truck is a copy of a truck of the
record (axle weights, spacings, length, speed) of the same direction and lane,
drawn at random. The trucks of each direction and lane arrive at the record's
flow for each hour of the day (trucks of that hour over the days with trucks);
headways below 4 s follow the record's own short headways, with the share of
following trucks fitted so that the generated traffic has the record's share
of short headways; the other trucks arrive as a Poisson stream. No truck
arrives before the one ahead in its lane has passed (length over speed). A
recorded truck is kept when its direction and lane are 1 or 2, it has 1 to 9
axles, a gross weight and a speed above 0 and a valid time stamp. The record's
figures (trucks read and kept, days, lane shares, shares of short headways and
the flow per hour) go to the standard output when the traffic goes to a file,
else to the standard error, or to the --report file.

Exit status: 0 done; 1 the output could not be written; 2 invalid command
line or unusable record (a message on the standard error).
)";
}

int runTrafficGenerator(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const TrafficCommand command = parseTrafficCommand(args);
    // Tested before the help, so "--help --bogus" prints the error and returns 2.
    if (!command.error.empty()) {
        err << programName << ": " << command.error << "\nTry '" << programName
            << " --help' for more information.\n";
        return 2;
    }
    if (command.showHelp) {
        out << trafficUsage();
        return 0;
    }
    if (command.showVersion) {
        out << programName << ' ' << VELMORANTIDE_VERSION << '\n';
        return 0;
    }
    const TrafficRequest& request = command.request;
    // The generator is only stored here and runs inside writeTraffic. It refers to request, and
    // the record version below also to reading, so both must live until the traffic is written.
    std::function<void(const std::function<void(const Vehicle&)>&)> generate =
        [&request](const std::function<void(const Vehicle&)>& sink) {
            TrafficGenerator(request).generate(sink);
        };
    // The record is read and checked before any file is written.
    RecordReading reading;
    // reading is declared outside this block because both the stored generator and the report at
    // the end use its record.
    if (!command.recordFile.empty()) {
        reading = readTrafficRecord(command.recordFile);
        if (!reading.error.empty()) {
            err << programName << ": " << reading.error << '\n';
            return 2;
        }
        generate = [&reading, &request](const std::function<void(const Vehicle&)>& sink) {
            RecordTrafficGenerator(reading.record, request.days, request.seed, request.startDay)
                .generate(sink);
        };
    }
    if (command.outputFile.empty()) {
        if (!writeTraffic(generate, out)) {
            err << programName << ": cannot write the standard output\n";
            return 1;
        }
    } else {
        // Opening with trunc empties an existing file, which is why the command line and the
        // record are checked first. Binary mode keeps each newline a single byte on platforms that
        // would otherwise translate it.
        std::ofstream file(command.outputFile, std::ios::binary | std::ios::trunc);
        // When the file cannot be opened, the || skips the generation altogether.
        if (!file || !writeTraffic(generate, file)) {
            err << programName << ": cannot write '" << command.outputFile << "'\n";
            return 1;
        }
    }
    // Synthetic traffic has no figures to report, and the parser has already refused --report
    // without --from.
    if (command.recordFile.empty()) {
        return 0;
    }
    // The figures go beside the traffic: to the console when the traffic went to a file, to
    // the standard error when it went to the standard output, or to the --report file.
    const std::string report = recordReport(reading.record);
    if (!command.reportFile.empty()) {
        std::ofstream file(command.reportFile, std::ios::binary | std::ios::trunc);
        file << report;
        file.flush();
        // One test is enough for opening, writing and flushing: after a failed open the stream
        // ignores the output and stays failed. The traffic is already written when this returns 1.
        if (!file) {
            err << programName << ": cannot write '" << command.reportFile << "'\n";
            return 1;
        }
    } else {
        (command.outputFile.empty() ? err : out) << report;
    }
    return 0;
}
