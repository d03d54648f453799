/*
 * Checks the way from an all-events text to printed peaks-over-threshold results. readAllEvents
 * turns rows into one column of magnitudes per truck count, and analysePotEffect fits the
 * exceedances of each column and of all columns pooled, then combines the fitted truck counts into
 * composite levels. writePotTable and writePotSummary print the outcome. Expected numbers are
 * mostly worked out again in the tests, from closed formulas or a sorted copy of the events.
 * Samples come from a UniformSource with a fixed seed, so an added or reordered draw changes the
 * values after it and can move a statistical bound.
 */
#include "stats/PeaksOverThreshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "stats/NumberFormat.h"
#include "stats/ResultTable.h"

namespace {

// Signs are dropped: -129.41 is stored as 129.41. The last row ends in a carriage return and the
// rows in trailing tabs, and neither may produce a further cell or an error.
TEST(StatsAllEvents, ColumnsPerTruckCountWithoutTheirPadding) {
    std::istringstream in(
        "     1169.40\t\t     -129.41\t\t        0.00\t\t\n"
        "     1235.99\t\t      133.35\t\t        0.00\t\t\n"
        "        0.00\t\t        0.00\t\t        0.00\t\t\n"
        "     1507.18\t\t        0.00\t\t        0.00\t\t\r\n");
    const AllEvents a = readAllEvents(in);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.columns.size(), 3u);
    // An event of 0.00 before a column's last event stays; the padding below it goes.
    EXPECT_EQ(a.columns[0], (std::vector<double>{1169.40, 1235.99, 0.0, 1507.18}));
    EXPECT_EQ(a.columns[1], (std::vector<double>{129.41, 133.35}));
    EXPECT_TRUE(a.columns[2].empty());

    // The first row fixes the number of columns and line numbers start at 1. A blank line is a row
    // of 0 numbers, not something to skip, and an input without rows gets a message without a line
    // number.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"1.0\t\t2.0\n3.0\t\tx\n", "line 2: 'x' is not a number"},
        {"1.0\t\t2.0\n3.0\n", "line 2: expected 2 numbers, one per truck count, found 1"},
        {"1.0\t\t2.0\n\n", "line 2: expected 2 numbers, one per truck count, found 0"},
        {"", "holds no event"},
        {"1.0 nan\n", "line 1: 'nan' is not a number"},
    };
    for (const auto& c : bad) {
        std::istringstream b(c.text);
        const AllEvents r = readAllEvents(b);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_TRUE(r.columns.empty());
    }
}

TEST(StatsAllEvents, CellsInAnyNotationReadAsNumbers) {
    // Cells as the main program writes them are read by a shortcut; every other notation as
    // from_chars reads it, to the same double.
    for (const char* cell : {"1169.40", "-129.41", "0.00", "-0.00", "7", "12.", ".5", "-.25", "0.1",
                             "123456789.012345", "1234567890123456.5", "99999999999999.99", "1e3",
                             "-2.5E-2", "0.30000000000000004"}) {
        SCOPED_TRACE(cell);
        // The leading 1.0 is the 1-truck column, so the cell under test arrives in columns[1].
        std::istringstream in(std::string("1.0\t") + cell + "\n");
        const AllEvents a = readAllEvents(in);
        ASSERT_EQ(a.error, "");
        double expected = 0.0;
        const std::string text(cell);
        std::from_chars(text.data(), text.data() + text.size(), expected);
        // In a one-row input a zero is also the last value of its column, so it counts as padding.
        // 0.00 and -0.00 therefore leave the column empty, while every other cell gives exactly
        // one event.
        ASSERT_EQ(a.columns[1].size(), expected == 0.0 ? 0u : 1u);
        if (expected != 0.0) {
            // Compared exactly, not within a tolerance: a shortcut that rounds once too often, as
            // could happen with 0.30000000000000004, would fail here.
            EXPECT_EQ(a.columns[1][0], std::fabs(expected));
        }
    }
    // from_chars stops quietly at the first character it cannot use: it would take 1.2.3 as 1.2,
    // 1-2 as 1 and 0x10 as 0, and it accepts inf. The reader must therefore also require that the
    // whole cell is used and that the value is finite.
    for (const char* cell : {"1.2.3", "--1", "+", "-", ".", "1-2", "0x10", "inf"}) {
        std::istringstream in(std::string("1.0\t") + cell + "\n");
        EXPECT_EQ(readAllEvents(in).error, "line 1: '" + std::string(cell) + "' is not a number")
            << cell;
    }
}

