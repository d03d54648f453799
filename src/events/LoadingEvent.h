#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/EffectMaximum.h"

/// One loading event: for every load effect, its extreme value within the event.
/// Copies are deep: a copy shares nothing with the event it was made from.
class LoadingEvent final {
public:
    /// Number 0 and no effect records.
    LoadingEvent() = default;
    explicit LoadingEvent(std::int32_t eventNumber) : number_(eventNumber) {}
    LoadingEvent(std::int32_t eventNumber, std::int32_t count) : number_(eventNumber) {
        addEffects(count);
    }
    LoadingEvent(const LoadingEvent&) = default;
    LoadingEvent(LoadingEvent&&) noexcept = default;
    LoadingEvent& operator=(const LoadingEvent&) = default;
    LoadingEvent& operator=(LoadingEvent&&) noexcept = default;
    virtual ~LoadingEvent() = default;

    /// Sets effectCount to n and appends n fresh records.
    void addEffects(std::int32_t n);
    /// Record i for 0 <= i < effectCount; any other index yields a detached zero record.
    EffectMaximum& effect(std::int32_t i) {
        return holds(i) ? effects[static_cast<std::size_t>(i)] : detachedEffect();
    }
    const EffectMaximum& effect(std::int32_t i) const {
        return holds(i) ? effects[static_cast<std::size_t>(i)] : zeroEffect();
    }
    /// Replaces record i by a copy of the given one.
    void setEffect(std::int32_t i, const EffectMaximum& record);

    void setNumber(std::int32_t n) { number_ = n; }
    std::int32_t number() const { return number_; }
    /// Time of the governing effect's maximum, or 0 without records.
    double time() const;

    /// Appends this cell's block record (block line, effect lines, truck lines) to the named
    /// file. Returns false when the file cannot be opened.
    bool appendBlockMaximum(const std::string& fileName);
    /// Appends the effect line of effect i and, withTrucks, its trucks sorted by arrival.
    /// Returns false when the file cannot be opened.
    bool appendEffectMaximum(std::int32_t i, const std::string& fileName, bool withTrucks);
    /// Appends the effect line of effect i and, withTrucks, its truck lines to out; the
    /// record's trucks are sorted by arrival on the way.
    void formatEffectMaximum(std::int32_t i, std::string& out, bool withTrucks);

    std::int32_t governingEffect = 0;
    std::vector<EffectMaximum> effects;
    std::int32_t effectCount = 0;

private:
    bool holds(std::int32_t i) const {
        return i >= 0 && i < effectCount && static_cast<std::size_t>(i) < effects.size();
    }
    /// The record that belongs to no event, reset on every use.
    static EffectMaximum& detachedEffect();
    static const EffectMaximum& zeroEffect();

    std::int32_t number_ = 0;
};
