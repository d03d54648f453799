#include "fatigue/Rainflow.h"

#include <emmintrin.h>

#include <cmath>

namespace {

/// The first index from `from` at which a run of the history reverses, or count: for a rising
/// run the first value below the one before it, for a falling one the first above it (equal
/// values go on with the run). values[from - 1] is the value before, at `from` > 0.
std::size_t runEnd(const double* values, std::size_t from, std::size_t count, bool rising) {
    std::size_t i = from;
    // Four values at a time, each against the one before it.
    for (; i + 4 <= count; i += 4) {
        const __m128d a = _mm_loadu_pd(values + i);
        const __m128d b = _mm_loadu_pd(values + i + 2);
        const __m128d aBefore = _mm_loadu_pd(values + i - 1);
        const __m128d bBefore = _mm_loadu_pd(values + i + 1);
        const int reversed = rising ? _mm_movemask_pd(_mm_cmplt_pd(a, aBefore)) |
                                          _mm_movemask_pd(_mm_cmplt_pd(b, bBefore)) << 2
                                    : _mm_movemask_pd(_mm_cmpgt_pd(a, aBefore)) |
                                          _mm_movemask_pd(_mm_cmpgt_pd(b, bBefore)) << 2;
        if (reversed != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(reversed)));
        }
    }
    for (; i < count; ++i) {
        if (rising ? values[i] < values[i - 1] : values[i] > values[i - 1]) {
            return i;
        }
    }
    return count;
}

}  // namespace

void RainflowCounter::feed(const double* values, std::size_t count) {
    std::size_t i = 0;
    if (!started_) {
        if (count == 0) {
            return;
        }
        last_ = values[0];
        started_ = true;
        i = 1;
    }
    // The history runs on in one direction for most values: they only carry the last point
    // further (last_ is then always the value before). A reversal makes it a turning point.
    while (i < count) {
        const double x = values[i];
        if (x == last_) {
            ++i;
            continue;
        }
        const bool up = x > last_;
        if (!moving_ || up != rising_) {
            confirm(last_);
            moving_ = true;
            rising_ = up;
        }
        // The run goes on to the value before the next reversal.
        const std::size_t end = runEnd(values, i + 1, count, rising_);
        last_ = values[end - 1];
        i = end;
    }
}

void RainflowCounter::confirm(double point) {
    points_.push_back(point);
    // Points a, b, c, d: the range b-c is a closed cycle when neither neighbouring range is
    // smaller; a and d then become neighbours.
    while (points_.size() >= 4) {
        const std::size_t n = points_.size();
        const double a = points_[n - 4];
        const double b = points_[n - 3];
        const double c = points_[n - 2];
        const double d = points_[n - 1];
        const double range = std::fabs(b - c);
        if (!(range <= std::fabs(a - b) && range <= std::fabs(c - d))) {
            break;
        }
        closed_.push_back(range);
        points_[n - 3] = d;
        points_.resize(n - 2);
    }
}

void RainflowCounter::finish() {
    if (started_) {
        confirm(last_);
        started_ = false;
        moving_ = false;
    }
}

void RainflowCounter::join(const RainflowCounter& later) {
    feed(later.points_.data(), later.points_.size());
    if (later.started_) {
        feed(later.last_);
    }
}

std::vector<double> RainflowCounter::residue() const {
    std::vector<double> points = points_;
    if (started_) {
        points.push_back(last_);
    }
    return points;
}
