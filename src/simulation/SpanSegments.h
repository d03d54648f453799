#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "fatigue/Rainflow.h"
#include "traffic/Vehicle.h"

/// The state of the time loop at the top of an iteration: everything it needs to go on from
/// there, at a point where the span is empty.
struct LoopPoint {
    double time = 0.0;
    int c1 = 0;
    int c2 = 0;
    Vehicle candidate;
    Vehicle leaver;
    bool fetchPending = true;
    bool leaverPending = true;
    bool allEntered = false;
};

/// The record of one load effect of an event closed by a segment (its trucks are kept apart).
struct ClosedEffect {
    double value = 0.0;
    double time = 0.0;
    double position = 0.0;
    std::int32_t truckCount = 0;
};

/// A stretch of the time loop from one point where the span is empty to a later one, computed
/// on its own and then merged into the span's events in order.
///
/// An event is closed when the next truck enters, so the event open when a segment starts
/// belongs to the segment before: the segment does not close it but notes when the close
/// happens (leadingClose), and leaves its own last event open for the merge.
struct Segment {
    LoopPoint start;
    /// True for the first segment, which starts the loop from its beginning.
    bool first = false;
    /// Empty-span points the segment passes before it stops; -1 runs it to the loop's end.
    std::int64_t idlePoints = -1;

    /// Effect records of the events the segment gives, effectCount per event in closing order;
    /// the last one is the event still open at its end when ownsOpenEvent.
    std::vector<ClosedEffect> effects;
    /// The trucks of those events, one after the other; event e ends at truckEnds[e].
    std::vector<Vehicle> trucks;
    std::vector<std::size_t> truckEnds;
    /// The time of each close within the segment, in order.
    std::vector<double> closeTimes;
    /// Set when the segment closed the event open at its start, at leadingCloseTime.
    bool leadingClose = false;
    double leadingCloseTime = 0.0;
    /// Set when the event open at the segment's end is the segment's own.
    bool ownsOpenEvent = false;
    /// Axle-effect contributions the segment computed.
    std::int64_t evaluations = 0;
    /// Set when the run counts fatigue: the segment's history of each effect is then counted
    /// on its own, from the empty span at its start, into fatigue (one counter per effect).
    bool countFatigue = false;
    std::vector<RainflowCounter> fatigue;
    /// Set, under the queue's lock, when the results above are complete.
    bool done = false;
};

/// The segments of one span's loop, in order: the plan appends them as it goes, worker threads
/// claim and compute them, and the merge takes them back in order.
class SegmentQueue {
public:
    /// At most lookahead segments are claimed and not yet merged at any time: the results of
    /// segments computed ahead of the merge wait in memory, and this bounds them.
    explicit SegmentQueue(std::size_t lookahead = std::numeric_limits<std::size_t>::max())
        : lookahead_(lookahead < 1 ? 1 : lookahead) {}

    /// Starts a new segment at the given empty-span point (counted from the loop's start); the
    /// segment before now ends there and can be computed.
    void begin(const LoopPoint& start, std::int64_t idlePoint, bool first);
    /// The last segment runs to the loop's end; no more segments come.
    void finish();

    /// Waits until a segment can be claimed (true) or none will come (false).
    bool awaitWork();
    /// The next segment to compute, or null when none is ready now.
    Segment* claim();
    /// Marks a claimed segment computed.
    void complete(Segment& segment);

    /// The next segment in order once it is computed. Until then the calling thread computes
    /// segments not yet claimed with compute(segment); without wait it returns null at once
    /// when the next one is not done. Null after the last segment.
    template <typename Compute>
    Segment* nextDone(bool wait, Compute compute);
    /// Set before the plan starts when the segments count fatigue.
    bool countFatigue = false;

    /// Frees the results of a merged segment.
    void release(Segment& segment);
    /// Records a failure of a thread computing a segment: no segment is handed out any more,
    /// and the merge throws it again.
    void fail(std::exception_ptr error);

private:
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Segment> segments_;
    /// Segments whose end is known, and of those the ones claimed by a thread.
    std::size_t published_ = 0;
    std::size_t claimed_ = 0;
    std::size_t merged_ = 0;
    std::int64_t openStart_ = 0;
    bool planDone_ = false;
    std::exception_ptr error_;
    const std::size_t lookahead_;

    /// True when a segment can be claimed now (the caller holds the lock).
    bool claimable() const { return claimed_ < published_ && claimed_ - merged_ < lookahead_; }
};

template <typename Compute>
Segment* SegmentQueue::nextDone(bool wait, Compute compute) {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        if (merged_ == segments_.size() && planDone_) {
            return nullptr;
        }
        if (merged_ < published_ && segments_[merged_].done) {
            Segment* next = &segments_[merged_++];
            lock.unlock();
            work_.notify_all();  // the window of claimable segments moved on
            return next;
        }
        if (!wait) {
            return nullptr;
        }
        if (claimable()) {
            Segment& segment = segments_[claimed_++];
            lock.unlock();
            try {
                compute(segment);
            } catch (...) {
                fail(std::current_exception());
                continue;
            }
            complete(segment);
            continue;
        }
        finished_.wait(lock);
    }
}
