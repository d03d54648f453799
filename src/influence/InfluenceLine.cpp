/*
 * Evaluates the load effect of one weight at one position as an influence ordinate times the
 * weight. The position is first turned into an abscissa measured from the other end, and the type
 * then selects either a closed beam formula or a piecewise table. The two-span formulas share one
 * support-moment function and treat the length as two equal spans. Nothing is stored between
 * calls, so the effects of several loads can be summed by the caller.
 */
#include "influence/InfluenceLine.h"

#include "influence/FixedSpanShapes.h"

namespace {

// Factors of the mirrored 32 m shapes used by types 11 to 15 for the other direction.
constexpr double mirrorFactor11 = 1.1974;
// Each factor belongs to the type asked for, not to the table it scales: type 12 scales shape 4
// with this one.
constexpr double mirrorFactor12 = 1.0516;
constexpr double mirrorFactor13 = 1.0159;
constexpr double mirrorFactor14 = 0.9692;
constexpr double mirrorFactor15 = 0.9624;

// Central-support moment of the two-span beam for a load at distance u from its end support;
// c is the square of one span.
double twoSpanMoment(double c, double u) {
    // Zero at both ends of the loaded span. With spans of 10, c is 100 and a load at u = 5 gives 5
    // * 75 / 400 = 0.9375. The value is a positive magnitude, which the reactions below subtract.
    return u * (c - u * u) / (c * 4);
}

double midSpanMoment(double spanLength, double x) {
    if (x < 0.0 || x > spanLength) {
        return 0.0;
    }
    const double h = spanLength * 0.5;
    if (x < h) {
        // The factor is one half here, so the line rises to a quarter of the span at the middle:
        // on a span of 20, x = 6 and x = 14 both give 3.
        return x * (1 - h / spanLength);
    }
    return (1 - x / spanLength) * h;
}

double centralSupportMoment(double spanLength, double x) {
    if (x < 0.0 || x > spanLength) {
        return 0.0;
    }
    const double h = spanLength * 0.5;
    const double c = h * h;
    if (x < h) {
        return twoSpanMoment(c, x);
    }
    // The beam is symmetric, so a load on the second span is measured from the far end: on a
    // length of 20, x = 15 gives u = 5.
    return twoSpanMoment(c, 2 * h - x);
}

double reactionA(double spanLength, double x) {
    if (x < 0.0 || x > spanLength) {
        return 0.0;
    }
    return 1 - x / spanLength;
}

double reactionB(double spanLength, double x) {
    if (x < 0.0 || x > spanLength) {
        return 0.0;
    }
    return x / spanLength;
}

// Both ends excluded: the line is 0 at x = 0 although it tends to 1 there.
double twoSpanReactionA(double spanLength, double x) {
    if (x <= 0.0 || x >= spanLength) {
        return 0.0;
    }
    const double h = spanLength * 0.5;
    const double c = h * h;
    if (x < h) {
        // Moment balance of the loaded span about the central support: with h = 10 and x = 5, (10
        // - 0.9375 - 5) / 10 = 0.40625.
        return (h - twoSpanMoment(c, x) - x) * (1 / h);
    }
    // A load on the other span lifts end A, so the ordinate is negative: -0.09375 for u = 5 and h
    // = 10.
    return -twoSpanMoment(c, 2 * h - x) * (1 / h);
}

double twoSpanReactionB(double spanLength, double x) {
    // Both ends count here, unlike for end A: x equal to the length gives u = 0 and the full
    // ordinate 1.
    if (x < 0.0 || x > spanLength) {
        return 0.0;
    }
    const double h = spanLength * 0.5;
    const double c = h * h;
    if (x < h) {
        return -twoSpanMoment(c, x) * (1 / h);
    }
    const double u = 2 * h - x;
    return (h - twoSpanMoment(c, u) - u) * (1 / h);
}

}  // namespace

double InfluenceLine::evaluate(int type, double position, double weight, int direction) const {
    using namespace fixedspan;
    const double length = spanLength;
    // Position 0 is x = length, so there type 4 gives 1 and type 3 gives 0.
    const double x = length - position;
    const bool first = direction == 1;
    double y = 0.0;
    switch (type) {
        case 1:
            y = midSpanMoment(length, x);
            break;
        case 2:
            y = centralSupportMoment(length, x);
            break;
        case 3:
            y = reactionA(length, x);
            break;
        case 4:
            y = reactionB(length, x);
            break;
        case 5:
            y = twoSpanReactionA(length, x);
            break;
        case 6:
            y = twoSpanReactionB(length, x);
            break;
        case 7:
            // No range test is made: the weight counts in full at any position.
            y = 1.0;
            break;
        case 8:
            // On a span other than 15.75 the shape is 1, so the result is the weight itself.
            y = first ? shape1575(shape8Direction1, length, x)
                      : shape1575(shape8Direction2, length, x);
            break;
        case 9:
            y = first ? shape1575(shape9Direction1, length, x)
                      : shape1575(shape9Direction2, length, x);
            break;
        case 10:
            y = first ? shape1575(shape10Direction1, length, x)
                      : shape1575(shape10Direction2, length, x);
            break;
        case 11:
            // Direction 1 reads the type's own table; any other direction reads its mirror
            // partner's table at the same x, scaled by the factor.
            y = first ? shape32(span32Shape1, length, x)
                      : mirrorFactor11 * shape32(span32Shape5, length, x);
            break;
        case 12:
            y = first ? shape32(span32Shape2, length, x)
                      : mirrorFactor12 * shape32(span32Shape4, length, x);
            break;
        case 13:
            y = first ? shape32(span32Shape3, length, x)
                      : mirrorFactor13 * shape32(span32Shape3, length, x);
            break;
        case 14:
            y = first ? shape32(span32Shape4, length, x)
                      : mirrorFactor14 * shape32(span32Shape2, length, x);
            break;
        case 15:
            y = first ? shape32(span32Shape5, length, x)
                      : mirrorFactor15 * shape32(span32Shape1, length, x);
            break;
        case 16:
            y = shape18(length, x);
            break;
        default:
            // An unknown type contributes nothing, whatever the weight.
            return 0.0;
    }
    return y * weight;
}
