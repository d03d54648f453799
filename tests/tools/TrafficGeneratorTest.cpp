#include "traffic/TrafficGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TrafficRun.h"
#include "support/TestDirectory.h"

namespace {

/// The trucks of a run of the command, parsed back from its lines; every line is checked to be
/// a complete record that the parser reads back to itself.
std::vector<Vehicle> generatedTrucks(const std::vector<std::string>& args) {
    const TrafficRun run = runTraffic(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = splitLines(run.out);
    EXPECT_EQ(lines.back(), "") << "the last line has no line feed";
    lines.pop_back();
    std::vector<Vehicle> trucks;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), 78u) << line;
        trucks.emplace_back(line);
        EXPECT_EQ(trucks.back().formatRecord(), line);
    }
    return trucks;
}

/// Headways in 0.01 s between successive trucks of the same lane, with whether the follower
/// has the speed of the truck ahead.
struct LaneHeadway {
    std::int64_t headway;
    bool sameSpeed;
};

std::vector<LaneHeadway> laneHeadways(const std::vector<Vehicle>& trucks) {
    std::map<int, const Vehicle*> last;
    std::vector<LaneHeadway> headways;
    for (const Vehicle& v : trucks) {
        const auto found = last.find(v.lane);
        if (found != last.end()) {
            headways.push_back(
                {hundredthsOf(v) - hundredthsOf(*found->second), v.speed == found->second->speed});
        }
        last[v.lane] = &v;
    }
    return headways;
}

TEST(TrafficGenerator, SameSeedGivesIdenticalOutputAnotherSeedDiffers) {
    const TrafficRun first = runTraffic({"--trucks", "3000", "--seed", "7"});
    const TrafficRun again = runTraffic({"--trucks", "3000", "--seed", "7"});
    const TrafficRun other = runTraffic({"--trucks", "3000", "--seed", "8"});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.out, again.out);
    EXPECT_EQ(splitLines(other.out).size(), splitLines(first.out).size());
    const std::vector<std::string> a = splitLines(first.out);
    const std::vector<std::string> b = splitLines(other.out);
    int differing = 0;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        differing += a[i] != b[i];
    }
    EXPECT_GT(differing, 2990);

    // The command writes exactly the library's trucks, one formatted record per line.
    TrafficRequest request;
    request.truckCount = 3000;
    request.days = 1.5;
    request.seed = 7;
    std::string text;
    TrafficGenerator(request).generate([&](const Vehicle& v) {
        text += v.formatRecord();
        text += '\n';
    });
    EXPECT_EQ(text, first.out);
}

