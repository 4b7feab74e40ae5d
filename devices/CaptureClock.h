#pragma once

// The clock capture threads pace themselves on. The program's is the steady clock; tests
// hand in a clock whose waits move its time forward at once.

#include <cstdint>

namespace Camera
{

// Any thread.
class ICaptureClock
{
public:
    // Steady time in nanoseconds.
    virtual int64_t NowNs() = 0;
    // Returns once NowNs() has reached the deadline: sleeps to about a millisecond before
    // it, then spins, so a frame leaves on time without a busy thread.
    virtual void WaitUntilNs(int64_t deadline) = 0;
    // Returns at or a little after the deadline, without spinning: for pauses whose end
    // need not be exact. A clock whose waits cost nothing may keep this default.
    virtual void SleepUntilNs(int64_t deadline) { WaitUntilNs(deadline); }
    virtual ~ICaptureClock() = default;
};

ICaptureClock& SteadyCaptureClock();

} // namespace Camera
