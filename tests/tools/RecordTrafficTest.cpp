/*
 * Tests how a traffic record is fitted into streams by direction and lane and how new traffic is
 * resampled from them. Some tests call fitTrafficRecord and RecordTrafficGenerator directly and
 * compare flows, weights and headways with the record; the others go through the traffic command
 * and check its output, its report and its errors. The records are themselves made by the
 * synthetic generator or by hand, so what went in is known exactly.
 */
#include "traffic/RecordTrafficGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TrafficRun.h"
#include "support/TestDirectory.h"
#include "traffic/RandomSource.h"
#include "traffic/TrafficGenerator.h"
#include "traffic/TrafficRecord.h"

namespace {

/// A record with a day-and-night profile: 20 days of two-way synthetic traffic at 6000 trucks a
/// day, thinned by the hour (a tenth of the trucks kept at 3 a.m., all of them at 3 p.m.).
std::vector<Vehicle> profiledRecord() {
    // 120000 trucks over 20 days are the 6000 a day. The thinning draws from its own random
    // source, so it does not disturb the sequence of the generator.
    TrafficRequest request;
    request.truckCount = 120000;
    request.days = 20;
    request.seed = 77;
    RandomSource thinning(5);
    std::vector<Vehicle> record;
    TrafficGenerator(request).generate([&](const Vehicle& v) {
        // The cosine is 1 at hour 3, which keeps 0.55 - 0.45 = 0.10 of the trucks, and -1 at hour
        // 15, which keeps all of them. At hour 9 it is 0, and about 0.55 are kept.
        const double keep = 0.55 - 0.45 * std::cos((v.hour - 3) * 3.14159265358979 / 12.0);
        if (thinning.uniform() < keep) {
            record.push_back(v);
        }
    });
    return record;
}

// Copies each truck out of the generator's callback into one list, in the order generated. The
// same record, days, seed and start day give the same list, on which the test of repeatability
// relies.
std::vector<Vehicle> resampled(const TrafficRecord& record, double days, std::uint64_t seed,
                               int startDay = 0) {
    std::vector<Vehicle> trucks;
    RecordTrafficGenerator(record, days, seed, startDay).generate([&](const Vehicle& v) {
        trucks.push_back(v);
    });
    return trucks;
}

/// The largest distance between the empirical distribution functions of two samples.
double kolmogorovSmirnov(std::vector<int> a, std::vector<int> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double distance = 0.0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const int x = std::min(a[i], b[j]);
        // All copies of a value are passed in both samples before the distance is taken; measuring
        // in the middle of a tie would report a gap that is not there. Once one sample is used up
        // the gap can only shrink, so the loop may stop.
        while (i < a.size() && a[i] == x) {
            ++i;
        }
        while (j < b.size() && b[j] == x) {
            ++j;
        }
        distance = std::max(distance, std::fabs(static_cast<double>(i) / a.size() -
                                                static_cast<double>(j) / b.size()));
    }
    return distance;
}

std::vector<int> grossWeights(const std::vector<Vehicle>& trucks) {
    std::vector<int> weights;
    for (const Vehicle& v : trucks) {
        weights.push_back(v.grossWeight);
    }
    return weights;
}

// The profile of the record is steep, so an even spread of trucks over the day would miss the
// hourly flows by far. A year of 250 days is generated to keep the scatter of each hour within the
// tolerance.
TEST(RecordTraffic, GeneratedYearReproducesTheRecordsFlowAndWeights) {
    const RecordReading reading = fitTrafficRecord(profiledRecord(), "record.txt");
    ASSERT_EQ(reading.error, "");
    const TrafficRecord& record = reading.record;
    ASSERT_EQ(record.recordDays, 20);
    ASSERT_EQ(record.streams.size(), 2u);
    const std::vector<Vehicle> year = resampled(record, 250, 3);

    // Per direction and lane and per hour of the day, within 5 % of the record's flow.
    std::map<std::tuple<int, int, int>, double> flow;
    for (const Vehicle& v : year) {
        // Each truck adds 1/250, so the sum is in trucks per day, the same unit as the record's
        // hourly flow.
        flow[std::make_tuple(v.direction, v.lane, v.hour)] += 1.0 / 250.0;
    }
    for (const RecordStream& s : record.streams) {
        for (int h = 0; h < 24; ++h) {
            const double recorded = s.hourlyFlow[static_cast<std::size_t>(h)];
            const double generated = flow[std::make_tuple(s.direction, s.lane, h)];
            EXPECT_NEAR(generated / recorded, 1.0, 0.05)
                << "direction " << s.direction << " lane " << s.lane << " hour " << h;
        }
    }
    // The profile is there: 3 a.m. carries about a tenth of 3 p.m.
    EXPECT_LT((flow[{1, 1, 3}]), (0.15 * flow[{1, 1, 15}]));

    // The weights are compared with the trucks that the fit kept in its streams, since those are
    // the ones that can be drawn.
    std::vector<Vehicle> kept;
    for (const RecordStream& s : record.streams) {
        kept.insert(kept.end(), s.trucks.begin(), s.trucks.end());
    }
    EXPECT_LE(kolmogorovSmirnov(grossWeights(kept), grossWeights(year)), 0.02);
}

