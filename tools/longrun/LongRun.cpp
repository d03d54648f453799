#include "longrun/LongRun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "longrun/LongRunCommand.h"
#include "longrun/PooledResults.h"
#include "longrun/ReplicateAnalysis.h"
#include "settings/Settings.h"
#include "text/NumberText.h"
#include "traffic/RecordTrafficGenerator.h"
#include "traffic/TrafficCommand.h"
#include "traffic/TrafficGenerator.h"
#include "traffic/TrafficRecord.h"

namespace {

constexpr const char* programName = "velmorantide-longrun";
constexpr const char* recordFileName = "LongRun.txt";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed(double x, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

/// A duration for the progress lines: seconds, or minutes and seconds, or hours and minutes.
std::string roughDuration(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60) {
        return std::to_string(s) + " s";
    }
    if (s < 3600) {
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    }
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

/// The traffic of every replicate: the model of the command's traffic options, and the
/// trucks of a replicate drawn from it with that replicate's seed.
class ReplicateTraffic {
public:
    /// Reads the record when there is one; false (with the message in error) when it is unusable.
    bool prepare(const LongRunCommand& command) {
        command_ = &command;
        request_ = parseTrafficCommand(replicateTrafficArguments(command, 1));
        if (request_.recordFile.empty()) {
            return true;
        }
        reading_ = readTrafficRecord(request_.recordFile);
        return reading_.error.empty();
    }
    const std::string& error() const { return reading_.error; }

    /// The trucks of replicate r.
    TrafficSource source(int replicate) const {
        const std::uint64_t seed = replicateSeed(command_->seed, replicate);
        if (!request_.recordFile.empty()) {
            return [this, seed](const std::function<void(const Vehicle&)>& sink) {
                RecordTrafficGenerator(reading_.record, replicateDays, seed, 0).generate(sink);
            };
        }
        TrafficRequest request = request_.request;
        request.seed = seed;
        return [request](const std::function<void(const Vehicle&)>& sink) {
            TrafficGenerator(request).generate(sink);
        };
    }

    /// The trucks of a replicate, or a little more than expected of a record's flow.
    std::size_t expectedTrucks() const {
        if (request_.recordFile.empty()) {
            return static_cast<std::size_t>(request_.request.truckCount);
        }
        double perDay = 0.0;
        for (const RecordStream& stream : reading_.record.streams) {
            for (const double flow : stream.hourlyFlow) {
                perDay += flow;
            }
        }
        return static_cast<std::size_t>(perDay * replicateDays * 1.02) + 1000;
    }

    /// One line on the traffic model, for the console and the run's record.
    std::string description() const {
        if (!request_.recordFile.empty()) {
            return "resampled from the record " + request_.recordFile + " (" +
                   std::to_string(reading_.record.trucksKept) + " of " +
                   std::to_string(reading_.record.trucksRead) + " trucks kept, " +
                   std::to_string(reading_.record.recordDays) + " days)";
        }
        const TrafficRequest& r = request_.request;
        return "synthetic, " + std::to_string(r.truckCount) + " trucks a year in " +
               std::to_string(r.directions) + (r.directions == 1 ? " direction" : " directions") +
               (r.jam ? ", jammed" : "");
    }

private:
    const LongRunCommand* command_ = nullptr;
    TrafficCommand request_;
    RecordReading reading_;
};

/// The replicates run on the command's jobs, handed back in replicate order. A worker takes a
/// replicate only while fewer than two per job are waiting to be handed back, so that the
/// memory held is that of the work in flight.
class ReplicateQueue {
public:
    ReplicateQueue(const RunSettings& settings, const ReplicateTraffic& traffic, int years,
                   int jobs)
        : settings_(settings), traffic_(traffic), years_(years), window_(2 * jobs) {
        for (int j = 0; j < jobs; ++j) {
            workers_.emplace_back([this] { work(); });
        }
    }
    ReplicateQueue(const ReplicateQueue&) = delete;
    ReplicateQueue& operator=(const ReplicateQueue&) = delete;
    virtual ~ReplicateQueue() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    /// Waits for replicate r (the one after the last handed back); nothing when a replicate ran
    /// out of memory.
    std::optional<ReplicateResult> take(int r) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || done_.contains(r); });
        if (failed_) {
            return std::nullopt;
        }
        ReplicateResult result = std::move(done_.at(r));
        done_.erase(r);
        nextToHand_ = r + 1;
        lock.unlock();
        changed_.notify_all();
        return result;
    }

private:
    void work() {
        while (true) {
            int r = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopped_ || failed_ || next_ > years_ || next_ < nextToHand_ + window_;
                });
                if (stopped_ || failed_ || next_ > years_) {
                    return;
                }
                r = next_++;
            }
            const auto start = Clock::now();
            try {
                ReplicateResult result = analyseReplicate(settings_, traffic_.source(r), traffic_.expectedTrucks());
                result.replicate = r;
                result.seconds = secondsSince(start);
                {
                    std::lock_guard lock(mutex_);
                    done_.emplace(r, std::move(result));
                }
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(mutex_);
                failed_ = true;
            }
            changed_.notify_all();
        }
    }

    const RunSettings& settings_;
    const ReplicateTraffic& traffic_;
    int years_;
    int window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, ReplicateResult> done_;
    int next_ = 1;
    int nextToHand_ = 1;
    bool failed_ = false;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};

