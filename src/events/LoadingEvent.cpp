#include "events/LoadingEvent.h"
#include "platform/Console.h"

#include "text/FixedFormat.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

/// Appends one effect line and its line end; a number wider than its field is written in full.
void appendEffectLine(std::string& out, int effectNumber, double value, double time,
                      double position, std::int32_t truckCount) {
    appendInt(out, effectNumber, 2);
    appendFixed(out, value, 1, 10);
    appendFixed(out, time, 1, 15);
    appendFixed(out, position, 2, 10);
    appendInt(out, truckCount, 4);
    out.push_back('\n');
}

void reportOpenFailure() {
    errorConsole() << "File could not be opened" << std::endl;
}

}  // namespace

// On an empty event, n = 3 makes indices 0 to 2 valid.
void LoadingEvent::addEffects(std::int32_t n) {
    effectCount = n;
    for (std::int32_t i = 0; i < n; ++i) {
        effects.emplace_back();
    }
}

// Each thread has its own record, and a second call on that thread resets what an earlier
// reference shows.
EffectMaximum& LoadingEvent::detachedEffect() {
    // Belongs to no event: reset on every use, so changes made through it are lost.
    thread_local EffectMaximum detached;
    detached = EffectMaximum();
    return detached;
}

const EffectMaximum& LoadingEvent::zeroEffect() {
    static const EffectMaximum zero;
    return zero;
}

// An index outside the records is ignored.
void LoadingEvent::setEffect(std::int32_t i, const EffectMaximum& record) {
    if (holds(i)) {
        effects[static_cast<std::size_t>(i)] = record;
    }
}

double LoadingEvent::time() const {
    if (effects.empty()) {
        return 0.0;
    }
    // A governingEffect outside the records reads the zero record instead of failing.
    return effect(governingEffect).time;
}

void LoadingEvent::formatEffectMaximum(std::int32_t i, std::string& out, bool withTrucks) {
    EffectMaximum& r = effect(i);
    const std::int32_t truckCount = r.truckCount;
    // Effects are numbered from 1 in the text, so index 0 prints as 1.
    appendEffectLine(out, i + 1, r.value, r.time, r.position, truckCount);
    if (!withTrucks) {
        return;
    }
    r.sortTrucksByArrival();
    for (std::int32_t k = 1; k <= truckCount; ++k) {
        if (static_cast<std::size_t>(k) <= r.trucks.size()) {
            r.trucks[static_cast<std::size_t>(k - 1)].appendRecord(out);
        } else {
            r.truck(k).appendRecord(out);
        }
        out.push_back('\n');
    }
}

bool LoadingEvent::appendBlockMaximum(const std::string& fileName) {
    {
        // The inner scope closes the stream, so the number reaches the file before the effects are
        // appended through other streams.
        std::ofstream file(fileName, std::ios::out | std::ios::app);
        if (!file.is_open()) {
            reportOpenFailure();
            return false;
        }
        file << number_ << '\n';
    }
    for (std::int32_t i = 0; i < effectCount; ++i) {
        // The first failure ends the block; lines already appended stay in the file.
        if (!appendEffectMaximum(i, fileName, true)) {
            return false;
        }
    }
    return true;
}

bool LoadingEvent::appendEffectMaximum(std::int32_t i, const std::string& fileName,
                                       bool withTrucks) {
    std::ofstream file(fileName, std::ios::out | std::ios::app);
    if (!file.is_open()) {
        reportOpenFailure();
        return false;
    }
    std::string text;
    formatEffectMaximum(i, text, withTrucks);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}
