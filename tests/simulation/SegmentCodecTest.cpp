/*
 * Checks that segments survive the trip through their byte messages unchanged, and that a damaged
 * or unsuitable message throws instead of being half applied. sampleTruck and computedSegment
 * build the known data that the tests encode, decode into another Segment and compare exactly,
 * doubles included. A result can only be read against what was asked: the decoder is given the
 * number of effects, and the target's countFatigue must be set before the call. The refusal cases
 * each start from a well-formed message or segment and spoil one thing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "simulation/SegmentCodec.h"

namespace {

// Trucks with different n differ in several fields, so a list that comes back in another order or
// with one truck repeated fails the comparison. Neighbouring axleData entries lie 31 apart, which
// exposes shifted slots.
Vehicle sampleTruck(int n) {
    Vehicle v;
    v.exitTime = 1000.25 + n;
    v.entryTime = 998.125 + n;
    v.headCode = 1;
    v.day = 3 + n;
    v.month = 2;
    v.year = 5;
    v.hour = 7;
    v.minute = 41;
    v.second = 9;
    v.hundredths = 57;
    v.grossWeight = 412 + n;
    v.length = 118;
    v.axleCount = 5;
    v.direction = 2;
    v.lane = 1;
    v.spareCode = 4;
    for (std::size_t i = 0; i < v.axleData.size(); ++i) {
        v.axleData[i] = static_cast<int>(31 * i) + n;
    }
    v.endCode = 8;
    v.monthsPerYear = 12;
    v.daysPerMonth = 31;
    v.speed = 236 + n;
    return v;
}

// Fields not named here, such as the date and the weight, are compared only through the text of
// formatRecord. The times are compared as doubles as well, so rounding in the text can't hide a
// difference.
void expectSameTruck(const Vehicle& a, const Vehicle& b) {
    EXPECT_EQ(a.formatRecord(), b.formatRecord());
    EXPECT_EQ(a.exitTime, b.exitTime);
    EXPECT_EQ(a.entryTime, b.entryTime);
    EXPECT_EQ(a.monthsPerYear, b.monthsPerYear);
    EXPECT_EQ(a.daysPerMonth, b.daysPerMonth);
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_EQ(a.axleData, b.axleData);
    EXPECT_EQ(a.spareCode, b.spareCode);
    EXPECT_EQ(a.endCode, b.endCode);
}

/// A segment with two closed events and an open one, two load effects each.
Segment computedSegment() {
    // Records lie event by event: effect k of event e is at e * 2 + k, so the open event owns the
    // last two of the six.
    Segment s;
    for (int e = 0; e < 3; ++e) {
        for (int k = 0; k < 2; ++k) {
            s.effects.push_back({-12.5 * (e + 1) + k, 100.0 + e, 7.25 * k, e + 1});
        }
    }
    s.trucks = {sampleTruck(0), sampleTruck(1), sampleTruck(2),
                sampleTruck(3), sampleTruck(4), sampleTruck(5)};
    // Each entry is the end of an event's trucks, and the next event starts there: 1, 3, 6 gives
    // truck 0, trucks 1 to 2 and trucks 3 to 5. The lengths 1, 2, 3 match the e + 1 in the
    // records.
    s.truckEnds = {1, 3, 6};
    s.closeTimes = {101.5, 102.75};
    s.leadingClose = true;
    s.leadingCloseTime = 99.99;
    s.ownsOpenEvent = true;
    // Larger than 32 bits can hold, so a narrowed counter would show.
    s.evaluations = 123456789012;
    return s;
}

TEST(SegmentCodec, RequestAndResultsComeBackAsSent) {
    Segment asked;
    asked.first = true;
    asked.idlePoints = 4711;
    asked.start.time = 86400.37;
    asked.start.c1 = 17;
    asked.start.c2 = 9;
    asked.start.candidate = sampleTruck(7);
    asked.start.leaver = sampleTruck(8);
    // False between true neighbours, so that flags read in the wrong order are noticed.
    asked.start.fetchPending = false;
    asked.start.leaverPending = true;
    asked.start.allEntered = true;

    Segment read;
    EXPECT_EQ(decodeSegmentRequest(encodeSegmentRequest(45.5, asked), read), 45.5);
    EXPECT_TRUE(read.first);
    EXPECT_EQ(read.idlePoints, 4711);
    EXPECT_EQ(read.start.time, 86400.37);
    EXPECT_EQ(read.start.c1, 17);
    EXPECT_EQ(read.start.c2, 9);
    expectSameTruck(read.start.candidate, asked.start.candidate);
    expectSameTruck(read.start.leaver, asked.start.leaver);
    EXPECT_FALSE(read.start.fetchPending);
    EXPECT_TRUE(read.start.leaverPending);
    EXPECT_TRUE(read.start.allEntered);

    const Segment computed = computedSegment();
    Segment back;
    decodeSegmentResult(encodeSegmentResult(computed), 2, back);
    // Stops the test on a wrong size, since the loop indexes both lists by the size of one.
    ASSERT_EQ(back.effects.size(), computed.effects.size());
    for (std::size_t i = 0; i < back.effects.size(); ++i) {
        EXPECT_EQ(back.effects[i].value, computed.effects[i].value);
        EXPECT_EQ(back.effects[i].time, computed.effects[i].time);
        EXPECT_EQ(back.effects[i].position, computed.effects[i].position);
        EXPECT_EQ(back.effects[i].truckCount, computed.effects[i].truckCount);
    }
    ASSERT_EQ(back.trucks.size(), computed.trucks.size());
    for (std::size_t i = 0; i < back.trucks.size(); ++i) {
        expectSameTruck(back.trucks[i], computed.trucks[i]);
    }
    EXPECT_EQ(back.truckEnds, computed.truckEnds);
    EXPECT_EQ(back.closeTimes, computed.closeTimes);
    EXPECT_TRUE(back.leadingClose);
    EXPECT_EQ(back.leadingCloseTime, 99.99);
    EXPECT_TRUE(back.ownsOpenEvent);
    EXPECT_EQ(back.evaluations, 123456789012);
}

TEST(SegmentCodec, MalformedResultsAreRefusedAndChangeNothing) {
    const std::string good = encodeSegmentResult(computedSegment());
    struct Case {
        const char* name;
        std::function<std::string()> message;
        int effects;
    };
    // The inner lambda copies change because it runs after withSegment has returned, when the
    // argument may be gone. The cases that use good can hold a reference, as good outlives the
    // list.
    const auto withSegment = [](const std::function<void(Segment&)>& change) {
        return [change] {
            Segment s = computedSegment();
            change(s);
            return encodeSegmentResult(s);
        };
    };
    // The counts must agree: two closed events and an open one at 2 effects need 6 records, so 4
    // effects, or only 4 records, don't fit. Truck ends must not fall or pass the 6 trucks: 4, 3,
    // 6 would run the second event from 4 back to 3.
    const std::vector<Case> cases = {
        {"empty", [] { return std::string(); }, 2},
        {"cut short", [&good] { return good.substr(0, good.size() - 1); }, 2},
        {"one byte too many", [&good] { return good + "x"; }, 2},
        {"a flag neither 0 nor 1",
         [&good] {
             std::string m = good;
             m[m.size() - 9] = 7;  // ownsOpenEvent, before the 8-byte evaluations
             return m;
         },
         2},
        {"a huge count",
         [&good] {
             std::string m = good;
             // The count becomes 2^62 + 6. Multiplied by a record size divisible by 4 it wraps in
             // 64 bits to the product for 6 records, so a length check on that product alone would
             // not notice.
             m[7] = 0x40;  // the effects' count, little-endian: its top byte
             return m;
         },
         2},
        {"records for another number of effects", [&good] { return good; }, 4},
        {"no effects", [&good] { return good; }, 0},
        {"a truck range past the trucks", withSegment([](Segment& s) { s.truckEnds[2] = 7; }), 2},
        {"truck ranges out of order", withSegment([](Segment& s) { s.truckEnds[0] = 4; }), 2},
        {"fewer truck ranges than events", withSegment([](Segment& s) { s.truckEnds.pop_back(); }),
         2},
        {"an open event without its records", withSegment([](Segment& s) { s.effects.resize(4); }),
         2},
    };
    for (const Case& c : cases) {
        Segment target;
        // Values set beforehand reveal a decoder that writes to its target before the whole
        // message has been checked.
        target.closeTimes = {1.0};
        target.evaluations = 5;
        EXPECT_THROW(decodeSegmentResult(c.message(), c.effects, target), MalformedSegmentMessage)
            << c.name;
        EXPECT_EQ(target.closeTimes, std::vector<double>{1.0}) << c.name;
        EXPECT_EQ(target.evaluations, 5) << c.name;
        EXPECT_TRUE(target.effects.empty()) << c.name;
    }

    Segment target;
    const std::string request = encodeSegmentRequest(20.0, target);
    EXPECT_THROW(decodeSegmentRequest(request.substr(1), target), MalformedSegmentMessage);
    // Adds a real zero byte, because '\0' is a char; the string literal "\0" would add nothing.
    EXPECT_THROW(decodeSegmentRequest(request + '\0', target), MalformedSegmentMessage);
}

}  // namespace

namespace {

// A segment that counts fatigue asks for it, and its counts come back: each effect's closed
// ranges and residue. A count for every effect exactly when it was asked for, or the message is
// refused.
TEST(SegmentCodec, FatigueCountsComeBackAsCountedAndOnlyWhenAsked) {
    Segment asked;
    asked.countFatigue = true;
    Segment request;
    decodeSegmentRequest(encodeSegmentRequest(20.0, asked), request);
    EXPECT_TRUE(request.countFatigue);
    // Decodes into the same request, which still holds true, so the flag has to be overwritten and
    // not merely left at its default.
    decodeSegmentRequest(encodeSegmentRequest(20.0, Segment()), request);
    EXPECT_FALSE(request.countFatigue);

    Segment computed = computedSegment();
    computed.countFatigue = true;
    computed.fatigue.resize(2);
    // The swing from 1 to 4 lies within its neighbours, 5 to 1 and 4 to -2, and closes a range of
    // 3. The other effect only rises once, from 0 to 1.5.
    computed.fatigue[0].feed(std::vector<double>{0, 5, 1, 4, -2, 3}.data(), 6);
    computed.fatigue[1].feed(std::vector<double>{0, 1.5}.data(), 2);
    ASSERT_EQ(computed.fatigue[0].closedRanges(), std::vector<double>{3.0});
    const std::string message = encodeSegmentResult(computed);

    Segment back;
    back.countFatigue = true;
    decodeSegmentResult(message, 2, back);
    ASSERT_EQ(back.fatigue.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(back.fatigue[k].closedRanges(), computed.fatigue[k].closedRanges()) << k;
        EXPECT_EQ(back.fatigue[k].residue(), computed.fatigue[k].residue()) << k;
    }
    EXPECT_EQ(back.evaluations, computed.evaluations);

    // Both mismatches are refused: counts that nobody asked for, then a request for counts
    // answered without them.
    Segment notAsked;
    EXPECT_THROW(decodeSegmentResult(message, 2, notAsked), MalformedSegmentMessage);
    EXPECT_TRUE(notAsked.fatigue.empty());
    Segment askedForMore;
    askedForMore.countFatigue = true;
    EXPECT_THROW(decodeSegmentResult(encodeSegmentResult(computedSegment()), 2, askedForMore),
                 MalformedSegmentMessage);
    // Leaves one count for two effects.
    computed.fatigue.pop_back();
    EXPECT_THROW(decodeSegmentResult(encodeSegmentResult(computed), 2, back),
                 MalformedSegmentMessage);
}

}  // namespace
