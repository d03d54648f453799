/*
 * Turns the block maxima of spans into fitted distributions and return levels for each load
 * effect. analyseSpans makes one job per span and effect and lets workers take them; analyseEffect
 * fits every truck count through analyseSample, fits the maxima over all truck counts the same
 * way, and joins the fitted kinds into a composite. Lists of results per return period follow the
 * order of options.returnPeriods, with placeholders where there is no fit, so that one index
 * serves them all. The random draws are keyed by effectKey, which depends on the span or bridge
 * and the effect, not on the worker.
 */
#include "stats/Analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/Interrupt.h"

namespace {

constexpr double notAvailable = std::numeric_limits<double>::quiet_NaN();

std::vector<double> levels(const CompositeDistribution& f, const AnalysisOptions& options) {
    std::vector<double> result;
    for (const double r : options.returnPeriods) {
        result.push_back(f.returnLevel(r, options.blocksPerYear));
    }
    return result;
}

}  // namespace

// Hashes the result file stem and the effect number, so the bridge name, span length and effect
// must be set before the call.
std::uint64_t effectKey(const EffectAnalysis& e) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : resultFileStem(e) + "_" + std::to_string(e.effect)) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return h;
}

namespace {

/// The fitted truck count of the largest term of -ln F(x) of the effect's composite.
DominantCount dominantAt(const EffectAnalysis& e, double x) {
    DominantCount d;
    // A level that is not finite has no dominant term, and the default DominantCount is returned.
    if (!std::isfinite(x)) {
        return d;
    }
    double total = 0.0;
    // Starting below zero lets even a term of 0 be chosen, so some fitted count is named when
    // every term vanishes far in the tail.
    double largest = -1.0;
    for (const SampleAnalysis& t : e.types) {
        if (!t.fitted()) {
            continue;
        }
        // This is 1 - G(x). With ln G = -1e-20, 1 - exp(ln G) would round to 0, while expm1 keeps
        // 1e-20; far in the tail all terms would otherwise be lost.
        const double survival = -std::expm1(gevLogCdf(t.fit.result.parameters, x));
        // A block exceeds x through this kind with probability share times survival. With 0.5 and
        // 0.02 that is 0.01, and the term is -ln(0.99), about 0.01005.
        const double term = -std::log1p(-t.eventShare * survival);
        total += term;
        if (term > largest) {
            largest = term;
            d.truckCount = t.truckCount;
            d.eventCount = t.eventCount;
            d.shape = t.fit.result.parameters.shape;
        }
    }
    d.share = total > 0.0 ? largest / total : 0.0;
    return d;
}

}  // namespace

// Gives a grid of y = -ln(-ln F) in steps of 0.25 from -2 to at most 1 beyond the largest return
// period's variate, which counts as 0 if lower. With a largest variate of 6.9 the limit is 7.9, so
// i runs from 0 to 39 and the last value is 7.75.
std::vector<double> bandVariates(const AnalysisOptions& options) {
    double top = 0.0;
    for (const double r : options.returnPeriods) {
        top = std::max(top, -std::log(-returnLogProbability(r, options.blocksPerYear)));
    }
    std::vector<double> ys;
    for (int i = 0; - 2.0 + 0.25 * i <= top + 1.0; ++i) {
        ys.push_back(-2.0 + 0.25 * i);
    }
    return ys;
}

