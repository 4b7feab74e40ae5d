#pragma once

// A clock for the recorder's writer thread that stands still until a test (or a benchmark)
// advances it, so that frames can be fed between ticks and each tick's work is known.

#include "media/Recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tqtest
{

// Time stands still until the test advances it. Advance returns once the writer thread
// has handled every tick that fell due and sleeps towards a later deadline, so a test can
// feed frames between ticks and know exactly which tick takes them.
class ManualTickClock : public Recorder::ITickClock
{
public:
    int64_t Now() override { return now_.load(); }

    void SleepUntil(int64_t deadline) override
    {
        std::unique_lock lock(mutex_);
        lastDeadline_ = deadline;
        ++sleeps_;
        ++sleeping_;
        changed_.notify_all();
        // Short, so that a writer told to stop notices it soon.
        changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return now_.load() >= deadline; });
        --sleeping_;
    }

    // Waits for the writer to sleep towards a future deadline, moves time on by `ns` and
    // waits until the writer sleeps towards a deadline after the new time.
    // A tick may end the writer thread (a write that fails ends it): with `ended` given,
    // Advance also returns, true, once `ended` holds, instead of waiting out its limit for
    // a sleep that will never come. The writer does not tell the clock when it ends, so
    // `ended` is polled; it is called under the clock's lock and must not wait itself.
    bool Advance(int64_t ns, const std::function<bool()>& ended = {})
    {
        std::unique_lock lock(mutex_);
        // Sleeping now, not a writer of an earlier recording that slept before it ended.
        const auto asleep = [&] { return sleeping_ > 0 && lastDeadline_ > now_.load(); };
        if (!Wait(lock, asleep, ended))
            return false;
        if (ended && ended())
            return true;
        now_ += ns;
        const uint64_t mark = sleeps_;
        changed_.notify_all();
        return Wait(lock, [&] { return sleeps_ > mark && asleep(); }, ended);
    }

    // Moves time on by `ns` at once, without waiting for the writer: a writer starved of the
    // processor while the time goes on.
    void Jump(int64_t ns)
    {
        std::lock_guard lock(mutex_);
        now_ += ns;
    }

private:
    // True once `ready` or `ended` holds; false after a generous limit.
    template <class Ready>
    bool Wait(std::unique_lock<std::mutex>& lock, Ready ready, const std::function<bool()>& ended)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (!ended)
            return changed_.wait_until(lock, limit, ready);
        while (!ready() && !ended())
        {
            if (std::chrono::steady_clock::now() >= limit)
                return false;
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }

    std::atomic<int64_t> now_{1000000000};
    std::mutex mutex_;
    std::condition_variable changed_;
    // guarded by mutex_
    int64_t lastDeadline_ = 0;
    uint64_t sleeps_ = 0;
    int sleeping_ = 0;
};

} // namespace tqtest
