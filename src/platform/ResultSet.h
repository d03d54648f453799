#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FailedOutputs.h"

/// The result files of one run, which appear whole or not at all: each is written under a
/// temporary name beside its own, "<name>.<tag>-partial-<process id>", and moved to its own
/// name only when the whole run has succeeded (commit), every file flushed to the disk first.
/// A run that stops early (discard, or the end of the object without a commit) leaves the
/// previous results as they were. A name that exists and is not a regular file the run can
/// replace (a link, a device, a directory, a read-only file or one in a read-only directory)
/// is written in place instead, as a plain run would: links keep pointing where their owner
/// put them, and a write that fails still shows. All operations may be called from any thread.
///
/// A file that a run replaces has no use for its cached pages: as soon as its name is placed,
/// a thread of the set asks the system to let go of them (its data stay on the disk until the
/// commit), so that the run's own files take those pages instead of new ones, and closing the
/// replaced file at the commit has little left to free. For the same reason a finished file
/// leaves the cache once that thread has flushed it to the disk.
///
/// A program adopts it with one object for the run: removeLeftovers once at the start, place
/// for the name of every file it opens for writing, and commit at the end (finished after each
/// file, and written as a large one grows, are optional and spare the commit the wait for the
/// disk).
class ResultSet {
public:
    /// When a file is moved to its place: in the order the files were first placed, or after
    /// all others (the file a reader looks at first, such as the frequencies file).
    enum class Order { inTurn, last };

    /// tag: the program whose results these are; it names their temporary files, so that one
    /// program's run removes only the leftovers of its own kind.
    explicit ResultSet(std::string tag);
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    /// Discards what was not committed.
    virtual ~ResultSet();

    /// Removes the temporary files of this tag that runs killed before their end left in the
    /// directory (not those of a process still running), with one line on the console when
    /// there were any. Returns their number.
    int removeLeftovers(const std::string& directory = ".");

    /// The name to open for writing the result file name (a path): its temporary name, or the
    /// name itself when it is written in place. The first call decides; later calls for the
    /// same name return the same.
    std::string place(const std::string& name, Order order = Order::inTurn);
    /// Tells that more of the file name has been written: what it holds so far starts going to
    /// the disk in the background while its writer goes on, so that flushing the file once it
    /// is finished has little left to wait for. Optional, like finished; a writer of a large
    /// file calls it every half megabyte or so.
    void written(const std::string& name);
    /// Tells that the file name is complete: it is flushed to the disk in the background while
    /// the run goes on, and then leaves the cache.
    void finished(const std::string& name);

    /// Moves the files to their names: each flushed to the disk, then renamed over its own
    /// name, the directories flushed last. A file named in failed (reported by its writer) is
    /// not moved and its temporary is removed, so that the file of the name stays as it was;
    /// one that was never created is skipped; one whose flush or rename fails is reported to
    /// failed in the same way. When the run is asked to stop before the first rename, nothing
    /// is moved: false, every temporary removed.
    bool commit(FailedOutputs& failed);
    /// Removes every temporary file: nothing of the run reaches its name.
    void discard();

    /// The temporary files a run of the tag leaves, by their name: the name ends in
    /// ".<tag>-partial-" and a process id.
    static bool isTemporaryName(const std::string& fileName, const std::string& tag);

private:
    struct Entry {
        std::string name;
        std::string temporary;
        bool inPlace = false;
        Order order = Order::inTurn;
        /// Flushed to the disk by the background thread; false also when the flush failed
        /// (the commit flushes again and sees the failure).
        bool flushed = false;
        /// In writtenQueue_, not yet taken by the background thread.
        bool writeOutQueued = false;
    };

    Entry* find(const std::string& name);
    /// Starts the background thread helper on work if it is not running (with the mutex held);
    /// false when no thread can be had, or once the commit or the discard has stopped them.
    bool startHelper(std::thread& helper, void (ResultSet::*work)());
    void stopFlushing();
    /// The background thread: lets go of the cached pages of the files to be replaced, and
    /// flushes the finished files to the disk, letting go of their pages then.
    void flushInBackground();
    /// The second background thread: starts writing out what the files being written hold so
    /// far. It has a thread of its own, so that it never waits behind a flush.
    void writeOutInBackground();

    std::string tag_;
    std::string suffix_;
    std::mutex mutex_;
    std::deque<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    bool closed_ = false;

    std::condition_variable queued_;
    std::deque<std::size_t> queue_;
    /// The entries whose existing file is to be replaced and still has its pages cached.
    std::deque<std::size_t> replacedQueue_;
    /// The entries being written whose data so far are to start going to the disk.
    std::deque<std::size_t> writtenQueue_;
    bool stopping_ = false;
    std::thread flusher_;
    std::condition_variable writeOutQueued_;
    std::thread writer_;
};
