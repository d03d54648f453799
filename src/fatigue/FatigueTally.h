#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fatigue/ExactSum.h"

/// What a fatigue count reports, as the command line asks.
struct FatigueSettings {
    /// The S-N slopes m whose damage sums are reported, in order: 3 and 5, then those asked
    /// for that are not already listed.
    std::vector<double> slopes{3.0, 5.0};
    /// The width of the range histogram's bins; 0 for the default (see RangeHistogram).
    double rangeBin = 0.0;
};

/// The number of cycles at which the equivalent range is given.
inline constexpr double equivalentCycles = 2e6;

/// range^m: for a whole m from 1 to 64 the product of m factors taken from the left, else
/// std::pow.
double rangePower(double range, double m);

/// The histogram of the cycles' ranges, counted in half cycles. A given bin width w puts a
/// range r in bin floor(r / w). By default the width is the largest power of two not above
/// 1 % of the largest range so far: such bins nest, so the histogram is coarsened exactly as
/// the largest range grows and stays at most about 200 bins.
class RangeHistogram {
public:
    explicit RangeHistogram(double width = 0.0) : fixedWidth_(width) {}

    /// Adds halves half cycles of range r > 0 (finite).
    void add(double range, std::int64_t halves);

    /// The bin width: the given one, or the default's once a range was added (0 before).
    double width() const;
    /// One bin with cycles: its number (its lower bound is number * width) and half cycles.
    struct Bin {
        double number;
        std::int64_t halves;
    };
    /// The bins with cycles, in increasing order.
    std::vector<Bin> bins() const;

    virtual ~RangeHistogram() = default;

private:
    /// The bin of a range at the current width, as a whole number.
    double binOf(double range) const;
    /// Makes the default width 2^exponent.
    void setExponent(int exponent);

    double fixedWidth_;
    /// The default width is 2^exponent_, once started_.
    int exponent_ = 0;
    double scale_ = 0.0;  // 2^-exponent_, or 0 where that is not a normal double
    bool started_ = false;
    double largest_ = 0.0;
    /// Bins 0 to size - 1, and the few beyond them when a given width is small.
    std::vector<std::int64_t> dense_;
    std::map<double, std::int64_t> sparse_;
};

/// The cycles of one load effect and what they come to: their number, the largest range, the
/// damage sums sum(n range^m) for each S-N slope, and the range histogram. Every figure is the
/// same whatever the order in which the cycles are added.
class FatigueTally {
public:
    explicit FatigueTally(const FatigueSettings& settings);

    /// Adds a full cycle (halves 2) or a half cycle (halves 1) of range r >= 0.
    void add(double range, std::int64_t halves);

    std::int64_t halfCycles() const { return halves_; }
    double largestRange() const { return largest_; }
    const std::vector<double>& slopes() const { return slopes_; }
    /// The damage sum of slope i: sum(n range^m), n being 1 for a cycle and 0.5 for a half.
    double damage(std::size_t i) const { return sums_[i].value(); }
    /// The range of slope i that 2e6 cycles would need for the same damage:
    /// (damage / 2e6)^(1 / m).
    double equivalentRange(std::size_t i) const;
    const RangeHistogram& histogram() const { return histogram_; }

    virtual ~FatigueTally() = default;

private:
    std::vector<double> slopes_;
    std::vector<ExactSum> sums_;
    RangeHistogram histogram_;
    std::int64_t halves_ = 0;
    double largest_ = 0.0;
};
