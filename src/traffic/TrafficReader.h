#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/RunSettings.h"
#include "traffic/Traffic.h"
#include "traffic/Vehicle.h"

struct LineRules;

/// Reads the traffic file into the traffic's trucks, dropping those below the weight threshold
/// and applying the constant speed when the settings ask for it. With more than one thread, a
/// large file is parsed on several threads.
class TrafficReader {
public:
    /// Reads the named file at once into traffic.vehicles, on up to threads threads;
    /// opened() tells whether it could be opened.
    TrafficReader(Traffic& traffic, const RunSettings& settings, int threads, std::string fileName);
    virtual ~TrafficReader() = default;

    /// Fills the destination from the named file. Returns false when it cannot be opened.
    bool readTrafficFile(const std::string& fileName);

    int vehicleCount() const { return vehicleCount_; }
    int countInDirection(int value) const;
    int countInLane(int value) const;
    bool opened() const { return opened_; }
    /// Trucks dropped because their speed was 0 or less after the speed rule.
    int droppedForSpeed() const { return droppedForSpeed_; }

private:
    /// Parses a regular file of the given size on several threads, its trucks in file order.
    /// False when the file cannot be mapped (nothing is read then).
    bool readInParallel(int fd, std::size_t size, int threads, const LineRules& rules);

    /// The kept trucks of directions and lanes 1 and 2, counted as they are read: the counts
    /// asked for right after reading then take no pass over the list.
    struct Tally {
        int direction[2] = {0, 0};
        int lane[2] = {0, 0};
        void add(const Vehicle& truck) {
            direction[0] += truck.direction == 1 ? 1 : 0;
            direction[1] += truck.direction == 2 ? 1 : 0;
            lane[0] += truck.lane == 1 ? 1 : 0;
            lane[1] += truck.lane == 2 ? 1 : 0;
        }
        void add(const Tally& other) {
            for (int k = 0; k < 2; ++k) {
                direction[k] += other.direction[k];
                lane[k] += other.lane[k];
            }
        }
    };
    /// The tally, when it counts every truck of the list (the list was empty before reading and
    /// holds talliedSize_ trucks).
    const Tally* tallyOfList() const;

    const RunSettings& settings_;
    int threads_;
    std::vector<Vehicle>& destination_;
    int vehicleCount_ = 0;
    int droppedForSpeed_ = 0;
    bool opened_ = false;
    Tally tally_;
    bool tallied_ = false;
    std::size_t talliedSize_ = 0;
};

/// Reads one traffic-file line (without its line end) by the rules of the file: false when the
/// truck is dropped (below the weight threshold, or without a positive speed after the
/// constant-speed rule, which counts it in droppedForSpeed). For traffic held in memory.
bool readTrafficLine(std::string_view line, const RunSettings& settings, Vehicle& truck,
                     int& droppedForSpeed);

/// Splits the kept trucks into the two bridge lanes: by direction when both directions carry
/// traffic, otherwise by recorded lane. Sets directionCount.
void assignLanes(Traffic& traffic, int direction1Count, int direction2Count);