TEST(RecordTraffic, TrucksAreRecordedOnesInTimeOrderWithoutOverlapInALane) {
    const RecordReading reading = fitTrafficRecord(profiledRecord(), "record.txt");
    ASSERT_EQ(reading.error, "");
    // Ten days from start day 250 must give day indices from 250 to 259, which the loop below
    // checks for each truck.
    const std::vector<Vehicle> trucks = resampled(reading.record, 10, 9, 250);
    ASSERT_GT(trucks.size(), 20000u);

    // Each truck is a copy of a truck recorded in its direction and lane.
    std::map<std::pair<int, int>, std::set<std::string>> recorded;
    // Sets the time stamp to 0 before formatting, so a resampled truck and its original give the
    // same text whenever they pass. Any other field that differs makes the lookup fail.
    const auto body = [](const Vehicle& v) {
        Vehicle copy = v;
        setTimeStamp(copy, 0);
        return copy.formatRecord();
    };
    for (const RecordStream& s : reading.record.streams) {
        for (const Vehicle& v : s.trucks) {
            recorded[{s.direction, s.lane}].insert(body(v));
        }
    }
    // Holds the latest truck seen for a lane number. The pointers refer to elements of trucks,
    // which must not change size during the loop.
    std::map<int, const Vehicle*> last;
    std::int64_t previous = 0;
    std::size_t shortOnes = 0;
    for (const Vehicle& v : trucks) {
        const auto& pool = recorded[{v.direction, v.lane}];
        ASSERT_TRUE(pool.contains(body(v))) << v.formatRecord();
        const std::int64_t t = hundredthsOf(v);
        ASSERT_GE(t, previous);
        ASSERT_GE(v.dayIndex(), 250);
        ASSERT_LT(v.dayIndex(), 260);
        previous = t;
        if (const auto ahead = last.find(v.lane); ahead != last.end()) {
            const Vehicle& a = *ahead->second;
            const std::int64_t headway = t - hundredthsOf(a);
            // The truck ahead has passed: its length over its speed, in 0.01 s.
            ASSERT_GE(headway * a.speed, 100 * a.length) << v.formatRecord();
            shortOnes += headway < TrafficRecord::shortHeadwayLimit ? 1 : 0;
        }
        last[v.lane] = &v;
    }
    // The record's share of short headways carries over (about 11 % in each lane).
    const double share = static_cast<double>(shortOnes) / static_cast<double>(trucks.size());
    EXPECT_NEAR(share, reading.record.streams[0].shortShare, 0.02);

    // Deterministic by seed; another seed gives other traffic.
    const std::vector<Vehicle> again = resampled(reading.record, 10, 9, 250);
    const std::vector<Vehicle> other = resampled(reading.record, 10, 10, 250);
    ASSERT_EQ(again.size(), trucks.size());
    for (std::size_t i = 0; i < trucks.size(); ++i) {
        ASSERT_EQ(again[i].formatRecord(), trucks[i].formatRecord());
    }
    // If the two lists differ in length they already differ, and the empty string stands for that,
    // as it cannot equal a record. Otherwise one truck well into the list is compared.
    EXPECT_NE(other.size() == trucks.size() ? other[100].formatRecord() : std::string(),
              trucks[100].formatRecord());
}

