/*
 * Turns a segment into a flat byte message and back, once for the request that asks for its
 * computation and once for the results that answer it. The encoders append values to a Writer and
 * the decoders take them from a Reader in the same order. Nothing in a message names its fields,
 * so both sides of a pair must change together. The decoders fill a local Segment and touch the
 * caller's only after the checks have passed.
 */
#include "simulation/SegmentCodec.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

class Writer {
public:
    template <typename T>
    void put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        const auto at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        // The offset may not be a multiple of the alignment of T, as fields follow each other
        // without padding, so the bytes are copied rather than stored through a typed pointer.
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    // A bool takes this overload before the template and goes out as one byte, 0 or 1, whatever
    // its size in memory.
    void put(bool value) { put(static_cast<std::uint8_t>(value ? 1 : 0)); }
    void put(const Vehicle& v) {
        put(v.exitTime);
        put(v.entryTime);
        for (const int field :
             {v.headCode, v.day, v.month, v.year, v.hour, v.minute, v.second, v.hundredths,
              v.grossWeight, v.length, v.axleCount, v.direction, v.lane, v.spareCode}) {
            put(field);
        }
        // No count goes out with the axle data: the reader fills as many elements as its own
        // Vehicle holds, so both ends need the same Vehicle.
        for (const int field : v.axleData) {
            put(field);
        }
        for (const int field : {v.endCode, v.monthsPerYear, v.daysPerMonth, v.speed}) {
            put(field);
        }
    }
    void put(const LoopPoint& p) {
        put(p.time);
        put(p.c1);
        put(p.c2);
        put(p.candidate);
        put(p.leaver);
        put(p.fetchPending);
        put(p.leaverPending);
        put(p.allEntered);
    }
    void put(const ClosedEffect& e) {
        put(e.value);
        put(e.time);
        put(e.position);
        put(e.truckCount);
    }
    template <typename T>
    void putList(const std::vector<T>& list) {
        // The count has a fixed width of 64 bits and goes out even for an empty list, which is
        // then just a zero.
        put(static_cast<std::uint64_t>(list.size()));
        for (const T& item : list) {
            put(item);
        }
    }
    // Moves the bytes out, so it is the last call on a writer.
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads values off the front of a message that it views but does not own: the bytes must outlive
// it. The cursor at_ moves only after a length check and so never passes the end, which keeps the
// unsigned subtraction of what is left from wrapping around.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <typename T>
    void get(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (bytes_.size() - at_ < sizeof(T)) {
            throw MalformedSegmentMessage();
        }
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
    }
    void get(bool& value) {
        std::uint8_t byte = 0;
        get(byte);
        // A byte other than 0 or 1 is refused here instead of being copied into a bool, which has
        // no such value.
        if (byte > 1) {
            throw MalformedSegmentMessage();
        }
        value = byte == 1;
    }
    void get(Vehicle& v) {
        get(v.exitTime);
        get(v.entryTime);
        for (int* field :
             {&v.headCode, &v.day, &v.month, &v.year, &v.hour, &v.minute, &v.second, &v.hundredths,
              &v.grossWeight, &v.length, &v.axleCount, &v.direction, &v.lane, &v.spareCode}) {
            get(*field);
        }
        for (int& field : v.axleData) {
            get(field);
        }
        for (int* field : {&v.endCode, &v.monthsPerYear, &v.daysPerMonth, &v.speed}) {
            get(*field);
        }
    }
    void get(LoopPoint& p) {
        get(p.time);
        get(p.c1);
        get(p.c2);
        get(p.candidate);
        get(p.leaver);
        get(p.fetchPending);
        get(p.leaverPending);
        get(p.allEntered);
    }
    void get(ClosedEffect& e) {
        get(e.value);
        get(e.time);
        get(e.position);
        get(e.truckCount);
    }
    /// A list whose items take at least itemBytes each, so that a corrupt count cannot ask
    /// for more memory than the message could fill.
    template <typename T>
    void getList(std::vector<T>& list, std::size_t itemBytes) {
        std::uint64_t count = 0;
        get(count);
        // Dividing what is left avoids the overflow that count times itemBytes could reach. With
        // 20 bytes left and items of 8, 20 / 8 gives 2, so a count of 3 is refused before memory
        // is asked for.
        if (count > (bytes_.size() - at_) / itemBytes) {
            throw MalformedSegmentMessage();
        }
        list.assign(static_cast<std::size_t>(count), T());
        for (T& item : list) {
            get(item);
        }
    }
    // Called after the last field, so that a message with bytes left over is refused as one cut
    // short is.
    void expectEnd() const {
        if (at_ != bytes_.size()) {
            throw MalformedSegmentMessage();
        }
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string encodeSegmentRequest(double spanLength, const Segment& segment) {
    Writer w;
    w.put(spanLength);
    w.put(segment.first);
    w.put(segment.idlePoints);
    w.put(segment.start);
    w.put(segment.countFatigue);
    return w.take();
}

double decodeSegmentRequest(std::string_view message, Segment& segment) {
    Reader r(message);
    double spanLength = 0.0;
    Segment read;
    r.get(spanLength);
    r.get(read.first);
    r.get(read.idlePoints);
    r.get(read.start);
    r.get(read.countFatigue);
    r.expectEnd();
    segment.countFatigue = read.countFatigue;
    segment.first = read.first;
    segment.idlePoints = read.idlePoints;
    segment.start = read.start;
    return spanLength;
}

std::string encodeSegmentResult(const Segment& segment) {
    Writer w;
    w.putList(segment.effects);
    w.putList(segment.trucks);
    // The ends are widened to 64 bits so that their size in the message does not hang on the
    // container's own type.
    std::vector<std::uint64_t> ends(segment.truckEnds.begin(), segment.truckEnds.end());
    w.putList(ends);
    w.putList(segment.closeTimes);
    // Each effect's fatigue count: its closed cycles and its residue.
    w.put(static_cast<std::uint64_t>(segment.fatigue.size()));
    for (const RainflowCounter& counter : segment.fatigue) {
        w.putList(counter.closedRanges());
        w.putList(counter.residue());
    }
    w.put(segment.leadingClose);
    w.put(segment.leadingCloseTime);
    w.put(segment.ownsOpenEvent);
    w.put(segment.evaluations);
    return w.take();
}

// The segment must already carry the countFatigue its request was sent with, since that decides
// how many counters are accepted. The fields of the request are left as they are.
void decodeSegmentResult(std::string_view message, int effectCount, Segment& segment) {
    Reader r(message);
    Segment read;
    std::vector<std::uint64_t> ends;
    // The sizes given are the least an item can take, here 3 * 8 + 4 = 28 bytes; they only bound
    // the count, and each item is still checked as it is read.
    r.getList(read.effects, 3 * sizeof(double) + sizeof(std::int32_t));
    r.getList(read.trucks, 2 * sizeof(double));
    r.getList(ends, sizeof(std::uint64_t));
    r.getList(read.closeTimes, sizeof(double));
    std::uint64_t counters = 0;
    r.get(counters);
    // A segment that counts fatigue gives a count for every effect; one that does not, none.
    if (counters != (segment.countFatigue ? static_cast<std::uint64_t>(effectCount) : 0)) {
        throw MalformedSegmentMessage();
    }
    for (std::uint64_t k = 0; k < counters; ++k) {
        std::vector<double> closed;
        std::vector<double> residue;
        r.getList(closed, sizeof(double));
        r.getList(residue, sizeof(double));
        RainflowCounter& counter = read.fatigue.emplace_back();
        // A counter is rebuilt by feeding it the residue as a series of loads. The received closed
        // ranges are then appended, not assigned, so any range that feed itself closes stays in
        // the list.
        counter.feed(residue.data(), residue.size());
        counter.closedRanges().insert(counter.closedRanges().end(), closed.begin(), closed.end());
    }
    r.get(read.leadingClose);
    r.get(read.leadingCloseTime);
    r.get(read.ownsOpenEvent);
    r.get(read.evaluations);
    r.expectEnd();
    // One record per effect and one truck range for each event given, the ranges within the
    // trucks and in order: the merge reads no further.
    const std::size_t events = read.closeTimes.size() + (read.ownsOpenEvent ? 1 : 0);
    // With 3 effects, 4 close times and an open event there are 5 events, which need 5 truck ends
    // and 15 effect records. The test for effectCount below 1 comes first because the divisions
    // after it need a divisor above zero.
    if (effectCount < 1 || ends.size() != events ||
        read.effects.size() / static_cast<std::size_t>(effectCount) != events ||
        read.effects.size() % static_cast<std::size_t>(effectCount) != 0) {
        throw MalformedSegmentMessage();
    }
    std::uint64_t previous = 0;
    for (const std::uint64_t end : ends) {
        // With 10 trucks, the ends 3, 3, 10 pass, the second event having no trucks of its own; 3,
        // 2 or an end of 11 would give the merge a range that runs backwards or past the list.
        if (end < previous || end > read.trucks.size()) {
            throw MalformedSegmentMessage();
        }
        previous = end;
    }
    segment.effects = std::move(read.effects);
    segment.trucks = std::move(read.trucks);
    segment.truckEnds.assign(ends.begin(), ends.end());
    segment.closeTimes = std::move(read.closeTimes);
    segment.leadingClose = read.leadingClose;
    segment.leadingCloseTime = read.leadingCloseTime;
    segment.ownsOpenEvent = read.ownsOpenEvent;
    segment.evaluations = read.evaluations;
    segment.fatigue = std::move(read.fatigue);
}
