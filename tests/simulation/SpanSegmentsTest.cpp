#include "simulation/SpanSegments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

/// A queue of the given number of segments, the plan done.
void plan(SegmentQueue& queue, int segments) {
    for (int i = 0; i < segments; ++i) {
        queue.begin(LoopPoint{}, i, i == 0);
    }
    queue.finish();
}

TEST(SegmentQueue, NoMoreSegmentsAreClaimedAheadOfTheMergeThanItsLookahead) {
    SegmentQueue queue(2);
    plan(queue, 5);
    const auto noCompute = [](Segment&) { FAIL() << "the merge had nothing to wait for"; };
    Segment* first = queue.claim();
    Segment* second = queue.claim();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(queue.claim(), nullptr);  // two claimed, none merged

    // Merging the first opens the window by one.
    queue.complete(*first);
    EXPECT_EQ(queue.nextDone(false, noCompute), first);
    queue.release(*first);
    Segment* third = queue.claim();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(queue.claim(), nullptr);

    // A worker waiting for work while the window is full goes on once the merge moves.
    std::atomic<bool> woke{false};
    std::thread worker([&] {
        const bool work = queue.awaitWork();
        woke = true;
        EXPECT_TRUE(work);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    queue.complete(*second);
    EXPECT_EQ(queue.nextDone(false, noCompute), second);
    worker.join();
    EXPECT_TRUE(woke.load());

    // The merge computes what is left itself, within the window, and ends after the last.
    queue.complete(*third);
    int computed = 0;
    for (int merged = 0; merged < 3; ++merged) {
        Segment* next = queue.nextDone(true, [&](Segment&) { ++computed; });
        ASSERT_NE(next, nullptr);
        queue.release(*next);
    }
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(queue.nextDone(true, [](Segment&) {}), nullptr);
    EXPECT_FALSE(queue.awaitWork());
}

}  // namespace
