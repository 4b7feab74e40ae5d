// The gate between a 40 ms repaint timer and a window that may draw slower than that: a
// window that draws each repaint in its own time, simulated on the gate's clock, must not
// find the timer's requests piling up in its queue, and a marker that never comes back
// must not hold the repaints up for long.

#include "client/common/RepaintGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>

namespace client_repaint_gate
{

namespace
{

using namespace std::chrono_literals;
using Client::RepaintGate;
using Clock = RepaintGate::Clock;

// The timer asking every 40 ms for `length`, and a window drawing the requests in order, each
// taking `draw`: a request's marker comes back when it is drawn.
struct Simulated
{
    std::size_t most_waiting = 0;       // the most requests ever in the window's queue
    std::size_t most_after_warming = 0; // the same after the first minute
    int drawn = 0;
};
Simulated Simulate(RepaintGate& gate, Clock::duration draw, Clock::duration length)
{
    struct Request
    {
        Clock::time_point sent;
        std::int32_t token;
    };
    const Clock::time_point start{};
    std::deque<Request> queue;
    Clock::time_point busy_until = start;
    Simulated result;
    for (auto now = start; now < start + length; now += 40ms)
    {
        while (!queue.empty() && std::max(busy_until, queue.front().sent) + draw <= now)
        {
            busy_until = std::max(busy_until, queue.front().sent) + draw;
            gate.Done(queue.front().token, busy_until);
            queue.pop_front();
            ++result.drawn;
        }
        if (const std::int32_t token = gate.Open(now))
            queue.push_back({now, token});
        result.most_waiting = std::max(result.most_waiting, queue.size());
        if (now - start > 1min)
            result.most_after_warming = std::max(result.most_after_warming, queue.size());
    }
    return result;
}

TEST(RepaintGate, AWindowDrawingSlowerThanTheTimerNeverFindsTheRequestsPilingUp)
{
    struct Case
    {
        const char* name;
        Clock::duration draw;
    };
    const Case cases[] = {
        {"faster than the timer", 10ms},
        {"a little slower", 100ms},
        {"just under the least patience", 900ms},
        {"over the least patience", 1500ms},
        {"three seconds a repaint", 3s},
        {"ten seconds a repaint", 10s},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RepaintGate gate;
        const Simulated s = Simulate(gate, c.draw, 10min);
        // Before the window's pace is known, a late marker is taken for lost a few times,
        // each wait twice the last.
        EXPECT_LE(s.most_waiting, 4u);
        EXPECT_LE(s.most_after_warming, 1u);
        // And the window keeps drawing as fast as it can.
        EXPECT_GE(s.drawn, static_cast<int>(10min / (c.draw + 40ms)) - 10);
    }
}

TEST(RepaintGate, AMarkerThatNeverComesHoldsTheGateOnlyForItsPatience)
{
    const Clock::time_point t0{};
    RepaintGate gate;
    const std::int32_t first = gate.Open(t0);
    ASSERT_NE(first, 0);
    EXPECT_EQ(gate.Open(t0 + 40ms), 0) << "one on its way";
    EXPECT_EQ(gate.Open(t0 + 960ms), 0);
    const std::int32_t second = gate.Open(t0 + 1000ms);
    EXPECT_NE(second, 0) << "a window that drew quickly so far: a second at most";
    // The first one's marker comes late: the second is still on its way.
    gate.Done(first, t0 + 1010ms);
    EXPECT_EQ(gate.Open(t0 + 1050ms), 0);
    // Taken for lost once more, the wait is twice as long.
    EXPECT_EQ(gate.Open(t0 + 2990ms), 0);
    const std::int32_t third = gate.Open(t0 + 3000ms);
    EXPECT_NE(third, 0);
    gate.Done(second, t0 + 3010ms);
    EXPECT_EQ(gate.Open(t0 + 3050ms), 0);
    gate.Done(third, t0 + 3100ms);
    const std::int32_t fourth = gate.Open(t0 + 3120ms);
    EXPECT_NE(fourth, 0) << "the last one's marker back, the next goes at once";

    // A window that took 2 s for a repaint is given 8 s before its marker counts as lost.
    gate.Done(fourth, t0 + 5120ms);
    ASSERT_NE(gate.Open(t0 + 6s), 0);
    EXPECT_EQ(gate.Open(t0 + 13990ms), 0);
    EXPECT_NE(gate.Open(t0 + 14s), 0);

    // Reset (the grid shown anew) forgets how slow the window was.
    gate.Reset();
    ASSERT_NE(gate.Open(t0 + 20s), 0);
    EXPECT_NE(gate.Open(t0 + 21s), 0);
}

TEST(RepaintGate, OneSlowRepaintIsForgottenOverTheFastOnesAfterIt)
{
    const Clock::time_point t0{};
    RepaintGate gate;
    gate.Done(gate.Open(t0), t0 + 4s);
    EXPECT_EQ(gate.Patience(), Clock::duration(16s));
    auto now = t0 + 4s;
    for (int i = 0; i < 40; ++i)
    {
        const std::int32_t token = gate.Open(now);
        ASSERT_NE(token, 0);
        now += 20ms;
        gate.Done(token, now);
        now += 20ms;
    }
    EXPECT_EQ(gate.Patience(), Clock::duration(RepaintGate::MinPatience));
}

} // namespace

} // namespace client_repaint_gate
