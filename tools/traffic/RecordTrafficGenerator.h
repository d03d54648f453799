#pragma once

#include <cstdint>
#include <functional>

#include "traffic/TrafficRecord.h"
#include "traffic/Vehicle.h"

/// Traffic resampled from a record: every truck a copy of a recorded truck of its direction and
/// lane drawn at random, arriving at the record's flow for its hour of the day; with the
/// record's share of short headways a truck follows the one ahead in its lane at a headway
/// drawn from the record's short headways, the others arrive as a Poisson stream. No truck
/// arrives before the one ahead in its lane has passed (length / speed).
class RecordTrafficGenerator {
public:
    /// The record (which must outlive the generator) with at least one stream; a period of
    /// days > 0 that starts at midnight of the 0-based calendar day startDay.
    RecordTrafficGenerator(const TrafficRecord& record, double days, std::uint64_t seed,
                           int startDay);
    virtual ~RecordTrafficGenerator() = default;

    /// Generates the trucks in order of arrival time and hands each to sink.
    void generate(const std::function<void(const Vehicle&)>& sink) const;

private:
    const TrafficRecord& record_;
    double days_;
    std::uint64_t seed_;
    int startDay_;
};
