// The toolkit timer on real time: it ticks at its interval plus the callback's time, and its
// callback may stop or drop it. What it promises alike with the monotonic timer (a start while
// running, stop, restart, no call after the end) is checked on both in tests/app/Timers_test.cpp.

#include "tests/support/Subprocess.h"
#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(Timer, TicksAtItsIntervalPlusTheCallbacksTime)
{
    std::mutex mutex;
    std::vector<steady::time_point> ticks;
    lyr::timer timer([&] {
        {
            std::lock_guard lock(mutex);
            ticks.push_back(steady::now());
        }
        std::this_thread::sleep_for(20ms); // the callback's own time
    });
    const auto started = steady::now();
    timer.start(50);
    EXPECT_TRUE(timer.running());
    timer.start(5); // running: the interval stays 50
    ASSERT_TRUE(tqtest::WaitUntil([&] { std::lock_guard lock(mutex); return ticks.size() >= 5; }, 30s));
    timer.stop();
    EXPECT_FALSE(timer.running());

    std::lock_guard lock(mutex);
    EXPECT_GE(ticks[0] - started, 50ms);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], 70ms) << "the next interval starts after the callback returned";
}

// A callback may stop its own timer, or even drop it when it held the timer's last reference
// (a window going on a timer's thread takes its controls' timers with it). Either way the
// thread ends after that callback, with no call after it and nothing left to end the process.
// How the owner's stop and destruction end a run is checked with the other timer's
// (tests/app/Timers_test.cpp).
TEST(Timer, ACallbackThatStopsOrDropsItsTimerEndsItCleanly)
{
    for (const bool drop : {false, true})
    {
        SCOPED_TRACE(drop ? "drops its timer" : "stops its timer");
        std::atomic<int> count{0};
        std::atomic<bool> done{false};
        std::atomic<bool> late{false};
        std::shared_ptr<lyr::timer> timer;
        std::shared_ptr<lyr::timer> holder;
        timer = std::make_shared<lyr::timer>([&, drop] {
            if (done)
                late = true;
            ++count;
            if (drop)
                holder.reset(); // the last reference: the timer is destroyed on its own thread
            else
                timer->stop();
            done = true;
        });
        if (drop)
        {
            holder = timer;
            const std::weak_ptr<lyr::timer> gone = timer;
            timer.reset();
            holder->start(5);
            ASSERT_TRUE(tqtest::WaitUntil([&] { return done.load(); }, 30s));
            EXPECT_TRUE(gone.expired());
        }
        else
        {
            timer->start(5);
            ASSERT_TRUE(tqtest::WaitUntil([&] { return done.load() && !timer->running(); }, 30s));
            timer.reset();
        }
        // Ten periods: a tick after the callback would show. The wait is the timer's own
        // period, which is what is checked here, not a stand-in for a signal.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(late);
    }
}
