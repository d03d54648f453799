/*
 * Runs the long-run command inside the test process and checks its exit status, its two output
 * streams and the files it leaves in the working directory. Expected files come from a second
 * route: pooled results are rebuilt from replicates analysed one by one, a run with failing
 * service slots is compared with a run alone, and a resumed run with an uninterrupted one. A
 * TestDirectory is created before anything else in each test, and relative file names and
 * directory listings depend on it. An interrupt request is state outside any object, so a test
 * that makes one clears it straight after the run it is meant for.
 */
#include "longrun/LongRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TrafficRun.h"
#include "app/AnalysisData.h"
#include "events/LoadingEvent.h"
#include "longrun/LongRunCommand.h"
#include "longrun/LongRunInputs.h"
#include "platform/Interrupt.h"
#include "support/RunArguments.h"
#include "support/TestDirectory.h"

namespace {

using LongRunResult = TrafficRun;

// The program name is given here, so args holds the options alone. The lambda leaves out
// runLongRun's last argument, the replicate service, which the test of failing slots passes by
// calling runLongRun directly.
LongRunResult runLongRunWith(const std::vector<std::string>& args) {
    return runCommand(
        "velmorantide-longrun",
        [](int argc, char** argv, std::ostream& out, std::ostream& err) {
            return runLongRun(argc, argv, out, err);
        },
        args);
}

/// Settings of two spans, 3 load effects, daily blocks, 0.05 s steps with idle steps skipped;
/// allEvents and timeHistory set the two refused flags.
std::string settingsText(int allEvents = 0, int timeHistory = 0) {
    // Each label line is followed by its value line. The traffic file named here is never created:
    // a long run generates its traffic in memory, and the test that runs the plain program on a
    // written file replaces this name first.
    return "Long run test\nTraffic file:\nignored.txt\nNumber of spans:\n2\nSpan lengths:\n20,32,\n"
           "Number of load effects:\n3\nBlock size, days:\n1\nBlock size, seconds:\n0\n"
           "Write time history:\n" +
           std::to_string(timeHistory) + "\nWrite all loading events:\n" +
           std::to_string(allEvents) +
           "\nTime step (s):\n0.05\nSkip empty time steps:\n1\nUse constant speed:\n0\n"
           "Constant speed (km/h):\n85\nMinimum gross weight (0.1 t):\n35\n";
}

/// The frequencies file as numbers: per block (span) and effect, its rows of counts.
using Frequencies = std::vector<std::vector<std::vector<std::vector<long long>>>>;

// Headings build the nesting: a "Bridge Length: " line opens a span, an "Effect " line opens an
// effect in the latest span, and any other line that is neither empty nor begins with '-' is a row
// of the latest effect. A row needs both headings before it, because back() on an empty vector is
// undefined.
Frequencies parseFrequencies(const std::string& text) {
    Frequencies spans;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("Bridge Length: ", 0) == 0) {
            spans.emplace_back();
        } else if (line.rfind("Effect ", 0) == 0) {
            spans.back().emplace_back();
        } else if (!line.empty() && line[0] != '-') {
            std::istringstream row(line);
            std::vector<long long>& counts = spans.back().back().emplace_back();
            // Reads until the first token that is not a whole number, so rows may differ in
            // length: "5 0 2" gives {5, 0, 2}.
            for (long long c = 0; row >> c;) {
                counts.push_back(c);
            }
        }
    }
    return spans;
}

/// A block record in which no event of the file's truck count occurred, as the program's
/// tables hold it.
std::string freshBlockBody(int effects) {
    // The event is formatted just as its constructor leaves it, one maximum for each effect in
    // order. The number of effects must match the settings, or the text will not line up with the
    // records in the result files.
    LoadingEvent fresh(1, effects);
    std::string text;
    for (int i = 0; i < effects; ++i) {
        fresh.formatEffectMaximum(i, text, true);
    }
    return text;
}

// A line of digits alone heads a block, which tells it from the lines of effects: "250" passes, "1
// 35.2" fails on the space. The empty line needs its own check, because the search would find no
// foreign character in it either.
bool isBlockNumber(const std::string& line) {
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
}

