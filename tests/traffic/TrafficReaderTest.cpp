/*
 * Exercises the reading of a traffic file into trucks, then two steps that work on the trucks once
 * read: splitting them into two lanes and finding the period they span. Most tests build text from
 * fixed-column records, pass it through readTraffic, which writes a file and constructs a
 * TrafficReader on it, and check the Reading that comes back. Settings must be in place before the
 * reader is constructed, since construction does the whole reading. The largest test compares
 * mapped, threaded reading with a reference put together from small files. The lane and period
 * tests fill the vehicle list directly and need no file.
 */
#include "traffic/TrafficReader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/SpanData.h"
#include "support/TestDirectory.h"

namespace {

/// A 78-column record with the given time stamp, speed, gross weight, direction and lane.
std::string record(int day, int hour, int minute, int second, int speed, int grossWeight,
                   int direction, int lane) {
    // Month 1 of year 5 is where the calendar starts, so day 1 has day index 0. Fields not set
    // here keep their defaults, and several tests rely on the end code, the last column, being 0.
    Vehicle v;
    v.headCode = 1;
    v.day = day;
    v.month = 1;
    v.year = 5;
    v.hour = hour;
    v.minute = minute;
    v.second = second;
    v.speed = speed;
    v.grossWeight = grossWeight;
    v.length = 100;
    v.axleCount = 2;
    v.direction = direction;
    v.lane = lane;
    // The second axle takes what the halving leaves, so the axle weights add up to the gross
    // weight even when it is odd: 35 gives 17 and 18.
    v.axleData[0] = grossWeight / 2;
    v.axleData[1] = 40;
    v.axleData[2] = grossWeight - grossWeight / 2;
    return v.formatRecord();
}

// Filled by position in readTraffic and readInSmallPieces, so a change in the order of the fields
// must be made there too.
struct Reading {
    std::vector<Vehicle> vehicles;
    int count;
    int droppedForSpeed;
    std::string console;
    /// The reader's counts of directions 1 and 2 and of lanes 1 and 2.
    std::array<int, 4> counts{};
};

/// The trucks of directions 1 and 2 and of lanes 1 and 2, counted one by one.
std::array<int, 4> countsOf(const std::vector<Vehicle>& vehicles) {
    // Starts at zero. A truck of another direction or lane adds to neither entry of its pair, so a
    // pair may sum to less than the number of trucks.
    std::array<int, 4> counts{};
    for (const Vehicle& v : vehicles) {
        counts[0] += v.direction == 1 ? 1 : 0;
        counts[1] += v.direction == 2 ? 1 : 0;
        counts[2] += v.lane == 1 ? 1 : 0;
        counts[3] += v.lane == 2 ? 1 : 0;
    }
    return counts;
}

// The defaults matter to the callers: 35 is the weight threshold behind the expected counts, and
// 85 km/h is the constant speed when only the flag is given.
Reading readTraffic(const std::string& text, bool constantSpeed, double speed = 85.0,
                    int threshold = 35, int threads = 1) {
    TestDirectory dir;
    writeFile("traffic.txt", text);
    SpanData data;
    data.options.simulationThreads = threads;
    data.settings.useConstantSpeed = constantSpeed;
    data.settings.constantSpeed = speed;
    data.settings.minimumGrossWeight = threshold;
    // Must come before the reader, whose messages are written while it is being constructed.
    CapturedConsole console;
    TrafficReader reader(data.traffic, data.settings, data.options.simulationThreads,
                         "traffic.txt");
    EXPECT_TRUE(reader.opened());
    // The trucks are copied out because the span data ends with this function.
    return {data.traffic.vehicles,
            reader.vehicleCount(),
            reader.droppedForSpeed(),
            console.out(),
            {reader.countInDirection(1), reader.countInDirection(2), reader.countInLane(1),
             reader.countInLane(2)}};
}

TEST(TrafficReader, SkipsBlankLinesAndReadsAFinalLineWithoutLineFeed) {
    // Mixes empty lines, a line of only a carriage return, both line endings and a last record
    // with no ending; the seconds 5 and 9 and the minute 1 tell the three trucks apart.
    const std::string text = "\n\n" + record(1, 0, 0, 5, 236, 400, 1, 1) + "\n\n\r\n" +
                             record(1, 0, 0, 9, 236, 400, 2, 2) + "\r\n\n" +
                             record(1, 0, 1, 0, 236, 400, 1, 1);
    const Reading r = readTraffic(text, false);
    // Stops the test here on a wrong count, as the lines below index the vehicles without a check.
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.vehicles[0].second, 5);
    EXPECT_EQ(r.vehicles[1].second, 9);
    EXPECT_EQ(r.vehicles[1].endCode, 0);  // the carriage return is not column 78
    EXPECT_EQ(r.vehicles[2].minute, 1);
    EXPECT_EQ(r.console, "");
}

