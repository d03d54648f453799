#include "longrun/LongRun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "longrun/LongRunCommand.h"
#include "longrun/LongRunInputs.h"
#include "longrun/PooledResults.h"
#include "longrun/ReplicateAnalysis.h"
#include "platform/Console.h"
#include "platform/Cores.h"
#include "platform/FailedOutputs.h"
#include "platform/Interrupt.h"
#include "platform/ResultSet.h"
#include "text/NumberText.h"
#include "traffic/TrafficCommand.h"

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

/// Directs the calling thread's console lines (those of the result set) to the run's streams
/// while it lives.
class ConsoleStreams {
public:
    ConsoleStreams(std::ostream& out, std::ostream& err) { setThreadConsole(&out, &err); }
    ConsoleStreams(const ConsoleStreams&) = delete;
    ConsoleStreams& operator=(const ConsoleStreams&) = delete;
    virtual ~ConsoleStreams() { setThreadConsole(nullptr, nullptr); }
};

/// The replicates run on the command's jobs and on the slots of the service, handed back in
/// replicate order. A worker takes a replicate only while fewer than two per worker are
/// waiting to be handed back, so that the memory held is that of the work in flight. A slot of
/// the service that fails gives its replicate back to the others and takes no more.
class ReplicateQueue {
public:
    ReplicateQueue(const LongRunInputs& inputs, ReplicateService* service)
        : inputs_(inputs),
          service_(service),
          years_(inputs.command.years),
          window_(2 * (inputs.command.jobs + (service != nullptr ? service->slots : 0))),
          cores_(inputs.command.jobs) {
        // With more than one job the spans of a replicate share the run's cores, so that the
        // last replicates of the run are spread over the cores the others have left.
        Cores* cores = inputs.command.jobs > 1 ? &cores_ : nullptr;
        for (int j = 0; j < inputs.command.jobs; ++j) {
            workers_.emplace_back([this, cores] {
                work([this, cores](int r, ReplicateResult& result) {
                    result = inputs_.analyse(r, cores);
                    return true;
                });
            });
        }
        for (int slot = 0; service != nullptr && slot < service->slots; ++slot) {
            workers_.emplace_back([this, service, slot] {
                work([service, slot](int r, ReplicateResult& result) {
                    return service->compute(slot, r, result);
                });
            });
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
        // The replicates under way elsewhere stop at their next step too.
        if (interruptRequested() && service_ != nullptr && service_->stop) {
            service_->stop();
        }
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    /// Waits for replicate r (the one after the last handed back); nothing when a replicate ran
    /// out of memory or the run is asked to stop (a replicate computed while it was may be cut
    /// short, and is never handed back).
    std::optional<ReplicateResult> take(int r) {
        std::unique_lock lock(mutex_);
        // The signal handler cannot wake the wait: it looks at the request now and then.
        while (!changed_.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return failed_ || done_.contains(r) || interruptRequested();
        })) {
        }
        if (failed_ || interruptRequested()) {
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
    void work(const std::function<bool(int, ReplicateResult&)>& compute) {
        while (true) {
            int r = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopped_ || failed_ || !givenBack_.empty() || next_ > years_ ||
                           next_ < nextToHand_ + window_;
                });
                if (stopped_ || failed_ || interruptRequested()) {
                    return;
                }
                if (!givenBack_.empty()) {
                    r = *givenBack_.begin();
                    givenBack_.erase(givenBack_.begin());
                } else if (next_ > years_) {
                    return;
                } else {
                    r = next_++;
                }
            }
            try {
                ReplicateResult result;
                const bool computed = compute(r, result);
                std::lock_guard lock(mutex_);
                if (!computed) {
                    givenBack_.insert(r);
                } else {
                    done_.emplace(r, std::move(result));
                }
                changed_.notify_all();
                if (!computed) {
                    return;
                }
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                changed_.notify_all();
                return;
            }
        }
    }

    const LongRunInputs& inputs_;
    ReplicateService* service_;
    int years_;
    int window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, ReplicateResult> done_;
    std::set<int> givenBack_;
    int next_ = 1;
    int nextToHand_ = 1;
    bool failed_ = false;
    bool stopped_ = false;
    Cores cores_;
    std::vector<std::thread> workers_;
};

}  // namespace

