#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AnalysisData.h"
#include "simulation/SegmentCodec.h"
#include "simulation/SegmentService.h"
#include "simulation/SegmentWorker.h"

/// Computes segments as another process does: every request and its results go through their
/// messages, each slot on a worker of its own that serves one request at a time. The request
/// numbered failAt (counted over all slots from 1; 0 for none) fails, and so does every later
/// request to the slot that got it.
class InProcessService final : public SegmentService {
public:
    InProcessService(const AnalysisData& inputs, int slots, int failAt)
        : inputs_(inputs), slots_(static_cast<std::size_t>(slots)), failAt_(failAt) {}

    int slots() override { return static_cast<int>(slots_.size()); }

    bool compute(int slot, double spanLength, Segment& segment) override {
        Slot& s = slots_.at(static_cast<std::size_t>(slot));
        std::lock_guard lock(s.mutex);
        if (++requests_ == failAt_) {
            failedSlot_ = slot;
        }
        if (slot == failedSlot_) {
            ++refused;
            return false;
        }
        if (!s.worker) {
            s.worker = std::make_unique<SegmentWorker>(inputs_.settings, inputs_.traffic);
        }
        const std::string reply = s.worker->compute(encodeSegmentRequest(spanLength, segment));
        decodeSegmentResult(reply, inputs_.settings.loadEffectCount, segment);
        ++served;
        return true;
    }

    std::atomic<int> served{0};
    std::atomic<int> refused{0};

private:
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<SegmentWorker> worker;
    };
    const AnalysisData& inputs_;
    std::vector<Slot> slots_;
    const int failAt_;
    std::atomic<int> requests_{0};
    std::atomic<int> failedSlot_{-1};
};
