#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Processor.h"
#include "simulation/EffectKernels.h"

namespace {

using effect_kernels::AxleColumns;
using effect_kernels::AxleTrack;
using effect_kernels::SpanTerms;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// The peak among the steps, and the value at each of them alone, from both.
template <int k>
void expectSamePeak(const SpanTerms& span, const std::vector<AxleTrack>& tracks,
                    const AxleColumns& columns, const std::vector<double>& times,
                    const std::vector<std::uint16_t>& steps, int trial) {
    const auto both = [&](const std::uint16_t* at, std::size_t count) {
        const EffectBatch::EffectPeak scalar = effect_kernels::closedFormPeakAt<k>(
            span, tracks.data(), tracks.size(), times.data(), at, count);
        const EffectBatch::EffectPeak wide =
            effect_kernels::closedFormPeakAtAvx512<k>(span, columns, times.data(), at, count);
        EXPECT_TRUE(sameBits(scalar.value, wide.value))
            << "type " << k + 1 << " trial " << trial << " step " << at[0] << ": " << scalar.value
            << " " << wide.value;
        EXPECT_EQ(scalar.step, wide.step) << "type " << k + 1 << " trial " << trial;
    };
    both(steps.data(), steps.size());
    for (std::size_t j = 0; j < steps.size(); ++j) {
        both(&steps[j], 1);
    }
}

}  // namespace

/// The exact sums at single steps eight axles at a time give the bits of the sums axle by axle:
/// any number of axles (past eight, and not a multiple of it), axles off the span at the steps
/// asked, on the supports exactly, weights negative and 0, on spans with exact reciprocals and
/// others.
TEST(ClosedFormPeaks, EightAxlesAtATimeGiveTheBitsOfTheSumsAxleByAxle) {
    if (!processorHasAvx512()) {
        GTEST_SKIP() << "the wide sums need AVX-512";
    }
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double spans[] = {20.0, 32.0, 45.0, 15.75};
    for (int trial = 0; trial < 400; ++trial) {
        const double length = spans[trial % 4];
        const SpanTerms span(length);
        std::vector<double> times;
        for (int s = 0; s < 300; ++s) {
            times.push_back(500.0 + 0.01 * s);
        }
        const std::size_t axles = 1 + static_cast<std::size_t>(unit(random) * 20);
        std::vector<AxleTrack> tracks(axles);
        for (std::size_t i = 0; i < axles; ++i) {
            AxleTrack& track = tracks[i];
            double speed = (10.0 + 20.0 * unit(random)) * (i % 3 == 1 ? -1.0 : 1.0);
            double reference = times[static_cast<std::size_t>(unit(random) * 300)];
            if (trial % 5 == 0) {
                // At step 100 the abscissa L - (t - r) v is L exactly, or 0 exactly (L / 16 is
                // exact on these spans).
                speed = 16.0;
                reference = times[100] - (i % 2 == 1 ? length / 16.0 : 0.0);
            }
            double weight = unit(random) * 100.0;
            if (i % 4 == 3) {
                weight = -weight;
            }
            if (i % 7 == 5) {
                weight = 0.0;
            }
            for (int lane = 0; lane < 4; ++lane) {
                track.referenceTime[lane] = reference;
                track.signedSpeed[lane] = speed;
                track.weight[lane] = weight;
            }
            track.first = static_cast<std::size_t>(unit(random) * 150);
            track.last = track.first + static_cast<std::size_t>(unit(random) * 150);
            if (trial % 5 == 0) {
                track.first = std::min<std::size_t>(track.first, 100);
                track.last = std::max<std::size_t>(track.last, 101);
            }
            track.innerFirst = track.first;
            track.innerLast = track.last;
            track.axle = i;
        }
        AxleColumns columns;
        columns.fill(tracks.data(), tracks.size());
        std::vector<std::uint16_t> steps;
        for (std::uint16_t s = 0; s < 300; s += static_cast<std::uint16_t>(1 + unit(random) * 40)) {
            steps.push_back(s);
        }
        if (trial % 5 == 0) {
            steps.insert(std::lower_bound(steps.begin(), steps.end(), 100), 100);
        }
        expectSamePeak<0>(span, tracks, columns, times, steps, trial);
        expectSamePeak<1>(span, tracks, columns, times, steps, trial);
        expectSamePeak<2>(span, tracks, columns, times, steps, trial);
        expectSamePeak<3>(span, tracks, columns, times, steps, trial);
        expectSamePeak<4>(span, tracks, columns, times, steps, trial);
        expectSamePeak<5>(span, tracks, columns, times, steps, trial);
    }
}
