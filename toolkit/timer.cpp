#include "toolkit/timer.h"

#include <chrono>
#include <utility>

namespace lyr
{

timer::timer(std::function<void()> callback) : callback_(std::move(callback)) {}

timer::~timer()
{
    stop();
}

void timer::start(unsigned interval_ms)
{
    std::lock_guard lock(mutex_);
    if (running_.load())
        return;
    if (thread_.joinable())
        thread_.join();
    interval_ms_ = interval_ms;
    running_.store(true);
    thread_ = std::thread(&timer::run, this);
}

void timer::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_.store(false);
    }
    wake_.notify_all();
    // Also joins a thread whose callback stopped it, so destroying the timer never leaves
    // a joinable thread behind.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void timer::run()
{
    // The steady clock: a wall-clock step neither stalls the timer nor fires it early.
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(interval_ms_);
    auto since = clock::now();
    while (true)
    {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, since + interval, [this] { return !running_.load(); }))
                return;
        }
        if (callback_)
            callback_();
        since = clock::now();
    }
}

} // namespace lyr
