#pragma once

// Keeps taking a lock from a thread of its own, as the UI thread takes the store's lock to
// read, and notes the longest it had to wait: the longest hold of the lock by a writer. On a
// busy machine the longest wait also holds the times the holder was not scheduled, so the
// waits' percentiles are kept beside it.
//
// Threads: its own probing thread; Stop from the benchmark's thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tqbench
{

// Keeps taking the store's lock while a write runs and notes the longest wait.
class LockProbe
{
public:
    explicit LockProbe(std::recursive_mutex& mutex) : mutex_(mutex), thread_([this] { Run(); }) {}
    ~LockProbe() { Stop(); }
    double Stop()
    {
        if (thread_.joinable())
        {
            stop_ = true;
            thread_.join();
        }
        return longest_ms_;
    }
    // After Stop: the wait that `share` (0 to 1) of all waits did not exceed.
    double Percentile(double share) const
    {
        if (waits_ms_.empty())
            return 0;
        std::vector<double> sorted = waits_ms_;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
        return sorted[at];
    }

private:
    void Run()
    {
        while (!stop_)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex_);
            }
            const double waited =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest_ms_ = std::max(longest_ms_, waited);
            waits_ms_.push_back(waited);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::recursive_mutex& mutex_;
    std::atomic<bool> stop_{false};
    double longest_ms_ = 0;
    std::vector<double> waits_ms_; // the probing thread's until Stop has joined it
    std::thread thread_;
};

} // namespace tqbench
