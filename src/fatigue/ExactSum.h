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
    /// Adds bits at a bit position, with the carry.
    void addAt(std::uint64_t bits, std::size_t limb);

    /// A fixed-point number whose lowest bit is the smallest subnormal double, 2^-1074: room
    /// for the largest double (2^1024) and 64 bits of carries beyond it.
    static constexpr std::size_t limbCount = 34;
    std::array<std::uint64_t, limbCount> limbs_{};
    bool infinite_ = false;
};
