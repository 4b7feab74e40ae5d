// The toolkit timer on real time: it ticks at its interval plus the callback's time, keeps
// its interval while running, never calls back after stop has returned, and can start again.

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

// However a run ends (stopped or destroyed by its owner, or stopped or dropped by its own
// callback, as a window going on a timer's thread takes its controls' timers with it), no call
// comes after the end, and with a callback that ended it the thread ends after that call with
// nothing left to end the process.
TEST(Timer, NoCallbackAfterItsRunEnds)
{
    enum class End
    {
        OwnerStops,
        OwnerDestroys,
        CallbackStops,
        CallbackDrops,
    };
    struct Case
    {
        const char* name;
        End end;
    };
    for (const Case c : {Case{"stopped by its owner", End::OwnerStops}, Case{"destroyed by its owner", End::OwnerDestroys},
                         Case{"stopped by its callback", End::CallbackStops},
                         Case{"dropped by its callback", End::CallbackDrops}})
    {
        SCOPED_TRACE(c.name);
        std::atomic<int> count{0};
        std::atomic<bool> ended{false};
        std::atomic<bool> late{false};
        std::shared_ptr<lyr::timer> timer;
        std::shared_ptr<lyr::timer> holder;
        timer = std::make_shared<lyr::timer>([&, c] {
            if (ended)
                late = true;
            ++count;
            if (c.end == End::CallbackStops)
                timer->stop();
            else if (c.end == End::CallbackDrops)
                holder.reset(); // the last reference: the timer is destroyed on its own thread
            else
                return;
            ended = true;
        });
        const std::weak_ptr<lyr::timer> gone = timer;
        switch (c.end)
        {
        case End::OwnerStops:
        case End::OwnerDestroys:
            timer->start(10);
            ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= 3; }, 30s));
            if (c.end == End::OwnerStops)
            {
                timer->stop();
                EXPECT_FALSE(timer->running());
            }
            else
                timer.reset();
            ended = true;
            break;
        case End::CallbackStops:
            timer->start(5);
            ASSERT_TRUE(tqtest::WaitUntil([&] { return ended.load() && !timer->running(); }, 30s));
            timer.reset();
            break;
        case End::CallbackDrops:
            holder = timer;
            timer.reset();
            holder->start(5);
            ASSERT_TRUE(tqtest::WaitUntil([&] { return ended.load(); }, 30s));
            EXPECT_TRUE(gone.expired());
            break;
        }
        const int at_end = count;
        // Five periods or more: a tick after the end would show. The wait is the timer's own
        // period, which is what is checked here, not a stand-in for a signal.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(count, at_end);
        EXPECT_FALSE(late);
        if (c.end == End::CallbackStops || c.end == End::CallbackDrops)
        {
            EXPECT_EQ(count, 1);
        }
    }
}

TEST(Timer, StoppingAStoppedTimerDoesNothingAndAStoppedTimerStartsAgain)
{
    std::atomic<int> count{0};
    lyr::timer timer([&] { ++count; });
    timer.stop(); // stopped: nothing
    EXPECT_FALSE(timer.running());
    timer.start(10);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= 3; }, 30s));
    timer.stop();
    const int at_stop = count;
    timer.start(10);
    EXPECT_TRUE(timer.running());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return count >= at_stop + 2; }, 30s));
    timer.stop();
    // A long interval: stop does not wait for it to run out.
    lyr::timer slow([] {});
    slow.start(3600 * 1000);
    slow.stop();
    EXPECT_FALSE(slow.running());
}
