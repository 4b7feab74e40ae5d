#include "app/RuntimeMeter.h"
#include "app/StatMeter.h"
#include "app/TimeMeter.h"
#include "app/timer.h"
#include "transport/IPacket.h"
#include "tests/support/CallRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// ---- StatMeter -------------------------------------------------------------------------------

TEST(StatMeter, WindowAverageMaxAndFill)
{
    Common::StatMeter meter(3);
    EXPECT_EQ(meter.GetMax(), 0);
    EXPECT_EQ(meter.GetAvg(), 0);
    meter.PushVal(1);
    meter.PushVal(2);
    EXPECT_EQ(meter.GetAvg(), 0); // not full yet
    EXPECT_EQ(meter.GetFill(), 2u);
    EXPECT_EQ(meter.GetMax(), 2);
    meter.PushVal(6);
    EXPECT_EQ(meter.GetAvg(), 3);
    meter.PushVal(10); // the 1 goes
    EXPECT_EQ(meter.GetAvg(), 6);
    EXPECT_EQ(meter.GetFill(), 3u);
    EXPECT_EQ(meter.GetMax(), 10);
    meter.Clear();
    EXPECT_EQ(meter.GetFill(), 0u);
    EXPECT_EQ(meter.GetMax(), 0);
}

TEST(StatMeter, NegativeValuesTruncateTowardZero)
{
    Common::StatMeter meter(2);
    meter.PushVal(-5);
    meter.PushVal(-7);
    EXPECT_EQ(meter.GetMax(), 0);
    EXPECT_EQ(meter.GetAvg(), -6);
    meter.PushVal(-8); // -7, -8: -7.5 truncates to -7
    EXPECT_EQ(meter.GetAvg(), -7);
}

// ---- TimeMeter -------------------------------------------------------------------------------

namespace
{
std::atomic<std::int64_t> g_fake_us{0};
std::int64_t FakeClock()
{
    return g_fake_us.load();
}
} // namespace

TEST(TimeMeter, CountsWholeMillisecondsFromStartAndReset)
{
    g_fake_us = 1'000'000'000;
    Common::TimeMeter meter(&FakeClock);
    EXPECT_EQ(meter.Measure(), 0u);
    g_fake_us += 1999;
    EXPECT_EQ(meter.Measure(), 1u);
    g_fake_us += 49'000'000;
    EXPECT_EQ(meter.Measure(), 49001u);
    meter.Reset();
    EXPECT_EQ(meter.Measure(), 0u);
    g_fake_us += 40'000;
    EXPECT_EQ(meter.Measure(), 40u);
}

TEST(TimeMeter, RealClockStartsAtZeroAndNeverRunsBackwards)
{
    Common::TimeMeter meter;
    EXPECT_LE(meter.Measure(), 5u);
    std::uint64_t last = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const auto now = meter.Measure();
        ASSERT_GE(now, last);
        ASSERT_LT(now, 60'000u); // never a wrapped, huge value
        last = now;
    }
}

TEST(TimeMeter, ConcurrentResetNeverYieldsAHugeValue)
{
    Common::TimeMeter meter;
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop)
            meter.Reset();
    });
    for (int i = 0; i < 100000; ++i)
        ASSERT_LT(meter.Measure(), 60'000u);
    stop = true;
    resetter.join();
}

// ---- RuntimeMeter ----------------------------------------------------------------------------

namespace
{

// A next stage whose work takes a set time on the fake clock.
struct SlowStage : Transport::ISocket
{
    std::int64_t cost_us = 0;
    int calls = 0;
    const Transport::Address* last_address = reinterpret_cast<const Transport::Address*>(1);
    const Transport::IPacket* last_packet = nullptr;
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override
    {
        g_fake_us += cost_us;
        ++calls;
        last_address = address;
        last_packet = &packet;
    }
};

// Stages only pass the packet on; a real (if minimal) packet object, so the next stage can
// check it got the very packet that was sent.
struct TestPacket final : Transport::IPacket
{
    bool Serialize(uint8_t*, uint32_t, uint32_t* length) const override
    {
        *length = 0;
        return false;
    }
    bool Parse(const uint8_t*, uint32_t) override { return false; }
    Transport::PacketType GetType() const override { return Transport::PacketType::RTP; }
};

const Transport::IPacket& AnyPacket()
{
    static const TestPacket packet;
    return packet;
}

} // namespace

