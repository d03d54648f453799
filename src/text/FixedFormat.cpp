#include "text/FixedFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

/// "00" to "99".
constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// Writes text of the given length right-aligned in a field of width, spaces before it.
char* putAligned(char* out, const char* text, std::size_t length, int width) {
    if (static_cast<std::size_t>(width) > length) {
        const std::size_t pad = static_cast<std::size_t>(width) - length;
        std::memset(out, ' ', pad);
        out += pad;
    }
    std::memcpy(out, text, length);
    return out + length;
}

/// The fast path for one or two digits after the point: the value times 10^precision rounded
/// to an integer. The product is rounded once, by at most half its ulp, so its nearest integer
/// is that of the exact product unless the product lies within an ulp of a half: those (and
/// large or non-finite values) are left to the exact conversion. Null when not written.
char* putFixedShort(char* out, double value, int precision, int width) {
    const double magnitude = std::fabs(value);
    if (precision < 1 || precision > 2 || !(magnitude < 1e13)) {
        return nullptr;
    }
    const double product = magnitude * (precision == 1 ? 10.0 : 100.0);
    const auto whole = static_cast<std::int64_t>(product);         // the floor: product >= 0
    const double fraction = product - static_cast<double>(whole);  // exact
    // The distance to the next double up: the product's ulp (product is finite).
    const double margin =
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(product) + 1) - product;
    if (std::fabs(fraction - 0.5) <= margin) {
        return nullptr;
    }
    auto rounded = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1U : 0U);

    if (precision == 2 && width == 12 && rounded < 10000000000U) {
        // The all-events cell: an integer part below 10^8, its eight digits with leading zeros
        // built in one word and the zeros turned into spaces; the sign goes just before the
        // first digit. out has room for 16 characters.
        const auto integer = static_cast<std::uint32_t>(rounded / 100);
        const auto decimals = static_cast<std::size_t>(rounded % 100);
        const std::uint32_t high = integer / 10000;
        const std::uint32_t low = integer % 10000;
        const auto pair = [](std::uint32_t v) {
            std::uint16_t two = 0;
            std::memcpy(&two, digitPairs + 2 * static_cast<std::size_t>(v), 2);
            return std::uint64_t{two};
        };
        // The first character in the lowest byte: x86-64 is little-endian.
        static_assert(std::endian::native == std::endian::little);
        const std::uint64_t digits = pair(high / 100) | pair(high % 100) << 16 |
                                     pair(low / 100) << 32 | pair(low % 100) << 48;
        // Leading zeros: the bytes equal to '0' before the first other one; the last digit
        // is always written.
        const std::uint64_t zeros = 0x3030303030303030U;
        const auto leading =
            static_cast<unsigned>(std::countr_zero((digits ^ zeros) | std::uint64_t{1} << 56)) / 8;
        const std::uint64_t spaces = 0x2020202020202020U;
        const std::uint64_t keep = ~std::uint64_t{0} << (8 * leading);
        const std::uint64_t text = (digits & keep) | (spaces & ~keep);
        std::memset(out, ' ', 16);
        std::memcpy(out + 1, &text, 8);
        out[9] = '.';
        std::memcpy(out + 10, digitPairs + 2 * decimals, 2);
        out[leading] = std::signbit(value) ? '-' : ' ';  // as printf: -0.001 is "-0.00"
        return out + 12;
    }

    // Digits from the right: the decimals, the point, the integer part, the sign; spaces
    // before them. A text that surely fits the field (sign, point and decimals beside an
    // integer part below the limit) is written in place, over 16 spaces; out has room for them.
    // With room characters for the integer part, the sign and the point, the integer part
    // fits below 10^(room - 2).
    static constexpr std::uint64_t fits[] = {
        0,      0,       0,        10,        100,        1000,        10000,
        100000, 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000};
    const auto room = static_cast<std::size_t>(width - precision);
    const bool inPlace = width >= 0 && width <= 16 && room < std::size(fits) &&
                         rounded / (precision == 2 ? 100 : 10) < fits[room];
    char buffer[48];
    char* end = buffer + 32;
    if (inPlace) {
        std::memset(out, ' ', 16);
        end = out + width;
    }
    char* p = end;
    if (precision == 2) {
        const auto pair = static_cast<std::size_t>(rounded % 100) * 2;
        rounded /= 100;
        p -= 2;
        std::memcpy(p, digitPairs + pair, 2);
    } else {
        *--p = static_cast<char>('0' + rounded % 10);
        rounded /= 10;
    }
    *--p = '.';
    while (rounded >= 100) {
        const auto pair = static_cast<std::size_t>(rounded % 100) * 2;
        rounded /= 100;
        p -= 2;
        std::memcpy(p, digitPairs + pair, 2);
    }
    if (rounded >= 10) {
        p -= 2;
        std::memcpy(p, digitPairs + static_cast<std::size_t>(rounded) * 2, 2);
    } else {
        *--p = static_cast<char>('0' + rounded);
    }
    if (std::signbit(value)) {
        *--p = '-';  // as printf: -0.001 is "-0.00"
    }
    if (inPlace) {
        return out + width;
    }
    return putAligned(out, p, static_cast<std::size_t>(end - p), width);
}

}  // namespace

char* putFixed(char* out, double value, int precision, int width) {
    if (char* end = putFixedShort(out, value, precision, width)) {
        return end;
    }
    char buffer[fixedTextMaximum];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    std::size_t length = 0;
    if (result.ec == std::errc()) {
        length = static_cast<std::size_t>(result.ptr - buffer);
    } else {
        const int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
        length = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buffer - 1) : 0;
    }
    return putAligned(out, buffer, length, width);
}

void appendFixed(std::string& out, double value, int precision, int width) {
    constexpr int narrow = 64;
    if (width <= narrow) {
        char buffer[fixedTextMaximum + narrow];
        char* const end = putFixed(buffer, value, precision, width);
        out.append(buffer, static_cast<std::size_t>(end - buffer));
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + std::max(static_cast<std::size_t>(std::max(width, 0)), fixedTextMaximum));
    char* const end = putFixed(out.data() + at, value, precision, width);
    out.resize(static_cast<std::size_t>(end - out.data()));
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
