#include "controller/UDPTester.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestMediaRelay.h"
#include "toolkit/locale_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Counts completions and remembers when the last one came and what the tester said then.
struct Completions
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point at;
    bool passed = false;
    std::string message;
    NetTester::UDPTester* tester = nullptr;

    std::function<void()> Callback()
    {
        return [this] {
            // Reading the result from the callback is allowed: the tester's lock is released.
            const bool p = tester->TestPassed();
            std::string m = tester->GetErrorMessage();
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            at = Clock::now();
            passed = p;
            message = std::move(m);
            changed.notify_all();
        };
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= n; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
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
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", silentA.Port());
    tester.AddAddress("127.0.0.1", answering.Port());
    tester.AddAddress("127.0.0.1", silentB.Port());
    tester.AddAddress("127.0.0.1", answering.Port()); // a duplicate keeps one address and one socket

    const auto start = Clock::now();
    tester.DoTheTest();
    ASSERT_TRUE(done.WaitFor(1));

    // Address i is probed i ticks after the start, completion comes at tick 2N = 6. Ticks begin
    // at least a tick apart, but a probe leaves once its socket is open and arrives when the
    // responder runs: on a loaded machine two probes may arrive closer than a tick apart, yet
    // in turn and never before their tick.
    ASSERT_EQ(silentA.ProbeTimes().size(), 1u);
    ASSERT_EQ(answering.ProbeTimes().size(), 1u);
    ASSERT_EQ(silentB.ProbeTimes().size(), 1u);
    EXPECT_GE(answering.ProbeTimes()[0] - start, 240ms);
    EXPECT_GE(silentB.ProbeTimes()[0] - start, 490ms);
    EXPECT_LT(silentA.ProbeTimes()[0], answering.ProbeTimes()[0]);
    EXPECT_LT(answering.ProbeTimes()[0], silentB.ProbeTimes()[0]);
    EXPECT_GE(done.at - start, 1490ms);

    EXPECT_TRUE(done.passed);
    EXPECT_EQ(done.message, "UDP unavailable:\n" + Text(silentA.Port()) + "\n" + Text(silentB.Port()) + "\n");

    // One completion per run, however long the tester stays alive afterwards.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(done.Count(), 1);
}

TEST(UDPTester, OneAnsweringAddressPassesWithOnlyTheLocaleText)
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
    EXPECT_GE(done.at - start, std::chrono::milliseconds(2 * kTick - 10));
    EXPECT_TRUE(done.passed);
    EXPECT_EQ(done.message, "UDP unavailable:\n");
}

TEST(UDPTester, NoAnswerFailsAndAnUnresolvableHostCountsAsSilent)
{
    tqtest::UdpProbeResponder silent(true);
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", silent.Port());
    tester.AddAddress("host.invalid", 5004);
    tester.AddAddress("other.invalid", 5006); // resolves to the same all-zero address: one entry
    tester.DoTheTest();
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_FALSE(done.passed);
    EXPECT_EQ(done.message, "UDP unavailable:\n" + Text(silent.Port()) + "\n:\n");
}

TEST(UDPTester, WithoutAddressesNothingRunsAndNothingIsReported)
{
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.DoTheTest();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(done.Count(), 0);
    EXPECT_FALSE(tester.TestPassed());
}

TEST(UDPTester, ARestartProbesEveryAddressAgainAndClearingEndsARunSilently)
{
    tqtest::UdpProbeResponder answering(false), silent(true);
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", answering.Port());
    tester.AddAddress("127.0.0.1", silent.Port());
    tester.DoTheTest();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return silent.Probes() == 1; }, 10s));
    tester.DoTheTest(); // from address 0 again, with the answers emptied
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(answering.Probes(), 2u);
    EXPECT_EQ(silent.Probes(), 2u);
    EXPECT_TRUE(done.passed);
    EXPECT_EQ(done.Count(), 1);

    tester.DoTheTest();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return answering.Probes() == 3; }, 10s));
    tester.ClearAddresses();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(done.Count(), 1);
    EXPECT_FALSE(tester.TestPassed());
}

TEST(UDPTester, StopMidRunJoinsAndReportsNothing)
{
    tqtest::UdpProbeResponder answering(false), silent(true);
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", answering.Port());
    tester.AddAddress("127.0.0.1", silent.Port());
    tester.DoTheTest();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return answering.Probes() == 1; }, 10s));
    tester.Stop();
    const uint64_t probes = silent.Probes();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(done.Count(), 0);
    EXPECT_EQ(silent.Probes(), probes);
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
    Completions done;
    NetTester::UDPTester tester(TestLocale(), done.Callback());
    done.tester = &tester;
    tester.AddAddress("127.0.0.1", chatty.Port());
    tester.AddAddress("127.0.0.1", silent.Port());
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE(run);
        tqtest::LogCapture system("System");
        tester.DoTheTest();
        ASSERT_TRUE(done.WaitFor(run));
        EXPECT_TRUE(done.passed);
        EXPECT_EQ(done.message, "UDP unavailable:\n" + Text(silent.Port()) + "\n");
        size_t added = 0;
        for (const auto& line : system.Lines())
            added += line.rfind("UDPTester :: Added avail", 0) == 0 ? 1 : 0;
        EXPECT_EQ(added, 1u);
    }
}