// Shows that a pooled run equals its replicates done by hand and joined, and that the number of
// jobs does not change the files. The working directory is "pooled" for most of the test, and the
// "../" paths rely on each step that leaves it coming back.
TEST(LongRun, ReplicatesAreTheTrafficToolThenTheProgramOnAnyJobs) {
    const TestDirectory directory;
    const std::vector<std::string> model = {"--years", "3", "--flow", "300", "--seed", "9"};
    std::filesystem::create_directory("pooled");
    writeFile("pooled/VRin.txt", settingsText());
    std::filesystem::current_path("pooled");
    // model itself stays without --jobs, as it is used again below for single replicates and for
    // runs on other numbers of jobs.
    std::vector<std::string> args = model;
    args.insert(args.end(), {"--jobs", "2"});
    const LongRunResult pooled = runLongRunWith(args);
    ASSERT_EQ(pooled.status, 0) << pooled.err;
    EXPECT_EQ(pooled.err, "");
    for (const char* line : {"Year 1 of 3 done: ", "Year 2 of 3 done: ", "Year 3 of 3 done: "}) {
        EXPECT_NE(pooled.out.find(line), std::string::npos) << pooled.out;
    }

    // Replicate r: its traffic is velmorantide-traffic's with --days 250 and its seed, and
    // velmorantide on that file gives its part of the pooled files.
    std::vector<std::string> replicateDirectories;
    for (int r = 1; r <= 3; ++r) {
        const std::string dir = "../replicate" + std::to_string(r);
        std::filesystem::create_directory(dir);
        std::vector<std::string> write = model;
        // These two options go together. The traffic goes to the file and nothing to the output,
        // unlike a full run, which prints its progress.
        write.insert(write.end(),
                     {"--replicate", std::to_string(r), "--write-traffic", dir + "/traffic.txt"});
        const LongRunResult written = runLongRunWith(write);
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.out, "");
        // replicateSeed turns the run's seed and the replicate number into the traffic tool's
        // seed, so year 2 of this run is the tool's 250 days with replicateSeed(9, 2).
        const TrafficRun tool = runTraffic(
            {"--flow", "300", "--days", "250", "--seed", std::to_string(replicateSeed(9, r))});
        ASSERT_EQ(readFile(dir + "/traffic.txt"), tool.out) << "replicate " << r;
        // The working directory is still "pooled", so this reads the pooled run's report, which
        // must name the seed for a single year to be generated again from it.
        EXPECT_NE(readFile("LongRun.txt").find(std::to_string(replicateSeed(9, r))),
                  std::string::npos);

        std::string settings = settingsText();
        // The 11 is the length of "ignored.txt"; the new name is looked up in the replicate's own
        // directory.
        settings.replace(settings.find("ignored.txt"), 11, "traffic.txt");
        writeFile(dir + "/VRin.txt", settings);
        // The plain program finds VRin.txt and leaves its results in the working directory, so the
        // test steps into the replicate's directory for the analysis and back to "pooled"
        // afterwards.
        std::filesystem::current_path(dir);
        AnalysisData data;
        const CapturedConsole console;
        ASSERT_EQ(runWithArguments(data, {}), 0);
        std::filesystem::current_path("../pooled");
        replicateDirectories.push_back(dir);
    }

    const std::string fresh = freshBlockBody(3);
    for (const char* span : {"Span_20", "Span_32"}) {
        std::size_t files = 0;
        // Counts upwards until a file is missing, so the numbers compared are the unbroken series
        // from 1, and files ends as the last number found.
        for (int n = 1;
             std::filesystem::exists(std::string(span) + "_ABS_" + std::to_string(n) + ".txt");
             ++n) {
            files = static_cast<std::size_t>(n);
            std::string expected;
            // Block numbers start again at 1 in each replicate but run on through the pooled file.
            // With 250 blocks a replicate, block 3 of the second becomes 253.
            long long offset = 0;
            for (const std::string& dir : replicateDirectories) {
                // Every file of a replicate has one record per block; a truck count that the
                // replicate never saw has fresh blocks.
                const std::vector<std::string> first =
                    splitLines(readFile(dir + "/" + span + "_ABS_1.txt"));
                long long blocks = 0;
                for (const std::string& line : first) {
                    blocks += isBlockNumber(line) ? 1 : 0;
                }
                const std::string name = dir + "/" + span + "_ABS_" + std::to_string(n) + ".txt";
                if (std::filesystem::exists(name)) {
                    std::vector<std::string> lines = splitLines(readFile(name));
                    // Drops the element after the final newline, which would otherwise put an
                    // empty line between two replicates.
                    lines.pop_back();
                    for (const std::string& line : lines) {
                        // A block heading is shifted by the offset, and the effect lines are
                        // copied character for character, so the pooling may not reformat a value.
                        expected += (isBlockNumber(line) ? std::to_string(std::stoll(line) + offset)
                                                         : line) +
                                    "\n";
                    }
                } else {
                    // The blocks are numbered even though the replicate has no such file;
                    // otherwise the numbers of the replicates after it would no longer fit.
                    for (long long b = 1; b <= blocks; ++b) {
                        expected += std::to_string(offset + b) + "\n" + fresh;
                    }
                }
                offset += blocks;
            }
            ASSERT_EQ(readFile(std::string(span) + "_ABS_" + std::to_string(n) + ".txt"), expected)
                << span << " n = " << n;
        }
        // Without this, a run that wrote no numbered file would pass, because the loop above would
        // have compared nothing.
        EXPECT_GE(files, 2u) << span;
    }

    // The frequencies: the replicates' counts summed, the tables padded to the largest.
    const Frequencies sum = parseFrequencies(readFile("EvProb.txt"));
    ASSERT_EQ(sum.size(), 2u);
    // Takes the shape of the pooled tables and sets each count to zero. A replicate with a smaller
    // table then adds to the cells it has: a row of 3 counts added to a pooled row of 5 leaves the
    // last two as they are.
    Frequencies expected = sum;
    for (auto& span : expected) {
        for (auto& effect : span) {
            for (auto& row : effect) {
                std::fill(row.begin(), row.end(), 0);
            }
        }
    }
    for (const std::string& dir : replicateDirectories) {
        const Frequencies one = parseFrequencies(readFile(dir + "/EvProb.txt"));
        ASSERT_EQ(one.size(), 2u);
        for (std::size_t s = 0; s < 2; ++s) {
            ASSERT_EQ(one[s].size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                // The bounds are those of the replicate's table, while the same indices are used
                // on the pooled one. This relies on the pooled table being at least as large in
                // both directions.
                for (std::size_t p = 0; p < one[s][i].size(); ++p) {
                    for (std::size_t c = 0; c < one[s][i][p].size(); ++c) {
                        expected[s][i][p][c] += one[s][i][p][c];
                    }
                }
            }
        }
    }
    EXPECT_EQ(sum, expected);
    // Tables of zeros would also satisfy the equality above, so one count must be of a size that
    // three years of traffic give.
    EXPECT_GT(sum[0][0][0][0], 1000);

    // One job and three give the same files.
    const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name != "LongRun.txt") {
                all[name] = readFile(name);
            }
        }
        return all;
    }();
    for (const char* jobs : {"1", "3"}) {
        std::filesystem::create_directory(std::string("../jobs") + jobs);
        writeFile(std::string("../jobs") + jobs + "/VRin.txt", settingsText());
        std::filesystem::current_path(std::string("../jobs") + jobs);
        std::vector<std::string> again = model;
        again.insert(again.end(), {"--jobs", jobs});
        ASSERT_EQ(runLongRunWith(again).status, 0);
        for (const auto& [name, text] : files) {
            EXPECT_EQ(readFile(name), text) << name << " on " << jobs << " jobs";
        }
        std::filesystem::current_path("../pooled");
    }
}

