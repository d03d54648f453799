/*
 * Checks the statistics of block maxima, from result files to printed tables, against samples
 * drawn with fixed seeds from known distributions. The fixture writes a result directory before
 * each of its tests and keeps the magnitudes it wrote, so the loaded and analysed samples can be
 * compared with both those values and the true parameters. The test of composite warnings skips
 * the files and builds its spans in memory, choosing the number of events and the tail to provoke
 * or avoid a warning. The last test covers loading alone and rewrites one directory from stage to
 * stage, so its steps depend on their order.
 */
#include "stats/Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "StatsFixtures.h"
#include "stats/ResultDirectory.h"
#include "stats/ResultTable.h"
#include "support/TestDirectory.h"

namespace {

constexpr int blocks = 3000;

/// A result directory of one 20 m span with two load effects and one-day blocks: 1-truck
/// events (Gumbel) in 85 % of the blocks, 2-truck events (GEV, negative values for effect 2)
/// in 50 %, and five 3-truck events. Keeps the magnitudes of the events written.
class StatsSyntheticRun : public testing::Test {
protected:
    // One random stream serves the three truck counts in turn, so an extra draw anywhere shifts
    // the values of everything after it.
    void SetUp() override {
        writeSettingsFile(dir.path(), {"20"}, 2, 1, 0);
        UniformSource u(2024);
        for (int n = 1; n <= 3; ++n) {
            std::vector<std::vector<TestRecord>> records(blocks, std::vector<TestRecord>(2));
            for (int b = 0; b < blocks; ++b) {
                // The 3-truck events take no draw for their occurrence: with 3000 blocks they fall
                // in blocks 17, 617, 1217, 1817 and 2417, which is the count of 5 expected below.
                // The other two types use up one number per block, with or without an event.
                const bool event = n == 1   ? u.next() < 0.85
                                   : n == 2 ? u.next() < 0.5
                                            : b % 600 == 17;
                if (!event) {
                    continue;
                }
                for (int e = 0; e < 2; ++e) {
                    // Rounded as the file will hold it, because the test later compares the loaded
                    // sample with the kept values for exact equality.
                    const double v = roundedToFile(drawGev(truth[n - 1][e], u));
                    // Only the file gets the negative sign; the kept value stays a magnitude, as
                    // the analysed sample should be.
                    records[b][e] = {n == 2 && e == 1 ? -v : v, n};
                    written[n - 1][e].push_back(v);
                }
            }
            writeBlockMaximaFile(dir.path() / ("Span_20_ABS_" + std::to_string(n) + ".txt"),
                                 records);
        }
    }

