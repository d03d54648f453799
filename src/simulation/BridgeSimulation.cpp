#include "simulation/BridgeSimulation.h"
#include "platform/Console.h"
#include "simulation/Truncate.h"
#include "text/NumberText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace {

const char* const timeHistoryFileName = TimeHistory::fileName;

/// The second lane list of a bridge's loop, which takes its trucks in their merged order.
const std::vector<int> noTrucks;

}  // namespace

BridgeSimulation::BridgeSimulation(const SpanInputs& inputs, SpanResults& results,
                                   double spanLength)
    : BridgeSimulation(inputs, results, spanLength, SegmentHelper{}) {
    results.loadEffectCount = effectCount;
    results.blockCount = inputs.traffic.blockCount;
    results.keepWholeEvents = inputs.options.referenceSimulation;
    results.eventsAtMost =
        static_cast<std::size_t>(list1Size) + static_cast<std::size_t>(list2Size);
}

BridgeSimulation::BridgeSimulation(const SpanInputs& inputs, SpanResults& results,
                                   double spanLength, SegmentHelper)
    : influenceLine(spanLength),
      timeStep(inputs.settings.timeStep),
      spanLength(spanLength),
      effectCount(inputs.bridge != nullptr ? static_cast<int>(inputs.bridge->effects.size())
                                           : inputs.settings.loadEffectCount),
      in_(inputs),
      results_(results),
      list1_(inputs.bridgeTraffic != nullptr ? &inputs.bridgeTraffic->order
                                             : &inputs.traffic.lane1Trucks),
      list2_(inputs.bridgeTraffic != nullptr ? &noTrucks : &inputs.traffic.lane2Trucks) {
    if (list1_->empty()) {
        std::swap(list1_, list2_);
    }
    list1Size = static_cast<int>(list1_->size());
    list2Size = static_cast<int>(list2_->size());
    listCount = list2Size != 0 ? 2 : 1;
}

void BridgeSimulation::nextTruck(int& c1, int& c2, Vehicle& into) const {
    // The truck a few places further on in the list taken is fetched into the cache meanwhile.
    constexpr std::size_t ahead = 4;
    const auto take = [this, &into](const std::vector<int>& list, int& c) {
        const auto at = static_cast<std::size_t>(c++);
        if (at + ahead < list.size()) {
            in_.times.prefetch(in_.traffic, static_cast<std::size_t>(list[at + ahead]));
        }
        in_.times.copyPlaced(in_.traffic, static_cast<std::size_t>(list[at]), into);
    };
    if (listCount == 1 || c2 == list2Size) {
        take(*list1_, c1);
    } else if (c1 == list1Size) {
        take(*list2_, c2);
    } else if (timesAt(*list1_, c1).entry < timesAt(*list2_, c2).entry) {
        take(*list1_, c1);
    } else {
        take(*list2_, c2);
    }
}

const Vehicle& BridgeSimulation::firstToLeave(const std::vector<Vehicle>& trucks) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < trucks.size(); ++i) {
        if (trucks[i].exitTime < trucks[best].exitTime) {
            best = i;
        }
    }
    return trucks[best];
}

std::int64_t BridgeSimulation::reportProgress(double t, double endTime, std::int64_t nextPercent) {
    const double p = t * 100 / endTime;
    // A percentage that is not finite or beyond 64 bits (a record before the calendar origin or
    // an end time at 0) has no integer part to show.
    if (!std::isfinite(p) || std::fabs(p) >= 9.2e18) {
        return nextPercent;
    }
    if (p < static_cast<double>(nextPercent)) {
        return nextPercent;
    }
    const std::int64_t whole = static_cast<std::int64_t>(p);
    console() << "   " << whole << std::flush;
    if (whole % 10 == 0) {
        console() << std::endl;
    }
    return nextPercent + 1;
}

std::vector<AxleLoad> BridgeSimulation::buildAxleLoads(const std::vector<Vehicle>& trucks) const {
    std::vector<AxleLoad> loads;
    buildAxleLoads(trucks, loads);
    return loads;
}

