#include "settings/FixedFormat.h"

#include <charconv>
#include <cstdio>

void appendFixed(std::string& out, double value, int precision, int width) {
    char buffer[400];  // fixed notation of the largest double with its digits fits
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    std::size_t length = 0;
    if (result.ec == std::errc()) {
        length = static_cast<std::size_t>(result.ptr - buffer);
    } else {
        const int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
        length = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (static_cast<std::size_t>(width) > length) {
        out.append(static_cast<std::size_t>(width) - length, ' ');
    }
    out.append(buffer, length);
}

void appendInt(std::string& out, long long value, int width) {
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = static_cast<std::size_t>(result.ptr - buffer);
    if (static_cast<std::size_t>(width) > length) {
        out.append(static_cast<std::size_t>(width) - length, ' ');
    }
    out.append(buffer, length);
}
