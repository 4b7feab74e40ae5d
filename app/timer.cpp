/*
 * Runs a callback periodically on its own thread, with running_ as the signal both sides share:
 * start() sets it before launching run(), which would otherwise exit at once, and stop() clears it
 * and wakes the wait.
 */
#include "app/timer.h"

#include <chrono>
#include <utility>

namespace mt
{

timer::timer(std::function<void()> callback) : callback_(std::move(callback)) {}

timer::~timer()
{
    stop();
}

void timer::start(std::uint32_t interval_ms)
{
    if (running_.load())
        return;
    if (thread_.joinable())
        thread_.join(); // a previous run that ended by itself
    interval_ms_ = interval_ms;
    running_.store(true);
    thread_ = std::thread(&timer::run, this);
}

void timer::stop()
{
    {
        // Clearing the flag under mutex_ keeps the wakeup from falling between run()'s check and
        // its sleep.
        std::lock_guard lock(mutex_);
        if (!running_.exchange(false) && !thread_.joinable())
            return;
    }
    wake_.notify_all();
    if (thread_.joinable())
    {
        if (thread_.get_id() == std::this_thread::get_id())
            return; // called from the callback: the thread ends after it; the owner joins later
        thread_.join();
    }
}

void timer::run()
{
    using clock = std::chrono::steady_clock;
    // Widened first: 5000000 ms gives 5000000000 µs, too big for 32 bits.
    const auto interval = std::chrono::microseconds(static_cast<std::int64_t>(interval_ms_) * 1000);
    while (running_.load())
    {
        const auto begin = clock::now();
        if (callback_)
            callback_();
        const auto elapsed = clock::now() - begin;
        if (elapsed >= interval)
            continue;

        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, begin + interval, [this] { return !running_.load(); });
    }
}

} // namespace mt