SampleAnalysis analyseSample(std::vector<double> magnitudes, int truckCount, int blockCount,
                             const AnalysisOptions& options, std::uint64_t key) {
    SampleAnalysis a;
    a.truckCount = truckCount;
    a.blockCount = blockCount;
    a.eventCount = static_cast<int>(magnitudes.size());
    // The share counts blocks without an event too: 50 events in 200 blocks give 0.25, the weight
    // of this kind in the composite.
    a.eventShare = blockCount > 0 ? static_cast<double>(a.eventCount) / blockCount : 0.0;
    // The ascending order is kept in a.sample, and directReturnLevel relies on it.
    std::sort(magnitudes.begin(), magnitudes.end());
    a.sample = std::move(magnitudes);
    a.fit = fitBlockMaxima(a.sample, options.model, options.selection);
    // An unfitted sample, or a run without intervals, thus still has one entry per return period.
    a.intervals.quantiles.resize(options.returnPeriods.size());
    if (a.fitted()) {
        // A composite of this single kind gives levels per block of the run, not per event, since
        // the share enters with the fit.
        a.returnLevels =
            levels(CompositeDistribution({{a.eventShare, a.fit.result.parameters}}), options);
        if (options.andersonDarlingSamples > 0) {
            // Truck count n draws as component 1000 + n: apart from the composite's draws.
            a.andersonDarlingP =
                andersonDarlingPValue(a.fit.result, a.eventCount, a.fit.result.andersonDarling,
                                      options.andersonDarlingSamples, options.seed, key,
                                      1000 + static_cast<std::uint64_t>(truckCount));
        }
        if (options.intervals) {
            // The return level of the kind is G's quantile of upper tail (1 - q) / p.
            std::vector<double> upperTails;
            // From q = 1 - p (1 - G) follows 1 - G = (1 - q) / p. With 1 - q = 0.001 and a share
            // of 0.5 the upper tail is 0.002: the rarer the kind, the less extreme the quantile of
            // its own distribution.
            for (const double r : options.returnPeriods) {
                upperTails.push_back(-std::expm1(returnLogProbability(r, options.blocksPerYear)) /
                                     a.eventShare);
            }
            a.intervals = profileIntervals(a.sample, a.fit.result, upperTails, options.confidence);
        }
    } else {
        a.returnLevels.assign(options.returnPeriods.size(), notAvailable);
    }
    return a;
}

