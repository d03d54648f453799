#pragma once

#include "simulation/SpanSegments.h"

/// Computes segments of a span's loop outside this process (on the other ranks of a
/// distributed run). Each slot computes one segment at a time; the slots work side by side.
class SegmentService {
public:
    SegmentService() = default;
    SegmentService(const SegmentService&) = delete;
    SegmentService& operator=(const SegmentService&) = delete;
    virtual ~SegmentService() = default;

    /// Slots that can compute segments; 0 when there are none.
    virtual int slots() = 0;
    /// Computes the segment (its start, first and idlePoints are set) of the loop over a span
    /// of the given length on the given slot and fills in its results. False when the slot
    /// could not: the segment is then as it was, and the slot is not to be used again.
    virtual bool compute(int slot, double spanLength, Segment& segment) = 0;
};