void BridgeSimulation::buildAxleLoads(const std::vector<Vehicle>& trucks,
                                      std::vector<AxleLoad>& loads) const {
    loads.clear();
    int axleNumber = 0;
    for (const Vehicle& truck : trucks) {
        const int lane = in_.bridge != nullptr
                             ? std::max(laneOf(*in_.bridge, truck.direction, truck.lane), 0)
                             : 0;
        const double v = truck.speed * 0.1;
        const double a = truck.arrivalTime();
        double d = 0.0;
        for (int j = 1; j <= truck.axleCount; ++j) {
            ++axleNumber;
            if (j > 1) {
                d += truck.axleSpacing(j - 1) * 0.1;
            }
            const double weight = truck.axleWeight(j) * 0.981;
            const double referenceTime = j == 1 ? a : a + d / v;
            loads.emplace_back(axleNumber, referenceTime, v, 0.0, weight, truck.direction, lane);
        }
    }
}

void BridgeSimulation::sumEffects(std::vector<double>& stepEffects,
                                  std::vector<AxleLoad>& axleLoads) const {
    if (in_.bridge != nullptr) {
        const Bridge& bridge = *in_.bridge;
        for (AxleLoad& axle : axleLoads) {
            axle.updatePosition(currentTime);
            for (int k = 0; k < effectCount; ++k) {
                stepEffects[static_cast<std::size_t>(k)] +=
                    bridgeContribution(bridge, influenceLine, static_cast<std::size_t>(k),
                                       axle.lane, axle.position, axle.weight, axle.direction);
            }
        }
        return;
    }
    for (AxleLoad& axle : axleLoads) {
        axle.updatePosition(currentTime);
        for (int k = 0; k < effectCount; ++k) {
            stepEffects[static_cast<std::size_t>(k)] +=
                influenceLine.evaluate(k + 1, axle.position, axle.weight, axle.direction);
        }
    }
}

void BridgeSimulation::updateEventMaxima(const std::vector<double>& stepEffects,
                                         const std::vector<AxleLoad>& axleLoads) {
    // Without any axle on the span there is no first axle: the position recorded is 0.
    const double position = axleLoads.empty() ? 0.0 : axleLoads.front().position;
    for (int k = 0; k < effectCount; ++k) {
        EffectMaximum& m = currentEvent.effect(k);
        const double value = stepEffects[static_cast<std::size_t>(k)];
        if (std::fabs(m.value) > std::fabs(value)) {
            continue;
        }
        m.setValue(value);
        m.setTime(currentTime);
        m.setPosition(position);
        m.setTrucks(trucksOnSpan);
    }
}

void BridgeSimulation::closeEvent() {
    ++eventCount;
    if (in_.settings.storeAllEvents) {
        results_.addEvent(currentEvent);
    }
    const int n = currentEvent.effect(0).truckCount;
    if (n > results_.maxTrucks) {
        results_.maxTrucks = n;
        results_.eventCounts.grow(effectCount - 1, n - 1, n - 1);
        results_.prepareBlockMaxima(results_.maxTrucks);
    }
    updateBlockMaxima(n);
    if (unlocated_ != nullptr && unlocated_->any) {
        // The closed event's records are not needed any more.
        std::fill(unlocated_->effects.begin(), unlocated_->effects.end(), 0);
        unlocated_->any = false;
    }
    // An event without trucks has no row in the counts; it is reported by the block maxima.
    if (n >= 1) {
        const int p = results_.previousTruckCount;
        EventTable<int>& counts = results_.eventCounts;
        // Growing the table for the last effect's cell makes it hold every effect's cell of
        // these truck counts, which are then addressed directly.
        if (effectCount > 0) {
            counts.cell(effectCount - 1, n - 1, p - 1);
        }
        if (effectCount > 0 && counts.contains(0, n - 1, p - 1)) {
            for (int i = 0; i < effectCount; ++i) {
                counts.at(i, n - 1, p - 1) += 1;
            }
        }
        results_.previousTruckCount = n;
    }
    // The next event starts from fresh records; the storage of the closed one is reused.
    currentEvent.setNumber(eventCount + 1);
    currentEvent.governingEffect = 0;
    if (currentEvent.effectCount == effectCount &&
        currentEvent.effects.size() == static_cast<std::size_t>(effectCount)) {
        for (EffectMaximum& record : currentEvent.effects) {
            record.truckCount = 0;
            record.time = 0.0;
            record.value = 0.0;
            record.position = 0.0;
            record.trucks.clear();
        }
    } else {
        currentEvent = LoadingEvent(eventCount + 1, effectCount);
    }
}

