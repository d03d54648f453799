#include "fatigue/FatigueTally.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

/// Bins held in the array; bins beyond (a small given width) are kept in the map.
constexpr double denseBins = 65536;

}  // namespace

double rangePower(double range, double m) {
    if (m >= 1 && m <= 64 && m == std::floor(m)) {
        double product = range;
        for (int i = 1; i < static_cast<int>(m); ++i) {
            product *= range;
        }
        return product;
    }
    return std::pow(range, m);
}

double RangeHistogram::width() const {
    if (fixedWidth_ > 0.0) {
        return fixedWidth_;
    }
    return started_ ? std::ldexp(1.0, exponent_) : 0.0;
}

double RangeHistogram::binOf(double range) const {
    if (fixedWidth_ > 0.0) {
        return std::floor(range / fixedWidth_);
    }
    // A product with 2^-exponent is exact where that power is a normal double and the product
    // is too (a bin number is at most about 200); the other exponents take ldexp.
    if (scale_ != 0.0) {
        return std::floor(range * scale_);
    }
    return std::floor(std::ldexp(range, -exponent_));
}

void RangeHistogram::setExponent(int exponent) {
    exponent_ = exponent;
    scale_ = exponent > -1000 && exponent < 1000 ? std::ldexp(1.0, -exponent) : 0.0;
}

void RangeHistogram::add(double range, std::int64_t halves) {
    if (fixedWidth_ <= 0.0 && range > largest_) {
        largest_ = range;
        const double percent = largest_ / 100;
        const int exponent = percent > 0.0 ? std::max(std::ilogb(percent), -1074) : -1074;
        if (!started_) {
            setExponent(exponent);
            started_ = true;
        } else if (exponent > exponent_) {
            // Bin b of width 2^e lies wholly in bin b >> (e' - e) of width 2^e'.
            const int shift = exponent - exponent_;
            std::vector<std::int64_t> coarse;
            for (std::size_t b = 0; b < dense_.size(); ++b) {
                if (dense_[b] == 0) {
                    continue;
                }
                const auto to = static_cast<std::size_t>(
                    std::floor(std::ldexp(static_cast<double>(b), -shift)));
                if (coarse.size() <= to) {
                    coarse.resize(to + 1, 0);
                }
                coarse[to] += dense_[b];
            }
            dense_ = std::move(coarse);
            setExponent(exponent);
        }
    }
    const double bin = binOf(range);
    if (bin < denseBins) {
        const auto b = static_cast<std::size_t>(bin);
        if (dense_.size() <= b) {
            dense_.resize(b + 1, 0);
        }
        dense_[b] += halves;
    } else {
        sparse_[bin] += halves;
    }
}

std::vector<RangeHistogram::Bin> RangeHistogram::bins() const {
    std::vector<Bin> bins;
    for (std::size_t b = 0; b < dense_.size(); ++b) {
        if (dense_[b] != 0) {
            bins.push_back({static_cast<double>(b), dense_[b]});
        }
    }
    for (const auto& [bin, halves] : sparse_) {
        bins.push_back({bin, halves});
    }
    return bins;
}

FatigueTally::FatigueTally(const FatigueSettings& settings)
    : slopes_(settings.slopes), sums_(settings.slopes.size()), histogram_(settings.rangeBin) {}

void FatigueTally::add(double range, std::int64_t halves) {
    halves_ += halves;
    largest_ = std::max(largest_, range);
    for (std::size_t i = 0; i < slopes_.size(); ++i) {
        const double term = rangePower(range, slopes_[i]);
        // A half cycle's term is halved exactly (but in the subnormal range, alike every time).
        sums_[i].add(halves == 2 ? term : term * 0.5);
    }
    histogram_.add(range, halves);
}

double FatigueTally::equivalentRange(std::size_t i) const {
    return std::pow(damage(i) / equivalentCycles, 1 / slopes_[i]);
}
