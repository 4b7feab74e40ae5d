/*
 * Keeps one deadline slot per kind under mutex_ and polls the slots from a timer that Arm starts.
 * Watch marks the slots that have passed and reports them; Take or Cancel empties a slot and stops
 * the timer once none is armed. Stop sets a flag that makes later Arm calls do nothing.
 */
#include "client/CallTimeouts.h"

#include <vector>

namespace Client
{

namespace
{
constexpr std::uint32_t kWatchMs = 20;
} // namespace

CallTimeouts::CallTimeouts(Due due, Clock clock)
    : due_(std::move(due)), clock_(std::move(clock)), watch_([this] { Watch(); })
{
}

CallTimeouts::~CallTimeouts()
{
    Stop();
}

void CallTimeouts::Arm(Kind kind, std::chrono::microseconds length)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        Deadline& d = deadlines_[kind];
        d.armed = true;
        d.reported = false;
        // Clock 5,000,000 and a length of 2 s give a deadline of 7,000,000.
        d.at = clock_() + length.count();
    }
    watch_.start(kWatchMs);
}

void CallTimeouts::Cancel(Kind kind)
{
    {
        std::lock_guard lock(mutex_);
        deadlines_[kind] = Deadline();
    }
    StopWatchWhenIdle();
}

bool CallTimeouts::Armed(Kind kind) const
{
    std::lock_guard lock(mutex_);
    return deadlines_[kind].armed;
}

bool CallTimeouts::Take(Kind kind)
{
    {
        std::lock_guard lock(mutex_);
        Deadline& d = deadlines_[kind];
        // An early call leaves the slot armed, so a later one can still succeed.
        if (!d.armed || clock_() < d.at)
            return false;
        d = Deadline();
    }
    StopWatchWhenIdle();
    return true;
}

void CallTimeouts::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        deadlines_.fill(Deadline());
    }
    // Outside the lock, because a look in progress needs mutex_ to finish.
    watch_.stop();
}

void CallTimeouts::StopWatchWhenIdle()
{
    {
        std::lock_guard lock(mutex_);
        for (const Deadline& d : deadlines_)
            if (d.armed)
                return;
    }
    // A look under way may still report; Take turns that report down.
    watch_.stop();
}

void CallTimeouts::Watch()
{
    std::vector<Kind> due;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = clock_();
        for (int k = 0; k < kKinds; ++k)
        {
            Deadline& d = deadlines_[k];
            if (d.armed && !d.reported && now >= d.at)
            {
                // The slot stays armed after the report, since Take needs it; this flag alone
                // keeps the next looks quiet.
                d.reported = true;
                due.push_back(static_cast<Kind>(k));
            }
        }
    }
    // Outside the lock: the owner may post and come back to Take at once.
    for (const Kind kind : due)
        if (due_)
            due_(kind);
}

} // namespace Client