// The threshold is inclusive: with 35, the trucks of 35 and 36 stay and the one of 34 goes.
TEST(TrafficReader, AppliesTheWeightThresholdToTheRecordedWeight) {
    const std::string text = record(1, 0, 0, 1, 236, 35, 1, 1) + "\n" +
                             record(1, 0, 0, 2, 236, 34, 1, 1) + "\n" +
                             record(1, 0, 0, 3, 236, 36, 1, 1) + "\n";
    const Reading r = readTraffic(text, false);
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.vehicles[0].grossWeight, 35);
    EXPECT_EQ(r.vehicles[1].grossWeight, 36);
}

TEST(TrafficReader, ConstantSpeedReplacesRecordedSpeeds) {
    const std::string text =
        record(1, 0, 0, 1, 200, 400, 1, 1) + "\n" + record(1, 0, 0, 2, 0, 400, 1, 1) + "\n";
    // Speeds are held in tenths of a metre per second and cut, not rounded: 100 km/h is 27.78 m/s,
    // or 277.8 tenths, giving 277. The second truck has a recorded speed of 0 and is kept all the
    // same, because the constant replaces it before standing trucks are dropped.
    const std::pair<double, int> cases[] = {{85.0, 236}, {90.0, 250}, {100.0, 277}};
    for (const auto& [kmh, expected] : cases) {
        const Reading r = readTraffic(text, true, kmh);
        ASSERT_EQ(r.count, 2);
        EXPECT_EQ(r.vehicles[0].speed, expected) << kmh;
        EXPECT_EQ(r.vehicles[1].speed, expected) << kmh;
    }
}

TEST(TrafficReader, ZeroConstantSpeedKeepsRecordedSpeedsAndDropsStandingTrucks) {
    const std::string text = record(1, 0, 0, 1, 200, 400, 1, 1) + "\n" +
                             record(1, 0, 0, 2, 0, 400, 1, 1) + "\n" +
                             record(1, 0, 0, 3, 210, 10, 1, 1) + "\n";  // dropped by weight
    // 0.3 km/h is 0.83 tenths of a metre per second, which is cut to 0, so the constant cannot be
    // used and the recorded speeds stay. The weight test comes first: the truck of weight 10
    // causes no message and is not counted as dropped for speed.
    const Reading r = readTraffic(text, true, 0.3);
    // Every kept truck gets the message; the one without a speed of its own is then dropped.
    EXPECT_EQ(r.console, "**** Zero speed assignment ****\n**** Zero speed assignment ****\n");
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.vehicles[0].speed, 200);
    EXPECT_EQ(r.droppedForSpeed, 1);
}

TEST(TrafficReader, RecordedSpeedsWithoutConstantSpeedAndNoMessage) {
    const std::string text =
        record(1, 0, 0, 1, 200, 400, 1, 1) + "\n" + record(1, 0, 0, 2, 0, 400, 1, 1) + "\n";
    // The same standing truck is dropped here, but silently: the message belongs to a constant
    // speed that comes out as zero.
    const Reading r = readTraffic(text, false);
    EXPECT_EQ(r.console, "");
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.vehicles[0].speed, 200);
    EXPECT_EQ(r.droppedForSpeed, 1);
}

TEST(TrafficReader, EmptyFileAndUnopenableNames) {
    // readTraffic also expects the file to open, so an empty file is a valid one with no trucks,
    // unlike the names below that cannot be opened.
    EXPECT_EQ(readTraffic("", false).count, 0);
    EXPECT_EQ(readTraffic("\n\r\n\n", false).count, 0);

    TestDirectory dir;
    SpanData data;
    EXPECT_FALSE(
        TrafficReader(data.traffic, data.settings, data.options.simulationThreads, "missing.txt")
            .opened());
    std::filesystem::create_directory("folder");
    EXPECT_FALSE(
        TrafficReader(data.traffic, data.settings, data.options.simulationThreads, "folder")
            .opened());
    // This file has to exist for the last check to mean anything: a name cut at its null character
    // would become "real" and open.
    writeFile("real", record(1, 0, 0, 1, 200, 400, 1, 1));
    EXPECT_TRUE(TrafficReader(data.traffic, data.settings, data.options.simulationThreads, "real")
                    .opened());
    // The length 9 keeps the null character and the four characters after it; without it the
    // string would end at "real".
    EXPECT_FALSE(TrafficReader(data.traffic, data.settings, data.options.simulationThreads,
                               std::string("real\0.txt", 9))
                     .opened());
}

