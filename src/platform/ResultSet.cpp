#include "platform/ResultSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/Console.h"
#include "platform/DiskFlush.h"
#include "platform/Interrupt.h"

namespace {

/// The directory part of a path, "." for a plain name.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// True when a program of the project runs under that process id (possibly under another
/// user). Where the system names its processes (/proc), an id taken over by another program
/// since the run was killed does not count.
bool processRuns(long id) {
    if (id <= 0 || static_cast<pid_t>(id) != id) {
        return false;
    }
    if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) {
        return false;
    }
    std::FILE* comm = std::fopen(("/proc/" + std::to_string(id) + "/comm").c_str(), "r");
    if (comm == nullptr) {
        return true;
    }
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (read && std::string_view(name).rfind("velmorantide", 0) != 0) {
        return false;
    }
    // A process that has ended but is not yet reaped (a rank of a distributed run whose
    // launcher is gone) writes nothing any more.
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        return true;
    }
    char line[512] = {};
    const bool known = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* close = known ? std::strrchr(line, ')') : nullptr;
    if (close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) {
        return false;
    }
    return true;
}

/// The process id at the end of a temporary file's name, or 0.
long processOf(const std::string& fileName) {
    const std::size_t dash = fileName.rfind('-');
    if (dash == std::string::npos || dash + 1 == fileName.size() || fileName.size() - dash > 12) {
        return 0;
    }
    long id = 0;
    for (std::size_t i = dash + 1; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        id = id * 10 + (c - '0');
    }
    return id;
}

/// Runs work(i) for i from 0 to count - 1 on up to 8 threads, this one among them: flushes and
/// the freeing of replaced files each wait for the disk, and go faster side by side.
template <typename Work>
void onThreads(std::size_t count, const Work& work) {
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(count, 8); ++t) {
        try {
            helpers.emplace_back(take);
        } catch (const std::system_error&) {
            break;  // no more threads: those running take the rest
        }
    }
    take();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace

ResultSet::ResultSet(std::string tag)
    : tag_(std::move(tag)),
      suffix_("." + tag_ + "-partial-" + std::to_string(static_cast<long>(::getpid()))) {}

ResultSet::~ResultSet() {
    discard();
}

bool ResultSet::isTemporaryName(const std::string& fileName, const std::string& tag) {
    const std::string marker = "." + tag + "-partial-";
    const std::size_t at = fileName.rfind(marker);
    return at != std::string::npos && at > 0 && processOf(fileName) != 0 &&
           at + marker.size() == fileName.rfind('-') + 1;
}

int ResultSet::removeLeftovers(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const long self = static_cast<long>(::getpid());
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string fileName = entry->d_name;
        if (!isTemporaryName(fileName, tag_)) {
            continue;
        }
        // A run going on in the same directory keeps its files; this process's own can only
        // be those of an earlier process of the same id.
        const long owner = processOf(fileName);
        if (owner != self && processRuns(owner)) {
            continue;
        }
        leftovers.push_back(directory + "/" + fileName);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& path : leftovers) {
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        console() << "Removed " << removed << " temporary result file" << (removed > 1 ? "s" : "")
                  << " left by an interrupted run" << std::endl;
    }
    return removed;
}

