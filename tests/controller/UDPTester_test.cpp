#include "controller/UDPTester.h"

#include "tests/support/CallRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestMediaRelay.h"
#include "toolkit/locale_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

std::shared_ptr<lyr::i_locale> TestLocale()
{
    auto locale = std::make_shared<lyr::locale_impl>(lyr::locale_type::eng, "English");
    locale->set("net_test", "udp_sockets_unavailable", "UDP unavailable:");
    return locale;
}

// What the tester said at its latest completion; the recorder counts and times the calls.
struct Completions
{
    tqtest::CallRecorder calls;
    // Written on the tester's thread before the call is noted, so they are complete once the
    // test has seen the call counted.
    bool passed = false;
    std::string message;
    NetTester::UDPTester* tester = nullptr;

    std::function<void()> Callback()
    {
        return [this] {
            // Reading the result from the callback is allowed: the tester's lock is released.
            passed = tester->TestPassed();
            message = tester->GetErrorMessage();
            calls.Note();
        };
    }
    bool WaitFor(int n) { return calls.WaitFor(static_cast<size_t>(n)); }
    int Count() const { return static_cast<int>(calls.Count()); }
};

// Ticks when the test says so, on the test's thread, and only between Start and Stop, as
// the product's timer would have ticked in that time.
class SteppedTicker final : public NetTester::Ticker
{
public:
    explicit SteppedTicker(std::function<void()> tick) : tick_(std::move(tick)) {}
    void Start(uint32_t intervalMs) override
    {
        running_ = true;
        interval_ = intervalMs;
    }
    void Stop() override { running_ = false; }
    void Step()
    {
        if (running_)
            tick_();
    }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            Step();
    }
    bool Running() const { return running_; }
    uint32_t Interval() const { return interval_; }

private:
    std::function<void()> tick_;
    bool running_ = false;
    uint32_t interval_ = 0;
};

// A tester whose runs the test paces by steps, given the responders' addresses in order.
struct SteppedTester
{
    Completions done;
    SteppedTicker* ticker = nullptr;
    NetTester::UDPTester tester{TestLocale(), done.Callback(), NetTester::UDPTester::kTickMs,
                                [this](std::function<void()> tick) {
                                    auto made = std::make_unique<SteppedTicker>(std::move(tick));
                                    ticker = made.get();
                                    return made;
                                }};
    explicit SteppedTester(std::initializer_list<const tqtest::UdpProbeResponder*> peers = {})
    {
        done.tester = &tester;
        for (const auto* peer : peers)
            tester.AddAddress("127.0.0.1", peer->Port());
    }
};

std::string Text(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

} // namespace

TEST(UDPTester, ThreeAddressesOneAnswersProbesInTurnAndListsTheSilentOnes)
{
    tqtest::UdpProbeResponder answering(false), silentA(true), silentB(true);
    // The second answering one is a duplicate: it keeps one address and one socket.
    SteppedTester t({&silentA, &answering, &silentB, &answering});
    auto& tester = t.tester;

    tester.DoTheTest();
    ASSERT_TRUE(t.ticker->Running());
    EXPECT_EQ(t.ticker->Interval(), NetTester::UDPTester::kTickMs);
    // Tick k probes address k, and only it.
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silentA.Probes() == 1; }, 10s));
    EXPECT_EQ(answering.Probes(), 0u);
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return tester.TestPassed(); }, 10s));
    EXPECT_EQ(answering.Probes(), 1u);
    EXPECT_EQ(silentB.Probes(), 0u);
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silentB.Probes() == 1; }, 10s));

    // The run waits as many ticks as it probed, then reports at tick 2N = 6, once.
    t.ticker->Steps(3);
    EXPECT_EQ(t.done.Count(), 0);
    t.ticker->Step();
    ASSERT_EQ(t.done.Count(), 1);
    EXPECT_TRUE(t.done.passed);
    EXPECT_EQ(t.done.message, "UDP unavailable:\n" + Text(silentA.Port()) + "\n" + Text(silentB.Port()) + "\n");
    EXPECT_EQ(tester.SilentAddresses(), (std::vector<std::string>{Text(silentA.Port()), Text(silentB.Port())}));
    t.ticker->Steps(10);
    EXPECT_EQ(t.done.Count(), 1);
    EXPECT_EQ(silentA.Probes() + answering.Probes() + silentB.Probes(), 3u);
}

// The product's own ticker: a timer thread. The other tests step the ticks themselves.
TEST(UDPTester, OnTheTimerOneAnsweringAddressPassesWithOnlyTheLocaleText)
{
    // The run lasts two ticks after its only probe, and the answer must land inside them: a
    // longer tick than the default gives a loaded machine room to schedule the responder and
    // the receive thread, while the run still ends exactly at tick 2N.
    constexpr uint32_t kTick = 1000;
    tqtest::UdpProbeResponder answering(false);
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback(), kTick);
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", answering.Port());
    const auto start = Clock::now();
    tester.DoTheTest();
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_GE(done.calls.Times().back() - start, std::chrono::milliseconds(2 * kTick - 10));
    EXPECT_TRUE(done.passed);
    EXPECT_EQ(done.message, "UDP unavailable:\n");
}