TEST(TrafficReader, LongLinesKeepTheirFirst78Columns) {
    // The nines begin right after the 78 columns of the record. An end code of 9 would show that
    // they had leaked into it, and a count above 2 that the rest of the line had been taken for
    // further records.
    const std::string line = record(1, 0, 0, 7, 236, 400, 1, 1) + std::string(3'000'000, '9');
    const Reading r = readTraffic(line + "\n" + record(1, 0, 0, 8, 236, 400, 1, 1), false);
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.vehicles[0].second, 7);
    EXPECT_EQ(r.vehicles[0].endCode, 0);
    EXPECT_EQ(r.vehicles[1].second, 8);
}

/// The reading of a file as the readings of its pieces, each a run of whole lines small enough
/// to be read in chunks (below 64 KiB, from which files are mapped), one after the other.
Reading readInSmallPieces(const std::string& text, bool constantSpeed) {
    // The counts are left out and start at zero through their default initializer.
    Reading all{{}, 0, 0, ""};
    std::size_t at = 0;
    while (at < text.size()) {
        // Goes 32 KiB on and then to just past the next line feed, so no record is split between
        // pieces. The last piece takes whatever remains, with or without a final line feed.
        std::size_t end = std::min(text.size(), at + (std::size_t{1} << 15));
        const std::size_t feed = text.find('\n', end);
        end = end == text.size() || feed == std::string::npos ? text.size() : feed + 1;
        const Reading piece = readTraffic(text.substr(at, end - at), constantSpeed);
        all.vehicles.insert(all.vehicles.end(), piece.vehicles.begin(), piece.vehicles.end());
        all.count += piece.count;
        all.droppedForSpeed += piece.droppedForSpeed;
        // Joining the pieces' messages in order gives the text of a single reading, because
        // messages are written per truck and not per file.
        all.console += piece.console;
        for (std::size_t k = 0; k < all.counts.size(); ++k) {
            all.counts[k] += piece.counts[k];
        }
        at = end;
    }
    return all;
}