// Compute returning false means that the slot gives no result, and its replicate must then be done
// by another slot or by the run itself. The four years must still all be pooled, with the same
// bytes as without a service.
TEST(LongRun, SlotsOfAServiceThatFailLeaveTheirReplicatesToTheOthers) {
    const TestDirectory directory;
    writeFile("VRin.txt", settingsText());
    const std::vector<std::string> args = {"--years", "4", "--flow", "200", "--seed", "3"};
    ASSERT_EQ(runLongRunWith(args).status, 0);
    // The second run writes the same names in the same directory, so the first run's files are
    // read into memory before it starts.
    std::map<std::string, std::string> alone;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        alone[entry.path().filename().string()] = readFile(entry.path());
    }

    // Slot 0 fails at once; slot 1 computes through a codec round trip; slot 2 fails after
    // its first replicate. The files are those of the run alone.
    LongRunInputs inputs;
    std::ostringstream ignored;
    ASSERT_EQ(inputs.readCommand(args, ignored), 0);
    ASSERT_EQ(inputs.readSettings(ignored), 0);
    std::map<int, int> computedBySlot;
    std::mutex mutex;
    ReplicateService service;
    // The ranks include the one that runs the command: 2 here is reported below as "1 other rank".
    service.ranks = 2;
    service.slots = 3;
    service.compute = [&](int slot, int replicate, ReplicateResult& result) {
        {
            // The lock covers the decision and the count and is released before the analysis, so
            // slots can compute at the same time. For slot 2 the map gives 0 on the first call,
            // which is accepted and counted as 1, and the next call returns false.
            std::lock_guard lock(mutex);
            if (slot == 0 || (slot == 2 && computedBySlot[2] > 0)) {
                return false;
            }
            ++computedBySlot[slot];
        }
        // Passing the result through its encoded form makes the file comparison cover the codec
        // too: a value lost on the way would change the pooled files.
        return decodeReplicate(encodeReplicate(inputs.analyse(replicate)), result);
    };
    std::vector<std::string> words = {"velmorantide-longrun"};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings in words, so words must not grow or change until the run
    // has returned. The count passed is 7: the program name and six arguments.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(runLongRun(static_cast<int>(argv.size()), argv.data(), out, err, &service), 0)
        << err.str();
    EXPECT_NE(out.str().find("on 1 job and 1 other rank\n"), std::string::npos) << out.str();
    for (const auto& [name, text] : alone) {
        if (name != "LongRun.txt") {
            EXPECT_EQ(readFile(name), text) << name;
        }
    }

    // A message cut short, or with bytes beyond the result, is no result.
    const std::string bytes = encodeReplicate(inputs.analyse(2));
    ReplicateResult decoded;
    ASSERT_TRUE(decodeReplicate(bytes, decoded));
    // Encoding the decoded result again compares it as a whole, without naming its fields.
    EXPECT_EQ(encodeReplicate(decoded), bytes);
    EXPECT_EQ(decoded.replicate, 2);
    // The cuts go from no bytes at all to a single missing byte, so both a missing start and a
    // missing end must be noticed.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(decodeReplicate(std::string_view(bytes).substr(0, cut), decoded)) << cut;
    }
    EXPECT_FALSE(decodeReplicate(bytes + "x", decoded));
}