    TestDirectory dir;
    const GevParameters truth[3][2] = {{{1000.0, 80.0, 0.0}, {400.0, 30.0, 0.0}},
                                       {{1200.0, 100.0, -0.15}, {500.0, 45.0, -0.25}},
                                       {{900.0, 50.0, 0.0}, {300.0, 20.0, 0.0}}};
    // Indexed like truth, by truck count less one and then by effect from zero. Values are in
    // block order, so they must be sorted before they are compared with a sample.
    std::vector<double> written[3][2];
};

TEST_F(StatsSyntheticRun, RecoversEachTypeAndLeavesEmptyBlocksOut) {
    const ResultDirectory input = loadResultDirectory(dir.path());
    ASSERT_EQ(input.error, "");
    ASSERT_EQ(input.spans.size(), 1u);
    // One-day blocks count as 250 a year, not 365. The same 250 is the exponent in the return
    // level check below.
    EXPECT_EQ(input.blocksPerYear(), 250.0);
    AnalysisOptions options;
    options.model = ModelChoice::gev;
    options.blocksPerYear = input.blocksPerYear();
    // The intervals and p-values are tested on their own; these samples are large.
    options.intervals = false;
    options.bootstrapSamples = 0;
    options.andersonDarlingSamples = 0;
    for (int effect = 1; effect <= 2; ++effect) {
        SCOPED_TRACE(effect);
        const EffectAnalysis a = analyseEffect(input.spans[0], effect, options);
        ASSERT_EQ(a.types.size(), 3u);
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(n);
            const SampleAnalysis& t = a.types[n - 1];
            const std::vector<double>& events = written[n - 1][effect - 1];
            // Exactly the blocks with an event: no empty record entered as a value of 0.
            EXPECT_EQ(t.eventCount, static_cast<int>(events.size()));
            EXPECT_DOUBLE_EQ(t.eventShare, static_cast<double>(events.size()) / blocks);
            // The sample is in ascending order, so its front is the smallest value. A signed
            // 2-truck value of effect 2 or an empty block's zero would show up here.
            EXPECT_GT(t.sample.front(), 0.0);
            std::vector<double> sorted = events;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(t.sample, sorted);
            ASSERT_TRUE(t.fitted());
            const GevParameters& p = t.fit.result.parameters;
            const GevParameters& se = t.fit.result.standardErrors;
            const GevParameters& g = truth[n - 1][effect - 1];
            // With a fixed seed the estimates are the same on each run, so the bound of three
            // standard errors doesn't fail by chance from one run to the next.
            EXPECT_LT(std::fabs(p.location - g.location), 3.0 * se.location);
            EXPECT_LT(std::fabs(p.scale - g.scale), 3.0 * se.scale);
            EXPECT_LT(std::fabs(p.shape - g.shape), 3.0 * se.shape);
            // The same fit as that of the events alone.
            EXPECT_EQ(p.location, fitModel(sorted, Model::gev).result.parameters.location);
        }
        // Five events are too few to fit: the type keeps its count and status, but its return
        // levels are NaN and it stays out of the composite.
        const SampleAnalysis& few = a.types[2];
        EXPECT_EQ(few.eventCount, 5);
        EXPECT_EQ(few.fit.failure, FitFailure::tooFewValues);
        EXPECT_TRUE(std::isnan(few.returnLevels[0]));
        EXPECT_EQ(sampleStatus(few), "too few events");

        // The composite combines the fitted types only, and says it is partial.
        EXPECT_EQ(a.composite.truckCounts, (std::vector<int>{1, 2}));
        EXPECT_FALSE(a.composite.complete);
        EXPECT_EQ(compositeStatus(a.composite), "partial");
        const CompositeDistribution expected(
            {{a.types[0].eventShare, a.types[0].fit.result.parameters},
             {a.types[1].eventShare, a.types[1].fit.result.parameters}});
        for (std::size_t k = 0; k < options.returnPeriods.size(); ++k) {
            const double r = options.returnPeriods[k];
            EXPECT_EQ(a.composite.returnLevels[k], expected.returnLevel(r, 250.0));
            // A level for R years is exceeded in a year with probability 1/R. For R = 100 the
            // yearly probability of staying below is 0.99, so the cdf of one block must be
            // 0.99^(1/250), about 0.99996.
            EXPECT_NEAR(std::pow(expected.cdf(a.composite.returnLevels[k]), 250.0), 1.0 - 1.0 / r,
                        1e-9);
            // The composite level is above that of each type alone.
            EXPECT_GE(a.composite.returnLevels[k], a.types[0].returnLevels[k]);
            EXPECT_GE(a.composite.returnLevels[k], a.types[1].returnLevels[k]);
        }

        // All types: the largest magnitude of each block that holds any event.
        int withEvent = 0;
        // A block with events of several types counts once, so the total is below the sum of the
        // types' event counts.
        for (int b = 0; b < blocks; ++b) {
            bool any = false;
            for (const TypeMaxima& type : input.spans[0].types) {
                any = any || type.hasEvent[type.index(effect - 1, b)] != 0;
            }
            withEvent += any ? 1 : 0;
        }
        EXPECT_EQ(a.allTypes.eventCount, withEvent);
        // The 3-truck events belong to this sample even though they were too few for the
        // composite.
        EXPECT_EQ(a.allTypes.sample.back(),
                  std::max({a.types[0].sample.back(), a.types[1].sample.back(),
                            a.types[2].sample.back()}));
        EXPECT_TRUE(a.allTypes.fitted());
    }
}

