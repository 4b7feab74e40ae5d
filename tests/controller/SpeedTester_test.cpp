// The network speed test over its own WebSocket to the test conferencing server, logged on
// with the access token of a real signalling session.
#include "controller/SpeedTester.h"

#include "controller/Controller.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CommandType.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/TestCA.h"
#include "tests/support/WsTestServer.h"
#include "toolkit/locale_impl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

using namespace std::chrono_literals;
using Proto::CommandType;
using tqtest::ChannelKind;
using tqtest::ConferenceTestServer;

namespace
{

// Moves by a fixed step on every reading: each measurement reads it twice (start, answer),
// so every iteration lasts exactly one step whatever the machine's load.
class SteppingClock final : public Controller::Clock
{
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    time_point Now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += step_;
        return now_;
    }
    void Sleep(std::chrono::milliseconds) override {}

private:
    std::mutex mutex_;
    std::chrono::milliseconds step_;
    time_point now_{std::chrono::hours(1000)};
};

struct Reports
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, int>> progress;
    std::vector<std::pair<unsigned, unsigned>> results;

    template <class P>
    bool Wait(P p, std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, p);
    }
    std::vector<std::pair<unsigned, unsigned>> Results()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
};

std::shared_ptr<lyr::i_locale> SpeedTestLocale()
{
    auto locale = std::make_shared<lyr::locale_impl>(lyr::locale_type::eng, "English");
    locale->set("net_test", "connecting", "Connecting");
    locale->set("net_test", "connected", "Connected");
    locale->set("net_test", "in_speed_testing", "Download");
    locale->set("net_test", "out_speed_testing", "Upload");
    locale->set("net_test", "kbps", "kbit/s");
    return locale;
}

class SpeedTesterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    // A signalling session of Ann's on `server`; returns its access token.
    std::string LogOn(ConferenceTestServer& server, bool secure)
    {
        const tqtest::TestAccount ann = tqtest::AnnAccount();
        server.AddAccount(ann);
        controller_ = std::make_unique<Controller::Controller>();
        controller_->SetEventHandler(events_.Handler());
        controller_->SetCredentials(ann.login, ann.password);
        controller_->Connect(server.Address(), secure, Proto::CONNECT_REQUEST::ClientType::Default, {});
        EXPECT_TRUE(events_.WaitFor(Controller::Event::LogonSuccess)) << events_.Describe();
        return controller_->GetAccessToken();
    }

    std::unique_ptr<NetTester::SpeedTester> Make(Reports& r, Controller::Clock& clock = Controller::SteadyClock())
    {
        return std::make_unique<NetTester::SpeedTester>(
            SpeedTestLocale(),
            [&r](unsigned input, unsigned output) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.results.emplace_back(input, output);
                r.changed.notify_all();
            },
            [&r](std::string_view text, int percent) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.progress.emplace_back(std::string(text), percent);
                r.changed.notify_all();
            },
            clock);
    }

    // The connection the speed test logged on with.
    static std::optional<size_t> SpeedConnection(const ConferenceTestServer& server)
    {
        for (size_t c = 0; c < server.ConnectionCount(); ++c)
            if (server.Channel(c) == ChannelKind::SpeedTest)
                return c;
        return std::nullopt;
    }

    tqtest::EventQueue events_;
    std::unique_ptr<Controller::Controller> controller_;
};

std::vector<int> Percents(const std::vector<std::pair<std::string, int>>& progress)
{
    std::vector<int> out;
    for (const auto& p : progress)
        out.push_back(p.second);
    return out;
}

} // namespace

TEST(SpeedTesterBlob, LayoutOfTheUploadBlob)
{
    std::mt19937 random(7);
    const std::string blob = NetTester::SpeedTester::MakeBlob(random);
    ASSERT_EQ(blob.size(), 102400u);
    EXPECT_EQ(blob.substr(0, 4), std::string("\x02\x00\x00\x01", 4));
    EXPECT_EQ(blob.substr(4, 16), std::string(15, '\0') + "\x01");
    for (size_t i = 20; i < blob.size() - 1; ++i)
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(blob[i]))) << i;
    EXPECT_EQ(blob.back(), '\0');
}