TEST(StatsPeaksOverThreshold, QuantileThresholdIsTheSampleQuantileOfEachColumn) {
    AllEvents events;
    UniformSource u(44);
    events.columns.resize(1);
    for (int i = 0; i < 3001; ++i) {
        // Rounded as in the files, so that equal values occur.
        events.columns[0].push_back(std::round(drawGev({500.0, 30.0, -0.1}, u)));
    }
    // Only this copy is sorted. The analysis gets the events in the order drawn, so it has to
    // order them itself.
    std::vector<double> sorted = events.columns[0];
    std::sort(sorted.begin(), sorted.end());
    EffectAnalysis identity;
    identity.blockCount = 100;
    AnalysisOptions options;
    // Thresholds and counts need neither intervals nor resampling, so both are switched off.
    options.intervals = false;
    options.bootstrapSamples = 0;
    // The outermost probabilities put the threshold close to the smallest and the largest event.
    // At 0.99999 hardly any event is left above it, and the threshold and the count must still be
    // right without a fit.
    for (const double p : {0.0001, 0.5, 0.9, 0.95, 0.999, 0.99999}) {
        const PotEffect e = analysePotEffect(identity, events, {true, p}, options);
        EXPECT_EQ(e.types[0].threshold, sampleQuantile(sorted, p)) << p;
        // upper_bound skips the values equal to the threshold, so an exceedance lies strictly
        // above it. With events 540, 540, 541 and a threshold of 540 the count is 1.
        EXPECT_EQ(
            e.types[0].exceedances,
            sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), e.types[0].threshold))
            << p;
    }
}

// A leading q marks a quantile, which must lie strictly between 0 and 1, hence q0 and q1 are
// refused. Without it the text is a load effect value, which must be finite and fill the whole
// text.
TEST(StatsPeaksOverThreshold, ThresholdsAreAValueOrAQuantile) {
    const struct {
        const char* text;
        bool valid;
        bool quantile;
        double value;
    } cases[] = {{"q0.95", true, true, 0.95}, {"1500", true, false, 1500.0},
                 {"q0.5", true, true, 0.5},   {"q1", false, false, 0.0},
                 {"q0", false, false, 0.0},   {"q", false, false, 0.0},
                 {"abc", false, false, 0.0},  {"", false, false, 0.0},
                 {"12x", false, false, 0.0},  {"inf", false, false, 0.0}};
    for (const auto& c : cases) {
        const auto t = parseThreshold(c.text);
        ASSERT_EQ(t.has_value(), c.valid) << c.text;
        // The last two members of an invalid case are fillers: there is no parsed threshold to
        // compare them with.
        if (c.valid) {
            EXPECT_EQ(t->quantile, c.quantile) << c.text;
            EXPECT_EQ(t->value, c.value) << c.text;
        }
    }
}

// With a Poisson number of exceedances, r a block on average, the block maximum stays below x with
// probability exp(-r S(x)), where S is the chance that one exceedance is above x. For shape 0 and
// x = 600, S = exp(-2.5) = 0.082 and the probability is exp(-3.5 * 0.082) = 0.75.
TEST(StatsPeaksOverThreshold, BlockMaximumOfPoissonExceedancesIsItsGev) {
    for (const double shape : {-0.2, 0.0, 0.3}) {
        PotSample s;
        s.threshold = 500.0;
        s.rate = 3.5;
        s.fit.parameters = {40.0, shape};
        const GevParameters g = s.blockMaximum();
        // The points lie above the threshold, where the relation holds, and below the upper end
        // that a negative shape sets: 500 + 40 / 0.2 = 700 for shape -0.2. At 640, z is still 0.3,
        // so the power is defined.
        for (const double x : {510.0, 600.0, 640.0}) {
            const double z = 1.0 + shape * (x - 500.0) / 40.0;
            const double survival =
                shape == 0.0 ? std::exp(-(x - 500.0) / 40.0) : std::pow(z, -1.0 / shape);
            EXPECT_NEAR(gevCdf(g, x), std::exp(-3.5 * survival), 1e-13) << shape << ' ' << x;
        }
    }
}