// A file from 64 KiB up is mapped and parsed in place, from 4 MiB up in pieces on several
// threads when the run has them: every line kind, wherever a piece boundary falls, gives the
// trucks that reading the file in chunks gives, in the same order.
TEST(TrafficReader, AMappedFileOnAnyNumberOfThreadsReadsWhatChunksRead) {
    std::string text;
    int line = 0;
    while (text.size() < (std::size_t{6} << 20)) {
        const int n = line++;
        // The divisors 7, 97 and 400 share no factors, so each kind of line below meets both zero
        // speeds and weights under the threshold. Weights run from 20 to 419, and those below 35
        // are dropped.
        const std::string r =
            record(1 + n / 80000, n / 3600 % 24, n / 60 % 60, n % 60,
                   n % 97 == 0 ? 0 : 200 + n % 50, 20 + n % 400, 1 + n % 2, 1 + n / 2 % 2);
        switch (n % 7) {
            case 0:
                text += r + "\r\n";
                break;  // CRLF
            case 1:
                text += r + std::string(n % 300, 'x') + "\n";
                break;  // long line
            case 2:
                text += "\n\r\n" + r + "\n";
                break;  // empty lines first
            case 3:
                // Keeps 40 to 77 columns, always short of 78. Speed, weight, direction and lane
                // end by column 31, so a cut record is still kept or dropped, and counted, by its
                // true values.
                text += r.substr(0, 40 + n % 38) + "\n";
                break;  // short record
            default:
                text += r + "\n";
                break;
        }
    }
    // And a file of nothing but trucks kept, where every line fills a slot of its piece.
    std::string trucks;
    // The least speed is 200 and the least weight 40, above the threshold of 35, so no line is
    // dropped.
    for (int n = 0; trucks.size() < (std::size_t{5} << 20); ++n) {
        trucks += record(1 + n / 80000, n / 3600 % 24, n / 60 % 60, n % 60, 200 + n % 50,
                         40 + n % 400, 1 + n % 2, 1 + n / 3 % 2) +
                  "\n";
    }
    // And files mapped but read as one piece on any number of threads: the first lines of
    // each, about 1 MiB.
    std::string smallText = text.substr(0, text.find('\n', std::size_t{1} << 20) + 1);
    // The search starts at 1 MiB and the line feed found is included, so the text ends with a
    // whole line.
    std::string smallTrucks = trucks.substr(0, trucks.find('\n', std::size_t{1} << 20) + 1);
    for (const auto& [lines, finalLineFeed] :
         {std::pair{&text, true}, std::pair{&text, false}, std::pair{&trucks, true},
          std::pair{&trucks, false}, std::pair{&smallText, true}, std::pair{&smallTrucks, false}}) {
        // The added record has no line feed and passes both filters, so a reader that loses an
        // unfinished last line comes out one truck short.
        const std::string file =
            finalLineFeed ? *lines : *lines + record(9, 1, 2, 3, 220, 300, 1, 1);
        const bool large = lines == &text || lines == &trucks;
        for (const bool constantSpeed : {false, true}) {
            const Reading one = readInSmallPieces(file, constantSpeed);
            // Guards against a comparison that passes because both readings are nearly empty.
            ASSERT_GT(one.count, large ? 50000 : 10000);
            // Only the mixed text holds zero speeds, and a constant speed overwrites them, so
            // trucks are dropped for speed just when the mixed text is read with recorded speeds.
            EXPECT_EQ(one.droppedForSpeed > 0,
                      !constantSpeed && (lines == &text || lines == &smallText));
            EXPECT_EQ(one.counts, countsOf(one.vehicles));
            for (const int threads : {1, 2, 3, 8, 16, 64}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const Reading many = readTraffic(file, constantSpeed, 85.0, 35, threads);
                EXPECT_EQ(many.count, one.count);
                EXPECT_EQ(many.droppedForSpeed, one.droppedForSpeed);
                EXPECT_EQ(many.console, one.console);
                // The counts the reader keeps as it reads are those of the trucks it kept.
                EXPECT_EQ(many.counts, countsOf(many.vehicles));
                // Must stop the test on a mismatch, since the loop below indexes both lists with
                // the same i.
                ASSERT_EQ(many.vehicles.size(), one.vehicles.size());
                std::size_t differing = 0;
                for (std::size_t i = 0; i < one.vehicles.size(); ++i) {
                    const Vehicle& a = one.vehicles[i];
                    const Vehicle& b = many.vehicles[i];
                    // Adds one for each truck that differs, so a failure reports a single number
                    // instead of one message per truck. The speed is compared on its own as well
                    // because the record writes a value below 0 or above 9999 as 0.
                    differing += a.formatRecord() != b.formatRecord() || a.speed != b.speed ? 1 : 0;
                }
                EXPECT_EQ(differing, 0u);
            }
        }
    }
}

TEST(TrafficReader, CountsByDirectionAndLane) {
    TestDirectory dir;
    writeFile("t.txt", record(1, 0, 0, 1, 236, 400, 1, 1) + "\n" +
                           record(1, 0, 0, 2, 236, 400, 2, 1) + "\n" +
                           record(1, 0, 0, 3, 236, 400, 2, 2) + "\n" +
                           record(1, 0, 0, 4, 236, 400, 3, 2) + "\n");
    SpanData data;
    const TrafficReader reader(data.traffic, data.settings, data.options.simulationThreads,
                               "t.txt");
    EXPECT_EQ(reader.countInDirection(1), 1);
    EXPECT_EQ(reader.countInDirection(2), 2);
    // A direction other than 1 and 2 has a count of its own.
    EXPECT_EQ(reader.countInDirection(3), 1);
    EXPECT_EQ(reader.countInLane(1), 2);
    EXPECT_EQ(reader.countInLane(2), 2);
}

