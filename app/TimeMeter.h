#pragma once

#include <atomic>
#include <cstdint>

namespace Common
{

// The media clock: whole milliseconds since its start. It runs on the monotonic clock, so
// setting the wall clock never makes the stamps jump or wrap. Measure is called from the
// capture, receive and playback threads while Reset may run on the UI thread; the start is
// one atomic count of microseconds, so no reader sees half an old and half a new start.
class TimeMeter
{
public:
    // Source of the current time in microseconds; tests hand in their own.
    using Clock = std::int64_t (*)();

    TimeMeter();
    explicit TimeMeter(Clock clock);

    // Restarts the clock at now.
    void Reset();
    // Milliseconds since the start (or the last Reset). Users keep the low 32 bits.
    std::uint64_t Measure() const;

    // Monotonic time in microseconds.
    static std::int64_t MonotonicMicroseconds();

private:
    Clock clock_;
    std::atomic<std::int64_t> start_us_;
};

} // namespace Common