/// The files of the working directory by name.
std::map<std::string, std::string> directoryFiles() {
    // Reads the entries of this directory alone, without going into subdirectories, and returns a
    // copy that later runs cannot change. Comparing two such maps compares names and contents at
    // once.
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        all[entry.path().filename().string()] = readFile(entry.path());
    }
    return all;
}

// The snapshot taken after a complete run is what the interrupted runs must leave untouched. The
// steps depend on each other, since the record left by the last interrupted run is counted among
// the leftovers of the final one.
TEST(LongRun, AnInterruptedRunWritesNothingAndTheNextRemovesTheLeftovers) {
    const TestDirectory directory;
    writeFile("VRin.txt", settingsText());
    ASSERT_EQ(runLongRunWith({"--years", "2", "--flow", "200", "--seed", "3"}).status, 0);
    const std::map<std::string, std::string> previous = directoryFiles();
    ASSERT_TRUE(previous.contains("Span_32_ABS_1.txt"));

    // A signal before the first replicate is merged: the previous files stay as they were,
    // and no temporary file is left, only the record for --resume.
    for (const int signal : {SIGINT, SIGTERM}) {
        // The request is made before the run starts, in place of a real signal, so the run stops
        // at the same point each time. It is cleared right after the run, since a request left
        // standing would also stop the next one.
        requestInterrupt(signal);
        const LongRunResult run = runLongRunWith({"--years", "3", "--flow", "300", "--jobs", "2"});
        clearInterrupt();
        // This is the shell's convention for a process ended by a signal: SIGINT is 2 and gives
        // 130, SIGTERM is 15 and gives 143.
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.err, "Interrupted: no results written\n");
        std::map<std::string, std::string> found = directoryFiles();
        // erase returns how many entries it removed, so this both proves that the record exists
        // and takes it out before the comparison with the earlier files.
        EXPECT_EQ(found.erase("LongRun.txt.velmorantide-longrun-record"), 1u);
        EXPECT_EQ(found, previous);
    }

    // The temporary files of a killed run (a process id that no process has) and the record
    // are removed by the next run, with a line; the run's own files replace the previous ones.
    writeFile("Span_20_ABS_1.txt.velmorantide-longrun-partial-4194304", "cut short");
    writeFile("EvProb.txt.velmorantide-longrun-partial-4194304", "");
    // The three leftovers are the two partial files written above and the record of the SIGTERM
    // run.
    const LongRunResult next = runLongRunWith({"--years", "1", "--flow", "300"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("\nRemoved 3 temporary result files left by an interrupted run\n"),
              std::string::npos)
        << next.out;
    const std::map<std::string, std::string> after = directoryFiles();
    // An equal number of files, with each name already known, means the same set of names, so
    // neither the record nor a partial file remains. The changed EvProb.txt shows that the results
    // really were replaced.
    EXPECT_EQ(after.size(), previous.size());
    EXPECT_NE(after.at("EvProb.txt"), previous.at("EvProb.txt"));
    for (const auto& [name, text] : after) {
        EXPECT_TRUE(previous.contains(name)) << name;
    }
}