// A whole test on a TLS session with the server holding every reply 100 ms: TLS link,
// the exact logon, pings answered, the progress sequence, one result near the rate the
// delay implies.
TEST_F(SpeedTesterTest, CompleteTestOverTlsWithAServerDelay)
{
    ConferenceTestServer::Options options;
    options.pingInterval = 150ms;
    ConferenceTestServer server(options);
    const std::string token = LogOn(server, true);
    ASSERT_FALSE(token.empty());
    server.SetSpeedTestDelay(100ms);

    Reports r;
    tqtest::LogCapture system("System");
    tqtest::LogCapture errors("Error");
    auto tester = Make(r);
    tester->SetParams(server.Address(), token, {}, true);
    tester->DoTheTest();
    ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
    const auto c = SpeedConnection(server);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(server.Secure(*c));
    const auto logon = server.Received(*c, CommandType::ConnectRequest);
    ASSERT_EQ(logon.size(), 1u);
    EXPECT_EQ(logon[0], R"({"connect_request":{"channel_type":2,"access_token":")" + token + R"("}})");
    EXPECT_EQ(server.Received(*c, CommandType::LoadBlobs).size(), 5u);
    EXPECT_EQ(server.BinaryReceived(*c), 5u);
    EXPECT_TRUE(server.WaitForReceived(*c, CommandType::Disconnect));
    EXPECT_GE(server.PingsAnswered(*c), 1u);

    tester.reset();
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(Percents(r.progress), (std::vector<int>{0, 0, 20, 40, 60, 80, 100, 0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(r.progress[0].first, "Connecting");
    EXPECT_EQ(r.progress[1].first, "Connected");
    EXPECT_EQ(r.progress[2].first.rfind("Download: ", 0), 0u);
    EXPECT_EQ(r.progress[6].first, "Download: " + std::to_string(r.results[0].first) + " kbit/s");
    EXPECT_EQ(r.progress[7].first, "Upload");
    EXPECT_EQ(r.progress[12].first, "Upload: " + std::to_string(r.results[0].second) + " kbit/s");
    ASSERT_EQ(r.results.size(), 1u);
    RecordProperty("input_kbps", static_cast<int>(r.results[0].first));
    RecordProperty("output_kbps", static_cast<int>(r.results[0].second));
    // 102400 bytes held at least 100 ms give at most 8192 kbit/s in both directions. How far
    // below that a real run lands depends on the machine; the exact rate is checked on the
    // test's clock below.
    EXPECT_LE(r.results[0].first, 8192u);
    EXPECT_GT(r.results[0].first, 0u);
    EXPECT_LE(r.results[0].second, 8192u);
    EXPECT_GT(r.results[0].second, 0u);
    for (const auto& line : system.Lines())
        EXPECT_EQ(line.find(token), std::string::npos);
    for (const auto& line : errors.Lines())
        EXPECT_EQ(line.find(token), std::string::npos);
}

// Every iteration lasting exactly 100 ms (on the test's clock) gives exactly the rate of
// 819200 bits per 100 ms; a plain session uses a plain link.
TEST_F(SpeedTesterTest, SpeedsFollowTheElapsedTimeExactly)
{
    ConferenceTestServer server;
    const std::string token = LogOn(server, false);
    SteppingClock clock(100ms);
    Reports r;
    auto tester = Make(r, clock);
    tester->SetParams(server.Address(), token, {}, false);
    tester->DoTheTest();
    ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
    EXPECT_EQ(r.Results()[0], std::make_pair(8192u, 8192u));
    EXPECT_EQ(tester->GetInputSpeed(), 8192u);
    EXPECT_EQ(tester->GetOutputSpeed(), 8192u);
    const auto c = SpeedConnection(server);
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(server.Secure(*c));

    // 200 ms per iteration: half the rate.
    SteppingClock slow(200ms);
    Reports r2;
    auto second = Make(r2, slow);
    second->SetParams(server.Address(), token, {}, false);
    second->DoTheTest();
    ASSERT_TRUE(r2.Wait([&] { return !r2.results.empty(); }));
    EXPECT_EQ(r2.Results()[0], std::make_pair(4096u, 4096u));
}

// A clock that never moves gives no speed, not an infinite one, and the test still ends.
TEST_F(SpeedTesterTest, NoElapsedTimeGivesNoSpeed)
{
    ConferenceTestServer server;
    const std::string token = LogOn(server, false);
    tqtest::ManualClock frozen;
    Reports r;
    auto tester = Make(r, frozen);
    tester->SetParams(server.Address(), token, {}, false);
    tester->DoTheTest();
    ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
    EXPECT_EQ(r.Results()[0], std::make_pair(0u, 0u));
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(r.progress.size(), 13u);
}

TEST_F(SpeedTesterTest, RejectedLogonMeasuresNothingAndTheServersCloseReportsZero)
{
    ConferenceTestServer server;
    LogOn(server, false);
    Reports r;
    auto tester = Make(r);
    tester->SetParams(server.Address(), "not-a-token", {}, false);
    tester->DoTheTest();
    std::optional<size_t> c;
    ASSERT_TRUE(server.WaitFor([&] {
        c = SpeedConnection(server);
        return c && !server.Sent(*c, CommandType::ConnectResponse).empty();
    }));
    EXPECT_TRUE(r.Results().empty());
    server.Close(*c);
    ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
    // Whatever the tester sent on the link came before its close, and its threads are joined
    // once Stop returns: nothing was measured, and the result came once.
    tester->Stop();
    EXPECT_TRUE(server.Received(*c, CommandType::LoadBlobs).empty());
    EXPECT_EQ(r.Results(), (std::vector<std::pair<unsigned, unsigned>>{{0u, 0u}}));
}

// Stop during the upload: disconnect goes out, the result carries the final download speed
// and the upload mean so far, once, and every thread is joined when Stop returns.
TEST_F(SpeedTesterTest, StopDuringTheUploadReportsPartialResults)
{
    ConferenceTestServer server;
    const std::string token = LogOn(server, false);
    server.SetSpeedTestDelay(100ms);
    SteppingClock clock(100ms);
    Reports r;
    auto tester = Make(r, clock);
    tester->SetParams(server.Address(), token, {}, false);
    tester->DoTheTest();
    ASSERT_TRUE(r.Wait([&] {
        return r.progress.size() >= 9 && r.progress.back().first.rfind("Upload: ", 0) == 0;
    }));
    tester->Stop();
    const auto c = SpeedConnection(server);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(server.WaitForReceived(*c, CommandType::Disconnect));
    const auto results = r.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, 8192u);
    EXPECT_EQ(results[0].second, 8192u); // the mean of the iterations done
    EXPECT_LT(server.BinaryReceived(*c), 5u);
    // The delayed reply to the last blob has been handed over and found no link: nothing after.
    ASSERT_TRUE(server.WaitFor([&] { return server.SpeedRepliesHeld() == 0; }));
    EXPECT_EQ(r.Results().size(), 1u);
}

// With proxy settings the test's WebSocket goes through the proxy: one of either kind that
// takes the credentials carries the whole test to the server (the proxy logged the
// connection to its port), and one that refuses them ends the test with the WebSocket's
// error and a zero result, while the server never sees a speed-test connection.
TEST_F(SpeedTesterTest, MeasuresThroughAProxyAndNeverAroundOne)
{
    using tqtest::ProxyProcess;
    ConferenceTestServer server;
    const std::string token = LogOn(server, false);
    ASSERT_FALSE(token.empty());
    // The newest speed-test connection, if any.
    const auto newest = [&]() -> std::optional<size_t> {
        for (size_t c = server.ConnectionCount(); c-- > 0;)
            if (server.Channel(c) == ChannelKind::SpeedTest)
                return c;
        return std::nullopt;
    };
    for (const auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        ASSERT_TRUE(ProxyProcess::Available(kind)) << "proxy program missing";
        ProxyProcess proxy(kind, "alice", "right");
        SCOPED_TRACE(proxy.type());
        const auto before = newest();
        {
            tqtest::LogCapture errors("Error");
            Reports r;
            auto tester = Make(r);
            tester->SetParams(server.Address(), token,
                              tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "wrong"), false);
            tester->DoTheTest();
            ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
            tester->Stop();
            EXPECT_EQ(r.Results(), (std::vector<std::pair<unsigned, unsigned>>{{0u, 0u}}));
            EXPECT_TRUE(errors.Contains("SpeedTester :: WebSocket error (message: \"")) << ::testing::PrintToString(errors.Lines());
            EXPECT_TRUE(errors.Contains("Proxy connection failed"));
            EXPECT_EQ(newest(), before);
            EXPECT_FALSE(proxy.Forwarded(server.Port()));
        }
        Reports r;
        auto tester = Make(r);
        tester->SetParams(server.Address(), token, tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "right"),
                          false);
        tester->DoTheTest();
        ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
        const auto c = newest();
        ASSERT_TRUE(c.has_value() && c != before);
        EXPECT_TRUE(server.WaitForReceived(*c, CommandType::Disconnect));
        tester.reset();
        ASSERT_EQ(r.Results().size(), 1u);
        EXPECT_GT(r.Results()[0].first, 0u);
        EXPECT_GT(r.Results()[0].second, 0u);
        EXPECT_EQ(server.Received(*c, CommandType::LoadBlobs).size(), 5u);
        EXPECT_TRUE(proxy.Forwarded(server.Port()));
    }
}

