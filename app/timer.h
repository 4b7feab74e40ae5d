#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace mt
{

// A thread that calls its callback once per interval until stopped: each wait is the
// interval minus the callback's duration, a slow callback is followed at once by the next,
// and missed cycles are not made up. Timing uses the monotonic clock, so a wall-clock step
// neither stalls nor races it. start/stop are called from the owner's thread; the callback
// runs on the timer's own thread and must not call stop.
class timer
{
public:
    explicit timer(std::function<void()> callback);
    ~timer();
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    // When stopped: keeps the interval and starts the thread. When running: nothing.
    void start(std::uint32_t interval_ms);
    // When running: stops and joins (waits for a callback in progress, not for the rest of
    // the current wait). Otherwise nothing.
    void stop();

    bool running() const { return running_.load(); }

private:
    void run();

    std::atomic<bool> running_{false};
    std::thread thread_;
    std::function<void()> callback_;
    std::uint32_t interval_ms_ = 1000;

    std::mutex mutex_;
    std::condition_variable wake_; // signalled by stop so a long wait ends at once
};

} // namespace mt
