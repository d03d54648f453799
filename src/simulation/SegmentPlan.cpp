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

// The loop of a span with its work shared among threads: the plan cuts the loop into segments
// at points where the span is empty, and workers compute them.

namespace {

/// Segments claimed ahead of the merge, per thread or slot that computes them.
constexpr std::size_t segmentsAheadPerThread = 8;

}  // namespace

void BridgeSimulation::runSegments() {
    // A few segments per thread computing keep every thread busy while the merge catches up;
    // more would only hold their results in memory.
    SegmentService* service = in_.options.segmentService;
    const int slots = service != nullptr ? service->slots() : 0;
    SegmentQueue queue(
        segmentsAheadPerThread *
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
    if (segment.countFatigue) {
        segment.fatigue = segmentCounters(effectCount);
    }
    segment.trucks.reserve(segmentTrucksHint_);
    segment.effects.reserve(segmentEffectsHint_);
    runLoop<LoopMode::segment>(&segment, nullptr);
    segmentTrucksHint_ = segment.trucks.size() + segment.trucks.size() / 4;
    segmentEffectsHint_ = segment.effects.size() + segment.effects.size() / 4;
}
