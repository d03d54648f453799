#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

/// Natural logarithm of a positive finite x, computed with +, -, *, / only so that it gives the
/// same bits on every machine (the C library picks its own code per processor at run time).
double naturalLog(double x);

/// e^x for a finite x, computed with +, -, *, / and std::ldexp only, for the same reason.
double naturalExp(double x);

/// A seed derived from a seed and an index, for streams of random numbers kept apart from the
/// stream of the seed itself and from each other.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t index);

/// Random numbers from a seeded 64-bit Mersenne Twister. The engine's sequence is fixed by the
/// C++ standard; every transform to a distribution is written here rather than taken from the
/// standard library, whose distribution algorithms differ between implementations.
class RandomSource {
public:
    /// Seeds the engine with the given value.
    explicit RandomSource(std::uint64_t seed);
    virtual ~RandomSource() = default;

    /// Uniform in [0, 1), from the top 53 bits of one engine output.
    double uniform();
    /// Exponential with mean 1, as -log(1 - u).
    double exponential();
    /// Standard normal, by the polar method; the second value of each pair serves the next call.
    double normal();
    /// Uniform integer in [low, high].
    int uniformInt(int low, int high);
    /// Index i with probability weights[i] / (sum of weights); the weights are non-negative and
    /// not all 0.
    std::size_t choose(std::span<const int> weights);

private:
    std::mt19937_64 engine_;
    double spareNormal_ = 0.0;
    bool hasSpareNormal_ = false;
};
