/*
 * Turns the trucks of a traffic file into per-lane figures for flow and close following, and
 * prints them as a table. Lines become Vehicle objects, which are filtered, split into one stream
 * per direction and lane, and sorted by time. Each stream then gets its flow per hour of the day,
 * its short headways and a following share fitted by bisection. That fit needs the hourly flow and
 * the short share, so both are set first. Failures come back as text in the reading's error.
 */
#include "traffic/TrafficRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "traffic/RandomSource.h"

namespace {

// Puts a time stamp on one linear scale, so that differences stay right across midnight:
// 23:59:59.50 to 00:00:00.20 on the next day index gives 70. The day index is widened first so
// that the product is computed in 64 bits.
std::int64_t hundredthsOf(const Vehicle& v) {
    return ((std::int64_t{v.dayIndex()} * 24 + v.hour) * 3600 + v.minute * 60 + v.second) * 100 +
           v.hundredths;
}

std::string fixed(double x, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

/// The share of short headways that traffic with the stream's flow gets when a share p of its
/// trucks follow at a short headway and the others arrive as a Poisson stream at the rest of
/// the flow: p plus (1 - p) times the chance of a free gap below the limit, weighted by the
/// trucks of each hour.
double expectedShortShare(const RecordStream& stream, const std::array<std::int64_t, 24>& perHour,
                          double p) {
    const double limit = TrafficRecord::shortHeadwayLimit / 100.0;  // s
    double sum = 0.0;
    double trucks = 0.0;
    for (std::size_t h = 0; h < perHour.size(); ++h) {
        // With 360 trucks per hour and p = 0.2, 288 trucks per hour are free, which is 0.08 per
        // second.
        const double rate = stream.hourlyFlow[h] * (1.0 - p) / 3600.0;  // free trucks per s
        const double freeShort = 1.0 - naturalExp(-rate * limit);
        sum += static_cast<double>(perHour[h]) * (p + (1.0 - p) * freeShort);
        trucks += static_cast<double>(perHour[h]);
    }
    // The stream must have at least one truck, or this divides zero by zero.
    return sum / trucks;
}

/// The share of following trucks that gives the observed share of short headways, by
/// bisection (the expected share grows with it).
double fitFollowingShare(const RecordStream& stream, const std::array<std::int64_t, 24>& perHour) {
    double low = 0.0;
    double high = TrafficRecord::maximumShortShare;
    // Free arrivals alone already explain the observed short headways, so no truck needs to
    // follow. Past this check the expected share at low is below the observed one.
    if (expectedShortShare(stream, perHour, low) >= stream.shortShare) {
        return 0.0;
    }
    // Each step keeps the expected share below the observed one at low and not below it at high.
    // The starting high qualifies because the expected share is at least p and shortShare is
    // capped at the same maximum. Sixty halvings shrink the interval to the limit of a double.
    for (int i = 0; i < 60; ++i) {
        const double middle = 0.5 * (low + high);
        (expectedShortShare(stream, perHour, middle) < stream.shortShare ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

}  // namespace

// The ranges also protect array indices in fitTrafficRecord: direction and lane select one of four
// streams, and hour one of 24 counters.
bool isKeptRecordTruck(const Vehicle& v) {
    return (v.direction == 1 || v.direction == 2) && (v.lane == 1 || v.lane == 2) &&
           v.axleCount >= 1 && v.axleCount <= 9 && v.grossWeight > 0 && v.speed > 0 &&
           v.year >= 5 && v.month >= 1 && v.month <= v.monthsPerYear && v.day >= 1 &&
           v.day <= v.daysPerMonth && v.hour < 24 && v.minute < 60 && v.second < 60 &&
           v.hundredths < 100 && v.hour >= 0 && v.minute >= 0 && v.second >= 0 && v.hundredths >= 0;
}

RecordReading fitTrafficRecord(const std::vector<Vehicle>& trucks, std::string fileName) {
    RecordReading reading;
    TrafficRecord& record = reading.record;
    record.fileName = std::move(fileName);
    record.trucksRead = static_cast<std::int64_t>(trucks.size());
    if (trucks.empty()) {
        reading.error = "the record '" + record.fileName + "' holds no truck";
        return reading;
    }

    // Streams by direction and lane: index 2 * (direction - 1) + lane - 1.
    std::array<RecordStream, 4> streams;
    // Counted before the filter, so that a direction whose trucks are all rejected can be told
    // from one that is absent from the record.
    std::array<std::int64_t, 2> readInDirection{};
    std::set<int> days;
    for (const Vehicle& v : trucks) {
        if (v.direction == 1 || v.direction == 2) {
            ++readInDirection[static_cast<std::size_t>(v.direction - 1)];
        }
        if (!isKeptRecordTruck(v)) {
            continue;
        }
        // Direction 2, lane 1 gives index 2; the loop over the streams below reverses this with s
        // / 2 and s % 2.
        const auto s = static_cast<std::size_t>(2 * (v.direction - 1) + v.lane - 1);
        streams[s].trucks.push_back(v);
        days.insert(v.dayIndex());
        ++record.trucksKept;
    }
    if (record.trucksKept == 0) {
        reading.error = "the record '" + record.fileName +
                        "' has no truck that can be resampled (" +
                        std::to_string(record.trucksRead) +
                        " read; a truck needs direction and lane 1 or 2, 1 to 9 axles, a gross "
                        "weight and a speed above 0 and a valid time stamp)";
        return reading;
    }
    // A direction that was read but lost all its trucks is an error even if the other one is
    // usable. A direction with no trucks at all is accepted.
    for (int direction = 1; direction <= 2; ++direction) {
        const auto d = static_cast<std::size_t>(2 * (direction - 1));
        if (readInDirection[static_cast<std::size_t>(direction - 1)] > 0 &&
            streams[d].trucks.empty() && streams[d + 1].trucks.empty()) {
            reading.error =
                "the record '" + record.fileName + "' has no kept truck in direction " +
                std::to_string(direction) + " (" +
                std::to_string(readInDirection[static_cast<std::size_t>(direction - 1)]) + " read)";
            return reading;
        }
    }
    // Counts distinct days with a kept truck in any stream, so days without one do not dilute the
    // flow.
    record.recordDays = static_cast<int>(days.size());

    for (std::size_t s = 0; s < streams.size(); ++s) {
        RecordStream& stream = streams[s];
        if (stream.trucks.empty()) {
            continue;
        }
        stream.direction = static_cast<int>(s / 2) + 1;
        stream.lane = static_cast<int>(s % 2) + 1;
        // Headways are differences between neighbours, so time order is needed to keep them from
        // being negative. Trucks with equal times keep their file order and give a headway of 0,
        // which counts as short.
        std::stable_sort(
            stream.trucks.begin(), stream.trucks.end(),
            [](const Vehicle& a, const Vehicle& b) { return hundredthsOf(a) < hundredthsOf(b); });
        std::array<std::int64_t, 24> perHour{};
        for (std::size_t i = 0; i < stream.trucks.size(); ++i) {
            const Vehicle& v = stream.trucks[i];
            ++perHour[static_cast<std::size_t>(v.hour)];
            if (i > 0) {
                const std::int64_t h = hundredthsOf(v) - hundredthsOf(stream.trucks[i - 1]);
                if (h < TrafficRecord::shortHeadwayLimit) {
                    stream.shortHeadways.push_back(static_cast<int>(h));
                }
            }
        }
        // All streams share the same divisor: 30 trucks in hour 8 over 3 record days give a flow
        // of 10, even if this lane was empty on one of them.
        for (std::size_t h = 0; h < perHour.size(); ++h) {
            stream.hourlyFlow[h] =
                static_cast<double>(perHour[h]) / static_cast<double>(record.recordDays);
        }
        std::sort(stream.shortHeadways.begin(), stream.shortHeadways.end());
        // n trucks have n - 1 headways, so 25 short ones among 101 trucks give 0.25 before the
        // cap. A single truck has no headway and would divide by zero.
        if (stream.trucks.size() > 1) {
            stream.shortShare = std::min(TrafficRecord::maximumShortShare,
                                         static_cast<double>(stream.shortHeadways.size()) /
                                             static_cast<double>(stream.trucks.size() - 1));
        }
        stream.followingShare = fitFollowingShare(stream, perHour);
        // Streams without trucks were skipped, so a position in this list does not identify a
        // lane; use the stream's direction and lane.
        record.streams.push_back(std::move(stream));
    }
    return reading;
}

RecordReading readTrafficRecord(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        RecordReading reading;
        reading.error = "cannot read the record '" + fileName + "'";
        return reading;
    }
    std::vector<Vehicle> trucks;
    std::string line;
    while (std::getline(file, line)) {
        // Binary mode can leave the carriage return of a CR LF line ending in place, so it is
        // removed before the line is parsed.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        trucks.emplace_back(line);
    }
    // Reaching the end of the file does not set bad, but a read error does; the trucks read up to
    // then are discarded rather than fitted as a whole record.
    if (file.bad()) {
        RecordReading reading;
        reading.error = "cannot read the record '" + fileName + "'";
        return reading;
    }
    return fitTrafficRecord(trucks, fileName);
}

// Shares are percentages of the kept trucks, not of those read. The division is sound for a fitted
// record because a stream is listed only when it has kept trucks.
std::string recordReport(const TrafficRecord& record) {
    std::ostringstream out;
    out << "Record: " << record.fileName << '\n';
    out << "Trucks read: " << record.trucksRead << '\n';
    out << "Trucks kept: " << record.trucksKept << '\n';
    out << "Days with trucks: " << record.recordDays << '\n';
    out << "Short headways: below " << fixed(TrafficRecord::shortHeadwayLimit / 100.0, 2) << " s\n";
    out << "stream                trucks   share  short headways  following\n";
    for (const RecordStream& s : record.streams) {
        char row[128];
        std::snprintf(
            row, sizeof row, "direction %d lane %d %9lld %6.1f %%  %12.1f %%  %7.1f %%\n",
            s.direction, s.lane, static_cast<long long>(s.trucks.size()),
            100.0 * static_cast<double>(s.trucks.size()) / static_cast<double>(record.trucksKept),
            100.0 * s.shortShare, 100.0 * s.followingShare);
        out << row;
    }
    out << "Flow (trucks per hour)\nhour";
    for (const RecordStream& s : record.streams) {
        char heading[32];
        std::snprintf(heading, sizeof heading, "    d%d l%d", s.direction, s.lane);
        out << heading;
    }
    out << '\n';
    for (std::size_t h = 0; h < 24; ++h) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%02zu  ", h);
        out << cell;
        for (const RecordStream& s : record.streams) {
            std::snprintf(cell, sizeof cell, " %7.2f", s.hourlyFlow[h]);
            out << cell;
        }
        out << '\n';
    }
    return out.str();
}
