#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Cores.h"
#include "simulation/BridgeSimulation.h"
#include "simulation/SegmentService.h"

namespace {

/// Segments claimed ahead of the merge, per thread or slot that computes them.
constexpr std::size_t segmentsAheadPerThread = 16;

}  // namespace

void BridgeSimulation::runSegments() {
    // A few segments per thread computing keep every thread busy while the merge catches up;
    // more would only hold their results in memory.
    SegmentService* service = in_.options.segmentService;
    const int slots = service != nullptr ? service->slots() : 0;
    SegmentQueue queue(segmentsAheadPerThread *
                       static_cast<std::size_t>(std::max(in_.options.simulationThreads, 1) + slots));
    {
        // Each worker computes the segments it claims on a simulation of its own, holding a
        // core of the run while it computes.
        std::vector<std::jthread> workers;
        // Workers may still wait for a core when the plan is over, and every core may be
        // held by a span's thread waiting for its workers in turn: lend them this thread's.
        struct Join {
            std::vector<std::jthread>& threads;
            Cores* cores;
            ~Join() { joinLendingCore(threads, cores); }
        } join{workers, in_.options.cores};
        const auto work = [this, &queue] {
            try {
                BridgeSimulation worker(in_, results_, spanLength, SegmentHelper{});
                while (queue.awaitWork()) {
                    CoreToken token(in_.options.cores);
                    Segment* segment = queue.claim();
                    if (segment == nullptr) {
                        continue;
                    }
                    worker.runSegment(*segment);
                    queue.complete(*segment);
                }
            } catch (...) {
                queue.fail(std::current_exception());
            }
        };
        for (int w = 1; w < in_.options.simulationThreads; ++w) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those running and this one do the work
            }
        }
        // Each slot of another process takes segments too. Should a slot fail, the segment
        // it held is computed here without a core of its own (the cores' holders may be
        // waiting for that very segment), and the slot takes no more.
        const auto serve = [this, &queue, service](int slot) {
            try {
                while (queue.awaitWork()) {
                    Segment* segment = queue.claim();
                    if (segment == nullptr) {
                        continue;
                    }
                    if (!service->compute(slot, spanLength, *segment)) {
                        BridgeSimulation local(in_, results_, spanLength, SegmentHelper{});
                        local.runSegment(*segment);
                        queue.complete(*segment);
                        return;
                    }
                    queue.complete(*segment);
                }
            } catch (...) {
                queue.fail(std::current_exception());
            }
        };
        for (int slot = 0; slot < slots; ++slot) {
            try {
                workers.emplace_back(serve, slot);
            } catch (const std::system_error&) {
                break;
            }
        }
        try {
            runLoop<LoopMode::plan>(nullptr, &queue);
        } catch (...) {
            // The workers stop before the failure goes on.
            queue.fail(std::current_exception());
            throw;
        }
    }
}

void BridgeSimulation::runSegment(Segment& segment) {
    trucksOnSpan.clear();
    onSpanCount = 0;
    if (currentEvent.effects.size() != static_cast<std::size_t>(effectCount)) {
        currentEvent = LoadingEvent(1, effectCount);
    }
    for (EffectMaximum& record : currentEvent.effects) {
        record = EffectMaximum();
    }
    // Segments of one span hold about as many events as each other: room for a quarter more
    // than the last one spares most of the growing copies of the trucks.
    segment.trucks.reserve(segmentTrucksHint_);
    segment.effects.reserve(segmentEffectsHint_);
    runLoop<LoopMode::segment>(&segment, nullptr);
    segmentTrucksHint_ = segment.trucks.size() + segment.trucks.size() / 4;
    segmentEffectsHint_ = segment.effects.size() + segment.effects.size() / 4;
}

void BridgeSimulation::mergeReady(SegmentQueue& queue, bool wait) {
    // This thread computes segments too while it waits, on a simulation of its own.
    std::unique_ptr<BridgeSimulation> helper;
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
        const ClosedEffect& closed = segment.effects[e * count + static_cast<std::size_t>(k)];
        EffectMaximum& m = currentEvent.effect(k);
        m.value = closed.value;
        m.time = closed.time;
        m.position = closed.position;
        m.truckCount = closed.truckCount;
    }
    const std::size_t first = e == 0 ? 0 : segment.truckEnds[e - 1];
    mergeTrucks_.assign(segment.trucks.begin() + static_cast<std::ptrdiff_t>(first),
                        segment.trucks.begin() + static_cast<std::ptrdiff_t>(segment.truckEnds[e]));
    eventTrucks_ = &mergeTrucks_;
}

void BridgeSimulation::closePending(double t) {
    const double now = currentTime;
    currentTime = t;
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
    if (segment.leadingClose) {
        closePending(segment.leadingCloseTime);
    }
    const std::size_t closed = segment.closeTimes.size();
    for (std::size_t e = 0; e < closed; ++e) {
        loadEvent(segment, e);
        currentTime = segment.closeTimes[e];
        closeEvent();
    }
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
    eventTrucks_ = nullptr;
    currentTime = now;
}
