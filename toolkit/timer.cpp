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
    if (running())
        return;
    if (thread_.joinable())
        thread_.join(); // a run that ended by itself
    auto state = std::make_shared<run_state>();
    state->callback = callback_;
    state->interval = std::chrono::milliseconds(interval_ms);
    state_ = state;
    // The thread's first look at its state waits for this lock, so thread_ is set before any
    // callback runs: a callback that stops the timer reads it to tell its own thread.
    std::lock_guard lock(state->mutex);
    thread_ = std::thread(&timer::run, state);
}

void timer::stop()
{
    // From the callback (which may even be destroying the timer): the thread cannot wait for
    // itself, and left joinable it would end the process when the timer goes. It holds its own
    // state, so it may finish alone. Let go before the flag is cleared, so whoever sees the
    // timer stopped also sees the thread let go.
    const bool own = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    if (own)
        thread_.detach();
    if (state_)
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->running = false;
        }
        state_->wake.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

bool timer::running() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void timer::run(std::shared_ptr<run_state> state)
{
    // The steady clock: a wall-clock step neither stalls the timer nor fires it early.
    using clock = std::chrono::steady_clock;
    auto since = clock::now();
    while (true)
    {
        {
            std::unique_lock lock(state->mutex);
            if (state->wake.wait_until(lock, since + state->interval, [&] { return !state->running; }))
                return;
        }
        if (state->callback)
            state->callback();
        since = clock::now();
    }
}

} // namespace lyr
