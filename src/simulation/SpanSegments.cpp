#include "simulation/SpanSegments.h"

#include <utility>

void SegmentQueue::begin(const LoopPoint& start, std::int64_t idlePoint, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (!segments_.empty()) {
            segments_.back().idlePoints = idlePoint - openStart_;
            published_ = segments_.size();
        }
        Segment& segment = segments_.emplace_back();
        segment.start = start;
        segment.first = first;
        segment.countFatigue = countFatigue;
        openStart_ = idlePoint;
    }
    work_.notify_one();
}

void SegmentQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        published_ = segments_.size();
        planDone_ = true;
    }
    work_.notify_all();
    finished_.notify_all();
}

bool SegmentQueue::awaitWork() {
    std::unique_lock lock(mutex_);
    // Every segment published may still come within the window: a worker waits for it rather
    // than stop while the plan is done.
    work_.wait(lock,
               [this] { return error_ || claimable() || (planDone_ && claimed_ == published_); });
    return claimed_ < published_ && !error_;
}

Segment* SegmentQueue::claim() {
    std::lock_guard lock(mutex_);
    return claimable() && !error_ ? &segments_[claimed_++] : nullptr;
}

void SegmentQueue::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(error);
        }
    }
    work_.notify_all();
    finished_.notify_all();
}

void SegmentQueue::complete(Segment& segment) {
    {
        std::lock_guard lock(mutex_);
        segment.done = true;
    }
    finished_.notify_all();
}

void SegmentQueue::release(Segment& segment) {
    // The merge owns a segment once it is done; only its results are freed.
    // Assigning fresh vectors gives their storage back (an empty list would keep it).
    segment.effects = std::vector<ClosedEffect>();
    segment.trucks = std::vector<Vehicle>();
    segment.truckEnds = std::vector<std::size_t>();
    segment.closeTimes = std::vector<double>();
    segment.fatigue = std::vector<RainflowCounter>();
}
