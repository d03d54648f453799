#include "fatigue/ExactSum.h"

#include <bit>
#include <cmath>
#include <limits>

void ExactSum::addAt(std::uint64_t bits, std::size_t limb) {
    for (std::size_t i = limb; i < limbCount && bits != 0; ++i) {
        const std::uint64_t before = limbs_[i];
        limbs_[i] = before + bits;
        bits = limbs_[i] < before ? 1 : 0;
    }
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
    std::size_t position = 0;
    if (exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        position = exponent - 1;
    }
    const std::size_t limb = position / 64;
    const unsigned shift = position % 64;
    addAt(mantissa << shift, limb);
    if (shift != 0) {
        addAt(mantissa >> (64 - shift), limb + 1);
    }
}

void ExactSum::add(const ExactSum& other) {
    infinite_ = infinite_ || other.infinite_;
    for (std::size_t i = 0; i < limbCount; ++i) {
        addAt(other.limbs_[i], i);
    }
}

double ExactSum::value() const {
    if (infinite_) {
        return std::numeric_limits<double>::infinity();
    }
    std::size_t top = limbCount;
    while (top > 0 && limbs_[top - 1] == 0) {
        --top;
    }
    if (top == 0) {
        return 0.0;
    }
    --top;
    // The 64 bits from the highest one down, the bits below them folded into the lowest: the
    // conversion to double then rounds as the whole number would.
    const int zeros = std::countl_zero(limbs_[top]);
    std::uint64_t window = limbs_[top] << zeros;
    bool sticky = false;
    if (top > 0) {
        const std::uint64_t below = limbs_[top - 1];
        if (zeros != 0) {
            window |= below >> (64 - zeros);
            sticky = (below << zeros) != 0;
        } else {
            sticky = below != 0;
        }
        for (std::size_t i = 0; i + 1 < top && !sticky; ++i) {
            sticky = limbs_[i] != 0;
        }
    }
    if (sticky) {
        window |= 1;
    }
    // The window's highest bit stands for 2^(64 top + 63 - zeros - 1074).
    const int scale = static_cast<int>(64 * top) - zeros - 1074;
    return std::ldexp(static_cast<double>(window), scale);
}
