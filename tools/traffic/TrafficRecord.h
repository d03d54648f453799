#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "traffic/Vehicle.h"

/// The trucks of one direction and lane of a traffic record, with the figures fitted to them.
struct RecordStream {
    int direction = 1;
    int lane = 1;
    /// The kept trucks, as recorded, in order of arrival time.
    std::vector<Vehicle> trucks;
    /// Trucks per hour of the day (index 0 is 00:00 to 01:00), averaged over the record's days.
    std::array<double, 24> hourlyFlow{};
    /// The headways (0.01 s) below shortHeadwayLimit between consecutive trucks, sorted.
    std::vector<int> shortHeadways;
    /// Share of the trucks after the first that arrive within shortHeadwayLimit of the one
    /// ahead in the stream.
    double shortShare = 0.0;
    /// Share of the trucks that follow the one ahead at a short headway drawn from
    /// shortHeadways, the others arriving freely: fitted so that together with the short gaps
    /// of the free arrivals at the record's flow they give shortShare.
    double followingShare = 0.0;
};

/// A traffic record fitted for resampling: its trucks by direction and lane, their flow per
/// hour of the day and their short headways.
struct TrafficRecord {
    /// Headway (0.01 s) under which a truck follows the one ahead rather than arriving freely.
    static constexpr int shortHeadwayLimit = 400;
    /// Highest share of short headways a stream is given, so that every platoon ends.
    static constexpr double maximumShortShare = 0.9;

    std::string fileName;
    /// Lines of the record that held a truck (blank lines are not counted).
    std::int64_t trucksRead = 0;
    /// Trucks with a direction and lane of 1 or 2, 1 to 9 axles, a positive gross weight and
    /// speed, and a valid time stamp.
    std::int64_t trucksKept = 0;
    /// Calendar days on which the record has a kept truck.
    int recordDays = 0;
    /// The streams that have kept trucks, by direction and then lane.
    std::vector<RecordStream> streams;
};

/// A record read and fitted, or why it cannot be used.
struct RecordReading {
    TrafficRecord record;
    /// Empty when the record can be used; else one line saying why not.
    std::string error;
};

/// Whether a recorded truck can be resampled (see TrafficRecord::trucksKept).
bool isKeptRecordTruck(const Vehicle& v);

/// Fits the model to the trucks of a record; trucksRead counts them all, kept or not.
RecordReading fitTrafficRecord(const std::vector<Vehicle>& trucks, std::string fileName);

/// Reads a traffic file and fits the model to its trucks.
RecordReading readTrafficRecord(const std::string& fileName);

/// The fitted figures as text: trucks read and kept, days, lane shares, shares of short
/// headways and the flow profile per hour, direction and lane.
std::string recordReport(const TrafficRecord& record);
