#pragma once

/// The numbered library of influence lines for one span length. Load effect k of a run is
/// computed with type k. Types 1-6 are closed-form lines for any span, type 7 is 1 everywhere,
/// types 8-16 are piecewise polynomials valid for spans of 15.75 m, 32 m and 18 m.
class InfluenceLine {
public:
    explicit InfluenceLine(double spanLength) : spanLength(spanLength) {}
    InfluenceLine(const InfluenceLine&) = default;
    InfluenceLine& operator=(const InfluenceLine&) = default;
    virtual ~InfluenceLine() = default;

    /// Contribution of one axle to the load effect of the given type. position is the axle's
    /// distance from end B towards end A (m); direction 1 selects the direction-1 line, any
    /// other value the line of the other direction. Types outside 1..16 give 0.
    double evaluate(int type, double position, double weight, int direction) const;

    double spanLength;
};
