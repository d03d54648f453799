#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>

#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "simulation/BridgeSimulation.h"
#include "simulation/SegmentService.h"
#include "simulation/StepClock.h"
#include "simulation/Truncate.h"

namespace {

/// Decides cheaply whether the progress display has to be asked at time t: before the
/// threshold the percentage t * 100 / endTime is certainly below the next number to show.
class ProgressGate {
public:
    ProgressGate(double endTime, std::int64_t nextPercent) : endTime_(endTime) {
        update(nextPercent);
    }

    bool mustAsk(double t) const { return !(t < threshold_); }
    double threshold() const { return threshold_; }

    void update(std::int64_t nextPercent) {
        // With a positive end time the percentage grows with t; its three roundings stay far
        // within the margin. Otherwise every step asks.
        const double exact = static_cast<double>(nextPercent) * endTime_ / 100;
        if (endTime_ > 0.0 && std::isfinite(exact) && exact > 0.0) {
            threshold_ = exact * (1 - 1e-9);
        } else {
            threshold_ = -std::numeric_limits<double>::infinity();
        }
    }

private:
    double endTime_;
    double threshold_ = 0.0;
};

/// Folds a computed batch into an event's maxima, as the step-by-step fold would: a step
/// replaces a maximum when its magnitude is not smaller, so the batch's last largest value
/// wins unless the maximum kept is larger; its time and the first axle's position then go with
/// it. The trucks are not copied: they are those of the event (see eventTrucks_).
///
/// A peak whose step the batch left unlocated takes its value now and its time and position
/// when they are asked for (see BridgeSimulation::locatePeak).
template <class Unlocated>
void fold(LoadingEvent& event, const EffectBatch& batch, const std::vector<AxleLoad>& axles,
          int truckCount, int effectCount, Unlocated& unlocated) {
    for (int k = 0; k < effectCount; ++k) {
        const EffectBatch::EffectPeak& peak = batch.peak(k);
        EffectMaximum& m = event.effect(k);
        if (std::fabs(m.value) > peak.magnitude) {
            continue;
        }
        if (peak.step == EffectBatch::unlocated) {
            m.setValue(peak.value);
            m.truckCount = truckCount;
            unlocated.effects[static_cast<std::size_t>(k)] = 1;
            if (!unlocated.any) {
                unlocated.any = true;
                unlocated.firstTime = batch.time(0);
                unlocated.lastTime = batch.time(batch.size() - 1);
                unlocated.hasAxle = !axles.empty();
                if (unlocated.hasAxle) {
                    unlocated.firstAxle = axles.front();
                }
            }
            continue;
        }
        const double t = batch.time(peak.step);
        m.setValue(peak.value);
        m.setTime(t);
        m.setPosition(axles.empty() ? 0.0 : axles.front().positionAt(t));
        m.truckCount = truckCount;
    }
}

}  // namespace

void BridgeSimulation::run() {
    if (in_.options.referenceSimulation) {
        runLoop<LoopMode::stepwise>();
    } else if (!in_.settings.writeTimeHistory &&
               (in_.options.simulationThreads > 1 || (in_.options.segmentService != nullptr &&
                                                      in_.options.segmentService->slots() > 0))) {
        runSegments();
    } else {
        runLoop<LoopMode::direct>();
    }
}

