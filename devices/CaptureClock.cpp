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

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class SteadyClock final : public ICaptureClock
{
public:
    int64_t NowNs() override { return SteadyNs(); }
    void WaitUntilNs(int64_t deadline) override
    {
        constexpr int64_t kMs = 1000000;
        if (SteadyNs() + 2 * kMs < deadline)
        {
            const int64_t wake = deadline - kMs;
            timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
            {
            }
        }
        while (SteadyNs() < deadline)
            CpuPause();
    }
    void SleepUntilNs(int64_t deadline) override
    {
        const timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
        {
        }
    }
};

} // namespace

ICaptureClock& SteadyCaptureClock()
{
    static SteadyClock clock;
    return clock;
}

} // namespace Camera
