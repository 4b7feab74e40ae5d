#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace lyr
{

// A thread that calls its callback each time the interval has passed since the previous
// callback returned (so ticks come every interval plus the callback's own time). It sleeps on
// a condition variable in between, so an idle caret costs no wake-ups, and stop ends the wait
// at once. start/stop on the owner's thread (never from inside the callback); the callback
// runs on the timer's thread.
class timer
{
public:
    explicit timer(std::function<void()> callback);
    ~timer();
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    // When stopped: keeps the interval and starts the thread. When running: nothing (the
    // interval stays).
    void start(unsigned interval_ms);
    // When running: clears the flag, wakes the thread and waits for it. Otherwise nothing.
    void stop();
    bool running() const { return running_.load(); }

private:
    void run();

    std::atomic<bool> running_{false};
    std::thread thread_;
    std::function<void()> callback_;
    unsigned interval_ms_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_; // signalled by stop
};

} // namespace lyr
