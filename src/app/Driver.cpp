#include "app/Driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <string_view>

#include "blockmaxima/BlockMaxima.h"
#include "settings/Settings.h"
#include "simulation/BridgeSimulation.h"
#include "traffic/TrafficReader.h"

namespace {

const char* const usageText =
    "Usage: velmorantide [--help | --version | --count-evaluations]\n"
    "\n"
    "Bridge traffic load analysis. Run it in a working directory that holds the settings\n"
    "file VRin.txt and the traffic file it names; the results are written beside them\n"
    "(EvProb.txt, Span_<L>_ABS_<n>.txt, and on request Span_<L>_All_<i>.txt and\n"
    "TimeHistory.txt). The program takes no other arguments and asks for nothing.\n"
    "\n"
    "  --help               print this text and exit\n"
    "  --version            print the version and exit\n"
    "  --count-evaluations  at the end, write the number of axle-effect contributions\n"
    "                       computed (axles x load effects x time steps) to the\n"
    "                       standard error (for benchmarks)\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be opened, 2 for invalid settings.\n";

void line(std::string_view text) {
    std::cout << text << std::endl;
}

void fileError() {
    std::cerr << "File could not be opened" << std::endl;
}

/// Block records (blocks x load effects) that the block maxima of one truck count hold at most:
/// about 250 MB of memory, and far more blocks than an extreme-value study asks for.
constexpr double maxBlockRecords = 4'000'000;

/// The largest magnitude of any span's start or end time: the first entry and one step beyond
/// the last exit of the lane lists, as the time loop takes them.
double largestSimulationTime(const AnalysisData& data) {
    double largest = 0.0;
    for (int i = 0; i < data.spanCount && i < static_cast<int>(data.spanLengths.size()); ++i) {
        const double length = data.spanLengths[static_cast<std::size_t>(i)];
        for (const std::vector<int>* list : {&data.lane1Trucks, &data.lane2Trucks}) {
            if (list->empty()) {
                continue;
            }
            Vehicle first = data.vehicles[static_cast<std::size_t>(list->front())];
            Vehicle last = data.vehicles[static_cast<std::size_t>(list->back())];
            first.placeOnSpan(length);
            last.placeOnSpan(length);
            largest = std::max(
                {largest, std::fabs(first.entryTime), std::fabs(last.exitTime + data.timeStep)});
        }
    }
    return largest;
}

}  // namespace

bool analyseSpan(AnalysisData& data, double spanLength) {
    for (Vehicle& v : data.vehicles) {
        v.placeOnSpan(spanLength);
    }
    BridgeSimulation simulation(data, spanLength);
    if (data.writeTimeHistory) {
        line("Writing bridge loading time history...");
    }
    simulation.run();
    const int eventCount = simulation.eventCount;
    std::cout << "Loading analysis completed - " << eventCount << " events found." << std::endl;
    line("");
    if (data.storeAllEvents) {
        line("Writing all loading events...");
        data.writeAllEvents(spanLength);
    }
    BlockMaxima blockMaxima(data, spanLength);
    line("Writing event occurance frequencies...");
    blockMaxima.writeEventFrequencies();
    std::cout << "Processing block maxima results - block size " << data.blockSize << " s"
              << std::endl;
    if (eventCount > 0) {
        if (!blockMaxima.writeBlockMaxima(true)) {
            return false;
        }
    }
    line("Clearing events...");
    data.clearEvents();
    return true;
}

int runProgram(AnalysisData& data, int argc, char** argv) {
    // Neither option reads or writes a file, so trying them never touches earlier results.
    bool countEvaluations = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--count-evaluations") {
            countEvaluations = true;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText << std::flush;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "velmorantide " << VELMORANTIDE_VERSION << std::endl;
            return 0;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const std::optional<SettingsText> settings = readSettings(data);
    if (!settings) {
        fileError();
        return 1;
    }
    if (const auto problem = checkSettings(data, *settings)) {
        std::cerr << *problem << std::endl;
        return invalidSettingsStatus;
    }

    line("---------------------------------------------");
    line("        Velmorantide - Dorvenshaley  \t    ");
    line("---------------------------------------------");
    line("");
    line("Initiating data classes and arrays...");

    TrafficReader reader(data, data.trafficFileName);
    if (!reader.opened()) {
        fileError();
        return 1;
    }
    data.vehicleCount = reader.vehicleCount();
    if (reader.droppedForSpeed() > 0) {
        std::cout << "Warning: dropped " << reader.droppedForSpeed()
                  << " trucks with a speed of 0 or less" << std::endl;
    }
    const int direction1 = reader.countInDirection(1);
    const int direction2 = reader.countInDirection(2);
    const int lane1 = reader.countInLane(1);
    const int lane2 = reader.countInLane(2);
    data.computeTrafficPeriod();

    std::cout << "No of days of traffic: " << data.dayCount << std::endl;
    std::cout << "Total no. of trucks: " << data.vehicleCount << std::endl;
    std::cout << "Direction 1: " << direction1 << "\tDirection 2: " << direction2 << std::endl;
    std::cout << "Lane 1: " << lane1 << "\t\tLane 2: " << lane2 << std::endl;

    line("Assigning trucks to appropriate lanes...");
    assignLanes(data, direction1, direction2);

    // Every block from time 0 to the last event is kept in memory and written: a block size
    // that cuts the calendar into more blocks than can be held is refused before any span.
    const double lastBlock = largestSimulationTime(data) / data.blockSize + 2.0;
    const double blocks = std::max(static_cast<double>(data.blockCount), lastBlock);
    if (blocks * data.loadEffectCount > maxBlockRecords) {
        std::cerr << "Invalid setting: block size = '" << data.blockSize
                  << " s' (the simulation's times need " << AnalysisData::toText(blocks)
                  << " blocks of " << data.loadEffectCount
                  << " load effects; at most 4000000 block records are kept)" << std::endl;
        return invalidSettingsStatus;
    }

    // A step too small to move the clock at the traffic's times would never end the loop.
    const double largestTime = largestSimulationTime(data);
    if (largestTime + data.timeStep == largestTime) {
        std::cerr << "Invalid setting: time step = '" << settings->timeStep
                  << "' (too small to advance the simulation time at "
                  << AnalysisData::toText(largestTime) << " s)" << std::endl;
        return invalidSettingsStatus;
    }

    { std::ofstream frequencies(data.frequencyFileName, std::ios::out | std::ios::trunc); }

    int status = 0;
    if (data.lane1Trucks.empty() && data.lane2Trucks.empty()) {
        line("No trucks to analyse.");
    } else {
        for (int i = 1; i <= data.spanCount && i <= static_cast<int>(data.spanLengths.size());
             ++i) {
            const double length = data.spanLengths[static_cast<std::size_t>(i - 1)];
            line("");
            std::cout << "Analysing span " << i << " of length " << AnalysisData::toText(length)
                      << " m..." << std::endl;
            line("--------------------------------------------");
            if (!analyseSpan(data, length)) {
                return 1;
            }
        }
    }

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
        std::cout << std::endl;
        std::cerr << "Out of memory: the analysis needs more memory than is available" << std::endl;
        return 1;
    }
}
