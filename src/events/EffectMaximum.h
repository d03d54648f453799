#pragma once

#include <cstdint>
#include <vector>

#include "traffic/Vehicle.h"

/// The maximum of one load effect within one loading event, with the trucks that produced it.
class EffectMaximum final {
public:
    EffectMaximum() = default;
    EffectMaximum(const EffectMaximum&) = default;
    EffectMaximum(EffectMaximum&&) noexcept = default;
    EffectMaximum& operator=(const EffectMaximum&) = default;
    EffectMaximum& operator=(EffectMaximum&&) noexcept = default;
    virtual ~EffectMaximum() = default;

    void setTime(double t) { time = t; }
    void setValue(double v) { value = v; }
    void setPosition(double p) { position = p; }
    /// Stores a copy of the trucks and sets truckCount to their number.
    void setTrucks(const std::vector<Vehicle>& onSpan);

    /// Reorders the stored trucks by ascending arrival time; equal times keep their order.
    void sortTrucksByArrival();
    /// A copy of the k-th stored truck, k counted from 1. Outside 1..truckCount it reports
    /// "Truck not available: " k - 1 on the standard error and returns a default truck.
    Vehicle truck(int k) const;

    std::int32_t truckCount = 0;
    double time = 0.0;
    double value = 0.0;
    double position = 0.0;
    std::vector<Vehicle> trucks;
};
