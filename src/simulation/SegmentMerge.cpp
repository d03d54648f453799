/*
 * Replays computed segments through closeEvent on the span's own simulation. mergeReady takes them
 * from the queue and mergeSegment closes their events one by one. An event still open at a
 * segment's end waits in pendingEffects_ and pendingTrucks_ until a later segment's leading close
 * ends it, so segments must be merged in span order.
 */
#include <cstddef>
#include <memory>
#include <vector>

#include "simulation/BridgeSimulation.h"

// The merge of a span's segments: each segment's events closed in order, as the loop over the
// whole span would have closed them.

void BridgeSimulation::mergeReady(SegmentQueue& queue, bool wait) {
    // This thread computes segments too while it waits, on a simulation of its own.
    std::unique_ptr<BridgeSimulation> helper;
    // The helper is built on first use and kept for this call; runSegment resets the event state
    // of the simulation it runs on, which must not be the one being merged into.
    const auto compute = [this, &helper](Segment& segment) {
        if (!helper) {
            helper.reset(new BridgeSimulation(in_, results_, spanLength, SegmentHelper{}));
        }
        helper->runSegment(segment);
    };
    while (Segment* segment = queue.nextDone(wait, compute)) {
        ++results_.segmentCount;
        mergeSegment(*segment);
        queue.release(*segment);
    }
}

void BridgeSimulation::loadEvent(const Segment& segment, std::size_t e) {
    const auto count = static_cast<std::size_t>(effectCount);
    for (int k = 0; k < effectCount; ++k) {
        // Records lie event by event: with 3 effects, effect 1 of event 2 is at 2 * 3 + 1 = 7.
        const ClosedEffect& closed = segment.effects[e * count + static_cast<std::size_t>(k)];
        EffectMaximum& m = currentEvent.effect(k);
        m.value = closed.value;
        m.time = closed.time;
        m.position = closed.position;
        m.truckCount = closed.truckCount;
    }
    // Each end is also the next event's start: ends 3 and 5 give trucks 0 to 2, then 3 and 4.
    const std::size_t first = e == 0 ? 0 : segment.truckEnds[e - 1];
    mergeTrucks_.assign(segment.trucks.begin() + static_cast<std::ptrdiff_t>(first),
                        segment.trucks.begin() + static_cast<std::ptrdiff_t>(segment.truckEnds[e]));
    eventTrucks_ = &mergeTrucks_;
}

void BridgeSimulation::closePending(double t) {
    const double now = currentTime;
    currentTime = t;
    // With nothing pending, closeEvent still runs, on currentEvent as it stands.
    if (hasPending_) {
        for (int k = 0; k < effectCount; ++k) {
            const ClosedEffect& closed = pendingEffects_[static_cast<std::size_t>(k)];
            EffectMaximum& m = currentEvent.effect(k);
            m.value = closed.value;
            m.time = closed.time;
            m.position = closed.position;
            m.truckCount = closed.truckCount;
        }
        mergeTrucks_ = pendingTrucks_;
        eventTrucks_ = &mergeTrucks_;
        hasPending_ = false;
    }
    closeEvent();
    eventTrucks_ = nullptr;
    currentTime = now;
}

void BridgeSimulation::mergeSegment(const Segment& segment) {
    const double now = currentTime;
    // The leading close ends an event begun before this segment, so it comes ahead of the
    // segment's own.
    if (segment.leadingClose) {
        closePending(segment.leadingCloseTime);
    }
    const std::size_t closed = segment.closeTimes.size();
    for (std::size_t e = 0; e < closed; ++e) {
        loadEvent(segment, e);
        currentTime = segment.closeTimes[e];
        closeEvent();
    }
    // The open event's records follow those of the closed ones; it has no close time yet and is
    // only set aside.
    if (segment.ownsOpenEvent) {
        const auto count = static_cast<std::size_t>(effectCount);
        pendingEffects_.assign(
            segment.effects.begin() + static_cast<std::ptrdiff_t>(closed * count),
            segment.effects.begin() + static_cast<std::ptrdiff_t>((closed + 1) * count));
        const std::size_t first = closed == 0 ? 0 : segment.truckEnds[closed - 1];
        pendingTrucks_.assign(
            segment.trucks.begin() + static_cast<std::ptrdiff_t>(first),
            segment.trucks.begin() + static_cast<std::ptrdiff_t>(segment.truckEnds[closed]));
        hasPending_ = true;
    }
    results_.axleEffectEvaluations += segment.evaluations;
    if (in_.fatigue != nullptr) {
        // A rainflow count depends on the order of the loads, so counters are joined in merge
        // order.
        in_.fatigue->join(segment.fatigue);
    }
    eventTrucks_ = nullptr;
    currentTime = now;
}
