#include "longrun/LongRun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "longrun/LongRunCommand.h"
#include "longrun/LongRunInputs.h"
#include "longrun/PooledResults.h"
#include "longrun/ReplicateAnalysis.h"
#include "longrun/ResumeRecord.h"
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
    /// first: the first replicate to run (and hand back).
    ReplicateQueue(const LongRunInputs& inputs, ReplicateService* service, int first = 1)
        : inputs_(inputs),
          service_(service),
          years_(inputs.command.years),
          window_(2 * (inputs.command.jobs + (service != nullptr ? service->slots : 0))),
          next_(first),
          nextToHand_(first),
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
    int next_;
    int nextToHand_;
    bool failed_ = false;
    bool stopped_ = false;
    Cores cores_;
    std::vector<std::thread> workers_;
};

constexpr const char* resultTag = "velmorantide-longrun";

/// The files of the working directory whose names pass the test.
std::vector<std::string> filesWhere(const std::function<bool(const std::string&)>& test) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (test(name)) {
            names.push_back(name);
        }
    }
    return names;
}

/// Finds the block maxima files of the record under their resumable names, or under the
/// temporary names the result set gave them at the end of the interrupted run, or, when it had
/// merged every year, under their own names with the length recorded (it was stopped while
/// moving them into place), and takes them up. False, with the message, when one is missing.
bool takeUpFiles(const ResumeRecord& record, PooledResults& pooled, int years, std::ostream& err) {
    const auto locate = [&](const std::string& name, std::int64_t length) {
        const std::string own = resumableName(name);
        std::error_code error;
        if (std::filesystem::exists(own, error)) {
            // Stopped after the files were in place: the file of the name is the resumable one
            // (a link), and is written again at the end.
            if (std::filesystem::equivalent(own, name, error) && !error) {
                std::remove(name.c_str());
            }
            return true;
        }
        const std::vector<std::string> temporary = filesWhere([&](const std::string& file) {
            return file.size() > name.size() && file.compare(0, name.size(), name) == 0 &&
                   file[name.size()] == '.' && ResultSet::isTemporaryName(file, resultTag) &&
                   file.find('.', name.size() + 1) == std::string::npos;
        });
        if (temporary.size() == 1) {
            return std::rename(temporary.front().c_str(), own.c_str()) == 0;
        }
        if (temporary.empty() && record.merged == years &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(name, error)) &&
            static_cast<std::int64_t>(std::filesystem::file_size(name, error)) == length &&
            !error) {
            return std::rename(name.c_str(), own.c_str()) == 0;
        }
        return false;
    };
    if (!pooled.resume(record.pooled, locate)) {
        err << programName << ": --resume: "
            << (pooled.failedFile.empty()
                    ? std::string("the record of the interrupted run cannot be read")
                    : "the interrupted run's file " + pooled.failedFile +
                          " is missing or shorter than recorded")
            << "; start again without --resume" << std::endl;
        return false;
    }
    return true;
}

