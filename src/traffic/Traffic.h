#pragma once

#include <vector>

#include "traffic/Vehicle.h"

/// The traffic of a run: the kept trucks in file order and the two bridge lanes, with the
/// traffic period. Read once, then shared read-only by every span and thread of the run.
struct Traffic {
    /// Sets periodStart, periodEnd, dayCount and blockCount from the first and last kept truck
    /// for blocks of the given size (s). Without trucks every one of them is 0.
    void computeTrafficPeriod(int blockSize);

    std::vector<Vehicle> vehicles;
    /// Indices into vehicles of the trucks of each bridge lane, in entry order.
    std::vector<int> lane1Trucks;
    std::vector<int> lane2Trucks;
    int vehicleCount = 0;
    int directionCount = 0;
    double periodStart = 0.0;
    double periodEnd = 0.0;
    int dayCount = 0;
    int blockCount = 0;
};

/// The times at which one truck enters and leaves a span.
struct SpanTime {
    double entry = 0.0;
    double exit = 0.0;
};

/// Every truck's entry and exit times on one span, by its index in the traffic: held by the
/// analysis of that span, so that the traffic itself is never changed.
class SpanTimes {
public:
    SpanTimes() = default;
    SpanTimes(const Traffic& traffic, double spanLength) { place(traffic, spanLength); }

    /// Computes the times of every truck of the traffic for a span of the given length (m).
    void place(const Traffic& traffic, double spanLength);

    const SpanTime& operator[](std::size_t i) const { return times_[i]; }
    std::size_t size() const { return times_.size(); }

    /// Makes v a copy of truck i of the traffic with its times on this span.
    void copyPlaced(const Traffic& traffic, std::size_t i, Vehicle& v) const {
        v = traffic.vehicles[i];
        v.entryTime = times_[i].entry;
        v.exitTime = times_[i].exit;
    }

    /// Asks the processor to bring truck i of the traffic and its times into the cache: the
    /// trucks are taken one at a time, far apart in the run, and each would otherwise come
    /// from memory when it is taken.
    void prefetch(const Traffic& traffic, std::size_t i) const {
        const auto* truck = reinterpret_cast<const char*>(&traffic.vehicles[i]);
        for (std::size_t offset = 0; offset < sizeof(Vehicle); offset += 64) {
            __builtin_prefetch(truck + offset);
        }
        __builtin_prefetch(truck + sizeof(Vehicle) - 1);
        __builtin_prefetch(&times_[i]);
    }

private:
    std::vector<SpanTime> times_;
};
