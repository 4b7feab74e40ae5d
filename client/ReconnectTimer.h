#pragma once

// One pending reconnection of the main window: armed with a wait, it calls its callback once
// when the wait is over, unless it was cancelled or stopped meanwhile. At most one wait is
// armed at a time, so the several reports one lost link can bring (a connection error, then
// the close it leads to) end in one reconnection, not one each.
//
//   UI thread: Arm(wait) --> timer thread: waits on the steady clock --> due() --> (posts)
//              Cancel() / Stop() --> the wait ends at once, due() is not called
//
// The callback runs on the timer's own thread and must only hand the work over (post a user
// event). A callback already under way when Cancel is called still runs, so the receiver of
// what it posts checks that a reconnection is still wanted; Stop returns after it.
//
// Threads: Arm, Cancel, Stop and the destructor on the owner's thread (the UI thread, the
// main thread for the destructor); the callback on the timer thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Client
{

class ReconnectTimer
{
public:
    explicit ReconnectTimer(std::function<void()> due);
    // Stops: a wait still armed ends without its callback.
    ~ReconnectTimer();
    ReconnectTimer(const ReconnectTimer&) = delete;
    ReconnectTimer& operator=(const ReconnectTimer&) = delete;

    // Arms one wait. False, and nothing changes, when a wait is already armed or the timer
    // was stopped.
    bool Arm(std::chrono::milliseconds wait);
    // Drops an armed wait; a later Arm starts a new one.
    void Cancel();
    // For good: drops an armed wait, ends the thread and refuses every later Arm.
    void Stop();
    bool Armed() const;

private:
    void Run();

    std::function<void()> due_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;                              // guarded by mutex_
    bool stopped_ = false;                            // guarded by mutex_
    std::chrono::steady_clock::time_point deadline_;  // guarded by mutex_
    std::thread thread_;                              // started by the first Arm; joined by Stop
};

} // namespace Client
