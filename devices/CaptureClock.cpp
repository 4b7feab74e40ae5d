#include "devices/CaptureClock.h"

#include <cerrno>
#include <ctime>

namespace Camera
{

namespace
{

int64_t SteadyNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SteadySleepUntilNs(int64_t deadline)
{
    const timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
    {
    }
}

class SteadyClock final : public ICaptureClock
{
public:
    int64_t NowNs() override { return SteadyNs(); }
    void WaitUntilNs(int64_t deadline) override { SteadyWaitUntilNs(deadline, &SteadyNs, &SteadySleepUntilNs); }
    void SleepUntilNs(int64_t deadline) override { SteadySleepUntilNs(deadline); }
};

} // namespace

void SteadyWaitUntilNs(int64_t deadline, NowNsFn now, SleepUntilNsFn sleep_until)
{
    // Asleep to the deadline itself: the kernel wakes the thread within tens of
    // microseconds, well inside a frame's time, where polling the clock through the last
    // stretch would take a millisecond of a core from the codecs every frame.
    while (now() < deadline)
        sleep_until(deadline);
}

ICaptureClock& SteadyCaptureClock()
{
    static SteadyClock clock;
    return clock;
}

} // namespace Camera
