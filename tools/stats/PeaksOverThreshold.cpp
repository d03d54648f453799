/*
 * Estimates return levels from the events above a threshold rather than from block maxima. Each
 * sample of events is cut at the threshold, its excesses are fitted, and the fit is converted with
 * the exceedance rate into the distribution of the block maximum, from which the levels are read.
 * An effect is analysed per truck count and pooled, and the fitted truck counts are then combined
 * into a composite with bootstrap intervals. Profile-likelihood intervals, goodness-of-fit
 * p-values and a scan over candidate thresholds complete the analysis. Quantities that cannot be
 * estimated are NaN or default intervals, so the result lists keep one entry per return period.
 */
#include "stats/PeaksOverThreshold.h"

#include <algorithm>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/roots.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>

#include "stats/Bootstrap.h"
#include "stats/Composite.h"
#include "stats/NumberFormat.h"
#include "stats/ProfileLikelihood.h"
#include "text/NumberText.h"

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();
/// Stands for +infinity where the one-dimensional minimiser needs a finite value.
constexpr double outside = 1e300;

// Brent's method fits parabolas through function values, and differences of infinities would turn
// its steps into NaN.
double finiteOr(double v) {
    return std::isfinite(v) ? v : outside;
}

/// The smallest value of f over [low, high] by Brent's method (to about 1e-9 relative).
double minimumOver(const std::function<double(double)>& f, double low, double high) {
    // The cap on the iterations bounds the cost, since each evaluation sums over the whole sample.
    std::uintmax_t iterations = 200;
    const auto found = boost::math::tools::brent_find_minima(
        [&](double x) { return finiteOr(f(x)); }, low, high, 30, iterations);
    return found.second;
}

/// One end of the set {t : deviance(t) <= 0} around start (where it is below 0), beyond start
/// in the direction of sign: steps that double, then TOMS 748; bound (NaN: none) ends it.
double intervalEnd(const std::function<double(double)>& deviance, double start, double step,
                   int sign, double bound) {
    double inside = start;
    double insideDeviance = deviance(start);
    // The distance from start is step times 2^k - 1: with step 0.02 the trials lie 0.02, 0.06,
    // 0.14 and so on away. The last trial that was still inside is kept, so the root search gets a
    // narrow bracket.
    for (int k = 1; k <= 40; ++k) {
        double t = start + sign * step * (std::ldexp(1.0, k) - 1.0);
        const bool atBound = std::isfinite(bound) && (sign > 0 ? t >= bound : t <= bound);
        if (atBound) {
            t = bound;
        }
        const double d = deviance(t);
        if (d > 0.0) {
            return devianceRoot(deviance, inside, insideDeviance, t, d);
        }
        inside = t;
        insideDeviance = d;
        // The deviance has not turned positive even at the bound, so the interval ends there.
        if (atBound) {
            return bound;
        }
    }
    // No end within 40 doublings: NaN marks the interval as open on this side.
    return notAvailable;
}

/// The return level of a fitted kind (or of the composite of kinds) for returnPeriod years.
double levelOf(const std::vector<GevParameters>& blockMaxima, double returnPeriod,
               double blocksPerYear) {
    // The share is 1 for each kind because how often it exceeds its threshold is already contained
    // in its block maximum parameters, through the rate.
    std::vector<CompositeComponent> components;
    for (const GevParameters& g : blockMaxima) {
        components.push_back({1.0, g});
    }
    return CompositeDistribution(std::move(components)).returnLevel(returnPeriod, blocksPerYear);
}

