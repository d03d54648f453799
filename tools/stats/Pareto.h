#pragma once

#include <limits>
#include <span>

#include "stats/ExtremeValue.h"

/// Parameters of a generalised Pareto distribution of the excess y = x - threshold over a
/// threshold: H(y) = 1 - (1 + shape y / scale)^(-1 / shape), 1 - exp(-y / scale) for shape 0.
struct ParetoParameters {
    double scale = 1.0;
    double shape = 0.0;
};

/// A maximum-likelihood fit of the generalised Pareto distribution.
struct ParetoFit {
    FitFailure failure = FitFailure::none;
    ParetoParameters parameters;
    /// From the inverse observed information; NaN where it is not positive definite.
    ParetoParameters standardErrors;
    /// The covariance of the scale and the shape estimates; NaN with the standard errors.
    double covariance = std::numeric_limits<double>::quiet_NaN();
    double logLikelihood = 0.0;
};

/// Negative log-likelihood of the excesses (each > 0) under the distribution, with its
/// gradient (d/dscale, d/dshape) when grad is not null; +infinity outside the support.
double paretoNegativeLogLikelihood(const ParetoParameters& p, std::span<const double> excesses,
                                   double* grad);

/// Fits the generalised Pareto distribution to the excesses over a threshold (each > 0) by
/// maximum likelihood, the shape in [-shapeLimit, shapeLimit]; fewer than minimumSampleSize
/// excesses are tooFewValues.
ParetoFit fitPareto(std::span<const double> excesses);
