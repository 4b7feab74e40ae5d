// The steady clock's wait, on a time source and a sleep of the test's own: each read of the
// time moves it on a microsecond, each sleep moves it to where the sleep was asked to end
// (or short of it, for a sleep the kernel ends early).

#include "devices/CaptureClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 1000 * 1000 * kMs; // 1000 s

struct ScriptedTime
{
    int64_t now = kStart;
    int reads = 0;
    std::vector<int64_t> sleeps;
    int64_t shortBy = 0; // the first sleep ends this much before its end
};
ScriptedTime* scripted = nullptr;

int64_t ReadTime()
{
    ++scripted->reads;
    return scripted->now += 1000;
}

void Sleep(int64_t deadline)
{
    scripted->sleeps.push_back(deadline);
    const int64_t end = scripted->sleeps.size() == 1 ? deadline - scripted->shortBy : deadline;
    if (end > scripted->now)
        scripted->now = end;
}

struct WaitCase
{
    const char* name;
    int64_t after;   // the deadline, from the start
    int64_t shortBy; // the first sleep ends early by
    size_t sleeps;   // sleeps asked for
};

// A capture thread waits for its next frame's time asleep: the kernel wakes it within tens
// of microseconds, well inside a frame's 40 ms, so polling the clock through the last
// stretch only burns the core the codecs need. It reads the time a few times, not once a
// microsecond, and never returns before the deadline.
TEST(CaptureClock, WaitsAsleepUntilTheDeadline)
{
    const WaitCase cases[] = {
        {"a frame's time ahead", 40 * kMs, 0, 1},
        {"less than a millisecond ahead", kMs / 2, 0, 1},
        {"a sleep that ends early is slept again", 40 * kMs, 5 * kMs, 2},
        {"a deadline gone by", -kMs, 0, 0},
    };
    for (const WaitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedTime time;
        time.shortBy = c.shortBy;
        scripted = &time;
        const int64_t deadline = kStart + c.after;
        Camera::SteadyWaitUntilNs(deadline, &ReadTime, &Sleep);
        scripted = nullptr;
        EXPECT_GE(time.now, deadline);
        EXPECT_LE(time.reads, 4);
        ASSERT_EQ(time.sleeps.size(), c.sleeps);
        for (const int64_t asked : time.sleeps)
            EXPECT_EQ(asked, deadline);
    }
}

} // namespace
