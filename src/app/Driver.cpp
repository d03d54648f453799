#include "app/Driver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/SpanAnalysis.h"
#include "bridge/BridgeFile.h"
#include "platform/Console.h"
#include "platform/Cores.h"
#include "platform/Interrupt.h"
#include "platform/MemoryArenas.h"
#include "settings/Settings.h"
#include "simulation/SegmentService.h"
#include "text/NumberText.h"
#include "traffic/TrafficReader.h"

namespace {

const char* const usageText =
    "Usage: velmorantide [--help | --version | --jobs N | --bridges FILE |\n"
    "                     --fatigue [--sn-slopes M,...] [--range-bin W] |\n"
    "                     --count-evaluations]\n"
    "\n"
    "Bridge traffic load analysis. Run it in a working directory that holds the settings\n"
    "file VRin.txt and the traffic file it names; the results are written beside them\n"
    "(EvProb.txt, Span_<L>_ABS_<n>.txt, and on request Span_<L>_All_<i>.txt and\n"
    "TimeHistory.txt). Any other argument is refused; the program asks for nothing.\n"
    "\n"
    "  --help               print this text and exit\n"
    "  --version            print the version and exit\n"
    "  --jobs N             keep up to N threads computing: the spans side by side and\n"
    "                       the work within each span shared (0: one per core;\n"
    "                       default 1); the results are the same\n"
    "  --bridges FILE       also analyse the bridges of FILE (TOML: their lanes and\n"
    "                       load effects), after the spans; results Bridge_<name>_*\n"
    "  --fatigue            also count the rainflow cycles of every load effect and\n"
    "                       their damage; results Span_<L>_Fatigue_<k>.txt\n"
    "  --sn-slopes M,...    with --fatigue, the damage for these S-N slopes too\n"
    "                       (3 and 5 always)\n"
    "  --range-bin W        with --fatigue, the width of the range histogram's bins\n"
    "                       (default: about 1 % of the largest range)\n"
    "  --count-evaluations  at the end, write the number of axle-effect contributions\n"
    "                       computed (axles x load effects x time steps) to the\n"
    "                       standard error (for benchmarks)\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be opened, 2 for invalid settings or\n"
    "options.\n";

void line(std::string_view text) {
    console() << text << std::endl;
}

void fileError() {
    std::cerr << "File could not be opened" << std::endl;
}

/// Block records (blocks x load effects) that the block maxima of one truck count hold at most:
/// about 250 MB of memory, and far more blocks than an extreme-value study asks for.
constexpr double maxBlockRecords = 4'000'000;

/// The largest magnitude of any span's start or end time: the first entry and one step beyond
/// the last exit of the lane lists, as the time loop takes them.
double largestSimulationTime(const RunSettings& settings, const Traffic& traffic,
                             const std::vector<Bridge>& bridges) {
    std::vector<double> lengths;
    for (int i = 0; i < settings.spanCount && i < static_cast<int>(settings.spanLengths.size());
         ++i) {
        lengths.push_back(settings.spanLengths[static_cast<std::size_t>(i)]);
    }
    for (const Bridge& bridge : bridges) {
        lengths.push_back(bridge.length);
    }
    double largest = 0.0;
    for (const double length : lengths) {
        for (const std::vector<int>* list : {&traffic.lane1Trucks, &traffic.lane2Trucks}) {
            if (list->empty()) {
                continue;
            }
            const Vehicle& first = traffic.vehicles[static_cast<std::size_t>(list->front())];
            const Vehicle& last = traffic.vehicles[static_cast<std::size_t>(list->back())];
            const double firstEntry = first.entryTimeOn(length);
            const double lastExit = last.exitTimeOn(length, last.entryTimeOn(length));
            largest =
                std::max({largest, std::fabs(firstEntry), std::fabs(lastExit + settings.timeStep)});
        }
    }
    return largest;
}

/// The C library heaps the threads of a run allocate from (see limitMemoryArenas).
constexpr int memoryArenas = 2;

/// The number of jobs of --jobs: 0 for every core, else 1 to 4096.
std::optional<unsigned> parseJobs(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 4096) {
        return std::nullopt;
    }
    if (value == 0) {
        value = std::max(1u, std::thread::hardware_concurrency());
    }
    return value;
}

/// A number of --sn-slopes or --range-bin: all of the text, finite and greater than 0.
std::optional<double> parsePositive(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(value) || !(value > 0.0)) {
        return std::nullopt;
    }
    return value;
}