ResultSet::Entry* ResultSet::find(const std::string& name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

std::string ResultSet::place(const std::string& name, Order order) {
    std::lock_guard lock(mutex_);
    if (const Entry* known = find(name)) {
        return known->inPlace ? known->name : known->temporary;
    }
    Entry entry;
    entry.name = name;
    entry.order = order;
    struct stat info {};
    bool replaces = false;
    if (::lstat(name.c_str(), &info) == 0) {
        // Only a regular file that this run could write over is replaced by a new one.
        entry.inPlace = !S_ISREG(info.st_mode) || ::access(name.c_str(), W_OK) != 0 ||
                        ::access(directoryOf(name).c_str(), W_OK) != 0;
        replaces = !entry.inPlace;
    }
    if (!entry.inPlace) {
        entry.temporary = name + suffix_;
    }
    const std::size_t at = entries_.size();
    index_.emplace(name, at);
    entries_.push_back(std::move(entry));
    if (replaces && !closed_ && startHelper(flusher_, &ResultSet::flushInBackground)) {
        replacedQueue_.push_back(at);
        queued_.notify_one();
    }
    const Entry& placed = entries_.back();
    return placed.inPlace ? placed.name : placed.temporary;
}

bool ResultSet::startHelper(std::thread& helper, void (ResultSet::*work)()) {
    if (helper.joinable()) {
        return true;
    }
    if (stopping_) {
        return false;  // the commit or the discard has begun: no thread after the last one
    }
    try {
        helper = std::thread(work, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ResultSet::finished(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        const Entry* entry = find(name);
        if (entry == nullptr || entry->inPlace || closed_) {
            return;
        }
        if (!startHelper(flusher_, &ResultSet::flushInBackground)) {
            return;  // no thread to be had: the commit flushes every file
        }
        queue_.push_back(index_[name]);
    }
    queued_.notify_one();
}

void ResultSet::written(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find(name);
        if (entry == nullptr || entry->inPlace || closed_ || entry->writeOutQueued) {
            return;
        }
        if (!startHelper(writer_, &ResultSet::writeOutInBackground)) {
            return;
        }
        entry->writeOutQueued = true;
        writtenQueue_.push_back(index_[name]);
    }
    writeOutQueued_.notify_one();
}

void ResultSet::writeOutInBackground() {
    std::unique_lock lock(mutex_);
    for (;;) {
        writeOutQueued_.wait(lock, [this] { return stopping_ || !writtenQueue_.empty(); });
        if (writtenQueue_.empty()) {
            return;
        }
        // The data a file being written holds so far start going to the disk, without being
        // waited for: the disk works while the files are written.
        Entry& entry = entries_[writtenQueue_.front()];
        writtenQueue_.pop_front();
        entry.writeOutQueued = false;
        const std::string path = entry.temporary;
        lock.unlock();
        startWriteOut(path);
        lock.lock();
    }
}

void ResultSet::flushInBackground() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock,
                     [this] { return stopping_ || !queue_.empty() || !replacedQueue_.empty(); });
        if (!replacedQueue_.empty()) {
            // First the pages of the files to be replaced, which the writes can take over.
            const std::string name = entries_[replacedQueue_.front()].name;
            replacedQueue_.pop_front();
            lock.unlock();
            forgetCachedPages(name);
            lock.lock();
            continue;
        }
        if (queue_.empty()) {
            return;
        }
        const std::size_t i = queue_.front();
        queue_.pop_front();
        const std::string path = entries_[i].temporary;
        lock.unlock();
        const bool flushed = flushToDisk(path);
        if (flushed) {
            // On the disk now, its pages can serve the files still being written.
            forgetCachedPages(path);
        }
        lock.lock();
        entries_[i].flushed = flushed;
    }
}

void ResultSet::stopFlushing() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        replacedQueue_.clear();
        writtenQueue_.clear();
    }
    queued_.notify_all();
    writeOutQueued_.notify_all();
    if (flusher_.joinable()) {
        flusher_.join();
    }
    if (writer_.joinable()) {
        writer_.join();
    }
}

bool ResultSet::commit(FailedOutputs& failed) {
    stopFlushing();
    std::lock_guard lock(mutex_);
    closed_ = true;
    const auto isFailed = [&failed](const std::string& name) {
        for (const std::string& f : failed.names()) {
            if (f == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<Entry*> written;
    for (Entry& entry : entries_) {
        if (entry.inPlace) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.temporary.c_str(), &info) != 0) {
            continue;  // never written
        }
        if (isFailed(entry.name)) {
            ::unlink(entry.temporary.c_str());
            continue;
        }
        written.push_back(&entry);
    }
    onThreads(written.size(), [&written](std::size_t i) {
        if (!written[i]->flushed) {
            written[i]->flushed = flushToDisk(written[i]->temporary);
        }
    });
    std::vector<Entry*> moving;
    for (Entry* entry : written) {
        // A file can fail only now: a full disk may show when the data are flushed.
        if (!entry->flushed) {
            failed.report(entry->name);
            ::unlink(entry->temporary.c_str());
            continue;
        }
        moving.push_back(entry);
    }
    if (interruptRequested()) {
        for (const Entry* entry : moving) {
            ::unlink(entry->temporary.c_str());
        }
        return false;
    }
    std::set<std::string> directories;
    // The files replaced are held open across their rename and closed afterwards, side by
    // side: the disk space of a large file is given back when it is closed, which takes far
    // longer than the rename.
    std::vector<int> replaced;
    for (const Order order : {Order::inTurn, Order::last}) {
        for (const Entry* entry : moving) {
            if (entry->order != order) {
                continue;
            }
            // The new file takes the permissions of the one it replaces.
            const int old = ::open(entry->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info {};
            if (old >= 0 && ::fstat(old, &info) == 0 && S_ISREG(info.st_mode)) {
                ::chmod(entry->temporary.c_str(), info.st_mode & 07777);
            }
            if (old >= 0) {
                replaced.push_back(old);
            }
            if (std::rename(entry->temporary.c_str(), entry->name.c_str()) != 0) {
                failed.report(entry->name);
                ::unlink(entry->temporary.c_str());
                continue;
            }
            directories.insert(directoryOf(entry->name));
        }
    }
    for (const std::string& directory : directories) {
        flushToDisk(directory);
    }
    onThreads(replaced.size(), [&replaced](std::size_t i) { ::close(replaced[i]); });
    return true;
}

void ResultSet::discard() {
    stopFlushing();
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    for (const Entry& entry : entries_) {
        if (!entry.inPlace) {
            ::unlink(entry.temporary.c_str());
        }
    }
}
