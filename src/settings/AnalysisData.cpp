/*
 * Converts setting lines to numbers and numbers to text, derives the traffic period, and copies
 * one run's inputs into another's data. Both parsers walk an index over a bounded view of the text
 * and stop at the first character that does not fit, so trailing text is ignored. The period is
 * computed from the vehicles and the block size, so both must be set before it. A copy takes the
 * period fields over as they stand, without recomputing them.
 */
#include "settings/AnalysisData.h"

#include "platform/HugePages.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

/// Only this many leading characters of a value line are converted.
constexpr std::size_t valueWidth = 14;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int AnalysisData::parseInt(std::string text) {
    // Leading white space and the sign use up part of the 14 characters too, so a deeply indented
    // number loses its last digits.
    const std::string_view s = std::string_view(text).substr(0, valueWidth);
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::int64_t value = 0;  // at most 14 digits: fits in 64 bits
    for (; i < s.size() && isDigit(s[i]); ++i) {
        value = value * 10 + (s[i] - '0');
    }
    if (negative) {
        value = -value;
    }
    // The range is checked before narrowing: "3000000000" gives 2147483647.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

double AnalysisData::parseDouble(std::string text) {
    const std::string_view s = std::string_view(text).substr(0, valueWidth);
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point ends here, and so do "inf" and "nan", which strtod would otherwise
    // accept.
    if (digits == 0) {
        return 0.0;
    }
    // An exponent counts only when at least one digit follows its letter and sign.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // A second index looks ahead, so that i stays before the letter when no exponent digit
        // follows: "2e+" reads as 2. The width cut can cause this too: "1.23456789012e5" loses its
        // 5 and reads as 1.23456789012.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) {
                ++j;
            }
            i = j;
        }
    }
    // The token is a plain decimal number by now, so the C library's conversion (in the "C"
    // locale the program never leaves) rounds it correctly and gives infinity on overflow.
    const std::string token(s.substr(start, i - start));
    return std::strtod(token.c_str(), nullptr);
}

std::string AnalysisData::toText(double value) {
    char buffer[64];
    // Six significant digits at most, so the text always fits the buffer and n is its length:
    // 1234567 becomes "1.23457e+06".
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string AnalysisData::toText(int value) {
    return std::to_string(value);
}

void AnalysisData::computeTrafficPeriod() {
    // An empty list has no front or back to read, and a block size of 0 would be a divisor below.
    if (vehicles.empty() || blockSize <= 0) {
        periodStart = 0.0;
        periodEnd = 0.0;
        dayCount = 0;
        blockCount = 0;
        return;
    }
    const double b = blockSize;
    // Only the two ends are read, so the list must be in order of arrival.
    const double tF = vehicles.front().arrivalTime();
    const double tL = vehicles.back().arrivalTime();
    // Truncations are taken in 64 bits (the quotients are bounded by 2^32 / blockSize), so a
    // large block size cannot overflow the period bounds.
    periodStart = b * static_cast<double>(static_cast<std::int64_t>(tF / b));
    // Adding 1 before truncating puts the end after the last truck even when it arrives on a block
    // boundary: with blocks of 3600 s, arrivals at 7300 and 10800 give 7200 to 14400.
    periodEnd = b * static_cast<double>(static_cast<std::int64_t>(tL / b + 1.0));
    dayCount = static_cast<int>(1 + static_cast<std::int64_t>((periodEnd - periodStart) / 86400));
    // One more than the whole blocks between the bounds: 7200 to 14400 gives 3.
    blockCount = static_cast<int>(static_cast<std::int64_t>((periodEnd - periodStart) / b) + 1);
}

// from must be another object, since the own vehicles are cleared before its list is read.
void AnalysisData::copyInputs(const AnalysisData& from) {
    minimumGrossWeight = from.minimumGrossWeight;
    constantSpeed = from.constantSpeed;
    useConstantSpeed = from.useConstantSpeed;
    skipIdleTime = from.skipIdleTime;
    writeTimeHistory = from.writeTimeHistory;
    blockCount = from.blockCount;
    blockSize = from.blockSize;
    lane1Trucks = from.lane1Trucks;
    lane2Trucks = from.lane2Trucks;
    frequencyFileName = from.frequencyFileName;
    dayCount = from.dayCount;
    periodEnd = from.periodEnd;
    periodStart = from.periodStart;
    spanCount = from.spanCount;
    trafficFileName = from.trafficFileName;
    storeAllEvents = from.storeAllEvents;
    vehicles.clear();
    if (vehicles.capacity() < from.vehicles.size()) {
        // Clearing keeps the old buffer; assigning an empty list frees it before the larger one is
        // allocated, so the two never exist together.
        vehicles = std::vector<Vehicle>();
        reserveOnHugePages(vehicles, from.vehicles.size());
    }
    // The room is already there, so the insertion does not reallocate and the list stays on the
    // pages reserved for it.
    vehicles.insert(vehicles.end(), from.vehicles.begin(), from.vehicles.end());
    vehicleCount = from.vehicleCount;
    directionCount = from.directionCount;
    loadEffectCount = from.loadEffectCount;
    timeStep = from.timeStep;
    spanLengths = from.spanLengths;
    referenceSimulation = from.referenceSimulation;
    segmentSteps = from.segmentSteps;
}
