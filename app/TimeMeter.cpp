#include "app/TimeMeter.h"

#include <time.h>

namespace Common
{

std::int64_t TimeMeter::MonotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TimeMeter::TimeMeter() : TimeMeter(&TimeMeter::MonotonicMicroseconds) {}

TimeMeter::TimeMeter(Clock clock) : clock_(clock), start_us_(clock_()) {}

void TimeMeter::Reset()
{
    start_us_.store(clock_(), std::memory_order_relaxed);
}

std::uint64_t TimeMeter::Measure() const
{
    const auto now = clock_();
    const auto start = start_us_.load(std::memory_order_relaxed);
    // A reader that loaded `now` just before a concurrent Reset may see a start later than
    // its now; that is zero elapsed time, not a wrap to a huge value.
    if (now <= start)
        return 0;
    return static_cast<std::uint64_t>(now - start) / 1000;
}

} // namespace Common