TEST(AssignLanes, ByDirectionForTwoWayTrafficAndByLaneForOneWay) {
    SpanData data;
    const int directions[] = {1, 2, 2, 3, 1};
    const int lanes[] = {2, 1, 2, 1, 1};
    for (int i = 0; i < 5; ++i) {
        Vehicle v;
        v.direction = directions[i];
        v.lane = lanes[i];
        data.traffic.vehicles.push_back(v);
    }
    // The two numbers passed choose the rule, as the same trucks are split differently by the
    // second call. With trucks in both directions, the direction decides and the recorded lane is
    // ignored: truck 0 has lane 2 but goes to lane 1.
    assignLanes(data.traffic, 2, 2);
    EXPECT_EQ(data.traffic.directionCount, 2);
    EXPECT_EQ(data.traffic.lane1Trucks, (std::vector<int>{0, 4}));
    EXPECT_EQ(data.traffic.lane2Trucks, (std::vector<int>{1, 2}));  // direction 3 goes to neither

    // With none in the second direction the recorded lane decides, so truck 3 of direction 3 now
    // has a place. The lists are replaced, not added to: indices of the first call must not
    // remain.
    assignLanes(data.traffic, 5, 0);
    EXPECT_EQ(data.traffic.directionCount, 1);
    EXPECT_EQ(data.traffic.lane1Trucks, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(data.traffic.lane2Trucks, (std::vector<int>{0, 2}));
}

struct PeriodCase {
    int blockSize;
    double first;
    double last;
    double periodStart;
    double periodEnd;
    int dayCount;
    int blockCount;
};

// The date is the calendar's origin, so the arrival time equals the seconds given, also when they
// are negative or exceed a day.
Vehicle truckAt(double seconds) {
    Vehicle v;
    v.day = 1;
    v.month = 1;
    v.year = 5;
    const int whole = static_cast<int>(seconds);
    v.second = whole;  // the calendar adds seconds without bound checks
    // Adding 0.5 before the cast rounds to the nearest hundredth; 1.15 has a binary fraction just
    // under 0.15 and would otherwise give 14.
    v.hundredths = static_cast<int>((seconds - whole) * 100 + 0.5);
    return v;
}

TEST(ComputeTrafficPeriod, BlocksAndDaysFromFirstAndLastTruck) {
    // The start is the first arrival cut to a whole block and the end the last one rounded up.
    // Both counts are the whole blocks or days between them plus one: 5 to 7000 in blocks of 3600
    // gives 0 to 7200, so 2 + 1 blocks and 0 + 1 days. The start of -100 is cut towards zero, to 0
    // and not -3600.
    const PeriodCase cases[] = {
        {86400, 5, 259190, 0, 259200, 4, 4},
        {3600, 5, 7000, 0, 7200, 1, 3},
        {3600, -100, 7000, 0, 7200, 1, 3},
        {3600, 90000, 90001, 90000, 93600, 1, 2},
        {2000000000, 5, 1000000, 0, 2000000000, 23149, 2},
    };
    for (const PeriodCase& c : cases) {
        SpanData data;
        data.settings.blockSize = c.blockSize;
        data.traffic.vehicles = {truckAt(c.first), truckAt(c.last)};
        data.traffic.computeTrafficPeriod(data.settings.blockSize);
        EXPECT_EQ(data.traffic.periodStart, c.periodStart) << c.blockSize << " " << c.first;
        EXPECT_EQ(data.traffic.periodEnd, c.periodEnd) << c.blockSize << " " << c.first;
        EXPECT_EQ(data.traffic.dayCount, c.dayCount) << c.blockSize << " " << c.first;
        EXPECT_EQ(data.traffic.blockCount, c.blockCount) << c.blockSize << " " << c.first;
    }
}

TEST(ComputeTrafficPeriod, UsesFileOrderAndIsZeroWithoutTrucks) {
    SpanData data;
    data.settings.blockSize = 3600;
    data.traffic.vehicles = {truckAt(7000), truckAt(5)};  // first in file order is the later one
    data.traffic.computeTrafficPeriod(data.settings.blockSize);
    // 7000 is cut to 3600 and 5 is rounded up to 3600, so the period has no length and the block
    // count is 0 + 1.
    EXPECT_EQ(data.traffic.periodStart, 3600);
    EXPECT_EQ(data.traffic.periodEnd, 3600);
    EXPECT_EQ(data.traffic.blockCount, 1);

    SpanData empty;
    empty.settings.blockSize = 3600;
    empty.traffic.computeTrafficPeriod(empty.settings.blockSize);
    // Without trucks the extra one is not added either, so both counts are 0.
    EXPECT_EQ(empty.traffic.dayCount, 0);
    EXPECT_EQ(empty.traffic.blockCount, 0);
    EXPECT_EQ(empty.traffic.periodStart, 0);
    EXPECT_EQ(empty.traffic.periodEnd, 0);
}

}  // namespace