template <BridgeSimulation::LoopMode mode>
void BridgeSimulation::runLoop(Segment* segment, SegmentQueue* queue) {
    // stepwise: the literal loop. direct: the batched loop. plan: the batched loop's control
    // alone, which shows the progress and cuts the loop into segments at empty-span points.
    // segment: the batched loop over one segment, its events kept for the merge.
    constexpr bool batched = mode == LoopMode::direct || mode == LoopMode::segment;
    constexpr bool planning = mode == LoopMode::plan;
    constexpr bool inSegment = mode == LoopMode::segment;
    constexpr bool controlled = batched || planning;
    if (list1Size == 0) {
        if constexpr (planning) {
            queue->finish();
        }
        return;
    }

    double endTime = timesAt(*list1_, list1Size - 1).exit;
    if (listCount == 2 && timesAt(*list2_, list2Size - 1).exit > endTime) {
        endTime = timesAt(*list2_, list2Size - 1).exit;
    }
    if (in_.bridgeTraffic != nullptr) {
        endTime = in_.bridgeTraffic->lastExit;
    }
    endTime += timeStep;
    double startTime = timesAt(*list1_, 0).entry;
    if (listCount == 2 && !(timesAt(*list2_, 0).entry > startTime)) {
        startTime = timesAt(*list2_, 0).entry;
    }
    currentTime = startTime;

    int c1 = 0;
    int c2 = 0;
    Vehicle candidate;
    Vehicle leaver;
    bool fetchPending = true;
    bool leaverPending = true;
    bool allEntered = false;
    bool firstStep = true;
    bool compositionChanged = false;
    if constexpr (inSegment) {
        if (!segment->first) {
            const LoopPoint& point = segment->start;
            currentTime = point.time;
            c1 = point.c1;
            c2 = point.c2;
            candidate = point.candidate;
            leaver = point.leaver;
            fetchPending = point.fetchPending;
            leaverPending = point.leaverPending;
            allEntered = point.allEntered;
            firstStep = false;
        }
    }
    const auto here = [&] {
        LoopPoint point;
        point.time = currentTime;
        point.c1 = c1;
        point.c2 = c2;
        point.candidate = candidate;
        point.leaver = leaver;
        point.fetchPending = fetchPending;
        point.leaverPending = leaverPending;
        point.allEntered = allEntered;
        return point;
    };
    std::int64_t nextPercent = 1;
    std::vector<double> stepEffects(static_cast<std::size_t>(effectCount), 0.0);
    std::vector<AxleLoad> axleLoads;
    const auto exhausted = [&] { return c1 == list1Size && c2 == list2Size; };
    std::int64_t& evaluations = inSegment ? segment->evaluations : results_.axleEffectEvaluations;

    // Batched loop: the steps of the current axle list wait in the batch until the list
    // changes, the span empties, the batch is full or the loop ends.
    const int batchEffects = batched ? effectCount : 0;
    const std::unique_ptr<EffectBatch> batchStorage =
        in_.bridge != nullptr ? std::make_unique<EffectBatch>(*in_.bridge, batchEffects)
                              : std::make_unique<EffectBatch>(spanLength, batchEffects);
    EffectBatch& batch = *batchStorage;
    std::vector<Vehicle> eventTrucks;
    int batchTruckCount = 0;
    ProgressGate gate(endTime, nextPercent);
    UnlocatedPeaks unlocated;
    unlocated.batch = &batch;
    unlocated.effects.assign(static_cast<std::size_t>(std::max(effectCount, 0)), 0);
    if constexpr (batched) {
        eventTrucks_ = &eventTrucks;
        unlocated_ = &unlocated;
    }
    // Shows the progress at time t and returns the time before which it need not be asked.
    // A segment shows none: the plan shows the progress of the whole loop.
    const auto showProgress = [&](double t) {
        if constexpr (inSegment) {
            return std::numeric_limits<double>::infinity();
        }
        nextPercent = reportProgress(t, endTime, nextPercent);
        gate.update(nextPercent);
        return gate.threshold();
    };
    const auto progress = [&](double t) {
        if (!controlled || gate.mustAsk(t)) {
            showProgress(t);
        }
    };
    const auto firstThreshold = [&] {
        return inSegment ? std::numeric_limits<double>::infinity() : gate.threshold();
    };

    // The events a segment closes are kept, effect records and trucks, for the merge.
    const auto keepEvent = [&] {
        for (int k = 0; k < effectCount; ++k) {
            const EffectMaximum& m = currentEvent.effect(k);
            segment->effects.push_back({m.value, m.time, m.position, m.truckCount});
        }
        segment->trucks.insert(segment->trucks.end(), eventTrucks.begin(), eventTrucks.end());
        segment->truckEnds.push_back(segment->trucks.size());
        for (EffectMaximum& record : currentEvent.effects) {
            record.truckCount = 0;
            record.time = 0.0;
            record.value = 0.0;
            record.position = 0.0;
        }
    };
    const auto close = [&] {
        if constexpr (inSegment) {
            if (!segment->first && !segment->leadingClose) {
                // The event open at the segment's start is the segment before's; the merge
                // closes it at this time.
                segment->leadingClose = true;
                segment->leadingCloseTime = currentTime;
                segment->ownsOpenEvent = true;
                return;
            }
            segment->closeTimes.push_back(currentTime);
            locatePeaks();
            keepEvent();
        } else {
            closeEvent();
        }
    };
    // The fatigue count takes every step's effects in order, and a 0 for the steps with the
    // span empty: one for each run of them, since more would only repeat it. The history (a
    // segment's too) starts at an empty span.
    const bool counting = !planning && (inSegment ? segment->countFatigue : in_.fatigue != nullptr);
    bool emptyFed = true;
    const auto feedFatigue = [&](int k, const double* values, std::size_t count) {
        emptyFed = false;
        if constexpr (inSegment) {
            segment->fatigue[static_cast<std::size_t>(k)].feed(values, count);
        } else {
            in_.fatigue->feed(k, values, count);
        }
    };
    const auto feedEmptySpan = [&] {
        if (emptyFed) {
            return;
        }
        const double zero = 0.0;
        for (int k = 0; k < effectCount; ++k) {
            feedFatigue(k, &zero, 1);
        }
        emptyFed = true;
    };
    const auto flush = [&] {
        if (batch.empty()) {
            return;
        }
        // The maxima still unlocated belong to the last batch, whose rows are overwritten now.
        locatePeaks();
        if (in_.settings.writeTimeHistory || counting) {
            batch.compute(axleLoads);
        } else {
            batch.computePeaks(axleLoads);
        }
        if (counting) {
            for (int k = 0; k < effectCount; ++k) {
                feedFatigue(k, batch.values(k), batch.size());
            }
        }
        evaluations += static_cast<std::int64_t>(batch.size()) *
                       static_cast<std::int64_t>(axleLoads.size()) * effectCount;
        const std::size_t steps = batch.size();
        fold(currentEvent, batch, axleLoads, batchTruckCount, effectCount, unlocated);
        if (in_.settings.writeTimeHistory) {
            for (std::size_t s = 0; s < steps; ++s) {
                const double t = currentTime;
                currentTime = batch.time(s);
                const int count = onSpanCount;
                onSpanCount = batchTruckCount;
                for (int k = 0; k < effectCount; ++k) {
                    stepEffects[static_cast<std::size_t>(k)] = batch.effect(k, s);
                }
                recordTimeHistory(2, stepEffects);
                recordTimeHistory(3, stepEffects);
                recordTimeHistory(4, stepEffects);
                onSpanCount = count;
                currentTime = t;
            }
        }
        batch.clear();
    };

    // The plan starts a segment at the first empty-span point after every so many steps on
    // the span; a segment stops at the point where the next one starts.
    std::int64_t idlePoint = 0;
    std::int64_t stepsOnSpan = 0;
    bool atStart = true;
    if constexpr (planning) {
        queue->countFatigue = in_.fatigue != nullptr;
        queue->begin(here(), 0, true);
    }
    if constexpr (inSegment) {
        segment->ownsOpenEvent = segment->first;
    }

    if constexpr (!inSegment) {
        currentEvent.setNumber(1);
        currentEvent.addEffects(effectCount);
        recordTimeHistory(1, stepEffects);
        console() << "Percent completed..." << std::endl;
    }

    if (!(currentTime > endTime)) {
        for (;;) {
            // A run asked to stop ends its loops here, on every thread, at the next change of
            // the trucks on the span or batch of steps; its results are never written.
            if (interruptRequested()) {
                break;
            }
            if constexpr (planning || inSegment) {
                if (!atStart && trucksOnSpan.empty()) {
                    ++idlePoint;
                    if constexpr (planning) {
                        if (stepsOnSpan >= in_.options.segmentSteps) {
                            queue->begin(here(), idlePoint, false);
                            stepsOnSpan = 0;
                            mergeReady(*queue, false);
                        }
                    } else if (idlePoint == segment->idlePoints) {
                        break;
                    }
                }
                atStart = false;
            }
            // Entries: a fetch of the next trucks, or the waiting candidate's turn.
            if (fetchPending) {
                nextTruck(c1, c2, candidate);
                if (isOnSpan(candidate, currentTime)) {
                    compositionChanged = true;
                    for (;;) {
                        trucksOnSpan.push_back(candidate);
                        if (exhausted()) {
                            allEntered = true;
                            break;
                        }
                        nextTruck(c1, c2, candidate);
                        if (!isOnSpan(candidate, currentTime)) {
                            break;
                        }
                    }
                }
                fetchPending = false;
            } else if (candidate.entryTime <= currentTime && !allEntered) {
                trucksOnSpan.push_back(candidate);
                if (exhausted()) {
                    allEntered = true;
                    compositionChanged = true;
                } else {
                    fetchPending = true;
                }
            }
            onSpanCount = static_cast<int>(trucksOnSpan.size());

            // Departures: identify the first to leave, or remove it once its exit has passed.
            // Every removal asks for the next leaver, also after the last truck has entered.
            if (leaverPending) {
                if (onSpanCount > 0) {
                    leaver = firstToLeave(trucksOnSpan);
                    leaverPending = false;
                }
            } else if (leaver.exitTime <= currentTime) {
                const double arrival = leaver.arrivalTime();
                for (auto it = trucksOnSpan.begin(); it != trucksOnSpan.end(); ++it) {
                    if (it->arrivalTime() == arrival) {
                        trucksOnSpan.erase(it);
                        break;
                    }
                }
                onSpanCount = static_cast<int>(trucksOnSpan.size());
                leaverPending = true;
            }

            if (batched && onSpanCount == 0) {
                flush();
            }
            if (counting && onSpanCount == 0) {
                feedEmptySpan();
            }
            if (!controlled || onSpanCount == 0) {
                recordTimeHistory(2, stepEffects);
            }
            if (onSpanCount > 0) {
                if (fetchPending || leaverPending || firstStep || compositionChanged) {
                    if constexpr (batched) {
                        flush();
                    }
                    if constexpr (!planning) {
                        buildAxleLoads(trucksOnSpan, axleLoads);
                    }
                    if ((fetchPending || leaverPending || compositionChanged) && !firstStep) {
                        if constexpr (batched) {
                            close();
                        } else if constexpr (!planning) {
                            closeEvent();
                        }
                    }
                    if constexpr (batched) {
                        eventTrucks = trucksOnSpan;
                        batchTruckCount = onSpanCount;
                    }
                }
                if constexpr (batched) {
                    batch.addStep(currentTime);
                    if (batch.full()) {
                        flush();
                    }
                } else if constexpr (planning) {
                    ++stepsOnSpan;
                } else {
                    std::fill(stepEffects.begin(), stepEffects.end(), 0.0);
                    sumEffects(stepEffects, axleLoads);
                    evaluations += static_cast<std::int64_t>(axleLoads.size()) * effectCount;
                    updateEventMaxima(stepEffects, axleLoads);
                    recordTimeHistory(3, stepEffects);
                    if (counting) {
                        for (int k = 0; k < effectCount; ++k) {
                            feedFatigue(k, &stepEffects[static_cast<std::size_t>(k)], 1);
                        }
                    }
                }
            }
            if (!controlled || onSpanCount == 0) {
                recordTimeHistory(4, stepEffects);
            }
            if constexpr (!inSegment) {
                progress(currentTime);
            }
            firstStep = false;
            compositionChanged = false;

            if (in_.settings.skipIdleTime && onSpanCount == 0 && !allEntered) {
                const std::int64_t n =
                    truncate64((candidate.entryTime - currentTime) / timeStep + 1.0);
                currentTime += static_cast<double>(n) * timeStep;
            } else {
                currentTime += timeStep;
            }
            if (!(currentTime <= endTime)) {
                break;
            }

            if constexpr (controlled) {
                // Steps in which nothing enters or leaves repeat the step above without any
                // change of state: they are taken here in a tight loop. Entries wait for the
                // candidate's entry time (never after the last entry, and not while a fetch is
                // due); a departure waits for the identified leaver's exit time.
                if (fetchPending) {
                    continue;
                }
                const double nextEntry =
                    allEntered ? std::numeric_limits<double>::infinity() : candidate.entryTime;
                if (onSpanCount > 0) {
                    if (leaverPending) {
                        continue;
                    }
                    const double nextChange = std::min(nextEntry, leaver.exitTime);
                    // The time is kept in registers here: the inner runs hold no call.
                    double t = currentTime;
                    double threshold = firstThreshold();
                    const double step = timeStep;
                    const double end = endTime;
                    bool ended = false;
                    while (!ended && t < nextChange) {
                        if constexpr (planning) {
                            t = step_clock::advance(t, nextChange, threshold, step, end,
                                                    stepsOnSpan, ended);
                        } else {
                            std::size_t added = 0;
                            t = step_clock::fill(t, nextChange, threshold, step, end,
                                                 batch.freeSlots(), batch.room(), added, ended);
                            batch.commit(added);
                            if (batch.full()) {
                                currentTime = t;
                                flush();
                            }
                        }
                        if (ended || !(t < nextChange) || t < threshold) {
                            continue;
                        }
                        // A step at which the progress display is due.
                        if constexpr (planning) {
                            ++stepsOnSpan;
                        } else {
                            batch.addStep(t);
                            if (batch.full()) {
                                currentTime = t;
                                flush();
                            }
                        }
                        threshold = showProgress(t);
                        t += step;
                        ended = !(t <= end);
                    }
                    currentTime = t;
                } else if (leaverPending && (!in_.settings.skipIdleTime || allEntered)) {
                    double t = currentTime;
                    double threshold = firstThreshold();
                    const double step = timeStep;
                    const double end = endTime;
                    const bool history = in_.settings.writeTimeHistory;
                    bool ended = false;
                    while (!ended && t < nextEntry) {
                        if (!history) {
                            while (t < nextEntry && t < threshold) {
                                t += step;
                                if (!(t <= end)) {
                                    ended = true;
                                    break;
                                }
                            }
                            if (ended || !(t < nextEntry)) {
                                continue;
                            }
                        }
                        if (history) {
                            currentTime = t;
                            recordTimeHistory(2, stepEffects);
                            recordTimeHistory(4, stepEffects);
                        }
                        if (!(t < threshold)) {
                            threshold = showProgress(t);
                        }
                        t += step;
                        ended = !(t <= end);
                    }
                    currentTime = t;
                }
                if (!(currentTime <= endTime)) {
                    break;
                }
            }
        }
    }

    if constexpr (inSegment) {
        flush();
        if (segment->ownsOpenEvent) {
            locatePeaks();
            keepEvent();
        }
        eventTrucks_ = nullptr;
        unlocated_ = nullptr;
        return;
    } else if constexpr (planning) {
        queue->finish();
        mergeReady(*queue, true);
        closePending(currentTime);
    } else if constexpr (batched) {
        flush();
        close();
    } else {
        closeEvent();
    }
    if (in_.fatigue != nullptr) {
        in_.fatigue->finish();
    }
    eventTrucks_ = nullptr;
    unlocated_ = nullptr;
    console() << std::endl;
    finishTimeHistory();
}

template void BridgeSimulation::runLoop<BridgeSimulation::LoopMode::stepwise>(Segment*,
                                                                              SegmentQueue*);
template void BridgeSimulation::runLoop<BridgeSimulation::LoopMode::direct>(Segment*,
                                                                            SegmentQueue*);
template void BridgeSimulation::runLoop<BridgeSimulation::LoopMode::plan>(Segment*, SegmentQueue*);
template void BridgeSimulation::runLoop<BridgeSimulation::LoopMode::segment>(Segment*,
                                                                             SegmentQueue*);