TEST_F(StatsSyntheticRun, ResultsDoNotDependOnTheNumberOfThreads) {
    const ResultDirectory input = loadResultDirectory(dir.path());
    ASSERT_EQ(input.error, "");
    // The same span twice: four jobs for the workers, each with its own bootstrap.
    const std::vector<SpanMaxima> spans = {input.spans[0], input.spans[0]};
    std::string tables[2];
    // The first table comes from a single thread and is the reference for the one from four.
    for (const int threads : {1, 4}) {
        AnalysisOptions options;
        options.threads = threads;
        options.bootstrapSamples = 40;
        options.andersonDarlingSamples = 9;
        std::ostringstream out;
        writeResultTable(out, analyseSpans(spans, options), options);
        tables[threads == 1 ? 0 : 1] = out.str();
    }
    // Two empty tables would also compare equal.
    EXPECT_FALSE(tables[0].empty());
    EXPECT_EQ(tables[0], tables[1]);
}

/// One span of one load effect in 250 blocks: 1-truck events in every block, and 2-truck
/// events in the first `events` blocks from the given distribution.
SpanMaxima twoTypeSpan(int events, const GevParameters& second) {
    SpanMaxima span;
    span.spanLength = 15.0;
    span.blockCount = 250;
    span.effectCount = 1;
    // The seed restarts with each call and the 1-truck values are drawn first, so they are
    // identical in all cases; only the 2-truck events differ.
    UniformSource u(77);
    for (int n = 1; n <= 2; ++n) {
        TypeMaxima t;
        t.truckCount = n;
        t.blockCount = 250;
        t.effectCount = 1;
        t.values.assign(250, 0.0);
        t.hasEvent.assign(250, 0);
        // The arrays hold 250 blocks, so events must not exceed 250. Blocks from there on keep the
        // value 0 and no event flag: 30 events give a share of 0.12.
        for (int b = 0; b < (n == 1 ? 250 : events); ++b) {
            t.values[static_cast<std::size_t>(b)] =
                roundedToFile(drawGev(n == 1 ? GevParameters{1000.0, 30.0, 0.0} : second, u));
            t.hasEvent[static_cast<std::size_t>(b)] = 1;
        }
        span.types.push_back(std::move(t));
    }
    return span;
}

