#pragma once

// Records the calls of a callback with the moment each came, so a test waits for the n-th
// call on a signal instead of a guessed sleep, then reads how many came and the gaps
// between them.
// Threads: Note (and the callback) on any thread, often a timer's or a worker's; the
// readers on the test's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace tqtest
{

class CallRecorder
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A callback that notes each call here; the recorder must outlive every call of it.
    std::function<void()> Callback()
    {
        return [this] { Note(); };
    }

    // Notes one call now.
    void Note()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            times_.push_back(std::chrono::steady_clock::now());
        }
        changed_.notify_all();
    }

    // True once at least `n` calls came; false when `timeout` passes first.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return times_.size() >= n; });
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_.size();
    }

    // When each call came, in order.
    std::vector<TimePoint> Times() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TimePoint> times_; // guarded by mutex_
};

} // namespace tqtest