/// The profile-likelihood intervals of a fitted sample.
void addIntervals(PotSample& s, const std::vector<double>& excesses,
                  const AnalysisOptions& options) {
    // The deviances below are twice the rise of the negative log-likelihood over its minimum, less
    // this limit: negative at the fit and zero at an interval end. With a limit of 3.84 an end
    // lies where the likelihood has risen by 1.92.
    const double limit = profileDevianceLimit(options.confidence);
    const ParetoParameters hat = s.fit.parameters;
    const double nllHat = paretoNegativeLogLikelihood(hat, excesses, nullptr);
    const auto nll = [&](double scale, double shape) {
        return paretoNegativeLogLikelihood({scale, shape}, excesses, nullptr);
    };
    // The scale, through its logarithm: the shape maximised for each.
    const auto scaleDeviance = [&](double logScale) {
        const double m = minimumOver([&](double shape) { return nll(std::exp(logScale), shape); },
                                     -shapeLimit, shapeLimit);
        return 2.0 * (m - nllHat) - limit;
    };
    // Searching in the logarithm keeps the scale positive however far the steps go, and the ends
    // are transformed back with exp. A NaN end stays NaN.
    const double logScale = std::log(hat.scale);
    s.scale = {std::exp(intervalEnd(scaleDeviance, logScale, 0.02, -1, notAvailable)),
               std::exp(intervalEnd(scaleDeviance, logScale, 0.02, +1, notAvailable))};
    // With the shape fixed, the log scale is searched 12 to either side of the fit, a factor of
    // about 163000 each way.
    const auto shapeDeviance = [&](double shape) {
        const double m = minimumOver([&](double l) { return nll(std::exp(l), shape); },
                                     logScale - 12.0, logScale + 12.0);
        return 2.0 * (m - nllHat) - limit;
    };
    // The likelihood is searched within the shape limits only, so an interval that reaches a limit
    // ends on it instead of being open.
    s.shape = {intervalEnd(shapeDeviance, hat.shape, 0.02, -1, -shapeLimit),
               intervalEnd(shapeDeviance, hat.shape, 0.02, +1, shapeLimit)};
    // A return level x: the rate r of exceedances per block and c = -ln(1 - 1/R) / B give
    // x = u + scale y(shape), y = ((r / c)^shape - 1) / shape, so the scale follows from x and
    // the shape is maximised for each x.
    s.levelIntervals.assign(options.returnPeriods.size(), Interval{});
    for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
        const double level = s.returnLevels[k];
        // With R = 1000 years and B = 250 blocks a year, c is about 4.0e-6; a rate of 0.5 then
        // gives a log ratio of about 11.74, which is also y at shape 0.
        const double c = -std::log1p(-1.0 / options.returnPeriods[k]) / options.blocksPerYear;
        const double logRatio = std::log(s.rate / c);
        // The fit describes values above the threshold only, and y is positive just when the rate
        // exceeds c. Other levels keep their default interval.
        if (!std::isfinite(level) || !(level > s.threshold) || !(logRatio > 0.0)) {
            continue;
        }
        // The quotient is 0/0 at shape 0, where its limit is the log ratio.
        const auto y = [&](double shape) {
            return std::fabs(shape * logRatio) < 1e-12 ? logRatio
                                                       : std::expm1(shape * logRatio) / shape;
        };
        const auto levelDeviance = [&](double x) {
            if (!(x > s.threshold)) {
                return std::numeric_limits<double>::infinity();
            }
            // Fixing x and the shape leaves one possible scale, so the minimum over the shape
            // alone is the profile at x. Since y is positive, so is that scale.
            const double m =
                minimumOver([&](double shape) { return nll((x - s.threshold) / y(shape), shape); },
                            -shapeLimit, shapeLimit);
            return 2.0 * (m - nllHat) - limit;
        };
        // Steps are measured from the level's height above the threshold. Downwards the fifth
        // trial lies 1.55 heights below the level, past the threshold where the deviance is
        // infinite, so a lower end is bracketed by then.
        const double step = 0.05 * (level - s.threshold);
        s.levelIntervals[k] = {intervalEnd(levelDeviance, level, step, -1, notAvailable),
                               intervalEnd(levelDeviance, level, step, +1, notAvailable)};
    }
}

/// sampleQuantile of the values once sorted, without sorting them all: the two order
/// statistics it interpolates between are selected.
double unsortedQuantile(std::vector<double> values, double p) {
    if (values.empty()) {
        return notAvailable;
    }
    // For 5 values and p = 0.9, h is 3.6: the result lies 0.6 of the way from the fourth smallest
    // value to the fifth. The vector is taken by value because the selection reorders it.
    const double h = (static_cast<double>(values.size()) - 1.0) * p;
    const std::size_t i = static_cast<std::size_t>(std::floor(h));
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(i);
    std::nth_element(values.begin(), at, values.end());
    if (i + 1 >= values.size()) {
        return *at;
    }
    // nth_element leaves nothing smaller than *at behind it, so the minimum of that part is the
    // next order statistic.
    const double next = *std::min_element(at + 1, values.end());
    return *at + (h - static_cast<double>(i)) * (next - *at);
}

