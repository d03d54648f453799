#pragma once

#include <cstddef>
#include <vector>

/// The rainflow count of one load effect's history, value by value: the four-point method of
/// ASTM E1049-85. Only the turning points that are not yet part of a closed cycle are kept
/// (the residue), so the memory does not grow with the history.
///
/// A history cut into pieces counts the same cycles as the whole: the closed cycles of each
/// piece, counted on its own, and those of the residues of the pieces joined in order (see
/// join).
class RainflowCounter {
public:
    /// Takes the next value of the history.
    void feed(double value) { feed(&value, 1); }
    /// Takes the next values of the history, in order.
    void feed(const double* values, std::size_t count);
    /// Continues this history with a later piece counted on its own: its residue is taken as
    /// the next values. Its closed cycles are not taken (the owner collects them apart).
    void join(const RainflowCounter& later);

    /// Ends the history: its last value is a turning point too, and may close cycles. Only
    /// the residue's half cycles are left to count; nothing may be fed after it.
    void finish();

    /// The ranges of the full cycles closed so far, in the order they closed; the owner may
    /// take them out.
    std::vector<double>& closedRanges() { return closed_; }
    const std::vector<double>& closedRanges() const { return closed_; }
    /// The residue: the turning points not in a closed cycle, then the last value taken (before
    /// finish, which makes it a turning point). Each two neighbours of it are a half cycle once
    /// the history has ended.
    std::vector<double> residue() const;

    RainflowCounter() = default;
    RainflowCounter(const RainflowCounter&) = default;
    RainflowCounter(RainflowCounter&&) = default;
    RainflowCounter& operator=(const RainflowCounter&) = default;
    RainflowCounter& operator=(RainflowCounter&&) = default;
    virtual ~RainflowCounter() = default;

private:
    /// The tentative last point becomes a turning point: the four-point rule closes the
    /// cycles it completes.
    void confirm(double point);

    std::vector<double> points_;  // the confirmed turning points of the residue
    std::vector<double> closed_;
    double last_ = 0.0;     // the last point, tentative: a later value may carry it further
    bool started_ = false;  // last_ holds a value
    bool moving_ = false;   // some value differed from the first: rising_ is known
    bool rising_ = false;   // the history runs upwards into last_
};
