/*
 * Runs the whole program on a generated record of 3000 trucks and checks that its output and
 * result files agree with one another, rather than with stored results. SetUp writes the inputs,
 * notes the truck records that may appear in the results, runs the program and keeps its status,
 * output and block count. The test takes the events found per span from the output and holds the
 * frequency tables and one all-events file against them. It reads the block maxima files line by
 * line against the block count and the noted records. The settings text and the values used for
 * checking must change together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "support/TestDirectory.h"
#include "traffic/TrafficGenerator.h"

namespace {

// Blank lines inside the text are kept, because one of them ends a frequency table. A final line
// end adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The test for an empty line is needed because all_of is true for an empty range. A block number
// such as 12 passes, while a line with blanks or a decimal point does not.
bool isNumberLine(const std::string& line) {
    return !line.empty() &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Properties of a whole run on a denser generated record, which no small fixture shows:
/// counts add up, every block is listed, trucks come sorted and are trucks of the record.
class RunProperties : public ::testing::Test {
protected:
    // Must equal the number of effects in VRin.txt: it fixes how many tables a span and how many
    // effect lines a block should have.
    static constexpr int effects = 7;
    static constexpr int blockSize = 3600;

    void SetUp() override {
        TrafficRequest request;
        request.truckCount = 3000;
        request.days = 1.5;
        request.seed = 7;
        request.directions = 2;
        request.startDay = 0;
        std::string traffic;
        TrafficGenerator(request).generate([&](const Vehicle& v) {
            traffic += v.formatRecord() + "\n";
            // The traffic file gets the record unchanged, while this copy takes the form expected
            // in the results. The speed setting of 85 km/h is 23.6 m/s, stored as 236, and trucks
            // below the weight setting of 35 are left out.
            Vehicle kept = v;
            kept.speed = 236;  // the constant speed of the run
            if (kept.grossWeight >= 35) {
                keptRecords.insert(kept.formatRecord());
            }
        });
        writeFile("traffic.txt", traffic);
        writeFile("VRin.txt",
                  "Dense run\nTraffic file:\ntraffic.txt\nSpans:\n2\nLengths:\n20,45,\n"
                  "Effects:\n7\nDays:\n0\nSeconds:\n3600\nHistory:\n0\nAll events:\n1\n"
                  "Step:\n0.05\nSkip:\n1\nConstant speed:\n1\nSpeed:\n85\nWeight:\n35\n");
        AnalysisData data;
        char name[] = "velmorantide";
        char* argv[] = {name};
        CapturedConsole console;
        status = runProgram(data, 1, argv);
        out = console.out();
        // Read after the run, which fills it in.
        blockCount = data.traffic.blockCount;
    }

    TestDirectory dir;
    std::set<std::string> keptRecords;
    // Starts at a value other than 0, so that a run that never took place cannot pass for a
    // success.
    int status = -1;
    std::string out;
    int blockCount = 0;
};

TEST_F(RunProperties, CountsBlocksAndTrucksAreConsistent) {
    ASSERT_EQ(status, 0) << out;
    const std::regex found("Loading analysis completed - ([0-9]+) events found\\.");
    // Follows the order of the spans in the settings: index 0 is span 20 and index 1 is span 45.
    std::vector<long> eventsFound;
    for (std::sregex_iterator it(out.begin(), out.end(), found), end; it != end; ++it) {
        eventsFound.push_back(std::stol((*it)[1]));
    }
    ASSERT_EQ(eventsFound.size(), 2u);

    // Each table of a span's frequencies block adds up to the events found.
    const auto frequencies = splitLines(readFile("EvProb.txt"));
    std::vector<std::vector<long>> sums;  // per span, per effect
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i].rfind("Bridge Length: ", 0) == 0) {
            sums.emplace_back();
        } else if (frequencies[i].rfind("Effect ", 0) == 0) {
            ASSERT_FALSE(sums.empty());
            long sum = 0;
            // The rows start two lines below the title and end at a blank line or the end of the
            // file. Every number in a row is added, so rows of 5 0 and 2 1 give 8.
            for (std::size_t r = i + 2; r < frequencies.size() && !frequencies[r].empty(); ++r) {
                std::istringstream row(frequencies[r]);
                for (long count; row >> count;) {
                    sum += count;
                }
            }
            sums.back().push_back(sum);
        }
    }
    ASSERT_EQ(sums.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        ASSERT_EQ(sums[s].size(), static_cast<std::size_t>(effects));
        // An event is counted once under each effect, so the seven sums of a span are equal and
        // each is the full number of events, not a share of it.
        for (long sum : sums[s]) {
            EXPECT_EQ(sum, eventsFound[s]) << "span " << s + 1;
        }
    }

    for (const char* span : {"20", "45"}) {
        int multiTruckFiles = 0;
        // Counts up until a file is missing. Stopping at 3 or later means that the files for one
        // and for two trucks were both there.
        for (int n = 1;; ++n) {
            const std::string name =
                std::string("Span_") + span + "_ABS_" + std::to_string(n) + ".txt";
            if (!std::filesystem::exists(name)) {
                EXPECT_GT(n, 2) << "span " << span << " has no multi-truck events";
                break;
            }
            multiTruckFiles += n > 1 ? 1 : 0;
            const auto lines = splitLines(readFile(name));
            std::size_t i = 0;
            int blocks = 0;
            // A block is one number line and seven effect lines, each followed by its trucks. In
            // the file for two trucks, that makes 1 + 7 x 3 = 22 lines for a block with events and
            // 8 for one without.
            while (i < lines.size()) {
                ASSERT_TRUE(isNumberLine(lines[i])) << name << " line " << i + 1;
                EXPECT_EQ(std::stoi(lines[i]), blocks + 1) << name;
                ++blocks;
                ++i;
                for (int e = 1; e <= effects; ++e) {
                    ASSERT_LT(i, lines.size()) << name;
                    const std::string& effectLine = lines[i++];
                    // The columns are fixed: the effect number fills the first two characters and
                    // the truck count the last four, from 37 to 40. The length is asserted first
                    // because substr throws when its start lies beyond the end.
                    ASSERT_EQ(effectLine.size(), 41u) << name << ": " << effectLine;
                    EXPECT_EQ(std::stoi(effectLine.substr(0, 2)), e) << name;
                    const int trucks = std::stoi(effectLine.substr(37, 4));
                    // The set of trucks never changes within an event.
                    EXPECT_TRUE(trucks == n || trucks == 0) << name << ": " << effectLine;
                    double previousArrival = -1e300;
                    for (int k = 0; k < trucks; ++k) {
                        ASSERT_LT(i, lines.size()) << name;
                        const std::string& truckLine = lines[i++];
                        // A truck below the weight limit, or one still carrying its recorded
                        // speed, would normally not be found here.
                        EXPECT_EQ(keptRecords.count(truckLine), 1u) << name << ": " << truckLine;
                        const double arrival = Vehicle(truckLine).arrivalTime();
                        // Trucks may arrive at the same time, so equal values pass. The comparison
                        // starts afresh for each effect.
                        EXPECT_LE(previousArrival, arrival) << name;
                        previousArrival = arrival;
                    }
                }
            }
            // Blocks without an event of this many trucks are listed too, so the count is the same
            // for each file.
            EXPECT_EQ(blocks, blockCount) << name;
        }
        EXPECT_GT(multiTruckFiles, 0);
    }

    // Every event of the all-events files appears once: the non-zero columns add up.
    const auto all = splitLines(readFile("Span_20_All_7.txt"));  // total weight: never 0
    // A zero can therefore only fill a place that has no event, and counting the other cells
    // counts the events.
    long cells = 0;
    for (const std::string& row : all) {
        std::istringstream in(row);
        for (double value; in >> value;) {
            cells += value != 0.0 ? 1 : 0;
        }
    }
    EXPECT_EQ(cells, eventsFound[0]);
}

}  // namespace
