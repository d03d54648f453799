#pragma once

#include <string>

#include "traffic/TrafficGenerator.h"

/// The traffic file text of generated trucks over the given days from a calendar day.
inline std::string generatedTraffic(int trucks, double days, unsigned seed, int directions = 2,
                                    int startDay = 0) {
    TrafficRequest request;
    request.truckCount = trucks;
    request.days = days;
    request.seed = seed;
    request.directions = directions;
    request.startDay = startDay;
    std::string traffic;
    TrafficGenerator(request).generate(
        [&](const Vehicle& v) { traffic += v.formatRecord() + "\n"; });
    return traffic;
}
