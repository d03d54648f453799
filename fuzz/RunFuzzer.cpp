// A whole run in a fresh working directory: the input is a settings file, a NUL byte and a
// traffic file. Inputs whose run would be slow are rejected, not clamped, so that every run
// the fuzzer keeps is one the program really makes. The run must end with status 0, 1 or 2,
// and with the status its settings and files call for.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "app/Driver.h"
#include "settings/Settings.h"
#include "traffic/TrafficReader.h"
#include "traffic/Vehicle.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxSettingsBytes = 2048;
constexpr std::size_t maxTrafficBytes = 4096;
constexpr int maxTrafficLines = 50;
constexpr std::size_t maxSpans = 3;
constexpr double maxSpanLength = 200.0;
constexpr double minTimeStep = 0.001;
constexpr int minBlockSize = 60;
/// Time steps one span may take from the first entry to the last exit.
constexpr double maxSteps = 20000.0;
/// Block index of the latest exit: the block maxima table and files hold every block from 0.
constexpr double maxBlocks = 400.0;

/// A fresh directory that is the working directory while it lives.
class WorkingDirectory {
public:
    WorkingDirectory() : previous_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "velmorantide-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
        fs::current_path(path_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(path_, ignored);
    }

private:
    fs::path previous_;
    fs::path path_;
};

/// A traffic file name under which the traffic part is written into the working directory.
bool writableName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name != "." && name != "..";
}

int countLines(std::string_view text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
           (text.empty() || text.back() == '\n' ? 0 : 1);
}

/// The trucks the reader keeps under these settings (the reader's own rules, repeated).
std::vector<Vehicle> keptTrucks(const RunSettings& settings, std::string_view traffic) {
    std::vector<Vehicle> kept;
    const int speed = settings.useConstantSpeed
                          ? static_cast<int>(settings.constantSpeed * 2.7777777777777777)
                          : 0;
    while (!traffic.empty()) {
        const std::size_t end = traffic.find('\n');
        std::string_view line = traffic.substr(0, end);
        traffic.remove_prefix(end == std::string_view::npos ? traffic.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        Vehicle truck(line.substr(0, Vehicle::recordLength));
        if (truck.grossWeight < settings.minimumGrossWeight) {
            continue;
        }
        if (settings.useConstantSpeed && speed > 0) {
            truck.speed = speed;
        }
        if (truck.speed > 0) {
            kept.push_back(truck);
        }
    }
    return kept;
}

/// True when every span of the run stays within the step and block budgets.
bool fastEnough(const RunSettings& settings, std::vector<Vehicle> trucks) {
    if (trucks.empty()) {
        return true;
    }
    for (const double length : settings.spanLengths) {
        double first = INFINITY;
        double last = -INFINITY;
        for (Vehicle& truck : trucks) {
            truck.placeOnSpan(length);
            first = std::min(first, truck.entryTime);
            last = std::max(last, truck.exitTime);
        }
        const double steps = (last - first) / settings.timeStep;
        if (!(steps <= maxSteps)) {
            return false;
        }
        // An event can close as late as one time step after the last exit.
        const double latest = std::max(std::fabs(first), std::fabs(last)) + settings.timeStep;
        if (!(latest / settings.blockSize <= maxBlocks)) {
            return false;
        }
    }
    return true;
}

/// True when the lane assignment puts at least one kept truck on a bridge lane.
bool hasLaneTrucks(const RunSettings& settings, std::string_view traffic) {
    Traffic lanes;
    lanes.vehicles = keptTrucks(settings, traffic);
    int d1 = 0;
    int d2 = 0;
    for (const Vehicle& truck : lanes.vehicles) {
        d1 += truck.direction == 1 ? 1 : 0;
        d2 += truck.direction == 2 ? 1 : 0;
    }
    assignLanes(lanes, d1, d2);
    return !lanes.lane1Trucks.empty() || !lanes.lane2Trucks.empty();
}

std::string readText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    FUZZ_CHECK(in.is_open());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t countOccurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

void writeText(const std::string& name, std::string_view text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view settingsText = input.substr(0, split);
    const std::string_view traffic =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    if (settingsText.size() > maxSettingsBytes || traffic.size() > maxTrafficBytes ||
        countLines(traffic) > maxTrafficLines) {
        return -1;
    }

    RunSettings probe;
    std::istringstream in{std::string(settingsText)};
    const SettingsText text = readSettings(probe, in);
    const bool valid = !checkSettings(probe, text).has_value();
    // A name with a directory part could reach any file of the machine (a device that never
    // ends, say), and the settings file cannot double as the traffic file.
    if (probe.trafficFileName.find('/') != std::string::npos ||
        probe.trafficFileName == settingsFileName) {
        return -1;
    }
    const bool named = writableName(probe.trafficFileName);
    if (valid) {
        if (probe.spanCount > static_cast<int>(maxSpans) || probe.spanLengths.size() > maxSpans ||
            probe.timeStep < minTimeStep || probe.blockSize < minBlockSize) {
            return -1;
        }
        for (const double length : probe.spanLengths) {
            if (length > maxSpanLength) {
                return -1;
            }
        }
        if (named && !fastEnough(probe, keptTrucks(probe, traffic))) {
            return -1;
        }
    }

    int status = -1;
    std::string errors;
    {
        const WorkingDirectory directory;
        writeText(settingsFileName, settingsText);
        if (named) {
            writeText(probe.trafficFileName, traffic);
        }
        const fuzz::SilencedConsole console;
        AnalysisData analysis;
        char program[] = "velmorantide";
        char* argv[] = {program, nullptr};
        status = runProgram(analysis, 1, argv);
        errors = console.errors();
        if (status == 0) {
            // One frequencies block per span analysed; no span is analysed without trucks.
            const std::size_t spans = std::min<std::size_t>(
                static_cast<std::size_t>(std::max(probe.spanCount, 0)), probe.spanLengths.size());
            const std::size_t blocks = countOccurrences(readText("EvProb.txt"), "Bridge Length: ");
            FUZZ_CHECK(blocks == (hasLaneTrucks(probe, traffic) ? spans : 0));
        }
    }
    const bool refused =
        status == invalidSettingsStatus && errors.rfind("Invalid setting: ", 0) == 0;
    if (!valid) {
        FUZZ_CHECK(refused);
    } else if (!named) {
        FUZZ_CHECK(status == 1 && errors == "File could not be opened\n");
    } else {
        // Settings that pass their own checks can still be refused against the traffic.
        FUZZ_CHECK(status == 0 || refused);
    }
    return 0;
}