// Draws an excess by inversion, with u as the survival probability: at shape 0 and scale 10, u =
// 0.5 gives 6.93.
double paretoDraw(const ParetoParameters& p, std::mt19937_64& engine) {
    // The top 53 bits of the engine fill a double's precision, and the added half keeps u above 0,
    // where the logarithm would be infinite.
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53;
    return p.shape == 0.0 ? -p.scale * std::log(u)
                          : p.scale * std::expm1(-p.shape * std::log(u)) / p.shape;
}

}  // namespace

// Reads a plain number as the threshold itself and a number after q as a quantile: "q0.95" is the
// 95% quantile, "250" a value. "q", "q1" and "250kN" are refused.
std::optional<ThresholdChoice> parseThreshold(std::string_view text) {
    ThresholdChoice choice;
    choice.quantile = !text.empty() && text.front() == 'q';
    if (choice.quantile) {
        text.remove_prefix(1);
    }
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, and from_chars also accepts "inf" and "nan", which the
    // finiteness test turns away.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
        !std::isfinite(v) || (choice.quantile && !(v > 0.0 && v < 1.0))) {
        return std::nullopt;
    }
    choice.value = v;
    return choice;
}

// With a Poisson number of exceedances of mean rate per block, the maximum has the distribution
// function exp(-rate (1 - H)), an extreme value distribution of the same shape. Threshold 100,
// rate 2, scale 10 and shape 0.1 give location 107.18 and scale 10.72. The rate must be positive,
// as its logarithm or power is taken.
GevParameters paretoBlockMaximum(double threshold, double rate, const ParetoParameters& p) {
    if (p.shape == 0.0) {
        return {threshold + p.scale * std::log(rate), p.scale, 0.0};
    }
    const double power = std::pow(rate, p.shape);
    return {threshold + p.scale * (power - 1.0) / p.shape, p.scale * power, p.shape};
}

GevParameters PotSample::blockMaximum() const {
    return paretoBlockMaximum(threshold, rate, fit.parameters);
}

double paretoAndersonDarlingPValue(const ParetoParameters& fit, int sampleSize, double statistic,
                                   int replicates, std::uint64_t seed, std::uint64_t key,
                                   std::uint64_t component) {
    // One buffer serves all replicates, so the callback must not run concurrently with itself.
    std::vector<double> sample(static_cast<std::size_t>(sampleSize));
    return bootstrapPValue(statistic, replicates, seed, key, component,
                           [&](std::mt19937_64& engine) -> std::optional<double> {
                               for (double& y : sample) {
                                   y = paretoDraw(fit, engine);
                               }
                               // Each replicate is measured against its own refit, because the
                               // observed statistic also comes from a fit to its own data; against
                               // the original parameters the replicates would look too poor a
                               // match.
                               const std::optional<ParetoParameters> refit =
                                   refitPareto(sample, fit);
                               if (!refit) {
                                   return std::nullopt;
                               }
                               // The statistic expects ascending values, while the refit has no
                               // need of an order.
                               std::sort(sample.begin(), sample.end());
                               return paretoAndersonDarling(*refit, sample);
                           });
}

PotSample analysePotSample(const std::vector<double>& magnitudes, int truckCount, int blockCount,
                           const ThresholdChoice& threshold, const AnalysisOptions& options,
                           std::uint64_t key) {
    PotSample s;
    s.truckCount = truckCount;
    s.eventCount = static_cast<int>(magnitudes.size());
    // Without events the quantile is NaN. No value compares greater than NaN, so the sample ends
    // up with no exceedances and the fit reports too few values.
    s.threshold =
        threshold.quantile ? unsortedQuantile(magnitudes, threshold.value) : threshold.value;
    // The exceedances in ascending order, as the likelihood sums them.
    for (const double x : magnitudes) {
        // Values equal to the threshold are left out, which keeps each excess positive as the fit
        // requires.
        if (x > s.threshold) {
            s.exceedanceValues.push_back(x);
        }
    }
    std::sort(s.exceedanceValues.begin(), s.exceedanceValues.end());
    std::vector<double> excesses;
    excesses.reserve(s.exceedanceValues.size());
    for (const double x : s.exceedanceValues) {
        excesses.push_back(x - s.threshold);
    }
    s.exceedances = static_cast<int>(excesses.size());
    // The mean number of exceedances per block: 300 in 1000 blocks give 0.3. It carries the
    // frequency of events into the return levels.
    s.rate = blockCount > 0 ? static_cast<double>(s.exceedances) / blockCount : 0.0;
    s.fit = fitPareto(excesses);
    s.returnLevels.assign(options.returnPeriods.size(), notAvailable);
    s.levelIntervals.assign(options.returnPeriods.size(), Interval{});
    if (s.fitted()) {
        s.andersonDarling = paretoAndersonDarling(s.fit.parameters, excesses);
        if (options.andersonDarlingSamples > 0) {
            // Truck count n draws as component 1000 + n (all types 1000), as the block maxima's
            // fits do: apart from the composite's draws.
            s.andersonDarlingP = paretoAndersonDarlingPValue(
                s.fit.parameters, s.exceedances, s.andersonDarling, options.andersonDarlingSamples,
                options.seed, key, 1000 + static_cast<std::uint64_t>(truckCount));
        }
        for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
            s.returnLevels[k] =
                levelOf({s.blockMaximum()}, options.returnPeriods[k], options.blocksPerYear);
        }
        // Must follow the return levels, which addIntervals uses as centres of its searches.
        if (options.intervals) {
            addIntervals(s, excesses, options);
        }
    }
    return s;
}