TEST(TrafficGenerator, RecordsAreCompleteAndPlausibleInBothModes) {
    struct Case {
        const char* directions;
        double lane2ShareMin;
        double lane2ShareMax;
    };
    // Two-way: one lane per direction, half each; one-way: lane 2 for overtaking.
    const Case cases[] = {{"2", 0.48, 0.52}, {"1", 0.12, 0.20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--directions ") + c.directions);
        const std::vector<Vehicle> trucks =
            generatedTrucks({"--trucks", "20000", "--directions", c.directions, "--seed", "3"});
        ASSERT_EQ(trucks.size(), 20000u);
        int lane2 = 0;
        for (const Vehicle& v : trucks) {
            ASSERT_EQ(v.headCode, 1);
            ASSERT_EQ(v.spareCode, 0);
            ASSERT_EQ(v.endCode, 0);
            ASSERT_GE(v.axleCount, 2);
            ASSERT_LE(v.axleCount, 6);
            int sum = 0;
            int spacingSum = 0;
            for (int a = 1; a <= 9; ++a) {
                if (a <= v.axleCount) {
                    ASSERT_GE(v.axleWeight(a), 15);
                    ASSERT_LE(v.axleWeight(a), 250);
                    sum += v.axleWeight(a);
                } else {
                    ASSERT_EQ(v.axleWeight(a), 0) << "axle " << a;
                }
            }
            for (int s = 1; s <= 8; ++s) {
                if (s < v.axleCount) {
                    ASSERT_GE(v.axleSpacing(s), 13);
                    ASSERT_LE(v.axleSpacing(s), 99);
                    spacingSum += v.axleSpacing(s);
                } else {
                    ASSERT_EQ(v.axleSpacing(s), 0) << "spacing " << s;
                }
            }
            ASSERT_EQ(v.grossWeight, sum);
            ASSERT_GE(v.grossWeight, 40);
            ASSERT_LE(v.grossWeight, 610);
            ASSERT_GT(v.length, spacingSum + 20);
            ASSERT_LE(v.length, 200);
            ASSERT_GE(v.speed, 222);
            ASSERT_LE(v.speed, 250);
            if (std::string(c.directions) == "2") {
                ASSERT_TRUE(v.direction == v.lane && (v.lane == 1 || v.lane == 2));
            } else {
                ASSERT_EQ(v.direction, 1);
                ASSERT_TRUE(v.lane == 1 || v.lane == 2);
            }
            lane2 += v.lane == 2;
        }
        const double share = lane2 / 20000.0;
        EXPECT_GE(share, c.lane2ShareMin);
        EXPECT_LE(share, c.lane2ShareMax);
    }
}

TEST(TrafficGenerator, TruckMixIsHeavyTraffic) {
    const std::vector<Vehicle> trucks = generatedTrucks({"--trucks", "20000", "--seed", "4"});
    std::array<int, 7> byAxles{};
    int light = 0;
    int heavy = 0;
    int overloaded = 0;
    double grossSum = 0.0;
    for (const Vehicle& v : trucks) {
        ++byAxles[static_cast<std::size_t>(v.axleCount)];
        light += v.grossWeight < 150;
        heavy += v.grossWeight > 400;
        overloaded += v.grossWeight > 460;
        grossSum += v.grossWeight;
        if (v.axleCount == 5) {  // tridem of the semitrailer
            ASSERT_GE(v.axleSpacing(3), 13);
            ASSERT_LE(v.axleSpacing(3), 14);
            ASSERT_GE(v.axleSpacing(4), 13);
            ASSERT_LE(v.axleSpacing(4), 14);
        }
    }
    for (int n = 2; n <= 6; ++n) {
        EXPECT_GT(byAxles[static_cast<std::size_t>(n)], 500) << n << " axles";
    }
    EXPECT_EQ(*std::max_element(byAxles.begin(), byAxles.end()), byAxles[5]);
    EXPECT_NEAR(byAxles[5] / 20000.0, 0.5, 0.03);
    // Empty, loaded and overloaded trucks all occur; the mean is that of a real truck stream.
    EXPECT_GT(light, 1000);
    EXPECT_GT(heavy, 1500);
    EXPECT_GT(overloaded, 50);
    EXPECT_GT(grossSum / 20000.0, 220.0);
    EXPECT_LT(grossSum / 20000.0, 320.0);
}

TEST(TrafficGenerator, TimesAreInOrderAndFillThePeriod) {
    struct Case {
        int startDay;
        int days;
        int trucks;
    };
    // The last case ends on the last day of the calendar: day 25, month 10, year 99.
    const Case cases[] = {{0, 2, 400}, {260, 3, 5000}, {23748, 2, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("start day " + std::to_string(c.startDay));
        const std::vector<Vehicle> trucks =
            generatedTrucks({"--trucks", std::to_string(c.trucks), "--days", std::to_string(c.days),
                             "--start-day", std::to_string(c.startDay)});
        ASSERT_EQ(trucks.size(), static_cast<std::size_t>(c.trucks));
        for (std::size_t i = 1; i < trucks.size(); ++i) {
            ASSERT_LE(hundredthsOf(trucks[i - 1]), hundredthsOf(trucks[i])) << "truck " << i;
        }
        for (const Vehicle& v : trucks) {
            ASSERT_GE(v.dayIndex(), c.startDay);
            ASSERT_LT(v.dayIndex(), c.startDay + c.days);
            ASSERT_LE(v.year, 99);
        }
        EXPECT_EQ(trucks.back().dayIndex(), c.startDay + c.days - 1);
        // The stream fills the period: its first and last trucks are near its ends.
        const double mean = c.days * 8640000.0 / c.trucks;
        EXPECT_LT(hundredthsOf(trucks.front()) - c.startDay * 8640000LL, 10 * mean);
        EXPECT_LT((c.startDay + c.days) * 8640000LL - hundredthsOf(trucks.back()), 10 * mean);
    }
}

TEST(TrafficGenerator, StartDayFollowsTheCalendar) {
    struct Case {
        int startDay;
        int day;
        int month;
        int year;
    };
    const Case cases[] = {{0, 1, 1, 5},     {24, 25, 1, 5}, {25, 1, 2, 5},
                          {249, 25, 10, 5}, {250, 1, 1, 6}, {23749, 25, 10, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE("start day " + std::to_string(c.startDay));
        const std::vector<Vehicle> trucks = generatedTrucks(
            {"--trucks", "5", "--days", "1", "--start-day", std::to_string(c.startDay)});
        ASSERT_EQ(trucks.size(), 5u);
        for (const Vehicle& v : trucks) {
            EXPECT_EQ(v.day, c.day);
            EXPECT_EQ(v.month, c.month);
            EXPECT_EQ(v.year, c.year);
            EXPECT_EQ(v.dayIndex(), c.startDay);
            EXPECT_LT(v.hour, 24);
            EXPECT_LT(v.minute, 60);
            EXPECT_LT(v.second, 60);
        }
    }
}

TEST(TrafficGenerator, AchievedFlowMatchesTheRequest) {
    // 20000 trucks at 2000 trucks/day: 10 days, about 43.2 s between trucks.
    const std::vector<Vehicle> trucks =
        generatedTrucks({"--trucks", "20000", "--flow", "2000", "--seed", "9"});
    ASSERT_EQ(trucks.size(), 20000u);
    const double span =
        static_cast<double>(hundredthsOf(trucks.back()) - hundredthsOf(trucks.front())) / 8640000.0;
    EXPECT_NEAR(19999.0 / span, 2000.0, 40.0);
    int direction1 = 0;
    for (const Vehicle& v : trucks) {
        direction1 += v.direction == 1;
    }
    EXPECT_NEAR(direction1, 10000, 300);

    // Free headways are exponential: about 36% of all headways exceed the mean (8% of the
    // trucks follow closely at 1 to 3 s, the rest have a mean of 46.8 s).
    const double mean = 8640000.0 / 2000.0;
    int longer = 0;
    for (std::size_t i = 1; i < trucks.size(); ++i) {
        longer += static_cast<double>(hundredthsOf(trucks[i]) - hundredthsOf(trucks[i - 1])) > mean;
    }
    EXPECT_NEAR(longer / 19999.0, 0.92 * std::exp(-mean / ((mean - 0.08 * 200.0) / 0.92)), 0.015);

    // Days and flow together give their product in trucks.
    EXPECT_EQ(generatedTrucks({"--days", "3", "--flow", "350"}).size(), 1050u);
}

TEST(TrafficGenerator, CloseFollowingGivesShortHeadwaysInTheLane) {
    // At 500 trucks/day a lane rarely sees two free trucks within 3 s, so short headways
    // come from the close followers.
    const std::vector<LaneHeadway> sparse =
        laneHeadways(generatedTrucks({"--trucks", "20000", "--flow", "500", "--seed", "2"}));
    int under3s = 0;
    for (const LaneHeadway& h : sparse) {
        if (h.headway < 300) {
            ++under3s;
            EXPECT_TRUE(h.sameSpeed) << "a close follower keeps the speed of the truck ahead";
        }
    }
    EXPECT_GT(under3s / static_cast<double>(sparse.size()), 0.06);
    EXPECT_LT(under3s / static_cast<double>(sparse.size()), 0.11);

    // No two trucks of a lane are less than 1 s apart, even at the highest flow.
    for (const char* flow : {"500", "20000"}) {
        const std::vector<LaneHeadway> headways =
            laneHeadways(generatedTrucks({"--trucks", "20000", "--flow", flow, "--seed", "2"}));
        const auto shortest = std::min_element(
            headways.begin(), headways.end(),
            [](const LaneHeadway& a, const LaneHeadway& b) { return a.headway < b.headway; });
        EXPECT_GE(shortest->headway, 100) << "flow " << flow;
    }
}

TEST(TrafficGenerator, JamGivesShortHeadwaysInAnyLaneAndOverlappingTrucks) {
    const std::vector<std::string> args = {"--flow", "4000", "--days", "5", "--seed", "2"};
    std::vector<std::string> jamArgs = args;
    jamArgs.push_back("--jam");
    const std::vector<Vehicle> jam = generatedTrucks(jamArgs);
    ASSERT_EQ(jam.size(), 20000u);
    EXPECT_NE(runTraffic(jamArgs).out, runTraffic(args).out);

    // Headways to the truck before, in any lane: 8 % close followers at 0.5 to 2.5 s beside
    // the free trucks' exponential gaps that fall there; the followers take either lane.
    int inRange = 0;
    int otherLane = 0;
    for (std::size_t i = 1; i < jam.size(); ++i) {
        const std::int64_t h = hundredthsOf(jam[i]) - hundredthsOf(jam[i - 1]);
        if (h >= 50 && h <= 250) {
            ++inRange;
            otherLane += jam[i].lane != jam[i - 1].lane ? 1 : 0;
        }
    }
    const double mean = 8640000.0 / 4000.0;
    const double freeMean = (mean - 0.08 * 150.0) / 0.92;
    const double expected =
        0.08 + 0.92 * (std::exp(-50.0 / freeMean) - std::exp(-250.0 / freeMean));
    EXPECT_NEAR(inRange / 19999.0, expected, 0.01);
    EXPECT_NEAR(otherLane / static_cast<double>(inRange), 0.5, 0.05);

    // Trucks of a lane come down to 0.05 s apart, and some overlap the truck ahead.
    int overlapping = 0;
    std::map<int, const Vehicle*> last;
    std::int64_t shortest = 100;
    for (const Vehicle& v : jam) {
        if (const auto ahead = last.find(v.lane); ahead != last.end()) {
            const std::int64_t h = hundredthsOf(v) - hundredthsOf(*ahead->second);
            shortest = std::min(shortest, h);
            overlapping += h * ahead->second->speed < 100 * ahead->second->length ? 1 : 0;
        }
        last[v.lane] = &v;
    }
    EXPECT_GE(shortest, TrafficGenerator::jamLaneHeadway);
    EXPECT_LT(shortest, 20);
    EXPECT_GT(overlapping, 50);
}

TEST(TrafficGenerator, DemoTrafficIsTheToolsOutput) {
    const std::string demo = readFile(VELMORANTIDE_EXAMPLES "/demo/traffic.txt");
    ASSERT_FALSE(demo.empty());
    const TrafficRun run =
        runTraffic({"--trucks", "400", "--days", "2", "--directions", "2", "--seed", "1"});
    EXPECT_EQ(run.out, demo);

    // The settings beside it name that file on line 3, with line feeds only.
    const std::string settings = readFile(VELMORANTIDE_EXAMPLES "/demo/VRin.txt");
    EXPECT_EQ(settings.find('\r'), std::string::npos);
    const std::vector<std::string> lines = splitLines(settings);
    ASSERT_EQ(lines.size(), 28u);  // 27 lines, each ended by a line feed
    EXPECT_EQ(lines[2], "traffic.txt");
    EXPECT_EQ(lines[6], "20,32,45,");
}

}  // namespace