TEST(StatsComposite, WarnsWhereAFewEventsOrAHeavyTailDominate) {
    AnalysisOptions options;
    options.intervals = false;
    options.bootstrapSamples = 0;
    options.andersonDarlingSamples = 0;
    // The first case warns for its count, 30 being under 50. The second has an event in all 250
    // blocks and warns for its shape, whose expected text stops at "0." because the further digits
    // depend on the fit.
    const struct {
        int events;
        GevParameters second;
        ModelChoice model;
        const char* warning;  // its start; empty: no warning
    } cases[] = {
        {30,
         {1500.0, 80.0, 0.0},
         ModelChoice::gumbel,
         "2-truck events dominate the composite at 75 100 1000 years: 30 events (fewer than 50)"},
        {250,
         {1100.0, 50.0, 0.3},
         ModelChoice::gev,
         "2-truck events dominate the composite at 75 100 1000 years: shape 0."},
        {250, {1500.0, 80.0, 0.0}, ModelChoice::gumbel, ""},
        // Rare and lower than the 1-truck events: they do not dominate.
        {30, {800.0, 20.0, 0.0}, ModelChoice::gumbel, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        options.model = c.model;
        const EffectAnalysis e = analyseEffect(twoTypeSpan(c.events, c.second), 1, options);
        ASSERT_EQ(e.composite.truckCounts, (std::vector<int>{1, 2}));
        // One entry per return period, in the order 75, 100 and 1000 years, so index 2 below is
        // the 1000-year level.
        ASSERT_EQ(e.composite.dominant.size(), 3u);
        const std::string warning = compositeWarning(e.composite);
        // Compares the start only. An empty expected text matches any warning, hence the separate
        // check that both are empty or neither is.
        EXPECT_EQ(warning.rfind(c.warning, 0), 0u) << warning;
        EXPECT_EQ(warning.empty(), std::string(c.warning).empty()) << warning;
        if (!warning.empty()) {
            EXPECT_EQ(e.composite.dominant[2].truckCount, 2);
            EXPECT_GE(e.composite.dominant[2].share, 0.5);
            EXPECT_EQ(warning.find(','), std::string::npos);  // one CSV field as it is
        }
        std::ostringstream table;
        writeResultTable(table, {e}, options);
        // The 21 commas after "complete," are 21 empty fields before the warning, and the comma
        // behind it shows that another column follows. Adding or removing a column between status
        // and warning changes this number.
        EXPECT_NE(
            table.str().find(",composite,250,,,complete," + std::string(21, ',') + warning + ","),
            std::string::npos)
            << table.str();
        std::ostringstream summary;
        writeSummary(summary, {e}, 86400, options);
        EXPECT_EQ(summary.str().find("    warning: " + warning + "\n") != std::string::npos,
                  !warning.empty())
            << summary.str();
    }
}

// Each stage overwrites just the files it names; the others stay as the stage before left them.
TEST(StatsResultDirectory, ReportsWhatCannotBeAnalysed) {
    TestDirectory dir;
    EXPECT_EQ(loadResultDirectory(dir.path()).error,
              (dir.path() / "VRin.txt").string() + ": cannot be opened");

    // Hourly blocks, with span 20 listed twice and span 32 never given a result file.
    writeSettingsFile(dir.path(), {"20", "32", "20"}, 1, 0, 3600);
    writeBlockMaximaFile(dir.path() / "Span_20_ABS_1.txt", {{{100.0, 1}}, {{120.0, 1}}});
    writeBlockMaximaFile(dir.path() / "Span_20_ABS_2.txt", {{{100.0, 2}}});
    ResultDirectory r = loadResultDirectory(dir.path());
    EXPECT_EQ(r.error, (dir.path() / "Span_20_ABS_2.txt").string() +
                           ": holds 1 blocks, but Span_20_ABS_1.txt holds 2");

    // The second record, with truck count 0, stands for a block without an event. It brings the
    // file to two blocks like its neighbour, which clears the mismatch.
    writeBlockMaximaFile(dir.path() / "Span_20_ABS_2.txt", {{{100.0, 2}}, {{0.0, 0}}});
    r = loadResultDirectory(dir.path());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.blockSize, 3600);
    // 24 hourly blocks on each of 250 days make 6000 a year.
    EXPECT_EQ(r.blocksPerYear(), 250.0 * 24.0);
    // The repeated 20 is dropped and the order of the settings kept. A span without files is no
    // error: it is listed apart from the loaded ones.
    EXPECT_EQ(r.spanLengths, (std::vector<double>{20.0, 32.0}));
    ASSERT_EQ(r.spans.size(), 1u);
    EXPECT_EQ(r.spans[0].types.size(), 2u);
    EXPECT_EQ(r.spansWithoutFiles, (std::vector<double>{32.0}));

    // 17 is the first count above the limit of 16. The result files from before are still there,
    // yet the error names the settings file.
    writeSettingsFile(dir.path(), {"20"}, 17, 1, 0);
    EXPECT_EQ(loadResultDirectory(dir.path()).error,
              (dir.path() / "VRin.txt").string() +
                  ": Invalid setting: number of load effects = '17' (must be 1 to 16)");
}

}  // namespace