// Reads the level from the ordered maxima without a fit, interpolating between two neighbours.
// With 10 years, 1 block a year and a period of 4 the rank is 11 / 4 = 2.75; if the second and
// third largest are 30 and 20, the level is 30 + 0.75 * (20 - 30) = 22.5.
double directReturnLevel(const std::vector<double>& ascendingMaxima, int years,
                         double blocksPerYear, double returnPeriod) {
    // A period longer than the simulated time has no direct level; the negated comparison also
    // catches a NaN period.
    if (!(years >= returnPeriod)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double blocks = years * blocksPerYear;
    const double rank = (blocks + 1.0) / (returnPeriod * blocksPerYear);
    const double top = std::floor(rank);
    const double n = static_cast<double>(ascendingMaxima.size());
    // Both neighbours must exist. The sample can be shorter than the number of blocks, because
    // blocks without events add no value to it.
    if (!(top >= 1.0) || top + 1.0 > n) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The i-th largest is ascendingMaxima[n - i].
    const auto largest = [&](double i) { return ascendingMaxima[static_cast<std::size_t>(n - i)]; };
    const double above = largest(top);
    return above + (rank - top) * (largest(top + 1.0) - above);
}

EffectAnalysis analyseEffect(const SpanMaxima& span, int effect, const AnalysisOptions& options) {
    EffectAnalysis result;
    result.spanLength = span.spanLength;
    result.bridgeName = span.bridgeName;
    result.effect = effect;
    result.label = span.bridgeName.empty()
                       ? spanEffectLabel(effect)
                       : span.effectLabels.at(static_cast<std::size_t>(effect - 1));
    result.blockCount = span.blockCount;
    // Computed only now because effectKey reads the name, length and effect set above.
    const std::uint64_t key = effectKey(result);
    const int e = effect - 1;
    // Largest magnitude of the block over every truck count; negative while it has no event.
    std::vector<double> largest(static_cast<std::size_t>(span.blockCount), -1.0);
    std::vector<int> withEvents;
    for (const TypeMaxima& type : span.types) {
        std::vector<double> magnitudes;
        // b also indexes largest, so a type must not have more blocks than its span.
        for (int b = 0; b < type.blockCount; ++b) {
            const std::size_t i = type.index(e, b);
            // A record without trucks is an empty block, not an event of value 0.
            if (type.hasEvent[i] == 0) {
                continue;
            }
            const double m = std::fabs(type.values[i]);
            magnitudes.push_back(m);
            largest[static_cast<std::size_t>(b)] =
                std::max(largest[static_cast<std::size_t>(b)], m);
        }
        // Tested before the magnitudes are moved away below. The list includes kinds whose fit
        // later fails, which the completeness check needs.
        if (!magnitudes.empty()) {
            withEvents.push_back(type.truckCount);
        }
        result.types.push_back(
            analyseSample(std::move(magnitudes), type.truckCount, span.blockCount, options, key));
    }
    std::vector<double> all;
    for (const double m : largest) {
        if (m >= 0.0) {
            all.push_back(m);
        }
    }
    // Truck count 0 stands for all kinds together, so its Anderson-Darling draws use component
    // 1000.
    result.allTypes = analyseSample(std::move(all), 0, span.blockCount, options, key);
    if (options.simulatedYears > 0) {
        for (const double r : options.returnPeriods) {
            result.directLevels.push_back(directReturnLevel(
                result.allTypes.sample, options.simulatedYears, options.blocksPerYear, r));
        }
    }

    std::vector<CompositeComponent> components;
    for (const SampleAnalysis& t : result.types) {
        if (t.fitted()) {
            components.push_back({t.eventShare, t.fit.result.parameters});
            result.composite.truckCounts.push_back(t.truckCount);
        }
    }
    // Complete means that every kind with events was fitted: with events for 1, 2 and 3 trucks but
    // fits for 1 and 2 only, 2 differs from 3 and the composite is incomplete.
    result.composite.complete =
        !components.empty() && result.composite.truckCounts.size() == withEvents.size();
    result.composite.distribution = CompositeDistribution(std::move(components));
    result.composite.returnLevels = levels(result.composite.distribution, options);
    result.composite.returnPeriods = options.returnPeriods;
    // dominantAt reads result.types, so this has to follow the fits.
    for (const double x : result.composite.returnLevels) {
        result.composite.dominant.push_back(dominantAt(result, x));
    }
    if (options.bootstrapSamples > 0) {
        std::vector<BootstrapComponent> fitted;
        for (const SampleAnalysis& t : result.types) {
            if (t.fitted()) {
                fitted.push_back({t.eventShare, t.eventCount, t.blockCount, t.fit.result.model,
                                  t.fit.result.parameters});
            }
        }
        std::vector<double> logTargets;
        for (const double r : options.returnPeriods) {
            logTargets.push_back(returnLogProbability(r, options.blocksPerYear));
        }
        BootstrapSettings settings;
        settings.replicates = options.bootstrapSamples;
        settings.confidence = options.confidence;
        settings.seed = options.seed;
        settings.key = key;
        result.composite.bootstrap = bootstrapComposite(
            fitted, logTargets,
            options.compositeBands ? bandVariates(options) : std::vector<double>{}, settings);
    } else {
        // Keeps one entry per return period when no bootstrap is run.
        result.composite.bootstrap.returnLevels.resize(options.returnPeriods.size());
    }
    return result;
}

std::string resultFileStem(const EffectAnalysis& analysis) {
    return analysis.bridgeName.empty() ? spanFileStem(analysis.spanLength)
                                       : bridgeFileStem(analysis.bridgeName);
}

std::vector<EffectAnalysis> analyseSpans(const std::vector<SpanMaxima>& spans,
                                         const AnalysisOptions& options) {
    struct Job {
        const SpanMaxima* span;
        int effect;
    };
    // Jobs point into spans, and results has its full size before any worker starts, so no element
    // moves while others are written. The results come out by span, then by effect.
    std::vector<Job> jobs;
    for (const SpanMaxima& span : spans) {
        for (int effect = 1; effect <= span.effectCount; ++effect) {
            jobs.push_back({&span, effect});
        }
    }
    std::vector<EffectAnalysis> results(jobs.size());
    // Each job writes only its own result, so the results do not depend on the order in which
    // the workers take the jobs.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Once the run is asked to stop, the effects not yet begun are left unanalysed.
        for (std::size_t i = next++; i < jobs.size() && !interruptRequested(); i = next++) {
            results[i] = analyseEffect(*jobs[i].span, jobs[i].effect, options);
        }
    };
    // At least one thread is assumed, and no more workers than jobs: 8 threads for 3 jobs give 3.
    // With one or none the work runs on the calling thread.
    const std::size_t workers =
        std::min(jobs.size(), static_cast<std::size_t>(std::max(1, options.threads)));
    if (workers <= 1) {
        work();
        return results;
    }
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
        pool.emplace_back(work);
    }
    pool.clear();  // joins
    return results;
}
