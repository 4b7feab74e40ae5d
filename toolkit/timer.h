#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lyr
{

// A thread that calls its callback each time the interval has passed since the previous
// callback returned (so ticks come every interval plus the callback's own time). It sleeps on
// a condition variable in between, so an idle caret costs no wake-ups, and stop ends the wait
// at once. start and stop on the owner's thread, or from inside the callback; the callback runs
// on the timer's thread.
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
    // When running: clears the flag, wakes the thread and waits for it; from inside the callback
    // the thread is let go instead, and ends by itself once the callback returns.
    void stop();
    bool running() const;

private:
    // What one run's thread uses: it outlives the timer when the callback stopped or dropped
    // its own timer, so the thread never touches the timer itself.
    struct run_state
    {
        std::function<void()> callback;
        std::chrono::milliseconds interval{0};
        std::mutex mutex;
        std::condition_variable wake; // signalled by stop
        bool running = true;          // guarded by mutex
    };

    static void run(std::shared_ptr<run_state> state);

    std::function<void()> callback_;
    std::thread thread_;
    std::shared_ptr<run_state> state_;
};

} // namespace lyr
