#pragma once

#include <array>
#include <cstdint>

/// The exact sum of non-negative doubles, rounded once when it is read: the same whatever the
/// order of the terms, so sums gathered in pieces (segments, threads) agree to the bit.
class ExactSum {
public:
    /// Adds a term: finite and not negative, or +infinity (the sum is then infinite).
    void add(double term);
    /// Adds every term of another sum.
    void add(const ExactSum& other);
    /// The sum rounded to the nearest double (ties to even); +infinity beyond the doubles.
    double value() const;

    virtual ~ExactSum() = default;

private:
    /// Carries every digit's excess into the next, so that each holds less than 2^32.
    void normalise();

    /// A fixed-point number whose lowest bit is the smallest subnormal double, 2^-1074, in
    /// digits of 32 bits, each kept in 64 bits so that terms are added without carrying: room
    /// for the largest double (2^1024) and 64 bits of carries beyond it.
    static constexpr std::size_t digitCount = 68;
    /// Terms added since the digits were last normalised; each adds less than 2^32 to a digit.
    static constexpr std::uint32_t termsBeforeCarry = 1U << 31;
    std::array<std::uint64_t, digitCount> digits_{};
    std::uint32_t pending_ = 0;
    bool infinite_ = false;
};