PotEffect analysePotEffect(const EffectAnalysis& identity, const AllEvents& events,
                           const ThresholdChoice& threshold, const AnalysisOptions& options) {
    PotEffect e;
    e.spanLength = identity.spanLength;
    e.bridgeName = identity.bridgeName;
    e.effect = identity.effect;
    e.label = identity.label;
    e.blockCount = identity.blockCount;
    // Apart from the block maxima's draws of the same effect.
    const std::uint64_t key = effectKey(identity) ^ 0x706f74ULL;
    // Points into e.types, so it is filled only after that vector has its final size; a later
    // push_back could leave the pointers dangling.
    std::vector<PotSample*> fitted;
    std::vector<double> pooled;
    for (std::size_t c = 0; c < events.columns.size(); ++c) {
        const std::vector<double>& column = events.columns[c];
        // Column c holds the events with c + 1 trucks. The pooled sample below uses truck count 0,
        // which no column has.
        e.types.push_back(analysePotSample(column, static_cast<int>(c + 1), e.blockCount, threshold,
                                           options, key));
        pooled.insert(pooled.end(), column.begin(), column.end());
    }
    // All the events of every truck count pooled, as the block maxima's all-types fit pools
    // the largest events of the blocks.
    e.allTypes = analysePotSample(pooled, 0, e.blockCount, threshold, options, key);
    std::vector<GevParameters> blockMaxima;
    int withExceedances = 0;
    for (PotSample& s : e.types) {
        withExceedances += s.exceedances > 0 ? 1 : 0;
        if (s.fitted()) {
            e.compositeCounts.push_back(s.truckCount);
            blockMaxima.push_back(s.blockMaximum());
            fitted.push_back(&s);
        }
    }
    // True when each truck count with exceedances entered the composite. If three have some but
    // one has too few to fit, the composite omits its contribution and this is false.
    e.complete = !blockMaxima.empty() && static_cast<int>(blockMaxima.size()) == withExceedances;
    e.compositeLevels.assign(options.returnPeriods.size(), notAvailable);
    if (!blockMaxima.empty()) {
        for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
            e.compositeLevels[k] =
                levelOf(blockMaxima, options.returnPeriods[k], options.blocksPerYear);
        }
    }
    e.bootstrap.returnLevels.assign(options.returnPeriods.size(), Interval{});
    // Resamples only the truck counts that were fitted; index c in redraw refers to that list, not
    // to the truck count.
    if (options.bootstrapSamples > 0 && !fitted.empty()) {
        std::vector<double> logTargets;
        for (const double r : options.returnPeriods) {
            logTargets.push_back(returnLogProbability(r, options.blocksPerYear));
        }
        std::vector<double> sample;
        // The number of exceedances of each replicate is drawn too: binomial, of the events and
        // the share of them above the threshold; its rate is that number per block.
        const auto redraw = [&](std::size_t c,
                                std::mt19937_64& engine) -> std::optional<CompositeComponent> {
            const PotSample& s = *fitted[c];
            // The event count is above 0 here, because a fitted sample has at least
            // minimumSampleSize exceedances.
            const int count = binomialDraw(
                s.eventCount, static_cast<double>(s.exceedances) / s.eventCount, engine);
            if (count < minimumSampleSize) {
                // Too few exceedances to refit: the kind takes share 0 in this replicate, whereas
                // an empty result below reports a refit that failed.
                return CompositeComponent{0.0, s.blockMaximum()};
            }
            sample.resize(static_cast<std::size_t>(count));
            for (double& y : sample) {
                y = paretoDraw(s.fit.parameters, engine);
            }
            const std::optional<ParetoParameters> again = refitPareto(sample, s.fit.parameters);
            if (!again) {
                return std::nullopt;
            }
            return CompositeComponent{
                1.0,
                paretoBlockMaximum(s.threshold, static_cast<double>(count) / e.blockCount, *again)};
        };
        BootstrapSettings settings;
        settings.replicates = options.bootstrapSamples;
        settings.confidence = options.confidence;
        settings.seed = options.seed;
        settings.key = key;
        e.bootstrap = bootstrapCompositeWith(fitted.size(), redraw, logTargets, {}, settings);
    }
    return e;
}

