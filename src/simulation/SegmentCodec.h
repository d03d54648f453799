#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "simulation/SpanSegments.h"

/// The messages that carry a segment to the process that computes it and its results back.
/// Both ends run the same program on the same kind of machine: numbers travel as their bytes.

/// A request: the span length and the segment's start, first and idlePoints.
std::string encodeSegmentRequest(double spanLength, const Segment& segment);
/// Reads a request into the segment's start, first and idlePoints; returns the span length.
double decodeSegmentRequest(std::string_view message, Segment& segment);

/// The results of a computed segment (effects, trucks, closes, evaluations).
std::string encodeSegmentResult(const Segment& segment);
/// Reads the results of a loop with effectCount load effects into the segment. A malformed
/// message throws MalformedSegmentMessage and leaves the segment unchanged.
void decodeSegmentResult(std::string_view message, int effectCount, Segment& segment);

/// A message that is cut short or holds more than its parts.
class MalformedSegmentMessage : public std::runtime_error {
public:
    MalformedSegmentMessage() : std::runtime_error("malformed segment message") {}
};
