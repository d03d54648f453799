/*
 * Distributes the traffic's trucks over a bridge's lanes, then merges the lanes into one entry
 * order. Trucks are handled as indices into the traffic's vehicles, and the same index reads the
 * span times, so both must list the trucks in the same order.
 */
#include "simulation/BridgeLoading.h"

#include <algorithm>

int laneOf(const Bridge& bridge, int direction, int recordedLane) {
    const std::vector<BridgeLane>& lanes = bridge.lanes;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
        const BridgeLane& lane = lanes[l];
        // An empty recordedLanes takes every truck of the lane's direction, so such a lane hides
        // later lanes of that direction.
        if (lane.direction == direction &&
            (lane.recordedLanes.empty() ||
             std::find(lane.recordedLanes.begin(), lane.recordedLanes.end(), recordedLane) !=
                 lane.recordedLanes.end())) {
            return static_cast<int>(l);
        }
    }
    return -1;
}

BridgeTraffic routeTraffic(const Bridge& bridge, const Traffic& traffic, const SpanTimes& times) {
    BridgeTraffic routed;
    routed.lanes.resize(bridge.lanes.size());
    const int count = static_cast<int>(traffic.vehicles.size());
    for (int i = 0; i < count; ++i) {
        const Vehicle& v = traffic.vehicles[static_cast<std::size_t>(i)];
        const int lane = laneOf(bridge, v.direction, v.lane);
        if (lane < 0) {
            ++routed.withoutLane;
            continue;
        }
        routed.lanes[static_cast<std::size_t>(lane)].push_back(i);
    }
    // The merge compares the lanes' next trucks only, as the loop over two lanes does.
    std::vector<std::size_t> next(routed.lanes.size(), 0);
    routed.order.reserve(static_cast<std::size_t>(count - routed.withoutLane));
    bool anyExit = false;
    for (const std::vector<int>& lane : routed.lanes) {
        if (!lane.empty()) {
            const double exit = times[static_cast<std::size_t>(lane.back())].exit;
            // The first exit is taken as it is, since comparing with the initial 0.0 would lose a
            // negative time.
            routed.lastExit = anyExit ? std::max(routed.lastExit, exit) : exit;
            anyExit = true;
        }
    }
    for (;;) {
        std::size_t best = routed.lanes.size();
        for (std::size_t l = 0; l < routed.lanes.size(); ++l) {
            if (next[l] == routed.lanes[l].size()) {
                continue;
            }
            const double entry = times[static_cast<std::size_t>(routed.lanes[l][next[l]])].entry;
            // Replaces the best unless it enters strictly earlier: with next entries 5.0, 5.0 and
            // 7.0, lane 1 replaces lane 0 and lane 2 does not replace lane 1.
            if (best == routed.lanes.size() ||
                !(times[static_cast<std::size_t>(routed.lanes[best][next[best]])].entry < entry)) {
                best = l;
            }
        }
        // No lane had a truck left to offer.
        if (best == routed.lanes.size()) {
            break;
        }
        routed.order.push_back(routed.lanes[best][next[best]++]);
    }
    return routed;
}
