/*
 * Turns numbers into short text: doubles keep at most six significant digits, integers every
 * digit.
 */
#include "text/NumberText.h"

#include <cstdio>

std::string toText(double value) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string toText(int value) {
    return std::to_string(value);
}
