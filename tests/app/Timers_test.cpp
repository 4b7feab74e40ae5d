// What the program's two timer threads promise alike, checked on both: the toolkit's, which
// waits its interval after each callback returns and may be stopped from its own callback, and
// the monotonic one, which keeps its period whatever the callback takes. A start while running
// changes nothing, stop is idempotent and ends a long wait at once, a stopped timer starts
// again, and no callback comes once stop has returned or the timer is gone. How each one
// spaces its ticks is checked beside it (tests/toolkit/Timer_test.cpp, Meters_test.cpp).

#include "app/timer.h"
#include "tests/support/Wait.h"
#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace
{

template <class T>
class TimerContract : public ::testing::Test
{
};

struct TimerContractNames
{
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, lyr::timer> ? "Toolkit" : "Monotonic";
    }
};

using BothTimers = ::testing::Types<lyr::timer, mt::timer>;
TYPED_TEST_SUITE(TimerContract, BothTimers, TimerContractNames);

TYPED_TEST(TimerContract, StartWhileRunningKeepsTheIntervalAndStopIsIdempotent)
{
    std::atomic<int> calls{0};
    TypeParam timer([&] { ++calls; });
    timer.stop(); // stopped: returns at once
    EXPECT_FALSE(timer.running());
    timer.start(20);
    EXPECT_TRUE(timer.running());
    timer.start(3600 * 1000); // running: ignored, or no second call would come within the hour
    ASSERT_TRUE(tqtest::WaitUntil([&] { return calls >= 4; }, std::chrono::seconds(30))) << calls;
    timer.stop();
    timer.stop();
    EXPECT_FALSE(timer.running());
}

TYPED_TEST(TimerContract, StopEndsALongWaitAtOnceAndAStoppedTimerStartsAgain)
{
    // The monotonic timer calls at once and then waits; the toolkit's waits first.
    constexpr int calls_at_start = std::is_same_v<TypeParam, mt::timer> ? 1 : 0;
    std::atomic<int> calls{0};
    TypeParam timer([&] { ++calls; });
    timer.start(3600 * 1000);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return calls >= calls_at_start; }, std::chrono::seconds(30)));
    // In the middle of an hour's wait: returning at all shows the stop ended it.
    timer.stop();
    EXPECT_FALSE(timer.running());
    const int before = calls;
    EXPECT_EQ(before, calls_at_start);
    timer.start(10);
    EXPECT_TRUE(timer.running());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return calls >= before + 3; }, std::chrono::seconds(30))) << calls;
    timer.stop();
}

// The owner ends the run by stop or by destroying the timer; the callback notes any call that
// comes after.
TYPED_TEST(TimerContract, NoCallbackAfterItsOwnerStopsOrDestroysIt)
{
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        std::atomic<int> calls{0};
        std::atomic<bool> ended{false};
        std::atomic<bool> late{false};
        auto timer = std::make_unique<TypeParam>([&] {
            if (ended)
                late = true;
            ++calls;
        });
        timer->start(10);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return calls >= 3; }, std::chrono::seconds(30)));
        if (destroy)
            timer.reset();
        else
            timer->stop();
        ended = true;
        const int at_end = calls;
        // Five periods: a tick after the end would show. The wait is the timer's own period,
        // which is what is checked here, not a stand-in for a signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(calls, at_end);
        EXPECT_FALSE(late);
        if (timer)
        {
            EXPECT_FALSE(timer->running());
        }
    }
}

} // namespace