TEST(RecordTraffic, FitKeepsUsableTrucksByDirectionAndLane) {
    // The fixed fields make a truck that the fit accepts, so a case can fail by its direction,
    // lane, hour, second or speed alone. The minutes are not set, and the seconds alone separate
    // trucks within an hour.
    const auto truck = [](int direction, int lane, int hour, int second, int speed) {
        Vehicle v;
        v.headCode = 1;
        v.year = 5;
        v.month = 1;
        v.day = 3;
        v.hour = hour;
        v.second = second;
        v.direction = direction;
        v.lane = lane;
        v.speed = speed;
        v.axleCount = 2;
        v.grossWeight = 200;
        v.length = 100;
        return v;
    };
    // Direction 1: three trucks in lane 1 at 7:00:00, 7:00:02 (short) and 7:00:30, one in
    // lane 2 at 8 o'clock; direction 2: one truck, and one with no speed, which is dropped.
    const RecordReading reading =
        fitTrafficRecord({truck(1, 1, 7, 0, 230), truck(1, 1, 7, 2, 230), truck(1, 1, 7, 30, 230),
                          truck(1, 2, 8, 0, 240), truck(2, 1, 9, 0, 230), truck(2, 1, 9, 5, 0)},
                         "r.txt");
    ASSERT_EQ(reading.error, "");
    const TrafficRecord& r = reading.record;
    EXPECT_EQ(r.trucksRead, 6);
    // The truck with speed 0 still counts as read, hence 6 read and 5 kept.
    EXPECT_EQ(r.trucksKept, 5);
    EXPECT_EQ(r.recordDays, 1);
    ASSERT_EQ(r.streams.size(), 3u);
    // The streams come sorted by direction and then lane: (1, 1), (1, 2), (2, 1).
    EXPECT_EQ(std::tie(r.streams[0].direction, r.streams[0].lane), std::make_tuple(1, 1));
    EXPECT_EQ(std::tie(r.streams[2].direction, r.streams[2].lane), std::make_tuple(2, 1));
    EXPECT_EQ(r.streams[0].hourlyFlow[7], 3.0);
    // The two headways are 2 s and 28 s, or 200 and 2800 in 0.01 s. The first alone is short,
    // which gives a share of 1 in 2.
    EXPECT_EQ(r.streams[0].shortHeadways, std::vector<int>{200});
    EXPECT_DOUBLE_EQ(r.streams[0].shortShare, 0.5);
    EXPECT_EQ(r.streams[1].hourlyFlow[8], 1.0);
    const std::string report = recordReport(r);
    // Lane 1 of direction 1 has 3 of the 5 kept trucks, hence the 60.0 %. The figures are compared
    // with their spacing, so a change in the layout of the report fails here as well.
    for (const char* figure : {"Trucks read: 6\n", "Trucks kept: 5\n", "Days with trucks: 1\n",
                               "direction 1 lane 1         3   60.0 %          50.0 %",
                               "07      3.00    0.00    0.00\n"}) {
        EXPECT_NE(report.find(figure), std::string::npos) << figure << "\n" << report;
    }
}

// One resampling is asked for in three ways, with the same record, days and seed, so the traffic
// must be the same each time and just the place of the figures changes.
TEST(RecordTraffic, CommandWritesTheTrafficAndReportsTheFigures) {
    const TestDirectory directory;
    ASSERT_EQ(runTraffic({"--days", "3", "--seed", "2", "--output", "record.txt"}).status, 0);

    const TrafficRun toFile =
        runTraffic({"--from", "record.txt", "--days", "2", "--seed", "8", "--output", "out.txt"});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.err, "");
    // rfind from position 0 matches at the very start or not at all, so the report must open with
    // these lines.
    EXPECT_EQ(toFile.out.rfind("Record: record.txt\nTrucks read: 6000\nTrucks kept: 6000\n", 0), 0u)
        << toFile.out;
    const std::string traffic = readFile("out.txt");
    const std::vector<std::string> lines = splitLines(traffic);
    EXPECT_GT(lines.size(), 3000u);

    // To the standard output, the figures go to the standard error, or to --report.
    const TrafficRun toConsole = runTraffic({"--from", "record.txt", "--days=2", "--seed", "8"});
    // This run also gives the days as "--days=2", so both ways of writing an option must have the
    // same effect.
    EXPECT_EQ(toConsole.status, 0);
    EXPECT_EQ(toConsole.out, traffic);
    EXPECT_EQ(toConsole.err, toFile.out);
    const TrafficRun reported = runTraffic(
        {"--from", "record.txt", "--days", "2", "--seed", "8", "--report", "figures.txt"});
    EXPECT_EQ(reported.status, 0);
    EXPECT_EQ(reported.out, traffic);
    EXPECT_EQ(reported.err, "");
    EXPECT_EQ(readFile("figures.txt"), toFile.out);
}

