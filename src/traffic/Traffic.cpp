/*
 * Derives the block-aligned traffic period from the first and last truck, which relies on arrival
 * order, and tabulates every truck's entry and exit times for one span.
 */
#include "traffic/Traffic.h"

#include "platform/NewMemory.h"

#include <cstdint>

void Traffic::computeTrafficPeriod(int blockSize) {
    if (vehicles.empty() || blockSize <= 0) {
        periodStart = 0.0;
        periodEnd = 0.0;
        dayCount = 0;
        blockCount = 0;
        return;
    }
    const double b = blockSize;
    const double tF = vehicles.front().arrivalTime();
    const double tL = vehicles.back().arrivalTime();
    // Truncations are taken in 64 bits (the quotients are bounded by 2^32 / blockSize), so a
    // large block size cannot overflow the period bounds.
    periodStart = b * static_cast<double>(static_cast<std::int64_t>(tF / b));
    // Adding 1 puts the end past the last arrival: for blocks of 3600, arrivals 4000 and 7200 give
    // 3600 to 10800.
    periodEnd = b * static_cast<double>(static_cast<std::int64_t>(tL / b + 1.0));
    dayCount = static_cast<int>(1 + static_cast<std::int64_t>((periodEnd - periodStart) / 86400));
    // Counts one block beyond the period: 3600 to 10800 gives 3.
    blockCount = static_cast<int>(static_cast<std::int64_t>((periodEnd - periodStart) / b) + 1);
}

void SpanTimes::place(const Traffic& traffic, double spanLength) {
    const std::size_t count = traffic.vehicles.size();
    // Frees the old buffer before reserving, so outdated times are not copied.
    if (times_.capacity() < count) {
        times_ = std::vector<SpanTime>();
        times_.reserve(count);
        provideMemory(times_.data(), count * sizeof(SpanTime));
    }
    times_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vehicle& v = traffic.vehicles[i];
        const double entry = v.entryTimeOn(spanLength);
        times_[i] = SpanTime{entry, v.exitTimeOn(spanLength, entry)};
    }
}
