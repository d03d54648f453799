#include "fatigue/ExactSum.h"

#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr std::uint64_t low32 = 0xffffffffU;

}  // namespace

void ExactSum::normalise() {
    std::uint64_t carry = 0;
    for (std::uint64_t& digit : digits_) {
        const std::uint64_t sum = digit + carry;
        digit = sum & low32;
        carry = sum >> 32;
    }
    pending_ = 0;
}

void ExactSum::add(double term) {
    if (std::isinf(term)) {
        infinite_ = true;
        return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(term);
    const auto exponent = static_cast<unsigned>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (mantissa == 0 && exponent == 0) {
        return;
    }
    // term = mantissa * 2^(position - 1074).
    unsigned position = 0;
    if (exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        position = exponent - 1;
    }
    if (pending_ == termsBeforeCarry) {
        normalise();
    }
    ++pending_;
    // The 53 bits shifted within their first digit span three digits of 32 bits.
    const std::size_t digit = position / 32;
    const unsigned shift = position % 32;
    const std::uint64_t low = mantissa & low32;
    const std::uint64_t high = mantissa >> 32;  // 21 bits
    const std::uint64_t first = low << shift;   // up to 63 bits
    const std::uint64_t second = (high << shift) + (first >> 32);
    digits_[digit] += first & low32;
    digits_[digit + 1] += second & low32;
    digits_[digit + 2] += second >> 32;
}

void ExactSum::add(const ExactSum& other) {
    infinite_ = infinite_ || other.infinite_;
    ExactSum copy = other;
    copy.normalise();
    normalise();
    for (std::size_t i = 0; i < digitCount; ++i) {
        digits_[i] += copy.digits_[i];
    }
    normalise();
}

double ExactSum::value() const {
    if (infinite_) {
        return std::numeric_limits<double>::infinity();
    }
    ExactSum sum = *this;
    sum.normalise();
    const std::array<std::uint64_t, digitCount>& d = sum.digits_;
    std::size_t top = digitCount;
    while (top > 0 && d[top - 1] == 0) {
        --top;
    }
    if (top == 0) {
        return 0.0;
    }
    --top;
    // The 64 bits from the highest one down, the bits below them folded into the lowest: the
    // conversion to double then rounds as the whole number would.
    const int zeros = std::countl_zero(d[top]) - 32;  // within the digit's 32 bits
    // Bits 64 top + 31 - zeros down to 64 bits below it, from digits top, top - 1, top - 2.
    std::uint64_t window = d[top] << (32 + zeros);
    std::uint64_t rest = 0;
    if (top >= 1) {
        window |= d[top - 1] << zeros;
    }
    if (top >= 2) {
        window |= zeros == 0 ? 0 : d[top - 2] >> (32 - zeros);
        rest = d[top - 2] << (32 + zeros);  // the bits of the digit below the window
    }
    bool sticky = rest != 0;
    for (std::size_t i = 0; i + 2 < top && !sticky; ++i) {
        sticky = d[i] != 0;
    }
    if (sticky) {
        window |= 1;
    }
    // The window's highest bit stands for 2^(32 top + 31 - zeros - 1074).
    const int scale = static_cast<int>(32 * top) + 31 - zeros - 63 - 1074;
    return std::ldexp(static_cast<double>(window), scale);
}
