#pragma once

#include <cstddef>
#include <vector>

#include "bridge/BridgeSet.h"
#include "influence/InfluenceLine.h"
#include "traffic/Traffic.h"

/// The first lane of the bridge that takes a truck of the given direction and recorded lane,
/// or -1.
int laneOf(const Bridge& bridge, int direction, int recordedLane);

/// The contribution of one axle on the given lane of a bridge to its load effect k: the
/// built-in line's or the lane's tabulated ordinate at the axle times its weight, times the
/// lane's factor. position is the axle's distance from end B towards end A (m), so the table is
/// read at the length less it; builtIn is the built-in library for the bridge's length.
inline double bridgeContribution(const Bridge& bridge, const InfluenceLine& builtIn, std::size_t k,
                                 int lane, double position, double weight, int direction) {
    const BridgeEffect& effect = bridge.effects[k];
    const std::size_t l = static_cast<std::size_t>(lane);
    const double c = effect.builtInType != 0
                         ? builtIn.evaluate(effect.builtInType, position, weight, direction)
                         : effect.laneLines[l].at(bridge.length - position) * weight;
    return c * bridge.lanes[l].factor;
}

/// The trucks of the traffic on a bridge's lanes, and the order in which they enter.
struct BridgeTraffic {
    /// Indices into the traffic of each lane's trucks, in file order.
    std::vector<std::vector<int>> lanes;
    /// Every lane's trucks merged by entry time, as the loop takes them: the lane whose next
    /// truck enters first, on a tie the lane listed later (the rule of a built-in span's two
    /// lanes).
    std::vector<int> order;
    /// The latest of the lanes' last trucks' exit times: the loop runs to just beyond it.
    double lastExit = 0.0;
    /// Trucks that no lane takes: they do not cross the bridge.
    int withoutLane = 0;
};

/// Puts each truck of the traffic on the first lane of the bridge that takes it, with its times
/// on the bridge.
BridgeTraffic routeTraffic(const Bridge& bridge, const Traffic& traffic, const SpanTimes& times);
