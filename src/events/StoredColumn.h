#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

/// One column of an all-events file: the values of the events with one truck count, in closing
/// order, kept as the file shows them. A value is held as its whole number of hundredths,
/// rounded as the file's fixed notation with two decimals rounds it (to the nearest, ties to
/// even, from its exact binary value), in 4 bytes instead of 8; a value whose text that cannot
/// tell (beyond about 21 million, "-0.00", not finite) is kept whole beside the column. Either
/// way, value(i) has the same two-decimal text as the value stored.
class StoredColumn {
public:
    /// Marks an entry kept whole in exact_.
    static constexpr std::int32_t keptWhole = INT32_MIN;

    /// The hundredths of value as its two-decimal text shows them; false when that text is not
    /// the sign and digits of a hundredths count in 32 bits ("-0.00" among them).
    static bool hundredthsOf(double value, std::int32_t& hundredths) {
        const double p = value * 100.0;
        if (!(std::fabs(p) < 2147483520.0)) {  // below 2^31 - 128: also false for NaN
            return false;
        }
        // p is within half a unit in its last place of the exact product X = 100 value, and
        // both p - r and 0.5 are whole multiples of that unit: X rounds to another integer than
        // p only when p lies half-way, and then the product's rounding error tells.
        // The nearest integer, ties to even, as nearbyint gives it in the default rounding
        // (which the program never changes): below 2^51 in magnitude, adding 1.5 * 2^52
        // leaves no fraction, the sum rounds p to an integer and the difference is exact. It
        // spares a call per value; a zero comes out +0, whose hundredths are the same.
        constexpr double shift = 0x1.8p52;
        const double r = (p + shift) - shift;
        const double d = p - r;
        double k = r;
        if (std::fabs(d) == 0.5) {
            const double e = std::fma(value, 100.0, -p);
            if (e != 0.0 && std::signbit(e) == std::signbit(d)) {
                k = d > 0.0 ? r + 1.0 : r - 1.0;
            }
        }
        if (k == 0.0 && std::signbit(value)) {
            return false;
        }
        hundredths = static_cast<std::int32_t>(k);
        return true;
    }

    /// Appends a value, growing the column when it is full (see grow).
    void push(double value) {
        std::int32_t h = 0;
        if (!hundredthsOf(value, h)) {
            exact_.emplace_back(hundredths_.size(), value);
            h = keptWhole;
        }
        if (hundredths_.size() == hundredths_.capacity()) {
            grow();
        }
        hundredths_.push_back(h);
    }
    /// Room for n values in all, given at once (the pages are had as the values come).
    void reserve(std::size_t n) { hundredths_.reserve(n); }
    /// True when the column has room for another value without growing.
    bool hasRoom() const { return hundredths_.size() < hundredths_.capacity(); }

    std::size_t size() const { return hundredths_.size(); }
    bool empty() const { return hundredths_.empty(); }
    /// Empties the column; it keeps its room.
    void clear() {
        hundredths_.clear();
        exact_.clear();
    }

    /// A value with the text of the one stored at i.
    double value(std::size_t i) const {
        const std::int32_t h = hundredths_[i];
        if (h != keptWhole) {
            return h / 100.0;
        }
        std::size_t low = 0;
        std::size_t high = exact_.size();
        while (high - low > 1) {
            const std::size_t middle = (low + high) / 2;
            (exact_[middle].first <= i ? low : high) = middle;
        }
        return exact_[low].second;
    }
    /// Values [first, first + n) with the texts of those stored, into out. Entries kept whole
    /// are found from *cursor on (the index into them of the first at or after first), which
    /// moves past those read: reading a column in order costs no search.
    void values(std::size_t first, std::size_t n, double* out, std::size_t* cursor) const {
        // Every entry as hundredths first, a loop the compiler vectorises; then the few kept
        // whole over their places.
        const std::int32_t* h = hundredths_.data() + first;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = h[i] / 100.0;
        }
        std::size_t c = *cursor;
        for (; c < exact_.size() && exact_[c].first < first + n; ++c) {
            if (exact_[c].first >= first) {
                out[exact_[c].first - first] = exact_[c].second;
            }
        }
        *cursor = c;
    }
    /// Every value, in order (for tests and small columns).
    std::vector<double> values() const {
        std::vector<double> all(size());
        std::size_t cursor = 0;
        values(0, size(), all.data(), &cursor);
        return all;
    }

private:
    /// Doubles the room (at least 1024 values).
    void grow();

    std::vector<std::int32_t> hundredths_;
    /// The entries kept whole: their index in the column and their value, by index.
    std::vector<std::pair<std::size_t, double>> exact_;
};
