#pragma once

#include <cstdint>
#include <functional>

#include "traffic/Vehicle.h"

/// Hundredths of a second in a day.
inline constexpr std::int64_t hundredthsPerDay = 8640000;

/// Sets the time stamp of a truck from hundredths of a second since the calendar origin.
void setTimeStamp(Vehicle& v, std::int64_t hundredths);

/// What to generate: a number of trucks spread over a period of whole or fractional days that
/// starts at midnight of a day of the traffic calendar.
struct TrafficRequest {
    /// Number of trucks, 1 or more.
    std::int64_t truckCount = 2000;
    /// Length of the period in days, greater than 0; the flow is truckCount / days per day.
    double days = 1.0;
    /// Seed of the random numbers: the same request gives the same trucks on every machine.
    std::uint64_t seed = 1;
    /// 2: direction 1 in lane 1 and direction 2 in lane 2; 1: direction 1 in lanes 1 and 2.
    int directions = 2;
    /// 0-based calendar day of the period's start: 0 is day 1 of month 1 of year 5.
    int startDay = 0;
    /// Jam: the close-following trucks come 0.5 to 2.5 s behind the truck before in any lane,
    /// and the free trucks of a lane down to 0.05 s apart, so that trucks of a lane may
    /// overlap.
    bool jam = false;
};

/// Synthetic heavy traffic: trucks of 2 to 6 axles arriving as a random stream, with some
/// trucks following the one ahead closely, in the record format of the traffic file.
class TrafficGenerator {
public:
    /// Days in a year of the traffic calendar (10 months of 25 days).
    static constexpr int daysPerYear = 250;
    /// Days from the calendar origin to the end of year 99, the last year with two digits.
    static constexpr int calendarDays = (99 - 5 + 1) * daysPerYear;
    /// Share of the trucks that follow the truck ahead in its lane at 1 to 3 s.
    static constexpr double closeFollowingShare = 0.08;
    /// Share of the trucks that choose lane 2 (overtaking) when all travel in direction 1.
    static constexpr double overtakingShare = 0.15;
    /// Shortest headway (0.01 s) a free truck accepts in a lane; it takes the other lane when
    /// the chosen one is closer to its last truck and the other one is not.
    static constexpr int minimumLaneHeadway = 100;
    /// Headway (0.01 s) under which a truck adopts the speed of the truck ahead in its lane.
    static constexpr int platoonHeadway = 300;
    /// Shortest headway (0.01 s) of the free trucks of a lane in a jam.
    static constexpr int jamLaneHeadway = 5;

    /// Takes a request with truckCount >= 1, days > 0, directions 1 or 2 and startDay >= 0
    /// whose period ends by the end of year 99.
    explicit TrafficGenerator(const TrafficRequest& request);
    virtual ~TrafficGenerator() = default;

    /// Generates the trucks in order of arrival time and hands each to sink.
    void generate(const std::function<void(const Vehicle&)>& sink) const;

private:
    TrafficRequest request_;
};
