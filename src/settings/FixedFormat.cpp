#include "settings/FixedFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

/// The fast path for one or two digits after the point: the value times 10^precision rounded
/// to an integer. The product is rounded once, by at most half its ulp, so its nearest integer
/// is that of the exact product unless the product lies within an ulp of a half: those (and
/// large or non-finite values) are left to the exact conversion. False when not written.
bool appendFixedShort(std::string& out, double value, int precision, int width) {
    constexpr double scales[] = {1.0, 10.0, 100.0};
    constexpr std::int64_t units[] = {1, 10, 100};
    const double magnitude = std::fabs(value);
    if (precision < 1 || precision > 2 || !(magnitude < 1e13)) {
        return false;
    }
    const double product = magnitude * scales[precision];
    const double whole = std::floor(product);
    const double fraction = product - whole;  // exact: both lie in the same binade or below
    const double margin = std::nextafter(product, INFINITY) - product;
    if (std::fabs(fraction - 0.5) <= margin) {
        return false;
    }
    const auto rounded = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    const std::int64_t integer = rounded / units[precision];
    std::int64_t decimals = rounded % units[precision];

    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = end;
    for (int d = 0; d < precision; ++d) {
        *--p = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    *--p = '.';
    std::int64_t rest = integer;
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (std::signbit(value)) {
        *--p = '-';  // as printf: -0.001 is "-0.00"
    }
    const auto length = static_cast<std::size_t>(end - p);
    if (static_cast<std::size_t>(width) > length) {
        out.append(static_cast<std::size_t>(width) - length, ' ');
    }
    out.append(p, length);
    return true;
}

}  // namespace

void appendFixed(std::string& out, double value, int precision, int width) {
    if (appendFixedShort(out, value, precision, width)) {
        return;
    }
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
