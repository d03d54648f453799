#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "influence/InfluenceLine.h"
#include "influence/TabulatedLine.h"
#include "traffic/Traffic.h"

/// A bridge of the user's as the simulation computes it: which recorded trucks travel on each of
/// its lanes and the factor of the lane's ordinates, and for each load effect a built-in line
/// or a tabulated line for each lane.
struct BridgeLoading {
    struct Lane {
        /// Trucks of this direction travel on the lane, the way they travel on a built-in span.
        int direction = 1;
        /// The recorded lanes of the trucks it takes; empty: every lane.
        std::vector<int> recordedLanes;
        double factor = 1.0;
    };
    struct Effect {
        /// A built-in line of the settings' numbering (1 to 16), or 0 for a line per lane.
        int builtInType = 0;
        /// For a tabulated effect, the line of each lane, in lane order.
        std::vector<TabulatedLine> laneLines;
    };

    /// The first lane that takes a truck of the given direction and recorded lane, or -1.
    int laneOf(int direction, int recordedLane) const;

    /// The contribution of one axle on the given lane to load effect k: the built-in line's or
    /// the lane's ordinate at the axle times its weight, times the lane's factor. position is the
    /// axle's distance from end B towards end A (m); builtIn is the built-in library for the
    /// bridge's length.
    double contribution(const InfluenceLine& builtIn, std::size_t k, int lane, double position,
                        double weight, int direction) const {
        const Effect& effect = effects[k];
        const std::size_t l = static_cast<std::size_t>(lane);
        const double c = effect.builtInType != 0
                             ? builtIn.evaluate(effect.builtInType, position, weight, direction)
                             : effect.laneLines[l].at(length - position) * weight;
        return c * lanes[l].factor;
    }

    std::string name;
    double length = 0.0;
    std::vector<Lane> lanes;
    std::vector<Effect> effects;
};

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
BridgeTraffic routeTraffic(const BridgeLoading& bridge, const Traffic& traffic,
                           const SpanTimes& times);
