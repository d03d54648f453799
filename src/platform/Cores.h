#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

/// The cores one run may keep busy, shared by every thread of the run: a thread takes a core
/// before it computes and gives it back when it is done, so that no more threads compute at
/// once than the run was given. A thread waiting for a core sleeps (it does not spin).
class Cores {
public:
    explicit Cores(int count) : available_(count < 1 ? 1 : count), count_(available_) {}
    Cores(const Cores&) = delete;
    Cores& operator=(const Cores&) = delete;

    /// Waits, asleep, until a core is free and takes it.
    void acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return available_ > 0; });
        --available_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++available_;
        }
        freed_.notify_one();
    }
    int count() const { return count_; }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int available_;
    int count_;
};

/// Holds one core of a run for the life of the object; without a core budget it holds none.
class CoreToken {
public:
    explicit CoreToken(Cores* cores) : cores_(cores) {
        if (cores_ != nullptr) {
            cores_->acquire();
        }
    }
    CoreToken(const CoreToken&) = delete;
    CoreToken& operator=(const CoreToken&) = delete;
    ~CoreToken() {
        if (cores_ != nullptr) {
            cores_->release();
        }
    }

private:
    Cores* cores_;
};

/// Joins threads that may be waiting for a core while the calling thread holds one of the
/// run's cores: the caller lends its core for the join, so that a waiting thread can take it,
/// find nothing left to do and stop. Without a core budget it simply joins.
inline void joinLendingCore(std::vector<std::jthread>& threads, Cores* cores) {
    if (cores == nullptr) {
        threads.clear();
        return;
    }
    cores->release();
    threads.clear();
    cores->acquire();
}