int runLongRun(int argc, char** argv, std::ostream& out, std::ostream& err,
               ReplicateService* service) {
    std::vector<std::string> args;
    std::string commandLine = programName;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
        commandLine.push_back(' ');
        commandLine += args.back();
    }
    const auto start = Clock::now();
    LongRunInputs inputs;
    if (const int status = inputs.readCommand(args, err)) {
        return status;
    }
    const LongRunCommand& command = inputs.command;
    if (command.showHelp) {
        out << longRunUsage();
        return 0;
    }
    if (command.showVersion) {
        out << programName << ' ' << VELMORANTIDE_VERSION << '\n';
        return 0;
    }
    if (command.replicate > 0) {
        std::ofstream file(command.writeTrafficFile, std::ios::binary | std::ios::trunc);
        if (!file || !writeTraffic(inputs.source(command.replicate), file)) {
            err << programName << ": cannot write '" << command.writeTrafficFile << "'\n";
            return 1;
        }
        return 0;
    }
    if (const int status = inputs.readSettings(err)) {
        return status;
    }
    const RunSettings& settings = inputs.settings;

    std::string spans;
    const int spanCount =
        std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    for (int s = 0; s < spanCount; ++s) {
        if (s > 0) {
            spans.push_back(' ');
        }
        spans += toText(settings.spanLengths[static_cast<std::size_t>(s)]);
    }
    const int ranks = service != nullptr ? service->ranks : 1;
    out << programName << ' ' << VELMORANTIDE_VERSION << ": " << command.years
        << (command.years == 1 ? " year" : " years") << " of " << replicateDays << " days on "
        << command.jobs << (command.jobs == 1 ? " job" : " jobs");
    if (ranks > 1) {
        out << " and " << ranks - 1 << (ranks == 2 ? " other rank" : " other ranks");
    }
    out << std::endl;
    out << "Traffic: " << inputs.description() << ", seed " << command.seed << std::endl;
    out << "Spans: " << spans << " m; " << settings.loadEffectCount << " load effects; blocks of "
        << settings.blockSize << " s" << std::endl;

    // The pooled files appear whole at the end, or not at all: written under temporary names,
    // those of a run killed before removed first.
    ResultSet results(programName);
    const ConsoleStreams console(out, err);
    results.removeLeftovers();
    const auto interrupted = [&] {
        results.discard();
        err << "Interrupted: no results written" << std::endl;
        return interruptedExitStatus();
    };
    PooledResults pooled(settings, &results);
    std::string rows;
    std::int64_t trucks = 0;
    {
        ReplicateQueue queue(inputs, service);
        for (int r = 1; r <= command.years; ++r) {
            std::optional<ReplicateResult> result = queue.take(r);
            if (interruptRequested()) {
                break;
            }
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
    if (interruptRequested()) {
        return interrupted();
    }
    if (!pooled.writeFrequencies()) {
        err << "File could not be opened: " << pooled.failedFile << std::endl;
        return 1;
    }

    const double duration = secondsSince(start);
    std::ofstream record(results.place(recordFileName), std::ios::binary | std::ios::trunc);
    record << programName << ' ' << VELMORANTIDE_VERSION << '\n'
           << "command: " << commandLine << '\n'
           << "years: " << command.years << '\n'
           << "days per year: " << replicateDays << '\n'
           << "traffic: " << inputs.description() << '\n'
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
    FailedOutputs failed;
    if (interruptRequested() || !results.commit(failed)) {
        return interrupted();
    }
    if (!failed.empty()) {
        return 1;
    }
    out << "Trucks: " << trucks << std::endl;
    out << "Duration of long run: " << fixed(duration, 3) << " s" << std::endl;
    return 0;
}
