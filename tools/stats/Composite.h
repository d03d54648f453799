#pragma once

#include <vector>

#include "stats/ExtremeValue.h"

/// One kind of event in a block: it occurs in a block with probability share and then has the
/// block maximum distribution G.
struct CompositeComponent {
    double share = 1.0;
    GevParameters distribution;
};

/// The distribution of the block maximum over independent kinds of events:
/// F(x) = product over the components of [(1 - p) + p G(x)]. Without components F is
/// undefined and every level is NaN.
class CompositeDistribution {
public:
    CompositeDistribution() = default;
    explicit CompositeDistribution(std::vector<CompositeComponent> components)
        : components_(std::move(components)) {}
    virtual ~CompositeDistribution() = default;

    const std::vector<CompositeComponent>& components() const { return components_; }

    /// ln F(x), accurate also where F(x) is close to 1.
    double logCdf(double x) const;
    /// F(x).
    double cdf(double x) const;
    /// The x with ln F(x) = logTarget (logTarget < 0); NaN when F never reaches it (the chance
    /// of a block without any event is above the target).
    double quantileOfLog(double logTarget) const;
    /// The x that a block maximum exceeds on average once in returnPeriod years of
    /// blocksPerYear blocks: F(x)^blocksPerYear = 1 - 1 / returnPeriod.
    double returnLevel(double returnPeriod, double blocksPerYear) const;

private:
    std::vector<CompositeComponent> components_;
};

/// ln of the block maximum probability whose blocksPerYear-th power is 1 - 1 / returnPeriod.
double returnLogProbability(double returnPeriod, double blocksPerYear);