TEST_F(SpeedTesterTest, FailedConnectionReportsZeroOnceAndAnEmptyAddressNothing)
{
    Reports r;
    auto tester = Make(r);
    tester->SetParams("", "token", {}, false);
    tester->DoTheTest();
    // Nothing now, and nothing later: the run below reports exactly once.
    EXPECT_TRUE(r.Results().empty());

    tqtest::LogCapture errors("Error");
    tester->SetParams("127.0.0.1:1", "tok-3141", {}, false);
    tester->DoTheTest();
    ASSERT_TRUE(r.Wait([&] { return !r.results.empty(); }));
    tester->Stop();
    EXPECT_EQ(r.Results(), (std::vector<std::pair<unsigned, unsigned>>{{0u, 0u}}));
    EXPECT_TRUE(errors.Contains("SpeedTester :: WebSocket error"));
    for (const auto& line : errors.Lines())
        EXPECT_EQ(line.find("tok-3141"), std::string::npos);
}

namespace
{

// A speed-test peer scripted on the WebSocket test server: it logs every test on and
// answers each request at once. Before the logon answer of connection `staleOn` it sends
// `stale`, an answer to nothing that connection asked for; with `repeatLast` it answers the
// fifth upload twice.
class ScriptedSpeedServer
{
public:
    explicit ScriptedSpeedServer(bool repeatLast) : repeatLast_(repeatLast)
    {
        ws_.OnMessage([this](size_t c, const tqtest::WsMessage& message) {
            if (!message.text)
            {
                const bool last = ++uploads_[c] == NetTester::SpeedTester::kIterations;
                ws_.SendText(c, Proto::DELIVERY_BLOBS::Command().Serialize());
                if (last && repeatLast_)
                    ws_.SendText(c, Proto::DELIVERY_BLOBS::Command().Serialize());
                return;
            }
            switch (Proto::GetCommandType(message.data))
            {
                case CommandType::ConnectRequest:
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (c == staleOn_)
                        staleBinary_ ? ws_.SendBinary(c, stale_) : ws_.SendText(c, stale_);
                    ws_.SendText(c, Proto::CONNECT_RESPONSE::Command(Proto::CONNECT_RESPONSE::Result::Ok).Serialize());
                    return;
                }
                case CommandType::LoadBlobs:
                    ws_.SendBinary(c, std::string(NetTester::SpeedTester::kBlobSize, 'd'));
                    return;
                default:
                    return;
            }
        });
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(ws_.Port()); }