// Computes the data of threshold diagnostics at equally spaced thresholds: the mean excess, the
// shape and the modified scale, each with a 95% half-width from the normal approximation.
std::vector<ThresholdPoint> thresholdPoints(std::vector<double> magnitudes, int count) {
    std::sort(magnitudes.begin(), magnitudes.end());
    std::vector<ThresholdPoint> points;
    const std::size_t n = magnitudes.size();
    // Twice the minimum sample size leaves enough values above the median for a fit, and the
    // spacing divides by count - 1.
    if (n < static_cast<std::size_t>(2 * minimumSampleSize) || count < 2) {
        return points;
    }
    // From the median, or from the value with 2000 above it in a larger sample, so that each
    // point's fit stays small.
    const double low = n > 4000 ? magnitudes[n - 2001] : sampleQuantile(magnitudes, 0.5);
    // The highest threshold has minimumSampleSize values behind it in the order; ties with it can
    // leave fewer, and the fit then fails and its fields stay NaN.
    const double high = magnitudes[n - static_cast<std::size_t>(minimumSampleSize) - 1];
    for (int i = 0; i < count; ++i) {
        ThresholdPoint p;
        p.threshold = low + (high - low) * i / (count - 1);
        std::vector<double> excesses;
        for (const double x : magnitudes) {
            if (x > p.threshold) {
                excesses.push_back(x - p.threshold);
            }
        }
        p.exceedances = static_cast<int>(excesses.size());
        // The standard deviation divides by the number of excesses less one.
        if (excesses.size() < 2) {
            continue;
        }
        double sum = 0.0;
        for (const double y : excesses) {
            sum += y;
        }
        p.meanExcess = sum / static_cast<double>(excesses.size());
        double squares = 0.0;
        for (const double y : excesses) {
            squares += (y - p.meanExcess) * (y - p.meanExcess);
        }
        const double sd = std::sqrt(squares / static_cast<double>(excesses.size() - 1));
        // A standard deviation of 20 over 400 excesses gives a half-width of 1.96.
        p.meanExcessHalfWidth = 1.96 * sd / std::sqrt(static_cast<double>(excesses.size()));
        const ParetoFit fit = fitPareto(excesses);
        p.shape = p.shapeHalfWidth = p.modifiedScale = p.modifiedScaleHalfWidth = notAvailable;
        if (fit.failure == FitFailure::none) {
            p.shape = fit.parameters.shape;
            p.shapeHalfWidth = 1.96 * fit.standardErrors.shape;
            // If the model holds above some threshold, the scale grows linearly with higher ones
            // at a slope equal to the shape, so this difference stays level. Scale 30 at 100 and
            // scale 35 at 150, both with shape 0.1, give 20.
            p.modifiedScale = fit.parameters.scale - fit.parameters.shape * p.threshold;
            // The delta method: var(s - xi u) = var s + u^2 var xi - 2 u cov(s, xi).
            const double u = p.threshold;
            const double variance = fit.standardErrors.scale * fit.standardErrors.scale +
                                    u * u * fit.standardErrors.shape * fit.standardErrors.shape -
                                    2.0 * u * fit.covariance;
            // Standard errors that are NaN make the variance NaN, which fails the comparison and
            // leaves the half-width NaN, as does a variance that comes out at or below zero.
            p.modifiedScaleHalfWidth = variance > 0.0 ? 1.96 * std::sqrt(variance) : notAvailable;
        }
        points.push_back(p);
    }
    return points;
}