// Errors about the record and errors about the options are kept in two tables because they look
// different: the second kind ends with a line that points to --help, the first is one line alone.
TEST(RecordTraffic, BadRecordsAndOptionsExitTwoWritingNothing) {
    const TestDirectory directory;
    writeFile("empty.txt", "\n  \n");
    const std::string good = runTraffic({"--trucks", "20", "--directions", "2"}).out;
    writeFile("good.txt", good);
    // Every direction-2 truck given a speed of 0: the direction has trucks but none kept.
    std::string noDirection2;
    int direction2 = 0;
    for (const std::string& line : splitLines(good)) {
        if (line.empty()) {
            continue;
        }
        // Reads the line into a truck, changes its speed and formats it again, so the other fields
        // stay valid and speed is the sole reason to drop it. The trucks of direction 2 are
        // counted because the expected message states their number.
        Vehicle v(line);
        if (v.direction == 2) {
            v.speed = 0;
            ++direction2;
        }
        noDirection2 += v.formatRecord() + "\n";
    }
    writeFile("nodirection2.txt", noDirection2);
    writeFile("junk.txt", "hello\nworld\n");
    std::filesystem::create_directory("folder");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The folder exists but is no readable file, so it gets the same message as a missing one. The
    // two junk lines count as read trucks, hence "2 read".
    const Case cases[] = {
        {{"--from", "missing.txt"}, "cannot read the record 'missing.txt'"},
        {{"--from", "folder"}, "cannot read the record 'folder'"},
        {{"--from", "empty.txt"}, "the record 'empty.txt' holds no truck"},
        {{"--from", "junk.txt"},
         "the record 'junk.txt' has no truck that can be resampled (2 read; a truck needs "
         "direction and lane 1 or 2, 1 to 9 axles, a gross weight and a speed above 0 and a "
         "valid time stamp)"},
        {{"--from", "nodirection2.txt"},
         "the record 'nodirection2.txt' has no kept truck in direction 2 (" +
             std::to_string(direction2) + " read)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Both outputs are asked for, so the checks that neither file exists show that the record
        // is judged before either is created.
        args.insert(args.end(), {"--output", "out.txt", "--report", "figures.txt"});
        const TrafficRun run = runTraffic(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velmorantide-traffic: " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists("out.txt")) << c.message;
        EXPECT_FALSE(std::filesystem::exists("figures.txt")) << c.message;
    }

    // The start day case is one day too long: 23700 + 51 = 23751, against the limit of 23750. The
    // last case gives --report without a record to report on.
    const Case options[] = {
        {{"--from", "good.txt", "--trucks", "5"},
         "--trucks cannot be given with --from: the record fixes the traffic"},
        {{"--from", "good.txt", "--flow", "5"},
         "--flow cannot be given with --from: the record fixes the traffic"},
        {{"--from", "good.txt", "--directions", "1"},
         "--directions cannot be given with --from: the record fixes the traffic"},
        {{"--from", "good.txt", "--jam"},
         "--jam cannot be given with --from: the record fixes the traffic"},
        {{"--from", "good.txt", "--start-day", "23700", "--days", "51"},
         "the traffic would run past the end of year 99: --start-day 23700 plus 51 days must be "
         "at most 23750"},
        {{"--from="}, "option '--from' needs a file name"},
        {{"--report", "figures.txt"}, "--report needs --from: it takes the figures of a record"},
    };
    for (const Case& c : options) {
        const TrafficRun run = runTraffic(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, "velmorantide-traffic: " + c.message +
                               "\nTry 'velmorantide-traffic --help' for more information.\n");
    }
}

}  // namespace