TEST(StatsPeaksOverThreshold, FitsTheExceedancesOfEachTruckCountAndCombinesThem) {
    AllEvents events;
    UniformSource u(21);
    events.columns.resize(2);
    for (int i = 0; i < 2000; ++i) {
        events.columns[0].push_back(roundedToFile(drawGev({1000.0, 60.0, 0.0}, u)));
    }
    // Of 15 events only one or two lie above their own 0.9-quantile, too few for a fit. This is
    // what makes the 2-truck sample fail and the composite partial further down.
    for (int i = 0; i < 15; ++i) {
        events.columns[1].push_back(roundedToFile(drawGev({900.0, 60.0, 0.0}, u)));
    }
    const EffectAnalysis identity = twentyMetreEffect(1, 400);
    AnalysisOptions options;
    options.bootstrapSamples = 100;
    const PotEffect e = analysePotEffect(identity, events, {true, 0.9}, options);
    ASSERT_EQ(e.types.size(), 2u);
    const PotSample& s = e.types[0];
    ASSERT_TRUE(s.fitted());
    EXPECT_EQ(s.eventCount, 2000);
    // A tenth of 2000 events is 200; one either way allows for equal values after the rounding.
    EXPECT_GE(s.exceedances, 199);
    EXPECT_LE(s.exceedances, 201);
    // The rate is per block, not per event: 200 exceedances in 400 blocks give 0.5.
    EXPECT_DOUBLE_EQ(s.rate, s.exceedances / 400.0);
    // Gumbel events: exceedances of shape about 0 and scale about 60.
    EXPECT_LT(std::fabs(s.fit.parameters.shape), 3.0 * s.fit.standardErrors.shape);
    EXPECT_LT(std::fabs(s.fit.parameters.scale - 60.0), 3.0 * s.fit.standardErrors.scale);
    for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
        // u + scale / shape ((r / c)^shape - 1), c = -ln(1 - 1/R) / B.
        const double c = -std::log1p(-1.0 / options.returnPeriods[k]) / 250.0;
        const ParetoParameters& p = s.fit.parameters;
        // Divides by the shape, so it serves only a fitted shape other than exactly 0.
        const double expected =
            s.threshold + p.scale * (std::pow(s.rate / c, p.shape) - 1.0) / p.shape;
        EXPECT_NEAR(s.returnLevels[k], expected, 1e-9 * expected);
        EXPECT_LT(s.levelIntervals[k].lower, s.returnLevels[k]);
        EXPECT_GT(s.levelIntervals[k].upper, s.returnLevels[k]);
        EXPECT_LT(e.bootstrap.returnLevels[k].lower, e.compositeLevels[k]);
        EXPECT_GT(e.bootstrap.returnLevels[k].upper, e.compositeLevels[k]);
        // Only the 1-truck events are fitted: the composite is their level.
        EXPECT_NEAR(e.compositeLevels[k], s.returnLevels[k], 1e-9 * expected);
    }
    EXPECT_LT(s.scale.lower, s.fit.parameters.scale);
    EXPECT_GT(s.shape.upper, s.fit.parameters.shape);
    // A truck count without a fit keeps its place in types and carries the reason, so index k
    // still stands for k + 1 trucks.
    EXPECT_EQ(e.types[1].fit.failure, FitFailure::tooFewValues);
    // All types: the 2015 events pooled, above their own 0.9-quantile.
    const PotSample& all = e.allTypes;
    // Truck count 0 marks the pooled sample, as no event has 0 trucks.
    EXPECT_EQ(all.truckCount, 0);
    EXPECT_EQ(all.eventCount, 2015);
    std::vector<double> pooled = events.columns[0];
    pooled.insert(pooled.end(), events.columns[1].begin(), events.columns[1].end());
    std::sort(pooled.begin(), pooled.end());
    EXPECT_EQ(all.threshold, sampleQuantile(pooled, 0.9));
    // exceedanceValues holds the events themselves, not their excesses over the threshold, in
    // ascending order with equal values kept.
    EXPECT_EQ(all.exceedanceValues,
              std::vector<double>(std::upper_bound(pooled.begin(), pooled.end(), all.threshold),
                                  pooled.end()));
    ASSERT_TRUE(all.fitted());
    EXPECT_DOUBLE_EQ(all.rate, all.exceedances / 400.0);
    EXPECT_LT(all.levelIntervals[0].lower, all.returnLevels[0]);
    EXPECT_GT(all.levelIntervals[0].upper, all.returnLevels[0]);
    // Lists truck counts, not indices into types. The 2-truck events are left out of the
    // composite, which makes it incomplete and gives the status partial in the table.
    EXPECT_EQ(e.compositeCounts, (std::vector<int>{1}));
    EXPECT_FALSE(e.complete);

    std::ostringstream table;
    writePotTable(table, {e}, options);
    // rfind with position 0 looks only at the start of the text, so this asks whether the table
    // begins with the header.
    EXPECT_EQ(table.str().rfind("span,effect,unit,trucks,blocks,events,threshold,exceedances,rate,"
                                "status,scale,",
                                0),
              0u);
    EXPECT_NE(table.str().find("\n20,1,kN m,2,400,15,"), std::string::npos);
    // A row without a fit still has a field for each later column, all empty, so that the columns
    // stay aligned for a reader of the table.
    EXPECT_NE(table.str().find(",too few exceedances,,,,,,,,,,,,,,,,,,,,,,\n"), std::string::npos)
        << table.str();
    // Events, threshold, exceedances and rate belong to a single sample; the composite row leaves
    // these four empty.
    EXPECT_NE(table.str().find("\n20,1,kN m,composite,400,,,,,partial,"), std::string::npos);
    // The all-types row between the truck counts and the composite.
    EXPECT_LT(table.str().find("\n20,1,kN m,2,"),
              table.str().find("\n20,1,kN m,all types,400,2015,"));
    EXPECT_LT(table.str().find("\n20,1,kN m,all types,"),
              table.str().find("\n20,1,kN m,composite,"));
}

