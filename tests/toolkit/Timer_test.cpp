// The toolkit timer on real time: it ticks at its interval plus the callback's time, keeps
// its interval while running, never calls back after stop has returned, and can start again.

#include "tests/support/Subprocess.h"
#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(Timer, NoCallbackAfterStopAndStartsAgain)
{
    std::atomic<int> count{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> late{false};
    lyr::timer timer([&] {
        if (stopped)
            late = true;
        ++count;
    });
    timer.stop(); // stopped: nothing
    timer.start(10);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= 3; }, 30s));
    timer.stop();
    stopped = true;
    const int at_stop = count;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count, at_stop);
    EXPECT_FALSE(late);

    stopped = false;
    timer.start(10);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= at_stop + 2; }, 30s));
    // A long interval: stop does not wait for it to run out.
    timer.stop();
    lyr::timer slow([] {});
    slow.start(3600 * 1000);
    slow.stop();
    EXPECT_FALSE(slow.running());
}

TEST(Timer, DestroyingARunningTimerStopsIt)
{
    std::atomic<int> count{0};
    {
        lyr::timer timer([&] { ++count; });
        timer.start(5);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= 1; }, 30s));
    }
    const int after = count;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(count, after);
}

// A callback may stop its own timer, or even drop it when it held the timer's last reference
// (a window going on a timer's thread takes its controls' timers with it). Either way the
// thread ends after that callback, with no call after it and nothing left to end the process.
TEST(Timer, ACallbackThatStopsOrDropsItsTimerEndsItCleanly)
{
    for (const bool drop : {false, true})
    {
        SCOPED_TRACE(drop ? "drops its timer" : "stops its timer");
        std::atomic<int> count{0};
        std::atomic<bool> done{false};
        auto timer = std::make_shared<lyr::timer>([] {});
        std::shared_ptr<lyr::timer> holder;
        timer = std::make_shared<lyr::timer>([&, drop] {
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
            std::weak_ptr<lyr::timer> gone = timer;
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
        std::this_thread::sleep_for(50ms); // ten intervals: a tick after the callback would show
        EXPECT_EQ(count, 1);
    }
}
