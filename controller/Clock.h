#pragma once

// The time the session controller measures with: the keep-alive window of the command
// sender and the pause after a socket error. Monotonic, so a changed wall clock can
// neither keep a dead link "alive" nor cut a live one; tests hand the controller a
// clock of their own so that they never sleep through the real limits.
//
// Threads: Now and Sleep are called from the UI thread, the signalling I/O thread and
// the controller's workers at once; implementations must allow that.

#include <chrono>

namespace Controller
{

class Clock
{
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual time_point Now() = 0;
    // Returns when `duration` has passed on this clock.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;

protected:
    ~Clock() = default;
};

// std::chrono::steady_clock; Sleep goes on after a signal until the whole time is over.
Clock& SteadyClock();

} // namespace Controller