void BridgeSimulation::locatePeak(int k) {
    UnlocatedPeaks* u = unlocated_;
    if (u == nullptr || !u->any || u->effects[static_cast<std::size_t>(k)] == 0) {
        return;
    }
    u->effects[static_cast<std::size_t>(k)] = 0;
    // The batch was cleared after its fold: its times are the previous ones, its rows intact.
    const double t = u->batch->previousTime(u->batch->locate(k));
    EffectMaximum& m = currentEvent.effect(k);
    m.setTime(t);
    m.setPosition(u->hasAxle ? u->firstAxle.positionAt(t) : 0.0);
}

void BridgeSimulation::locatePeaks() {
    if (unlocated_ == nullptr || !unlocated_->any) {
        return;
    }
    for (int k = 0; k < effectCount; ++k) {
        locatePeak(k);
    }
    unlocated_->any = false;
}

std::int64_t BridgeSimulation::eventBlock() {
    // The block is that of the governing effect's time. When that time is still unlocated, it
    // lies between the first and the last step of its batch, and the block of a time grows
    // with it: where both give the same block, that is the block.
    const int governing = currentEvent.governingEffect;
    const UnlocatedPeaks* u = unlocated_;
    const double blockSize = in_.settings.blockSize;
    if (u != nullptr && u->any && governing >= 0 && governing < effectCount &&
        u->effects[static_cast<std::size_t>(governing)] != 0 && blockSize > 0.0 &&
        std::isfinite(blockSize)) {
        const std::int64_t first = truncate64(u->firstTime / blockSize);
        if (first == truncate64(u->lastTime / blockSize)) {
            return first;
        }
        locatePeak(governing);
    }
    return truncate64(currentEvent.time() / blockSize);
}

void BridgeSimulation::updateBlockMaxima(int truckCount) {
    const std::int64_t blockIndex = eventBlock();
    if (truckCount < 1) {
        console() << std::endl;
        console() << "*** No trucks: block maxima error at " << toText(currentTime)
                  << " s, block no. " << blockIndex + 1 << std::endl;
        return;
    }
    // An event before the calendar origin has no block; one beyond the table extends it.
    if (blockIndex < 0 || blockIndex > INT32_MAX - 1) {
        return;
    }
    const auto block = static_cast<std::int32_t>(blockIndex);
    if (block >= results_.blockMaximumEvents.size2) {
        results_.extendBlocks(block);
    }
    LoadingEvent& cell = results_.blockMaximumEvents.cell(truckCount - 1, block, 0);
    for (int i = 0; i < effectCount; ++i) {
        const EffectMaximum& current = currentEvent.effect(i);
        if (std::fabs(cell.effect(i).value) <= std::fabs(current.value)) {
            locatePeak(i);
            cell.setEffect(i, current);
            if (eventTrucks_ != nullptr) {
                cell.effect(i).trucks = *eventTrucks_;
            }
        }
    }
}

void BridgeSimulation::finishTimeHistory() {
    if (!in_.settings.writeTimeHistory) {
        return;
    }
    if (in_.timeHistory == nullptr) {
        results_.reportOutputFailure(timeHistoryFileName);
        return;
    }
    std::ofstream& out = in_.timeHistory->file;
    out.flush();
    if (!out.is_open() || out.fail()) {
        results_.reportOutputFailure(timeHistoryFileName);
    }
}

void BridgeSimulation::recordTimeHistory(int stage, const std::vector<double>& stepEffects) {
    if (!in_.settings.writeTimeHistory || in_.timeHistory == nullptr) {
        return;
    }
    std::ofstream& out = in_.timeHistory->file;
    char buffer[64];
    switch (stage) {
        case 1:
            // The file is created at the first span simulated; later spans append a section.
            if (!in_.timeHistory->started) {
                in_.timeHistory->started = true;
                const std::string& path = in_.timeHistory->path;
                out.open(path.empty() ? timeHistoryFileName : path.c_str(),
                         std::ios::out | std::ios::trunc);
            }
            out << "    TIME (s)\t\tNO. TRUCKS\tEFFECTS" << std::endl;
            break;
        case 2: {
            const int n =
                std::snprintf(buffer, sizeof buffer, "%12.2f\t\t%d\t\t", currentTime, onSpanCount);
            out.write(buffer, n);
            break;
        }
        case 3:
            for (int k = 0; k < effectCount; ++k) {
                const int n = std::snprintf(buffer, sizeof buffer, "%.2f\t\t",
                                            stepEffects[static_cast<std::size_t>(k)]);
                out.write(buffer, n);
            }
            break;
        default:
            out << std::endl;
            break;
    }
}