TEST(RuntimeMeter, AlertsWithLastTimingAfterFullWindowAndFiveSeconds)
{
    g_fake_us = 0;
    SlowStage next;
    next.cost_us = 12'000;
    std::vector<std::pair<int, std::int64_t>> alerts; // packet number, value
    int packet = 0;
    Common::RuntimeMeter meter(10, [&](std::int64_t ms) { alerts.emplace_back(packet, ms); }, next, &FakeClock);

    const int kPackets = 1000;
    for (packet = 1; packet <= kPackets; ++packet)
    {
        const Transport::Address* some_address = reinterpret_cast<const Transport::Address*>(&packet);
        meter.Send(AnyPacket(), some_address);
        EXPECT_EQ(next.last_address, nullptr); // the address is not passed on
        EXPECT_EQ(next.last_packet, &AnyPacket()); // the packet is
    }
    EXPECT_EQ(next.calls, kPackets);

    // 12 ms per packet: 5 s have passed after packet 417 (5.004 s); the window is full long before.
    ASSERT_GE(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].first, 417);
    EXPECT_EQ(alerts[0].second, 12);
    // The next one needs a refilled window and another 5 s.
    EXPECT_EQ(alerts[1].first, 834);
    EXPECT_EQ(alerts[1].second, 12);
}

TEST(RuntimeMeter, NoAlertBelowThresholdOrForSubMillisecondRuns)
{
    for (std::int64_t cost : {0, 900, 10'000})
    {
        g_fake_us = 0;
        SlowStage next;
        next.cost_us = cost;
        int alerts = 0;
        Common::RuntimeMeter meter(10, [&](std::int64_t) { ++alerts; }, next, &FakeClock);
        for (int i = 0; i < 2000; ++i)
            meter.Send(AnyPacket(), nullptr);
        g_fake_us += 60'000'000;
        for (int i = 0; i < 100; ++i)
            meter.Send(AnyPacket(), nullptr);
        EXPECT_EQ(alerts, 0) << "cost " << cost << " us";
    }
}

TEST(RuntimeMeter, AlertNeedsFullWindowEvenAfterLongQuietTime)
{
    g_fake_us = 0;
    SlowStage next;
    int alerts = 0;
    Common::RuntimeMeter meter(10, [&](std::int64_t) { ++alerts; }, next, &FakeClock);
    g_fake_us += 10'000'000;
    next.cost_us = 30'000;
    for (int i = 0; i < 49; ++i)
        meter.Send(AnyPacket(), nullptr);
    EXPECT_EQ(alerts, 0);
    meter.Send(AnyPacket(), nullptr);
    EXPECT_EQ(alerts, 1);
}

// ---- mt::timer ---------------------------------------------------------------------------------

namespace
{
using steady = std::chrono::steady_clock;
} // namespace

TEST(Timer, NeverFasterThanTheIntervalWithAShortCallback)
{
    tqtest::CallRecorder calls;
    mt::timer t([&] {
        calls.Note();
        std::this_thread::sleep_for(15ms);
    });
    t.start(40);
    ASSERT_TRUE(calls.WaitFor(6)) << calls.Count() << " calls";
    t.stop();
    const auto starts = calls.Times();
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 39ms) << "call " << i;
}

TEST(Timer, SlowCallbackIsFollowedAtOnceWithoutExtraWait)
{
    tqtest::CallRecorder calls;
    std::atomic<int> overlaps{0};
    std::atomic<bool> inside{false};
    mt::timer t([&] {
        if (inside.exchange(true))
            ++overlaps;
        calls.Note();
        std::this_thread::sleep_for(60ms);
        inside = false;
    });
    t.start(40);
    ASSERT_TRUE(calls.WaitFor(5)) << calls.Count() << " calls";
    t.stop();
    EXPECT_EQ(overlaps, 0);
    const auto starts = calls.Times();
    // Each period is at least the callback's own 60 ms. That no 40 ms wait is added after a
    // slow callback is a speed figure: bench/timer.cpp measures it.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 59ms) << "call " << i;
}

// Start while running, stop, restart and no call after the end: tests/app/Timers_test.cpp, on
// both timers.