TEST(StatsPeaksOverThreshold, ThresholdPointsRunFromTheMedianToTenExceedances) {
    UniformSource u(5);
    std::vector<double> x;
    for (int i = 0; i < 500; ++i) {
        x.push_back(drawGev({100.0, 10.0, 0.0}, u));
    }
    const std::vector<ThresholdPoint> points = thresholdPoints(x, 20);
    ASSERT_EQ(points.size(), 20u);
    // Half of the 500 values lie above their median. The last point stops at the smallest sample
    // that is still fitted.
    EXPECT_EQ(points.front().exceedances, 250);
    EXPECT_EQ(points.back().exceedances, minimumSampleSize);
    for (const ThresholdPoint& p : points) {
        EXPECT_GT(p.meanExcess, 0.0);
        EXPECT_GT(p.meanExcessHalfWidth, 0.0);
    }
    // No value lies strictly above the median of 19 equal ones. The result is an empty list, not
    // points with a mean excess of 0.
    EXPECT_TRUE(thresholdPoints(std::vector<double>(19, 1.0), 20).empty());
}

/// n excesses of the distribution by inversion.
std::vector<double> paretoSample(const ParetoParameters& p, int n, UniformSource& u) {
    std::vector<double> y;
    for (int i = 0; i < n; ++i) {
        // The uniform value is taken as the chance of a larger excess: 1 gives 0, and smaller
        // values give larger excesses. With scale 40, shape -0.2 and 0.5 the excess is 40 * (0.871
        // - 1) / -0.2 = 25.9. The shape must not be 0.
        y.push_back(p.scale * (std::pow(u.next(), -p.shape) - 1.0) / p.shape);
    }
    return y;
}

