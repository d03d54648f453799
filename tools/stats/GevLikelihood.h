#pragma once

#include <Eigen/Core>
#include <span>
#include <utility>
#include <vector>

#include "stats/ExtremeValue.h"

/// A sample as distinct values with their multiplicities: block maxima are written with one
/// decimal, so a large sample holds many equal values, each of which is evaluated once.
struct WeightedSample {
    std::vector<double> values;
    std::vector<double> counts;
};

/// The mean and the standard deviation (divisor n - 1) of a sample of at least two values: the
/// standardisation of every likelihood maximisation.
std::pair<double, double> meanAndDeviation(std::span<const double> sample);

/// The ascending sample as (x - offset) / scale, equal values merged.
WeightedSample weighted(std::span<const double> sorted, double offset, double scale);

/// Negative log-likelihood of the weighted sample, with its gradient and Hessian when asked
/// for; theta is (location, scale) or (location, scale, shape). Outside the support of the
/// distribution (or for a scale that is not positive) the value is +infinity.
double negativeLogLikelihood(const WeightedSample& z, Model model, const double* theta,
                             double* grad, Eigen::Matrix3d* hessian = nullptr);
