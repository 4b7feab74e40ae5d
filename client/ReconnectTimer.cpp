/*
 * One worker thread, started by the first Arm, serves successive waits by sleeping on a condition
 * variable. The owner's calls change the flags under the mutex and notify; the worker rereads them
 * on waking and decides whether to call due_.
 */
#include "client/ReconnectTimer.h"

namespace Client
{

ReconnectTimer::ReconnectTimer(std::function<void()> due) : due_(std::move(due))
{
}

ReconnectTimer::~ReconnectTimer()
{
    Stop();
}

bool ReconnectTimer::Arm(std::chrono::milliseconds wait)
{
    std::lock_guard lock(mutex_);
    if (armed_ || stopped_)
        return false;
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + wait;
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
    return true;
}

void ReconnectTimer::Cancel()
{
    std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_all();
}

void ReconnectTimer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        stopped_ = true;
        changed_.notify_all();
    }
    // Joined outside the lock, since Run has to take the mutex again to see stopped_ and return.
    if (thread_.joinable())
        thread_.join();
}

bool ReconnectTimer::Armed() const
{
    std::lock_guard lock(mutex_);
    return armed_;
}

void ReconnectTimer::Run()
{
    std::unique_lock lock(mutex_);
    for (;;)
    {
        changed_.wait(lock, [&] { return armed_ || stopped_; });
        if (stopped_)
            return;
        // A Cancel, a Stop or a new deadline (Cancel then Arm) wakes the wait; the deadline
        // is read again each time.
        const auto deadline = deadline_;
        if (changed_.wait_until(lock, deadline, [&] { return !armed_ || stopped_ || deadline_ != deadline; }))
            continue;
        // Disarmed first and unlocked during the call, so that due_ can itself Arm the next wait
        // without blocking on this mutex.
        armed_ = false;
        lock.unlock();
        due_();
        lock.lock();
    }
}

} // namespace Client
