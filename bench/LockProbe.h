#pragma once

// Keeps taking a lock from a thread of its own, as the UI thread takes the store's lock to
// read, and notes the longest it had to wait: the longest hold of the lock by a writer.
//
// Threads: its own probing thread; Stop from the benchmark's thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

private:
    void Run()
    {
        while (!stop_)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex_);
            }
            longest_ms_ = std::max(longest_ms_,
                                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::recursive_mutex& mutex_;
    std::atomic<bool> stop_{false};
    double longest_ms_ = 0;
    std::thread thread_;
};

} // namespace tqbench