int refuse(std::ostream& err, const std::string& message) {
    err << programName << ": " << message << '\n';
    return 2;
}

}  // namespace

int runLongRun(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args;
    std::string commandLine = programName;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
        commandLine.push_back(' ');
        commandLine += args.back();
    }
    const LongRunCommand command = parseLongRunCommand(args);
    if (!command.error.empty()) {
        return refuse(err, command.error);
    }
    if (command.showHelp) {
        out << longRunUsage();
        return 0;
    }
    if (command.showVersion) {
        out << programName << ' ' << VELMORANTIDE_VERSION << '\n';
        return 0;
    }
    const auto start = Clock::now();
    ReplicateTraffic traffic;
    if (!traffic.prepare(command)) {
        return refuse(err, traffic.error());
    }
    if (command.replicate > 0) {
        std::ofstream file(command.writeTrafficFile, std::ios::binary | std::ios::trunc);
        if (!file || !writeTraffic(traffic.source(command.replicate), file)) {
            err << programName << ": cannot write '" << command.writeTrafficFile << "'\n";
            return 1;
        }
        return 0;
    }

    RunSettings settings;
    const std::optional<SettingsText> text = readSettings(settings);
    if (!text) {
        err << "File could not be opened" << std::endl;
        return 1;
    }
    if (const auto problem = checkSettings(settings, *text)) {
        err << *problem << std::endl;
        return 2;
    }
    if (settings.storeAllEvents) {
        return refuse(err,
                      "VRin.txt asks for the all-events files, which a long run does not write "
                      "(too large): set that flag to 0");
    }
    if (settings.writeTimeHistory) {
        return refuse(err,
                      "VRin.txt asks for the time history, which a long run does not write (too "
                      "large): set that flag to 0");
    }

    std::string spans;
    const int spanCount =
        std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    for (int s = 0; s < spanCount; ++s) {
        if (s > 0) {
            spans.push_back(' ');
        }
        spans += toText(settings.spanLengths[static_cast<std::size_t>(s)]);
    }
    out << programName << ' ' << VELMORANTIDE_VERSION << ": " << command.years
        << (command.years == 1 ? " year" : " years") << " of " << replicateDays << " days on "
        << command.jobs << (command.jobs == 1 ? " job" : " jobs") << std::endl;
    out << "Traffic: " << traffic.description() << ", seed " << command.seed << std::endl;
    out << "Spans: " << spans << " m; " << settings.loadEffectCount << " load effects; blocks of "
        << settings.blockSize << " s" << std::endl;

    PooledResults pooled(settings);
    std::string rows;
    std::int64_t trucks = 0;
    {
        ReplicateQueue queue(settings, traffic, command.years, command.jobs);
        for (int r = 1; r <= command.years; ++r) {
            std::optional<ReplicateResult> result = queue.take(r);
            if (!result) {
                err << "Out of memory: the analysis needs more memory than is available"
                    << std::endl;
                return 1;
            }
            if (!pooled.add(*result)) {
                err << "File could not be opened: " << pooled.failedFile << std::endl;
                return 1;
            }
            trucks += result->trucksKept;
            char row[160];
            std::snprintf(row, sizeof row, "%-10d %-21llu %-12lld %-12lld %.3f\n", r,
                          static_cast<unsigned long long>(replicateSeed(command.seed, r)),
                          static_cast<long long>(result->trucksGenerated),
                          static_cast<long long>(result->trucksKept), result->seconds);
            rows += row;
            const double elapsed = secondsSince(start);
            out << "Year " << r << " of " << command.years << " done: " << result->trucksKept
                << " trucks in " << fixed(result->seconds, 1) << " s; " << roughDuration(elapsed)
                << " elapsed, about " << roughDuration(elapsed / r * (command.years - r)) << " left"
                << std::endl;
        }
    }
    if (!pooled.writeFrequencies()) {
        err << "File could not be opened: " << pooled.failedFile << std::endl;
        return 1;
    }

    const double duration = secondsSince(start);
    std::ofstream record(recordFileName, std::ios::binary | std::ios::trunc);
    record << programName << ' ' << VELMORANTIDE_VERSION << '\n'
           << "command: " << commandLine << '\n'
           << "years: " << command.years << '\n'
           << "days per year: " << replicateDays << '\n'
           << "traffic: " << traffic.description() << '\n'
           << "seed: " << command.seed << '\n'
           << "jobs: " << command.jobs << '\n'
           << "spans: " << spans << '\n'
           << "load effects: " << settings.loadEffectCount << '\n'
           << "block size: " << settings.blockSize << " s\n"
           << "time step: " << toText(settings.timeStep) << " s\n"
           << "trucks: " << trucks << '\n'
           << "duration: " << fixed(duration, 3) << " s\n"
           << "replicate  seed                  generated    kept         seconds\n"
           << rows;
    record.close();
    if (record.fail()) {
        err << "File could not be opened: " << recordFileName << std::endl;
        return 1;
    }
    out << "Trucks: " << trucks << std::endl;
    out << "Duration of long run: " << fixed(duration, 3) << " s" << std::endl;
    return 0;
}