// Follows one run through its life: done directly for reference, interrupted at its start, refused
// in several forms, resumed to the end, and at last given up for a new run. Each stage uses the
// record or files that the one before left.
TEST(LongRun, AResumeGoesOnFromTheRecordAndRefusesAnyOtherRun) {
    const TestDirectory directory;
    writeFile("VRin.txt", settingsText());
    const std::vector<std::string> args = {"--years", "3", "--flow", "200", "--seed", "5"};
    ASSERT_EQ(runLongRunWith(args).status, 0);
    std::map<std::string, std::string> direct = directoryFiles();
    direct.erase("LongRun.txt");
    // Removes the result files that are compared later, so a match at the end can come only from
    // the resumed run. VRin.txt stays because the following runs need it.
    for (const auto& [name, text] : direct) {
        if (name != "VRin.txt") {
            std::filesystem::remove(name);
        }
    }
    // Builds a new list on each call and leaves args as it is, so options added for one run do not
    // reach the next.
    const auto with = [&args](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };

    // Nothing to resume.
    const std::string prefix = "velmorantide-longrun: --resume: ";
    LongRunResult run = runLongRunWith(with({"--resume"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, prefix + "no interrupted long run to resume in this directory\n");
    EXPECT_EQ(run.out, "");

    // A run stopped at its start keeps a record of no year merged.
    requestInterrupt(SIGTERM);
    run = runLongRunWith(args);
    clearInterrupt();
    ASSERT_EQ(run.status, 143);
    const std::string record = readFile("LongRun.txt.velmorantide-longrun-record");
    ASSERT_NE(record.find("\nmerged 0\n"), std::string::npos) << record;

    // Other options, other settings or a damaged record: one line, status 2, the record kept.
    struct Case {
        std::vector<std::string> args;
        std::string settings;
        std::string record;
        std::string message;
    };
    // The first two cases change the seed and the years. The third adds a bare newline to the
    // settings, which shows that the text counts and not just the values. The fourth cuts the last
    // two characters from the record.
    const Case cases[] = {
        {{"--years", "3", "--flow", "200", "--seed", "6", "--resume"},
         settingsText(),
         record,
         "the interrupted run has other options (--years 3 --seed 5 --flow=200); give the same "
         "ones, or start again without --resume"},
        {{"--years", "4", "--flow", "200", "--seed", "5", "--resume"},
         settingsText(),
         record,
         "the interrupted run has other options (--years 3 --seed 5 --flow=200); give the same "
         "ones, or start again without --resume"},
        {with({"--resume"}), settingsText() + "\n", record,
         "VRin.txt, the traffic record or the program has changed since the interrupted run "
         "began; start again without --resume"},
        {with({"--resume"}), settingsText(), record.substr(0, record.size() - 2),
         "the record of the interrupted run (LongRun.txt.velmorantide-longrun-record) cannot be "
         "read; start again without --resume"},
    };
    for (const Case& c : cases) {
        // Both files are written afresh for each case, so no case depends on what the one before
        // did to them.
        writeFile("VRin.txt", c.settings);
        writeFile("LongRun.txt.velmorantide-longrun-record", c.record);
        run = runLongRunWith(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, prefix + c.message + "\n");
        EXPECT_EQ(run.out, "");
        // A refusal must not use up the record, as the user may still resume with the right
        // options.
        EXPECT_EQ(readFile("LongRun.txt.velmorantide-longrun-record"), c.record);
    }
    writeFile("VRin.txt", settingsText());
    writeFile("LongRun.txt.velmorantide-longrun-record", record);

    // The same options on other jobs go on, and end with the files of the direct run.
    run = runLongRunWith(with({"--resume", "--jobs", "2"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nResuming after year 0 of 3: "), std::string::npos) << run.out;
    std::map<std::string, std::string> resumed = directoryFiles();
    EXPECT_TRUE(resumed.contains("LongRun.txt"));
    resumed.erase("LongRun.txt");
    // The listing must be equal as a whole, so the record and the temporary files must also be
    // gone once the resumed run has finished.
    EXPECT_EQ(resumed, direct);

    // A resumable file shorter than the record says is refused; without --resume a new run
    // removes the record and the files of the interrupted one.
    requestInterrupt(SIGINT);
    ASSERT_EQ(runLongRunWith(args).status, 130);
    clearInterrupt();
    writeFile("Span_20_ABS_1.txt.velmorantide-longrun-resumable", "");
    // Keeps the true record up to "pooled " and gives it a new end, so the options and settings
    // still match and the refusal must come from the check of the resumable file, written empty
    // above.
    writeFile("LongRun.txt.velmorantide-longrun-record",
              record.substr(0, record.find("pooled ")) + "pooled 23\nspan 0 1 1 0\nlength 0 1 9\n");
    run = runLongRunWith(with({"--resume"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, prefix.size() + 4), prefix + "the ") << run.err;
    run = runLongRunWith(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The two files are the resumable one and the record, both written by hand above.
    EXPECT_NE(run.out.find("\nRemoved 2 temporary result files left by an interrupted run\n"),
              std::string::npos)
        << run.out;
    resumed = directoryFiles();
    resumed.erase("LongRun.txt");
    EXPECT_EQ(resumed, direct);
}

// Checks the seed rule again for traffic resampled from a record: replicate 4 of seed 11 is the
// tool's output with replicateSeed(11, 4). No VRin.txt is written, so writing a replicate's
// traffic must work without settings.
TEST(LongRun, ReplicateOfARecordIsTheTrafficToolsFromTheRecord) {
    const TestDirectory directory;
    ASSERT_EQ(runTraffic({"--days", "2", "--seed", "4", "--output", "record.txt"}).status, 0);
    const LongRunResult written =
        runLongRunWith({"--years", "5", "--from", "record.txt", "--seed", "11", "--replicate", "4",
                        "--write-traffic", "year.txt"});
    ASSERT_EQ(written.status, 0) << written.err;
    const TrafficRun tool = runTraffic(
        {"--from", "record.txt", "--days", "250", "--seed", std::to_string(replicateSeed(11, 4))});
    EXPECT_EQ(readFile("year.txt"), tool.out);
    // Makes sure that the equality above did not compare two empty or very short texts.
    EXPECT_GT(tool.out.size(), 100000u);
}

// The settings lie in three directories that hold nothing but VRin.txt, so counting the entries
// after a run shows whether it wrote anything. The shared empty record lies one level up, where it
// does not disturb that count.
TEST(LongRun, BadInputExitsTwoWithOneLineAndWritesNothing) {
    const TestDirectory directory;
    writeFile("empty.txt", "");
    std::filesystem::create_directory("all");
    writeFile("all/VRin.txt", settingsText(1, 0));
    std::filesystem::create_directory("history");
    writeFile("history/VRin.txt", settingsText(0, 1));
    std::filesystem::create_directory("good");
    writeFile("good/VRin.txt", settingsText());

    struct Case {
        std::string directory;
        std::vector<std::string> args;
        std::string message;
    };
    // Several values lie just beyond a limit: 1000001 years is one too many, and
    // 18446744073709551616 is 2^64, one above the largest seed. The case with both --from and
    // --flow names a record that does not exist there, so the conflict of options must be reported
    // before the record is opened.
    const Case cases[] = {
        {"good",
         {"--years", "0"},
         "invalid value '0' for --years: expected a number of years from 1 to 1000000"},
        {"good",
         {"--years", "1000001"},
         "invalid value '1000001' for --years: expected a number of years from 1 to 1000000"},
        {"good",
         {"--years", "2", "--seed", "-3"},
         "invalid value '-3' for --seed: expected a whole number from 0 to 2^64 - 1"},
        {"good",
         {"--years", "2", "--seed", "18446744073709551616"},
         "invalid value '18446744073709551616' for --seed: expected a whole number from 0 to "
         "2^64 - 1"},
        {"good", {"--flow", "100"}, "--years is needed: the number of years to simulate"},
        {"good", {"--years", "2", "--bogus", "1"}, "unknown option '--bogus'"},
        {"good", {"--years", "2", "--resume=yes"}, "option '--resume' takes no value"},
        {"good", {"--years", "2", "--seed"}, "option '--seed' needs a value"},
        {"good",
         {"--years=2", "--jobs=x"},
         "invalid value 'x' for --jobs: expected a number of jobs from 0 (every core) to 4096"},
        {"good",
         {"--years", "2", "--days", "3"},
         "option '--days' is not for a long run: each replicate is one year of 250 days, "
         "generated in memory"},
        {"good",
         {"--years", "2", "--jobs", "x"},
         "invalid value 'x' for --jobs: expected a number of jobs from 0 (every core) to 4096"},
        {"good",
         {"--years", "2", "--flow", "30000"},
         "invalid value '30000' for --flow: expected trucks per day greater than 0 and at most "
         "20000"},
        {"good",
         {"--years", "2", "--from", "record.txt", "--flow", "10"},
         "--flow cannot be given with --from: the record fixes the traffic"},
        {"good",
         {"--years", "2", "--replicate", "1"},
         "--replicate and --write-traffic go together"},
        {"good",
         {"--years", "2", "--replicate", "3", "--write-traffic", "t.txt"},
         "--replicate 3 is beyond the run's 2 years"},
        {"good",
         {"--years", "2", "--from", "../missing.txt"},
         "cannot read the record '../missing.txt'"},
        {"good",
         {"--years", "2", "--from", "../empty.txt"},
         "the record '../empty.txt' holds no truck"},
        {"all",
         {"--years", "2"},
         "VRin.txt asks for the all-events files, which a long run does not write (too "
         "large): set that flag to 0"},
        {"history",
         {"--years", "2"},
         "VRin.txt asks for the time history, which a long run does not write (too large): set "
         "that flag to 0"},
    };
    for (const Case& c : cases) {
        // Built from the test directory's own path, because the case before has already changed
        // the working directory.
        std::filesystem::current_path(directory.path() / c.directory);
        const LongRunResult run = runLongRunWith(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velmorantide-longrun: " + c.message + "\n");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) {
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << c.message << ": only VRin.txt is there";
    }
}

}  // namespace
