#include "traffic/RandomSource.h"

#include <cmath>

double naturalLog(double x) {
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // x = m * 2^exponent, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --exponent;
    }
    // m in [sqrt(1/2), sqrt(2)): log m = 2 atanh(t) with |t| <= 0.1716, so t^2 <= 0.0295 and
    // thirteen terms of the odd series reach below 1e-17 relative.
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    double series = 1.0 / 25.0;
    for (int k = 11; k >= 0; --k) {
        series = series * t2 + 1.0 / (2 * k + 1);
    }
    const double logM = 2.0 * t * series;
    // ln 2 split so that exponent * ln2High is exact.
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    const double e = exponent;
    return e * ln2High + (e * ln2Low + logM);
}

double naturalExp(double x) {
    if (x < -745.0) {
        return 0.0;
    }
    if (x > 709.0) {
        return HUGE_VAL;
    }
    // x = k ln 2 + r with |r| <= ln 2 / 2, so that 20 terms of the series for e^r reach below
    // 1e-17 relative.
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    const double k = std::floor(x / 0.69314718055994530942 + 0.5);
    const double r = (x - k * ln2High) - k * ln2Low;
    double series = 1.0;
    for (int n = 20; n >= 1; --n) {
        series = 1.0 + series * r / n;
    }
    return std::ldexp(series, static_cast<int>(k));
}

std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

RandomSource::RandomSource(std::uint64_t seed) : engine_(seed) {}

double RandomSource::uniform() {
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double RandomSource::exponential() {
    return -naturalLog(1.0 - uniform());  // 1 - u is in (0, 1] and exact
}

double RandomSource::normal() {
    if (hasSpareNormal_) {
        hasSpareNormal_ = false;
        return spareNormal_;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * naturalLog(s) / s);  // sqrt is correctly rounded
    spareNormal_ = v * factor;
    hasSpareNormal_ = true;
    return u * factor;
}

int RandomSource::uniformInt(int low, int high) {
    const int count = high - low + 1;
    int offset = static_cast<int>(uniform() * count);
    if (offset >= count) {  // the product can round up to count itself
        offset = count - 1;
    }
    return low + offset;
}

std::size_t RandomSource::choose(std::span<const int> weights) {
    long long total = 0;
    for (int w : weights) {
        total += w;
    }
    const double r = uniform() * static_cast<double>(total);
    long long cumulative = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        cumulative += weights[i];
        if (r < static_cast<double>(cumulative)) {
            return i;
        }
    }
    // r can round up to the total: take the last index that has a weight.
    std::size_t last = weights.size() - 1;
    while (last > 0 && weights[last] == 0) {
        --last;
    }
    return last;
}