/// The S-N slopes of --sn-slopes, separated by commas, added to those listed.
bool parseSlopes(std::string_view text, std::vector<double>& slopes) {
    for (;;) {
        const std::size_t comma = text.find(',');
        const auto slope = parsePositive(text.substr(0, comma));
        if (!slope) {
            return false;
        }
        if (std::find(slopes.begin(), slopes.end(), *slope) == slopes.end()) {
            slopes.push_back(*slope);
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

void announceSpan(int i, double length) {
    line("");
    console() << "Analysing span " << i << " of length " << toText(length) << " m..." << std::endl;
    line("--------------------------------------------");
}

/// Spans can run at the same time when they write to different files: no time history (one
/// file, one section per span in order) and no span length twice (the later overwrites).
bool spansAreIndependent(const RunSettings& data, int spans) {
    if (data.writeTimeHistory) {
        return false;
    }
    for (int i = 0; i < spans; ++i) {
        for (int j = 0; j < i; ++j) {
            if (toText(data.spanLengths[static_cast<std::size_t>(i)]) ==
                toText(data.spanLengths[static_cast<std::size_t>(j)])) {
                return false;
            }
        }
    }
    return true;
}

/// One span analysed on a worker thread, with its own results, console and frequencies block;
/// the traffic is the run's, shared.
struct SpanJob {
    std::ostringstream out;
    std::ostringstream err;
    std::string frequencies;
    FailedOutputs failedOutputs;
    std::int64_t evaluations = 0;
    std::int64_t segments = 0;
    bool completed = true;
};

/// The name to open for writing the result file of the given name: its temporary name when the
/// run has a result set.
std::string resultPath(AnalysisData& data, const std::string& name) {
    return data.options.resultSet != nullptr ? data.options.resultSet->place(name) : name;
}

/// Analyses the spans on up to jobs threads at once; prints each span's console lines, appends
/// its frequencies block and takes over its reports in span order, so that every file and the
/// transcript are those of the sequential run. Returns false when a block maxima file failed
/// (the spans before it are reported, as the sequential run would). With holdCores each span's
/// thread holds one of the cores throughout; without, the spans start at once.
bool analyseSpansConcurrently(AnalysisData& data, int spans, Cores& cores, bool holdCores) {
    std::vector<std::unique_ptr<SpanJob>> results;
    for (int i = 0; i < spans; ++i) {
        results.push_back(std::make_unique<SpanJob>());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < spans; ++i) {
        const auto analyse = [&data, &cores, &results, i, holdCores] {
            // A span starts once it has a core; the cores it does not hold itself are shared
            // with the other spans' work.
            const CoreToken token(holdCores ? &cores : nullptr);
            SpanJob& job = *results[static_cast<std::size_t>(i)];
            RunOptions options = data.options;
            options.simulationThreads = cores.count();
            options.cores = &cores;
            setThreadConsole(&job.out, &job.err);
            const double length = data.settings.spanLengths[static_cast<std::size_t>(i)];
            announceSpan(i + 1, length);
            try {
                SpanAnalysis span(data, options, length, &job.frequencies);
                try {
                    job.completed = span.run(nullptr);
                } catch (const std::bad_alloc&) {
                    job.err << "Out of memory: the analysis needs more memory than is available"
                            << std::endl;
                    job.completed = false;
                }
                job.failedOutputs = span.results.failedOutputs;
                job.evaluations = span.results.axleEffectEvaluations;
                job.segments = span.results.segmentCount;
            } catch (const std::bad_alloc&) {
                job.err << "Out of memory: the analysis needs more memory than is available"
                        << std::endl;
                job.completed = false;
            }
            setThreadConsole(nullptr, nullptr);
        };
        try {
            threads.emplace_back(analyse);
        } catch (const std::system_error&) {
            // Without another thread the span is analysed here, in turn.
            analyse();
            threads.emplace_back();
        }
    }
    bool completed = true;
    for (int i = 0; i < spans; ++i) {
        if (threads[static_cast<std::size_t>(i)].joinable()) {
            threads[static_cast<std::size_t>(i)].join();
        }
        if (!completed || interruptRequested()) {
            // A span before failed, and the sequential run would have ended there; or the run
            // is asked to stop.
            continue;
        }
        SpanJob& job = *results[static_cast<std::size_t>(i)];
        std::cout << job.out.str() << std::flush;
        std::cerr << job.err.str() << std::flush;
        data.failedOutputs.append(job.failedOutputs);
        data.axleEffectEvaluations += job.evaluations;
        data.segmentCount += job.segments;
        if (!job.completed) {
            completed = false;
            continue;
        }
        std::ofstream file(resultPath(data, data.settings.frequencyFileName),
                           std::ios::out | std::ios::app | std::ios::binary);
        file.write(job.frequencies.data(), static_cast<std::streamsize>(job.frequencies.size()));
        file.close();
        if (file.fail()) {
            data.failedOutputs.report(data.settings.frequencyFileName);
        }
        results[static_cast<std::size_t>(i)].reset();
    }
    return completed;
}

}  // namespace

namespace {

/// Runs one span's or bridge's analysis, its failed files reported against the run's list, so
/// that a file that fails for every span (the frequencies file) is named once.
bool runAnalysis(AnalysisData& data, SpanAnalysis& span) {
    span.results.failedOutputs = std::move(data.failedOutputs);
    const auto takeBack = [&] {
        data.failedOutputs = std::move(span.results.failedOutputs);
        data.axleEffectEvaluations += span.results.axleEffectEvaluations;
        data.segmentCount += span.results.segmentCount;
    };
    bool completed = false;
    try {
        completed = span.run(&data.timeHistory);
    } catch (...) {
        takeBack();
        throw;
    }
    takeBack();
    return completed;
}

}  // namespace

bool analyseSpan(AnalysisData& data, double spanLength) {
    SpanAnalysis span(data, data.options, spanLength);
    return runAnalysis(data, span);
}

bool analyseBridge(AnalysisData& data, const Bridge& bridge) {
    SpanAnalysis analysis(data, data.options, bridge);
    return runAnalysis(data, analysis);
}

int prepareAnalysis(AnalysisData& data) {
    const std::optional<SettingsText> settings = readSettings(data.settings);
    if (!settings) {
        fileError();
        return 1;
    }
    if (const auto problem = checkSettings(data.settings, *settings)) {
        std::cerr << *problem << std::endl;
        return invalidSettingsStatus;
    }
    if (!data.bridgeFileName.empty()) {
        BridgeSet bridges;
        if (const auto problem = readBridgeFile(data.bridgeFileName, bridges)) {
            std::cerr << *problem << std::endl;
            return invalidSettingsStatus;
        }
        data.bridges = std::move(bridges.bridges);
    }

    line("---------------------------------------------");
    line("        Velmorantide - Dorvenshaley  \t    ");
    line("---------------------------------------------");
    line("");
    line("Initiating data classes and arrays...");

    TrafficReader reader(data.traffic, data.settings, data.options.simulationThreads,
                         data.settings.trafficFileName);
    if (!reader.opened()) {
        fileError();
        return 1;
    }
    data.traffic.vehicleCount = reader.vehicleCount();
    if (reader.droppedForSpeed() > 0) {
        std::cout << "Warning: dropped " << reader.droppedForSpeed()
                  << " trucks with a speed of 0 or less" << std::endl;
    }
    const int direction1 = reader.countInDirection(1);
    const int direction2 = reader.countInDirection(2);
    const int lane1 = reader.countInLane(1);
    const int lane2 = reader.countInLane(2);
    data.traffic.computeTrafficPeriod(data.settings.blockSize);

    std::cout << "No of days of traffic: " << data.traffic.dayCount << std::endl;
    std::cout << "Total no. of trucks: " << data.traffic.vehicleCount << std::endl;
    std::cout << "Direction 1: " << direction1 << "\tDirection 2: " << direction2 << std::endl;
    std::cout << "Lane 1: " << lane1 << "\t\tLane 2: " << lane2 << std::endl;

    line("Assigning trucks to appropriate lanes...");
    assignLanes(data.traffic, direction1, direction2);

    // Every block from time 0 to the last event is kept in memory and written: a block size
    // that cuts the calendar into more blocks than can be held is refused before any span.
    const double lastBlock =
        largestSimulationTime(data.settings, data.traffic, data.bridges) / data.settings.blockSize +
        2.0;
    const double blocks = std::max(static_cast<double>(data.traffic.blockCount), lastBlock);
    if (blocks * data.settings.loadEffectCount > maxBlockRecords) {
        std::cerr << "Invalid setting: block size = '" << data.settings.blockSize
                  << " s' (the simulation's times need " << toText(blocks) << " blocks of "
                  << data.settings.loadEffectCount
                  << " load effects; at most 4000000 block records are kept)" << std::endl;
        return invalidSettingsStatus;
    }

    // A step too small to move the clock at the traffic's times would never end the loop.
    const double largestTime = largestSimulationTime(data.settings, data.traffic, data.bridges);
    if (largestTime + data.settings.timeStep == largestTime) {
        std::cerr << "Invalid setting: time step = '" << settings->timeStep
                  << "' (too small to advance the simulation time at " << toText(largestTime)
                  << " s)" << std::endl;
        return invalidSettingsStatus;
    }
    return 0;
}

namespace {

/// The end of a run asked to stop by a signal: its temporary files removed, the previous
/// results as they were. Returns the exit status.
int endInterrupted(AnalysisData& data) {
    data.timeHistory.file.close();
    data.resultSet.discard();
    std::cout << std::endl;
    std::cerr << "Interrupted: no results written" << std::endl;
    return interruptedExitStatus();
}

/// Analyses every span and bridge of the run on up to jobs threads, or stops after the one
/// under way when the run is asked to stop. False when a block maxima file failed, which ends
/// the run at once.
bool analyseAll(AnalysisData& data, unsigned jobs) {
    if (data.traffic.lane1Trucks.empty() && data.traffic.lane2Trucks.empty()) {
        line("No trucks to analyse.");
        return true;
    }
    const int spans =
        std::min(data.settings.spanCount, static_cast<int>(data.settings.spanLengths.size()));
    Cores cores(static_cast<int>(jobs));
    // With other processes computing the segments, the spans are analysed side by side
    // even on one job: a span's own thread mostly waits for them, then merges and writes.
    const bool otherProcesses =
        data.options.segmentService != nullptr && data.options.segmentService->slots() > 0;
    if ((jobs > 1 || otherProcesses) && spans > 1 && spansAreIndependent(data.settings, spans)) {
        if (!analyseSpansConcurrently(data, spans, cores, jobs > 1)) {
            return false;
        }
    } else {
        const CoreToken token(&cores);
        data.options.simulationThreads = static_cast<int>(jobs);
        data.options.cores = &cores;
        for (int i = 1; i <= spans && !interruptRequested(); ++i) {
            const double length = data.settings.spanLengths[static_cast<std::size_t>(i - 1)];
            announceSpan(i, length);
            if (!analyseSpan(data, length)) {
                return false;
            }
        }
    }
    // The bridges of the user's come after the spans, one after another: each is summed
    // step by step, and its files and frequencies block follow the spans'.
    if (!data.bridges.empty()) {
        const CoreToken token(&cores);
        data.options.simulationThreads = static_cast<int>(jobs);
        data.options.cores = &cores;
        for (const Bridge& bridge : data.bridges) {
            if (interruptRequested()) {
                break;
            }
            line("");
            console() << "Analysing bridge " << bridge.name << " of length "
                      << toText(bridge.length) << " m..." << std::endl;
            line("--------------------------------------------");
            if (!analyseBridge(data, bridge)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int runProgram(AnalysisData& data, int argc, char** argv) {
    // No option reads or writes a file, and a refused one ends the run before any is touched.
    bool countEvaluations = false;
    unsigned jobs = 1;
    // An option's value, given as "--name VALUE" or "--name=VALUE"; false when it is missing.
    const auto valueOf = [&](std::string_view arg, std::string_view name, int& i,
                             std::string_view& value) {
        if (arg == name) {
            if (i + 1 >= argc) {
                return false;
            }
            value = argv[++i];
        } else {
            value = arg.substr(name.size() + 1);
        }
        return true;
    };
    const auto isOption = [](std::string_view arg, std::string_view name) {
        return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                               arg[name.size()] == '=');
    };
    std::string_view fatigueOption;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--count-evaluations") {
            countEvaluations = true;
        } else if (arg == "--fatigue") {
            data.countFatigue = true;
        } else if (isOption(arg, "--sn-slopes")) {
            std::string_view value;
            const bool given = valueOf(arg, "--sn-slopes", i, value);
            if (!given || !parseSlopes(value, data.fatigue.slopes)) {
                std::cerr << "Invalid option: --sn-slopes needs S-N slopes that are positive "
                             "numbers separated by commas, not '"
                          << value << "'" << std::endl;
                return invalidSettingsStatus;
            }
            fatigueOption = "--sn-slopes";
        } else if (isOption(arg, "--range-bin")) {
            std::string_view value;
            const bool given = valueOf(arg, "--range-bin", i, value);
            const auto width = given ? parsePositive(value) : std::nullopt;
            if (!width) {
                std::cerr << "Invalid option: --range-bin needs a bin width greater than 0, not '"
                          << value << "'" << std::endl;
                return invalidSettingsStatus;
            }
            data.fatigue.rangeBin = *width;
            fatigueOption = "--range-bin";
        } else if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
            std::string_view value;
            if (arg == "--jobs") {
                value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
            } else {
                value = arg.substr(7);
            }
            const auto parsed = parseJobs(value);
            if (!parsed) {
                std::cerr << "Invalid option: --jobs needs a number of jobs from 0 (every core) "
                             "to 4096, not '"
                          << value << "'" << std::endl;
                return invalidSettingsStatus;
            }
            jobs = *parsed;
        } else if (arg == "--bridges" || arg.rfind("--bridges=", 0) == 0) {
            if (arg == "--bridges") {
                if (i + 1 >= argc) {
                    std::cerr << "Invalid option: --bridges needs the name of a bridge file"
                              << std::endl;
                    return invalidSettingsStatus;
                }
                data.bridgeFileName = argv[++i];
            } else {
                data.bridgeFileName = std::string(arg.substr(10));
            }
        } else if (arg == "--help" || arg == "-h") {
            std::cout << usageText << std::flush;
            return 0;
        } else if (arg == "--version") {
            std::cout << "velmorantide " << VELMORANTIDE_VERSION << std::endl;
            return 0;
        } else {
            // A misspelt option would otherwise run without it and look like success.
            std::cerr << "Invalid option: '" << arg << "' (see --help)" << std::endl;
            return invalidSettingsStatus;
        }
    }

    if (!fatigueOption.empty() && !data.countFatigue) {
        // Without the count the option would do nothing, and its run look like one with it.
        std::cerr << "Invalid option: " << fatigueOption << " needs --fatigue" << std::endl;
        return invalidSettingsStatus;
    }

    const auto start = std::chrono::steady_clock::now();
    // The spans' results and segments are allocated on many threads and freed on others: two
    // heaps keep W1's peak on 15 jobs about 100 MB lower than the library's default of eight
    // per core, at no measurable cost in time.
    limitMemoryArenas(memoryArenas);
    // On one job the spans follow one another, each freeing what the next one allocates
    // again: the next takes the same pages (W6: 3,100 page faults fewer, 2.4 MB more at the
    // peak). Several jobs keep the library's defaults, which hand memory back sooner.
    if (jobs == 1) {
        keepFreedMemory();
    }
    // The jobs also read the traffic file.
    data.options.simulationThreads = static_cast<int>(jobs);
    if (const int problem = prepareAnalysis(data)) {
        return problem;
    }
    if (interruptRequested()) {
        return endInterrupted(data);
    }

    // Every result file is written under a temporary name and moved into place at the end:
    // the temporary files of a run killed before are removed first.
    data.resultSet.removeLeftovers();
    data.options.resultSet = &data.resultSet;
    {
        std::ofstream frequencies(
            data.resultSet.place(data.settings.frequencyFileName, ResultSet::Order::last),
            std::ios::out | std::ios::trunc);
    }
    if (data.settings.writeTimeHistory) {
        data.timeHistory.path = data.resultSet.place(TimeHistory::fileName);
    }

    const bool filesWritten = analyseAll(data, jobs);
    if (data.timeHistory.file.is_open()) {
        data.timeHistory.file.close();
        if (data.timeHistory.file.fail()) {
            data.failedOutputs.report(TimeHistory::fileName);
        }
    }
    if (interruptRequested() || !data.resultSet.commit(data.failedOutputs)) {
        return endInterrupted(data);
    }
    // A block maxima file that failed ends the run at once, the files written before it kept.
    if (!filesWritten) {
        return 1;
    }

    int status = 0;
    const auto end = std::chrono::steady_clock::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    char duration[64];
    std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(ticks) * 0.001);
    line("");
    std::cout << "Duration of analysis: " << duration << " s" << std::endl;
    line("--------------------------------------------");
    if (countEvaluations) {
        std::cerr << "Axle-effect evaluations: " << data.axleEffectEvaluations << std::endl;
    }
    // A result that could not be written, or a console that could not take the report, is no
    // success.
    if (!data.failedOutputs.empty()) {
        status = 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "The console output could not be written" << std::endl;
        status = 1;
    }
    return status;
}

int runGuarded(AnalysisData& data, int argc, char** argv) {
    try {
        return runProgram(data, argc, argv);
    } catch (const std::bad_alloc&) {
        // A run that could not end leaves the previous results as they were.
        data.timeHistory.file.close();
        data.resultSet.discard();
        std::cout << std::endl;
        std::cerr << "Out of memory: the analysis needs more memory than is available" << std::endl;
        return 1;
    }
}