// A name is looked up on a thread of its own, never on the caller's: one that is not found
// counts as silent and is named as it was given. Two names are two addresses, whatever they
// turn out to be.
TEST(UDPTester, NoAnswerFailsAndAnUnresolvableHostCountsAsSilent)
{
    tqtest::UdpProbeResponder silent(true);
    SteppedTester t({&silent});
    auto& tester = t.tester;
    tester.AddAddress("host.invalid", 5004);
    tester.AddAddress("other.invalid", 5006);
    tester.AddAddress("host.invalid", 5004); // the same address again: one entry
    tester.DoTheTest();
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silent.Probes() == 1; }, 10s));
    // Ticks 1 and 2 probe nothing (no address to send to), each once its lookup has answered
    // or after its longest wait for it; tick 6 ends the run.
    for (uint32_t i = 0; i < 6 + 2 * NetTester::UDPTester::kLookupTicks && t.done.Count() == 0; ++i)
        t.ticker->Step();
    ASSERT_EQ(t.done.Count(), 1);
    EXPECT_FALSE(t.done.passed);
    EXPECT_EQ(t.done.message,
              "UDP unavailable:\n" + Text(silent.Port()) + "\nhost.invalid:5004\nother.invalid:5006\n");
}

TEST(UDPTester, WithoutAddressesNothingRunsAndNothingIsReported)
{
    SteppedTester t;
    t.tester.DoTheTest();
    EXPECT_FALSE(t.ticker->Running());
    t.ticker->Steps(10);
    EXPECT_EQ(t.done.Count(), 0);
    EXPECT_FALSE(t.tester.TestPassed());
}

TEST(UDPTester, ARestartProbesEveryAddressAgainAndClearingEndsARunSilently)
{
    tqtest::UdpProbeResponder answering(false), silent(true);
    SteppedTester t({&answering, &silent});
    auto& tester = t.tester;
    tester.DoTheTest();
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return tester.TestPassed(); }, 10s));
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silent.Probes() == 1; }, 10s));

    tester.DoTheTest(); // from address 0 again, with the answers emptied
    EXPECT_FALSE(tester.TestPassed());
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return tester.TestPassed(); }, 10s));
    EXPECT_EQ(answering.Probes(), 2u);
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silent.Probes() == 2; }, 10s));
    t.ticker->Steps(3);
    ASSERT_EQ(t.done.Count(), 1);
    EXPECT_TRUE(t.done.passed);

    // Cleared mid-run: no report however long the ticks go on, and nothing passed.
    tester.DoTheTest();
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return answering.Probes() == 3; }, 10s));
    tester.ClearAddresses();
    t.ticker->Steps(10);
    EXPECT_EQ(t.done.Count(), 1);
    EXPECT_FALSE(tester.TestPassed());
}

TEST(UDPTester, StopMidRunReportsNothingAndProbesNoMore)
{
    tqtest::UdpProbeResponder answering(false), silent(true);
    SteppedTester t({&answering, &silent});
    auto& tester = t.tester;
    tester.DoTheTest();
    t.ticker->Step();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return answering.Probes() == 1; }, 10s));
    tester.Stop();
    EXPECT_FALSE(t.ticker->Running());
    t.ticker->Steps(10);
    EXPECT_EQ(t.done.Count(), 0);
    // A new run probes the silent address at its tick 1. Had the stopped run gone on, its
    // probe would have left the same socket earlier and arrived first: one probe in all.
    tester.DoTheTest();
    t.ticker->Steps(2);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silent.Probes() >= 1; }, 10s));
    EXPECT_EQ(silent.Probes(), 1u);
}

TEST(UDPTester, DestroyingMidRunJoins)
{
    tqtest::UdpProbeResponder answering(false);
    Completions done;
    {
        NetTester::UDPTester tester(TestLocale(), done.Callback());
        done.tester = &tester;
        tester.AddAddress("127.0.0.1", answering.Port());
        tester.DoTheTest();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return answering.Probes() == 1; }, 10s));
    }
    EXPECT_EQ(done.Count(), 0);
}

// A relay that answers each probe many times counts once: each run lists an answering
// address one time, however often it answers, during the run and after it.
TEST(UDPTester, AnAddressThatAnswersOftenCountsOnce)
{
    tqtest::UdpProbeResponder chatty(false, 50), silent(true);
    SteppedTester t({&chatty, &silent});
    auto& tester = t.tester;
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE(run);
        tqtest::LogCapture system("System");
        tester.DoTheTest();
        t.ticker->Step();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return tester.TestPassed(); }, 10s));
        t.ticker->Steps(4);
        ASSERT_EQ(t.done.Count(), run);
        EXPECT_TRUE(t.done.passed);
        EXPECT_EQ(t.done.message, "UDP unavailable:\n" + Text(silent.Port()) + "\n");
        size_t added = 0;
        for (const auto& line : system.Lines())
            added += line.rfind("UDPTester :: Added avail", 0) == 0 ? 1 : 0;
        EXPECT_EQ(added, 1u);
    }
}