TEST(StatsPeaksOverThreshold, AndersonDarlingPValueIsUniformUnderTheModelAndSmallOffIt) {
    // Samples drawn from a generalised Pareto distribution, each fitted and tested: their
    // p-values spread evenly over (0, 1], within the Kolmogorov-Smirnov distance that 200
    // uniform values exceed with chance 1 % (0.115, and 0.01 for the p-values' steps).
    UniformSource u(61);
    std::vector<double> pValues;
    for (int i = 0; i < 200; ++i) {
        const std::vector<double> y = paretoSample({40.0, -0.2}, 150, u);
        const ParetoFit fit = fitPareto(y);
        ASSERT_EQ(fit.failure, FitFailure::none);
        std::vector<double> sorted = y;
        // The statistic is given ascending excesses, whereas the fit above takes them as drawn.
        std::sort(sorted.begin(), sorted.end());
        const double a2 = paretoAndersonDarling(fit.parameters, sorted);
        // The sample's index i is the component, so each sample is judged against replicates of
        // its own while seed and key stay the same.
        pValues.push_back(paretoAndersonDarlingPValue(fit.parameters, 150, a2, 99, 1, 2,
                                                      static_cast<std::uint64_t>(i)));
    }
    std::sort(pValues.begin(), pValues.end());
    double distance = 0.0;
    // The empirical distribution jumps from i / n to (i + 1) / n at the i-th sorted p-value, so
    // the largest distance can occur on either side of the jump and both are checked.
    for (std::size_t i = 0; i < pValues.size(); ++i) {
        const double n = static_cast<double>(pValues.size());
        distance = std::max(
            {distance, std::fabs(pValues[i] - i / n), std::fabs(pValues[i] - (i + 1) / n)});
    }
    EXPECT_LT(distance, 0.125) << distance;
    // The sample counts along with its 99 replicates, so p is at least (0 + 1) / (99 + 1) = 0.01
    // and never 0.
    EXPECT_GE(pValues.front(), 0.01);
    EXPECT_LE(pValues.back(), 1.0);

    // Excesses of two far apart groups: no generalised Pareto distribution has such a density,
    // and no replicate's A^2 comes near the sample's.
    std::vector<double> twoGroups;
    for (int i = 0; i < 150; ++i) {
        // Excesses alternate between about 10 to 12 and about 100 to 102, 75 in each group.
        twoGroups.push_back((i % 2 == 0 ? 10.0 : 100.0) + 2.0 * u.next());
    }
    const ParetoFit off = fitPareto(twoGroups);
    ASSERT_EQ(off.failure, FitFailure::none);
    std::sort(twoGroups.begin(), twoGroups.end());
    const double a2 = paretoAndersonDarling(off.parameters, twoGroups);
    const double p = paretoAndersonDarlingPValue(off.parameters, 150, a2, 99, 1, 2, 3);
    EXPECT_DOUBLE_EQ(p, 1.0 / 100.0) << a2;
    // A function of the seed, the key and the component alone.
    EXPECT_EQ(paretoAndersonDarlingPValue(off.parameters, 150, a2, 99, 1, 2, 3), p);
}

