#include "fatigue/Rainflow.h"

#include <cmath>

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
    // further. A reversal makes it a turning point.
    double last = last_;
    bool moving = moving_;
    bool rising = rising_;
    for (; i < count; ++i) {
        const double x = values[i];
        if (x == last) {
            continue;
        }
        const bool up = x > last;
        if (moving && up == rising) {
            last = x;
            continue;
        }
        confirm(last);
        moving = true;
        rising = up;
        last = x;
    }
    last_ = last;
    moving_ = moving;
    rising_ = rising;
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
