#pragma once

#include <cstdint>
#include <limits>

/// Truncation toward zero into 64 bits, saturating where the double lies beyond that range
/// (a cast would be undefined there).
inline std::int64_t truncate64(double value) {
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}