TEST(StatsPeaksOverThreshold, EveryFitHasItsAndersonDarlingStatisticAndPValue) {
    AllEvents events;
    UniformSource u(23);
    events.columns.resize(2);
    for (int i = 0; i < 1000; ++i) {
        events.columns[0].push_back(roundedToFile(drawGev({1000.0, 60.0, -0.1}, u)));
    }
    for (int i = 0; i < 30; ++i) {
        events.columns[1].push_back(roundedToFile(drawGev({900.0, 60.0, 0.0}, u)));
    }
    const EffectAnalysis identity = twentyMetreEffect(2, 100);
    AnalysisOptions options;
    // The p-value has its own number of replicates, andersonDarlingSamples, so it is still
    // computed with the intervals and the bootstrap off.
    options.intervals = false;
    options.bootstrapSamples = 0;
    const PotEffect e = analysePotEffect(identity, events, {true, 0.9}, options);
    for (const PotSample* s : {&e.types[0], &e.allTypes}) {
        ASSERT_TRUE(s->fitted());
        std::vector<double> excesses;
        for (const double x : s->exceedanceValues) {
            // Exact equality below needs the same subtraction in the same order. The exceedances
            // are ascending, so the excesses are too.
            excesses.push_back(x - s->threshold);
        }
        EXPECT_EQ(s->andersonDarling, paretoAndersonDarling(s->fit.parameters, excesses));
        // The key of the effect's peaks over threshold, component 1000 + the truck count.
        EXPECT_EQ(s->andersonDarlingP,
                  paretoAndersonDarlingPValue(s->fit.parameters, s->exceedances, s->andersonDarling,
                                              99, options.seed, effectKey(identity) ^ 0x706f74ULL,
                                              1000 + static_cast<std::uint64_t>(s->truckCount)));
        EXPECT_GE(s->andersonDarlingP, 0.01);
        EXPECT_LE(s->andersonDarlingP, 1.0);
    }
    // The 3 exceedances of the 2-truck events are not fitted: no statistic.
    EXPECT_TRUE(std::isnan(e.types[1].andersonDarling));
    EXPECT_TRUE(std::isnan(e.types[1].andersonDarlingP));
    // Without replicates only the p-value is missing; the statistic needs none and stays the same.
    options.andersonDarlingSamples = 0;
    const PotEffect without = analysePotEffect(identity, events, {true, 0.9}, options);
    EXPECT_EQ(without.allTypes.andersonDarling, e.allTypes.andersonDarling);
    EXPECT_TRUE(std::isnan(without.allTypes.andersonDarlingP));

    // Appended to the rows of the table, the composite's empty; and in the summary after the
    // shape.
    std::ostringstream table;
    // The options now ask for no replicates, but e was analysed before that change, so its
    // p-values must still be printed.
    writePotTable(table, {e}, options);
    const std::string t = table.str();
    EXPECT_NE(t.find(",return_level_1000_upper,anderson_darling,ad_p_value\n"), std::string::npos)
        << t;
    // Every row of the header's fields; the all-types row ends with the statistic and p.
    std::istringstream rows(t);
    std::string header;
    std::getline(rows, header);
    for (std::string row; std::getline(rows, row);) {
        EXPECT_EQ(std::count(row.begin(), row.end(), ','),
                  std::count(header.begin(), header.end(), ','))
            << row;
    }
    // The added 1 steps over the line break in the search text, so the row starts at its span.
    const std::size_t at = t.find("\n20,2,kN m,all types,") + 1;
    const std::string row = t.substr(at, t.find('\n', at) - at);
    std::string end = ",";
    end += tableNumber(e.allTypes.andersonDarling);
    end += ',';
    end += tableNumber(e.allTypes.andersonDarlingP);
    EXPECT_EQ(row.substr(row.size() - end.size()), end);
    EXPECT_NE(t.find(",too few exceedances,,,,,,,,,,,,,,,,,,,,,,\n"), std::string::npos) << t;
    std::ostringstream summary;
    // The widths of the row checked below, 8, 7, 7 and 11, are those of the headings shape, AD, AD
    // p and 75 years with the blanks before them. Changing one means changing the other.
    writePotSummary(summary, {e}, AnalysisOptions{});
    EXPECT_NE(summary.str().find("    kind        events  threshold  exc.    rate    scale   "
                                 "shape     AD   AD p   75 years"),
              std::string::npos)
        << summary.str();
    EXPECT_NE(summary.str().find(padLeft(fixedOrDash(e.types[0].fit.parameters.shape, 3), 8) +
                                 padLeft(fixedOrDash(e.types[0].andersonDarling, 2), 7) +
                                 padLeft(fixedOrDash(e.types[0].andersonDarlingP, 3), 7) +
                                 padLeft(fixedOrDash(e.types[0].returnLevels[0], 1), 11)),
              std::string::npos)
        << summary.str();
}

}  // namespace
