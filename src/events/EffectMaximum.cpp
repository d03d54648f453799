/*
 * Keeps its own copies of the trucks behind a maximum; sorting reorders them in place, so it
 * changes which truck a number returns.
 */
#include "events/EffectMaximum.h"
#include "platform/Console.h"

#include <algorithm>
#include <iostream>

void EffectMaximum::setTrucks(const std::vector<Vehicle>& onSpan) {
    trucks = onSpan;
    truckCount = static_cast<std::int32_t>(trucks.size());
}

void EffectMaximum::sortTrucksByArrival() {
    std::stable_sort(trucks.begin(), trucks.end(),
                     [](const Vehicle& a, const Vehicle& b) { return a.arrivesBefore(b); });
}

Vehicle EffectMaximum::truck(int k) const {
    // The second bound matters when the public truckCount exceeds the stored trucks.
    if (k < 1 || k > truckCount || static_cast<std::size_t>(k) > trucks.size()) {
        errorConsole() << "Truck not available: " << k - 1 << std::endl;
        return Vehicle();
    }
    return trucks[static_cast<std::size_t>(k - 1)];
}
