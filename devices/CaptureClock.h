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
    // Returns once NowNs() has reached the deadline, asleep until then (a sleep the kernel
    // ends early is slept again).
    virtual void WaitUntilNs(int64_t deadline) = 0;
    // Returns at or a little after the deadline: for pauses whose end need not be exact.
    // A clock whose waits cost nothing may keep this default.
    virtual void SleepUntilNs(int64_t deadline) { WaitUntilNs(deadline); }
    virtual ~ICaptureClock() = default;
};

ICaptureClock& SteadyCaptureClock();

// The steady clock's WaitUntilNs on a time source and an absolute sleep handed in (the
// program's: CLOCK_MONOTONIC and clock_nanosleep); tests count what it asks of them.
using NowNsFn = int64_t (*)();
using SleepUntilNsFn = void (*)(int64_t deadline);
void SteadyWaitUntilNs(int64_t deadline, NowNsFn now, SleepUntilNsFn sleep_until);

} // namespace Camera
