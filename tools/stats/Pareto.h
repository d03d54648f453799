#pragma once

#include <array>
#include <limits>
#include <optional>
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

/// The negative log-likelihood of the excesses with its gradient (d/dscale, d/dshape) and its
/// Hessian (d2/dscale2, d2/dscale dshape, d2/dshape2); +infinity outside the support.
double paretoNegativeLogLikelihood(const ParetoParameters& p, std::span<const double> excesses,
                                   std::array<double, 2>& grad, std::array<double, 3>& hessian);

/// The maximum-likelihood parameters of excesses drawn from a fitted distribution, from that
/// fit's parameters: Newton's method from there, the full fit (fitPareto) where it does not
/// converge inside the shape's range; nothing when the sample cannot be fitted.
std::optional<ParetoParameters> refitPareto(std::span<const double> excesses,
                                            const ParetoParameters& start);

/// Anderson-Darling statistic A^2 of ascending excesses against the distribution; +infinity
/// where an excess lies beyond its upper end.
double paretoAndersonDarling(const ParetoParameters& p, std::span<const double> sortedExcesses);