/// Removes what runs interrupted before left in the working directory (without --resume, the
/// record and the resumable files too; with it, the resumable files it does not take up), with
/// one line on the console when there was anything.
void removeOldFiles(ResultSet& results, bool resume, const std::vector<std::string>& kept,
                    std::ostream& out, std::ostream& err) {
    int removed = 0;
    if (!resume && std::remove(resumeRecordName) == 0) {
        ++removed;
    }
    const std::set<std::string> keep(kept.begin(), kept.end());
    for (const std::string& file : filesWhere([&](const std::string& name) {
             return isResumableName(name) &&
                    !keep.contains(name.substr(0, name.size() - resumableName("").size()));
         })) {
        removed += std::remove(file.c_str()) == 0 ? 1 : 0;
    }
    std::ostringstream silent;
    setThreadConsole(&silent, &silent);
    removed += results.removeLeftovers();
    setThreadConsole(&out, &err);
    if (removed > 0) {
        out << "Removed " << removed << " temporary result file" << (removed > 1 ? "s" : "")
            << " left by an interrupted run" << std::endl;
    }
}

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
    // A run with --resume goes on from the record of an interrupted one with the same inputs.
    const std::string options = resultOptions(command);
    ResumeRecord record;
    record.options = options;
    record.inputs = inputsFingerprint(options, inputs.trafficRecordFile());
    ResumeRecord resumed;
    if (command.resume) {
        const auto refuse = [&err](const std::string& why) {
            err << programName << ": --resume: " << why << '\n';
            return 2;
        };
        const ResumeReading reading = readResumeRecord(resumed);
        if (reading == ResumeReading::none) {
            return refuse("no interrupted long run to resume in this directory");
        }
        if (reading == ResumeReading::damaged) {
            return refuse(std::string("the record of the interrupted run (") + resumeRecordName +
                          ") cannot be read; start again without --resume");
        }
        if (resumed.options != options) {
            return refuse("the interrupted run has other options (" + resumed.options +
                          "); give the same ones, or start again without --resume");
        }
        if (resumed.inputs != record.inputs || resumed.merged > command.years) {
            return refuse(
                "VRin.txt, the traffic record or the program has changed since the "
                "interrupted run began; start again without --resume");
        }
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

    // The pooled files appear whole at the end, or not at all: the block maxima files are
    // written under their resumable names and the others under temporary ones; those of a run
    // killed before are removed first, or taken up with --resume.
    ResultSet results(programName);
    const ConsoleStreams console(out, err);
    PooledResults pooled(settings, &results);
    if (command.resume) {
        if (!takeUpFiles(resumed, pooled, command.years, err)) {
            return 2;
        }
        record = resumed;
        out << "Resuming after year " << resumed.merged << " of " << command.years
            << ": the years before were merged by the interrupted run" << std::endl;
    }
    removeOldFiles(results, command.resume, pooled.fileNames(), out, err);
    const auto keep = [&] {
        record.seconds = resumed.seconds + secondsSince(start);
        record.pooled = pooled.state();
        return pooled.flush() && writeResumeRecord(record);
    };
    if (!keep()) {
        err << "File could not be opened: " << resumeRecordName << std::endl;
        return 1;
    }
    bool handedOver = false;
    const auto interrupted = [&] {
        if (handedOver) {
            // Stopped while moving into place: the files that left their resumable names (where
            // no link could be made) go back to them, which the last record names.
            for (const std::string& name : pooled.fileNames()) {
                const std::string placed = results.place(name);
                std::error_code error;
                if (placed != name && !std::filesystem::exists(resumableName(name), error)) {
                    std::rename(placed.c_str(), resumableName(name).c_str());
                }
            }
        }
        results.discard();
        if ((handedOver || keep()) && record.merged > 0) {
            out << "Years 1 to " << record.merged << " of " << command.years
                << " are kept: the same command with --resume goes on from there" << std::endl;
        }
        err << "Interrupted: no results written" << std::endl;
        return interruptedExitStatus();
    };
    std::string& rows = record.rows;
    std::int64_t& trucks = record.trucks;
    // The record is written after each replicate unless that takes long: then after as many
    // as make it a twentieth of the time at most.
    auto lastKept = Clock::now();
    double keeping = 0.0;
    {
        ReplicateQueue queue(inputs, service, record.merged + 1);
        for (int r = record.merged + 1; r <= command.years; ++r) {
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
            record.merged = r;
            if (r == command.years || secondsSince(lastKept) >= 20 * keeping) {
                const auto keepStart = Clock::now();
                if (!keep()) {
                    err << "File could not be opened: " << resumeRecordName << std::endl;
                    return 1;
                }
                lastKept = Clock::now();
                keeping = secondsSince(keepStart);
            }
            const double elapsed = secondsSince(start);
            const int done = r - resumed.merged;
            out << "Year " << r << " of " << command.years << " done: " << result->trucksKept
                << " trucks in " << fixed(result->seconds, 1) << " s; " << roughDuration(elapsed)
                << " elapsed, about " << roughDuration(elapsed / done * (command.years - r))
                << " left" << std::endl;
        }
    }
    if (interruptRequested()) {
        return interrupted();
    }
    handedOver = true;
    if (!pooled.handOver() || !pooled.writeFrequencies()) {
        err << "File could not be opened: " << pooled.failedFile << std::endl;
        return 1;
    }

    const double duration = resumed.seconds + secondsSince(start);
    std::ofstream summary(results.place(recordFileName), std::ios::binary | std::ios::trunc);
    summary << programName << ' ' << VELMORANTIDE_VERSION << '\n'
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
    summary.close();
    if (summary.fail()) {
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
    pooled.removeResumable();
    std::remove(resumeRecordName);
    out << "Trucks: " << trucks << std::endl;
    out << "Duration of long run: " << fixed(duration, 3) << " s" << std::endl;
    return 0;
}
