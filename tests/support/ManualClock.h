#pragma once

// A clock that moves only when the test moves it, for the controller's keep-alive window
// and error pause: a test steps over ten seconds without sleeping through them. A Sleep on
// it returns at once and moves the clock by the time asked for, so the order of events
// on it stays the order they would have on a real one.
//
// Header-only: only the programs that link the controller include it.
//
// Threads: any.

#include "controller/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tqtest
{

class ManualClock final : public Controller::Clock
{
public:
    // Starts far from the clock's epoch, as a real steady clock does.
    ManualClock() : nanoseconds_(std::chrono::nanoseconds(std::chrono::hours(1000)).count()) {}

    time_point Now() override { return time_point(std::chrono::nanoseconds(nanoseconds_.load())); }

    void Sleep(std::chrono::milliseconds duration) override
    {
        sleeps_.fetch_add(1);
        Advance(duration);
    }

    void Advance(std::chrono::nanoseconds duration) { nanoseconds_.fetch_add(duration.count()); }

    // How many sleeps were asked for.
    int Sleeps() const { return sleeps_.load(); }

private:
    std::atomic<int64_t> nanoseconds_;
    std::atomic<int> sleeps_{0};
};

} // namespace tqtest
