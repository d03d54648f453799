#pragma once

#include <string>

#include "traffic/Vehicle.h"

/// The record line of the two-axle test truck (20 t and 20 t, 5 m apart, 40 t in all), arriving
/// on day 1 at 1 h, the given minute and second, in the given direction and lane, at the given
/// speed in 0.1 m/s.
inline std::string truckLine(int second, int direction, int speed = 236, int minute = 0) {
    Vehicle v;
    v.headCode = 1;
    v.day = 1;
    v.month = 1;
    v.year = 5;
    v.hour = 1;
    v.minute = minute;
    v.second = second;
    v.speed = speed;
    v.grossWeight = 400;
    v.length = 120;
    v.axleCount = 2;
    v.direction = direction;
    v.lane = direction;
    v.axleData[0] = 200;
    v.axleData[1] = 50;
    v.axleData[2] = 200;
    return v.formatRecord() + "\n";
}