    // Before the connection it applies to is opened.
    void SetStale(size_t on, std::string text, bool binary)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        staleOn_ = on;
        stale_ = std::move(text);
        staleBinary_ = binary;
    }

private:
    const bool repeatLast_;
    std::mutex mutex_;
    size_t staleOn_ = SIZE_MAX; // guarded by mutex_
    std::string stale_;         // guarded by mutex_
    bool staleBinary_ = false;  // guarded by mutex_
    std::map<size_t, int> uploads_; // server thread only
    tqtest::WsTestServer ws_;       // last: its thread ends before the rest goes
};

// A test measures only the answers to its own requests: an answer that arrives before the
// test has asked for anything (left over for a test that ended) or after its last
// iteration changes neither the progress nor the result, and the test runs its ten
// iterations as usual.
TEST(SpeedTesterAnswers, AnswersToNothingAskedForAreIgnored)
{
    struct Case
    {
        const char* name;
        std::string stale;
        bool staleBinary;
        bool repeatLast;
    };
    const Case cases[] = {
        {"upload answer before the logon answer", Proto::DELIVERY_BLOBS::Command().Serialize(), false, false},
        {"download blob before the logon answer", std::string(NetTester::SpeedTester::kBlobSize, 's'), true, false},
        {"second answer to the last upload", {}, false, true},
    };
    const std::vector<int> percents{0, 0, 20, 40, 60, 80, 100, 0, 20, 40, 60, 80, 100};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        ScriptedSpeedServer server(test.repeatLast);
        SteppingClock clock(100ms);
        Reports r;
        NetTester::SpeedTester tester(
            SpeedTestLocale(),
            [&r](unsigned input, unsigned output) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.results.emplace_back(input, output);
                r.changed.notify_all();
            },
            [&r](std::string_view text, int percent) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.progress.emplace_back(std::string(text), percent);
            },
            clock);
        tester.SetParams(server.Address(), "token", {}, false);
        tester.DoTheTest();
        ASSERT_TRUE(r.Wait([&] { return r.results.size() == 1; }));

        // The second test on the same tester, with the stale answer ahead of its logon.
        server.SetStale(1, test.stale, test.staleBinary);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.progress.clear();
        }
        tester.DoTheTest();
        ASSERT_TRUE(r.Wait([&] { return r.results.size() == 2; }));
        tester.Stop();
        std::lock_guard<std::mutex> lock(r.mutex);
        EXPECT_EQ(Percents(r.progress), percents);
        EXPECT_EQ(r.results[0], std::make_pair(8192u, 8192u));
        EXPECT_EQ(r.results[1], std::make_pair(8192u, 8192u));
        EXPECT_EQ(r.results.size(), 2u);
    }
}

} // namespace
