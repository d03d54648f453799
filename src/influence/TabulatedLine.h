#pragma once

#include <cstddef>
#include <vector>

/// An influence line given by a table: ordinates at distances x from end A (m), strictly
/// increasing from 0 to the length of the bridge. Between two points the ordinate is the linear
/// interpolation y_i + (x - x_i) * (y_{i+1} - y_i) / (x_{i+1} - x_i); at a table point it is
/// that point's ordinate; off the bridge (x < 0 or x > the last point) it is 0.
struct TabulatedLine {
    /// The ordinate at distance x from end A.
    double at(double x) const {
        const std::size_t n = x_.size();
        if (n == 0 || !(x >= x_.front()) || !(x <= x_.back())) {
            return 0.0;
        }
        // The last point not beyond x.
        std::size_t low = 0;
        std::size_t high = n;
        while (high - low > 1) {
            const std::size_t middle = (low + high) / 2;
            (x_[middle] <= x ? low : high) = middle;
        }
        if (x == x_[low] || low + 1 == n) {
            return y_[low];
        }
        return y_[low] + (x - x_[low]) * (y_[low + 1] - y_[low]) / (x_[low + 1] - x_[low]);
    }

    /// Appends a point; x must be beyond the last one.
    void add(double x, double y) {
        x_.push_back(x);
        y_.push_back(y);
    }
    const std::vector<double>& xs() const { return x_; }
    const std::vector<double>& ordinates() const { return y_; }

private:
    std::vector<double> x_;
    std::vector<double> y_;
};
