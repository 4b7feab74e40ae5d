// The signalling session end to end: the controller over real WebSocket links (plain and
// TLS) to the test conferencing server, with its events taken from the stand-in queue.

#include "controller/Controller.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdUserUpdateResponse.h"
#include "proto/CommandType.h"

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Controller::Event;
using Controller::State;
using Ctl = Controller::Controller;
using Proto::CommandType;
using Result = Proto::CONNECT_RESPONSE::Result;
using tqtest::ConferenceTestServer;
using tqtest::EventQueue;
using tqtest::ManualClock;

constexpr auto kDefaultClient = Proto::CONNECT_REQUEST::ClientType::Default;

// Ann with the rights and the output limit the logon tests read back.
tqtest::TestAccount Ann()
{
    tqtest::TestAccount a = tqtest::AnnAccount();
    a.grants = (1u << 17) | (1u << 31);
    a.maxOutputBitrate = 1500;
    return a;
}

class SessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override { server_.AddAccount(Ann()); }

    // Builds the controller (on the manual clock) with the queue as its event handler.
    Ctl& Make()
    {
        controller_ = std::make_unique<Ctl>(clock_);
        controller_->SetEventHandler(events_.Handler());
        return *controller_;
    }

    // Connects to `server` with Ann's credentials (unless told otherwise).
    void Start(ConferenceTestServer& server, bool secure, std::string password = Ann().password)
    {
        if (!controller_)
            Make();
        controller_->SetCredentials("ann", password);
        controller_->Connect(server.Address(), secure, kDefaultClient, {});
    }

    // Logs on to the default server and returns its connection number.
    size_t LogOn(bool secure)
    {
        Start(server_, secure);
        EXPECT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
        const auto session = server_.SessionOf(Ann().id);
        EXPECT_TRUE(session.has_value());
        return session.value_or(0);
    }

    // Ends a "nothing else came" check: the events raised so far, once every close under way
    // has reported. The controller's marker must be the next event after them; the queue is
    // emptied for what follows.
    std::vector<uint32_t> SettledTypes()
    {
        Event marker(Event::Undefined);
        marker.text = "settled";
        controller_->RaiseAfterCloses(marker);
        std::vector<uint32_t> types = events_.Types();
        const auto last = events_.Entries();
        EXPECT_TRUE(!last.empty() && last.back().event.type == Event::Undefined && last.back().event.text == "settled")
            << "the marker is not the last event: " << events_.Describe();
        if (!types.empty() && types.back() == Event::Undefined)
            types.pop_back();
        events_.Clear();
        return types;
    }

    ManualClock clock_;
    ConferenceTestServer server_{ConferenceTestServer::PingFree()};
    EventQueue events_;
    std::unique_ptr<Ctl> controller_;
};

class SessionLinkTest : public SessionTest, public ::testing::WithParamInterface<bool>
{
};

// Logon over either link: the exact connect_request text, LogonSuccess, state Ready and the
// values of connect_response kept.
TEST_P(SessionLinkTest, LogonSendsTheRequestAndKeepsTheAnswer)
{
    const bool secure = GetParam();
    tqtest::LogCapture system("System");
    const size_t conn = LogOn(secure);
    Ctl& c = *controller_;

    EXPECT_EQ(server_.Secure(conn), secure);
    const auto requests = server_.Received(conn, CommandType::ConnectRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], R"({"connect_request":{"client_version":594,"system":"Linux","login":"ann","password":"s3cret"}})");

    EXPECT_EQ(c.GetState(), State::Ready);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.IsSecureConnection(), secure);
    EXPECT_EQ(c.GetServerAddress(), server_.Address());
    EXPECT_EQ(c.GetMyClientId(), 11);
    EXPECT_EQ(c.GetMyClientName(), "Ann Lee");
    EXPECT_EQ(c.GetServerName(), "Test server");
    EXPECT_EQ(c.GetGrants(), (1u << 17) | (1u << 31));
    EXPECT_EQ(c.GetMaxOutputBitrate(), 1500u);
    EXPECT_FALSE(c.GetAccessToken().empty());

    EXPECT_TRUE(system.Contains("Controller :: Connect to: " + std::string(secure ? "https://" : "http://") +
                                server_.Address() + ", client type: 0"));
    EXPECT_TRUE(system.Contains("Controller :: Logon, login: ann, SSO: N"));
    EXPECT_TRUE(system.Contains("Controller :: Changed state (from: Initial, to: Ready)"));
    EXPECT_FALSE(system.Contains("s3cret")) << "the password is never logged";
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SessionLinkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Each refused logon sets its state at once and raises its event with the close that the
// controller asks for; exactly one event for the close, and the reason is spent.
TEST_F(SessionTest, RefusedLogonsByResult)
{
    struct Case
    {
        const char* name;
        Result result;
        uint32_t serverVersion;
        State state;
        Event::Type event;
        int64_t value;
    };
    const Case cases[] = {
        {"credentials", Result::WrongCredentials, 400, State::CredentialsError, Event::AuthNeeded, 1},
        {"update", Result::UpdateRequired, 400, State::UpdateRequired, Event::UpdateRequired, -1},
        {"full", Result::ServerFull, 400, State::ServerError, Event::ServerFull, -1},
        {"internal", Result::InternalError, 400, State::ServerError, Event::InternalServerError, -1},
        {"banned", Result::Banned, 400, State::ServerError, Event::Banned, -1},
        {"outdated", Result::Undefined, 324, State::ServerError, Event::ServerOutdated, -1},
    };
    Make();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events_.Clear();
        server_.SetLogonResult(c.result);
        server_.SetServerVersion(c.serverVersion);
        const size_t before = server_.ConnectionCount();
        Start(server_, false);
        const auto event = events_.WaitFor(c.event);
        ASSERT_TRUE(event) << events_.Describe();
        EXPECT_EQ(event->value, c.value);
        EXPECT_EQ(controller_->GetState(), c.state);
        ASSERT_TRUE(server_.WaitFor([&] { return server_.Closed(before); }));
        // The close was asked for with the disconnect command first.
        EXPECT_TRUE(server_.WaitForReceived(before, CommandType::Disconnect));
        EXPECT_EQ(SettledTypes(), std::vector<uint32_t>{c.event});
        EXPECT_FALSE(controller_->Connected());
    }

    // A version above the limit is accepted, and the close that follows a Logout is a
    // plain Disconnected again: nothing of the refusals' reasons is left.
    events_.Clear();
    server_.SetLogonResult(Result::Undefined);
    server_.SetServerVersion(325);
    Start(server_, false);
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    controller_->Logout();
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(controller_->GetState(), State::Ended);
    EXPECT_EQ(events_.Types(), (std::vector<uint32_t>{Event::LogonSuccess, Event::Disconnected}));
}

// No password: no logon request goes out, and the close raises AuthNeeded with value 2.
TEST_F(SessionTest, MissingPasswordAsksForCredentials)
{
    Start(server_, true, "");
    const auto event = events_.WaitFor(Event::AuthNeeded);
    ASSERT_TRUE(event) << events_.Describe();
    EXPECT_EQ(event->value, 2);
    ASSERT_GE(server_.ConnectionCount(), 1u);
    ASSERT_TRUE(server_.WaitFor([&] { return server_.Closed(0); }));
    EXPECT_TRUE(server_.Received(0, CommandType::ConnectRequest).empty());
    EXPECT_EQ(controller_->GetState(), State::Initial);
}

// Single sign-on: the logon carries no credentials and none are kept.
TEST_F(SessionTest, SingleSignOnLogonSendsNoCredentials)
{
    Make();
    controller_->SetSSOMode(true);
    Start(server_, true);
    ASSERT_TRUE(server_.WaitForReceived(0, CommandType::ConnectRequest));
    EXPECT_EQ(server_.Received(0, CommandType::ConnectRequest)[0],
              R"({"connect_request":{"client_version":594,"system":"Linux"}})");
    EXPECT_EQ(controller_->GetLogin(), "");
    EXPECT_EQ(controller_->GetPassword(), "");
}

// A redirect names a second server: ServerChanged with its address, Disconnected with the
// close, and the next Connect to that address logs on there.
TEST_F(SessionTest, RedirectToASecondServer)
{
    ConferenceTestServer second(ConferenceTestServer::PingFree());
    second.AddAccount(Ann());
    server_.SetLogonResult(Result::Redirect, second.Url(false));
    Start(server_, false);

    const auto changed = events_.WaitFor(Event::ServerChanged);
    ASSERT_TRUE(changed) << events_.Describe();
    EXPECT_EQ(changed->text, second.Address());
    EXPECT_EQ(changed->value, 0);
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(controller_->GetServerAddress(), second.Address());
    EXPECT_FALSE(controller_->IsSecureConnection());
    EXPECT_EQ(controller_->GetState(), State::Initial);

    controller_->Connect(controller_->GetServerAddress(), controller_->IsSecureConnection(), kDefaultClient, {});
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    EXPECT_TRUE(second.SessionOf(Ann().id).has_value());
    EXPECT_EQ(events_.Types(),
              (std::vector<uint32_t>{Event::ServerChanged, Event::Disconnected, Event::LogonSuccess}));
}

// A TLS session redirected to a plain URL stays on TLS: same host and port, secure flag kept.
TEST_F(SessionTest, RedirectNeverDropsTls)
{
    ConferenceTestServer second(ConferenceTestServer::PingFree());
    second.AddAccount(Ann());
    server_.SetLogonResult(Result::Redirect, second.Url(false));
    tqtest::LogCapture system("System");
    Start(server_, true);

    const auto changed = events_.WaitFor(Event::ServerChanged);
    ASSERT_TRUE(changed) << events_.Describe();
    EXPECT_EQ(changed->text, second.Address());
    EXPECT_EQ(changed->value, 1);
    EXPECT_TRUE(controller_->IsSecureConnection());
    EXPECT_TRUE(system.Contains("kept on TLS"));
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected));

    controller_->Connect(controller_->GetServerAddress(), controller_->IsSecureConnection(), kDefaultClient, {});
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    const auto session = second.SessionOf(Ann().id);
    ASSERT_TRUE(session);
    EXPECT_TRUE(second.Secure(*session));
}

// Schemes are read without regard to letter case, and "wss" asks for TLS as "https"
// does: a plain session sent to any of them moves to TLS, by a redirect at logon and by a
// change of server alike, so the next logon's password never crosses a plain link.
TEST_F(SessionTest, RedirectAndServerChangeReadTheSchemeWithoutCase)
{
    ConferenceTestServer second(ConferenceTestServer::PingFree());
    second.AddAccount(Ann());
    const std::pair<const char*, bool> schemes[] = {
        {"HTTPS", true}, {"Https", true}, {"wss", true}, {"WSS", true},
        {"https", true}, {"http", false}, {"HTTP", false}, {"ws", false},
    };
    Make();
    for (const bool byChange : {false, true})
    {
        for (const auto& [scheme, secure] : schemes)
        {
            SCOPED_TRACE(std::string(byChange ? "change_server " : "redirect ") + scheme);
            const std::string url = std::string(scheme) + "://" + second.Address();
            events_.Clear();
            if (byChange)
            {
                server_.SetLogonResult(Result::Undefined);
                Start(server_, false);
                ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
                server_.SendChangeServer(*server_.SessionOf(Ann().id), url);
            }
            else
            {
                server_.SetLogonResult(Result::Redirect, url);
                Start(server_, false);
            }
            const auto changed = events_.WaitFor(Event::ServerChanged);
            ASSERT_TRUE(changed) << events_.Describe();
            EXPECT_EQ(changed->text, second.Address());
            EXPECT_EQ(changed->value, secure ? 1 : 0);
            EXPECT_EQ(controller_->IsSecureConnection(), secure);
            ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();

            controller_->Connect(controller_->GetServerAddress(), controller_->IsSecureConnection(), kDefaultClient,
                                 {});
            ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
            const auto session = second.SessionOf(Ann().id);
            ASSERT_TRUE(session);
            EXPECT_EQ(second.Secure(*session), secure);
        }
    }
}

// Redirect URLs that cannot be used: ServerError, and InternalServerError with the close.
TEST_F(SessionTest, UnusableRedirect)
{
    Make();
    for (const char* url : {"", "https://", "no-scheme-at-all"})
    {
        SCOPED_TRACE(url);
        events_.Clear();
        tqtest::LogCapture errors("Error");
        server_.SetLogonResult(Result::Redirect, url);
        Start(server_, false);
        ASSERT_TRUE(events_.WaitFor(Event::InternalServerError)) << events_.Describe();
        EXPECT_EQ(controller_->GetState(), State::ServerError);
        EXPECT_EQ(controller_->GetServerAddress(), server_.Address());
        EXPECT_TRUE(errors.Contains("Controller :: Server sent incorrect redirect URL"));
        EXPECT_EQ(events_.Count(Event::ServerChanged), 0u);
    }
}

// InternalServerError tells the user what the server sent: the unusable redirect URL, or,
// when the server answered the logon with an internal error and nothing more, which
// server failed (its name, or the address the session used).
TEST_F(SessionTest, InternalServerErrorCarriesTheServersText)
{
    Make();
    const std::pair<std::string, std::string> redirects[] = {{"no-scheme-at-all", "no-scheme-at-all"},
                                                             {"https://", "https://"}};
    for (const auto& [url, text] : redirects)
    {
        SCOPED_TRACE(url);
        events_.Clear();
        server_.SetLogonResult(Result::Redirect, url);
        Start(server_, false);
        const auto failed = events_.WaitFor(Event::InternalServerError);
        ASSERT_TRUE(failed) << events_.Describe();
        EXPECT_EQ(failed->text, text);
    }

    events_.Clear();
    server_.SetLogonResult(Result::InternalError);
    Start(server_, false);
    const auto failed = events_.WaitFor(Event::InternalServerError);
    ASSERT_TRUE(failed) << events_.Describe();
    EXPECT_EQ(failed->text, server_.Address());

    // A later close for another reason carries nothing over.
    server_.SetLogonResult(Result::Undefined);
    events_.Clear();
    const size_t conn = LogOn(false);
    server_.SendDisconnect(conn);
    const auto closed = events_.WaitFor(Event::Disconnected);
    ASSERT_TRUE(closed) << events_.Describe();
    EXPECT_TRUE(closed->text.empty());
}

// A secure_key on a plain link moves the session to TLS: ServerChanged with the same
// address and value 1, the state left as it was, Disconnected with the close, and the
// next Connect over TLS logs on.
TEST_F(SessionTest, SecureKeyOnPlainLinkMovesToTls)
{
    auto options = ConferenceTestServer::PingFree();
    options.secureKeyOnPlain = true;
    ConferenceTestServer server(options);
    server.AddAccount(Ann());
    Start(server, false);

    const auto changed = events_.WaitFor(Event::ServerChanged);
    ASSERT_TRUE(changed) << events_.Describe();
    EXPECT_EQ(changed->text, server.Address());
    EXPECT_EQ(changed->value, 1);
    EXPECT_EQ(controller_->GetState(), State::Initial);
    EXPECT_TRUE(controller_->IsSecureConnection());
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();

    controller_->Connect(controller_->GetServerAddress(), controller_->IsSecureConnection(), kDefaultClient, {});
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    const auto session = server.SessionOf(Ann().id);
    ASSERT_TRUE(session);
    EXPECT_TRUE(server.Secure(*session));
}

// change_server: ServerChanged, the session logs out (Ended) and the close is Disconnected;
// the main window's next Connect reaches the new server. A plain URL keeps TLS here too.
TEST_F(SessionTest, ChangeServer)
{
    ConferenceTestServer second(ConferenceTestServer::PingFree());
    second.AddAccount(Ann());
    const size_t conn = LogOn(true);
    events_.Clear();

    server_.SendChangeServer(conn, second.Url(false));
    const auto changed = events_.WaitFor(Event::ServerChanged);
    ASSERT_TRUE(changed) << events_.Describe();
    EXPECT_EQ(changed->text, second.Address());
    EXPECT_EQ(changed->value, 1);
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(controller_->GetState(), State::Ended);
    EXPECT_EQ(events_.Types(), (std::vector<uint32_t>{Event::ServerChanged, Event::Disconnected}));

    controller_->Connect(controller_->GetServerAddress(), controller_->IsSecureConnection(), kDefaultClient, {});
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    const auto session = second.SessionOf(Ann().id);
    ASSERT_TRUE(session);
    EXPECT_TRUE(second.Secure(*session));

    // Unusable: ServerError, then the logout.
    events_.Clear();
    second.SendChangeServer(*session, "");
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(controller_->GetState(), State::Ended);
    EXPECT_EQ(controller_->GetServerAddress(), second.Address());
    EXPECT_EQ(events_.Count(Event::ServerChanged), 0u);
}

// The server's disconnect logs the session out: Ended, one Disconnected.
TEST_F(SessionTest, ServerDisconnectLogsOut)
{
    const size_t conn = LogOn(false);
    events_.Clear();
    server_.SendDisconnect(conn);
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(controller_->GetState(), State::Ended);
    EXPECT_EQ(SettledTypes(), std::vector<uint32_t>{Event::Disconnected});

    // Logging out again does nothing.
    tqtest::LogCapture system("System");
    controller_->Disconnect();
    EXPECT_EQ(system.Count(), 0u);
}

// Rights updates arrive as GrantsUpdated and replace the mask.
TEST_F(SessionTest, GrantsUpdate)
{
    const size_t conn = LogOn(false);
    server_.SendUpdateGrants(conn, 0x80000001u);
    const auto event = events_.WaitFor(Event::GrantsUpdated);
    ASSERT_TRUE(event) << events_.Describe();
    EXPECT_EQ(event->value, 0x80000001);
    EXPECT_EQ(controller_->GetGrants(), 0x80000001u);
}

// Every server ping is answered once and raised as Ping.
TEST_F(SessionTest, PingsAreAnsweredOneForOne)
{
    const size_t conn = LogOn(false);
    for (int i = 0; i < 5; ++i)
        server_.SendPing(conn);
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::Ping, 5));
    ASSERT_TRUE(events_.WaitForCount(6)) << events_.Describe();
    EXPECT_EQ(events_.Count(Event::Ping), 5u);
    EXPECT_EQ(server_.Received(conn, CommandType::Ping).size(), 5u);
    EXPECT_EQ(server_.Received(conn, CommandType::Ping)[0], R"({"ping":null})");
}

// The keep-alive window: a command 9 s after the newest stamp leaves, one at 10 s closes
// the link (Disconnected) and is not sent; a ping restarts the window.
TEST_F(SessionTest, KeepAliveWindow)
{
    const size_t conn = LogOn(false);

    clock_.Advance(9s);
    EXPECT_TRUE(controller_->Connected());
    controller_->SetMaxBitrate(100);
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::SetMaxBitrate));
    EXPECT_EQ(server_.Received(conn, CommandType::SetMaxBitrate)[0], R"({"set_max_bitrate":{"bitrate":100}})");

    // A ping long after the last command stamps the clock again.
    server_.SendPing(conn);
    ASSERT_TRUE(events_.WaitFor(Event::Ping));
    clock_.Advance(9s);
    controller_->SetMaxBitrate(200);
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::SetMaxBitrate, 2));

    // The server stops pinging: ten seconds on, the link counts as dead.
    clock_.Advance(1s);
    EXPECT_FALSE(controller_->Connected());
    controller_->SetMaxBitrate(300);
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    ASSERT_TRUE(server_.WaitFor([&] { return server_.Closed(conn); }));
    EXPECT_EQ(server_.Received(conn, CommandType::SetMaxBitrate).size(), 2u);
    EXPECT_EQ(controller_->GetState(), State::Ready) << "a close never changes the state";
}

// With the server pinging on its own, the session stays alive as long as pings come; once
// they pause, the first command after the window closes the link.
TEST_F(SessionTest, PausedServerLeadsToTheClose)
{
    auto options = ConferenceTestServer::PingFree();
    options.pingInterval = 50ms;
    ConferenceTestServer server(options);
    server.AddAccount(Ann());
    Start(server, false);
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    const size_t conn = *server.SessionOf(Ann().id);
    ASSERT_TRUE(server.WaitFor([&] { return server.PingsAnswered(conn) >= 3; }));

    server.PausePings(true);
    const uint64_t sent = server.PingsSent(conn);
    ASSERT_TRUE(server.WaitFor([&] { return server.PingsAnswered(conn) == sent; }));
    EXPECT_EQ(server.PingsAnswered(conn), server.PingsSent(conn));
    clock_.Advance(10s);
    controller_->SetMaxBitrate(1);
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    ASSERT_TRUE(server.WaitFor([&] { return server.Closed(conn); }));
}

// A socket error waits 500 ms on the controller's clock, raises ConnectionError, and
// neither closes nor changes the state.
TEST_F(SessionTest, ConnectionErrorAfterThePause)
{
    // Refuses connections and stays ours, so no parallel test's server can take it meanwhile.
    const tqtest::ReservedPort refusing;
    const uint16_t port = refusing.port();
    EventQueue timed([this] { return clock_.Now(); });
    Ctl controller(clock_);
    controller.SetEventHandler(timed.Handler());
    controller.SetCredentials("ann", "s3cret");
    tqtest::LogCapture errors("Error");
    const auto before = clock_.Now();
    controller.Connect("127.0.0.1:" + std::to_string(port), false, kDefaultClient, {});
    ASSERT_TRUE(timed.WaitFor(Event::ConnectionError)) << timed.Describe();
    EXPECT_EQ(timed.Types(), std::vector<uint32_t>{Event::ConnectionError});
    EXPECT_GE(timed.Entries()[0].at - before, 500ms);
    EXPECT_EQ(clock_.Sleeps(), 1);
    EXPECT_TRUE(errors.Contains("Controller :: WebSocket error (message: \""));
    EXPECT_EQ(controller.GetState(), State::Initial);
}

// The pause is real time on the real clock.
TEST(SessionRealClock, ErrorEventComesHalfASecondLater)
{
    // Refuses connections and stays ours, so no parallel test's server can take it meanwhile.
    const tqtest::ReservedPort refusing;
    const uint16_t port = refusing.port();
    EventQueue events;
    Ctl controller;
    controller.SetEventHandler(events.Handler());
    controller.SetCredentials("ann", "x");
    tqtest::LogCapture errors("Error");
    const auto start = std::chrono::steady_clock::now();
    controller.Connect("127.0.0.1:" + std::to_string(port), false, kDefaultClient, {});
    ASSERT_TRUE(events.WaitFor(Event::ConnectionError)) << events.Describe();
    EXPECT_GE(events.Entries()[0].at - start, 500ms);
}

// Destroying the controller while disconnect and logout workers are under way, again and
// again, is clean; nothing outlives it.
TEST_F(SessionTest, DestroyWhileWorkersRun)
{
    for (int i = 0; i < 200; ++i)
    {
        SCOPED_TRACE(i);
        EventQueue events;
        auto controller = std::make_unique<Ctl>(clock_);
        controller->SetEventHandler(events.Handler());
        controller->SetCredentials("ann", "s3cret");
        controller->Connect(server_.Address(), false, kDefaultClient, {});
        ASSERT_TRUE(events.WaitFor(Event::LogonSuccess)) << events.Describe();
        const auto conn = server_.SessionOf(Ann().id);
        ASSERT_TRUE(conn);
        switch (i % 3)
        {
            case 0: // a logout worker
                server_.SendDisconnect(*conn);
                break;
            case 1: // a disconnect worker, started on this thread by a stale link
                clock_.Advance(10s);
                controller->SetMaxBitrate(1);
                break;
            default: // both
                server_.SendDisconnect(*conn);
                clock_.Advance(10s);
                controller->SetMaxBitrate(1);
                break;
        }
        controller.reset();
    }
}

// A close decided for an old connection never ends the one a later Connect opened.
TEST_F(SessionTest, StaleWorkerLeavesTheNewConnection)
{
    Make();
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        events_.Clear();
        Start(server_, false);
        ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
        // A command on a stale link starts a close of this connection...
        clock_.Advance(10s);
        controller_->SetMaxBitrate(1);
        // ...and a new connection is opened at once.
        const size_t before = server_.ConnectionCount();
        Start(server_, false);
        ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
        ASSERT_TRUE(server_.WaitFor([&] { return server_.ConnectionCount() > before; }));
        const size_t fresh = server_.ConnectionCount() - 1;
        // The fresh link still carries the session: a ping on it is answered and reported.
        const uint64_t answered = server_.PingsAnswered(fresh);
        events_.Clear();
        server_.SendPing(fresh);
        ASSERT_TRUE(events_.WaitFor(Event::Ping)) << events_.Describe();
        EXPECT_TRUE(server_.WaitFor([&] { return server_.PingsAnswered(fresh) > answered; }));
        EXPECT_FALSE(server_.Closed(fresh));
        EXPECT_TRUE(controller_->Connected());
        EXPECT_EQ(controller_->GetState(), State::Ready);
    }
}

// Holds the I/O thread inside the event handler at the first ConferenceInvitation after
// Arm(), until Release(): whatever the server sent behind that text waits its turn.
class HeldHandler
{
public:
    explicit HeldHandler(EventQueue& events) : events_(events) {}

    Controller::EventHandler Handler()
    {
        return [this](const Event& event) {
            events_.Push(event);
            if (event.type != Event::ConferenceInvitation)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            if (!armed_)
                return;
            armed_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        };
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        held_ = released_ = false;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    EventQueue& events_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
};

// A connection that Connect or Logout has begun to replace acts no more. A logon answer
// still on its way (held here behind an earlier text whose event the handler keeps) sets
// neither the state nor the own id or token and raises no LogonSuccess; the replaced
// link's close raises nothing either, so the next session starts with its own events only.
TEST_F(SessionTest, AReplacedConnectionActsNoMore)
{
    ConferenceTestServer second(ConferenceTestServer::PingFree());
    auto elsewhere = Ann();
    elsewhere.id = 22;
    second.AddAccount(elsewhere);
    HeldHandler held(events_);
    controller_ = std::make_unique<Ctl>(clock_);
    controller_->SetEventHandler(held.Handler());

    for (const bool byLogout : {false, true})
    {
        SCOPED_TRACE(byLogout ? "Logout" : "Connect");
        events_.Clear();
        const size_t conn = LogOn(false);
        const std::string token = controller_->GetAccessToken();
        held.Arm();
        server_.SendText(conn, Proto::SEND_CONNECT_TO_CONFERENCE::Command("room", 12, 1, 0).Serialize());
        server_.SendText(conn, Proto::CONNECT_RESPONSE::Command(Result::Ok, 400, 999, 1, "stale-token", "Stale", "",
                                                                "", "Old server", 0, 0, 0)
                                   .Serialize());
        ASSERT_TRUE(held.WaitHeld());
        ASSERT_TRUE(server_.WaitForSent(conn, CommandType::ConnectResponse, 2));

        tqtest::LogCapture system("System");
        std::thread replacing([&] {
            if (byLogout)
                controller_->Logout();
            else
                controller_->Connect(second.Address(), false, kDefaultClient, {});
        });
        const std::string begun =
            byLogout ? "Controller :: Logout" : "Controller :: Connect to: http://" + second.Address();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return system.Contains(begun); }, 20s));
        const size_t before = events_.Entries().size();
        held.Release();
        replacing.join();

        if (byLogout)
        {
            EXPECT_EQ(controller_->GetState(), State::Ended);
            EXPECT_EQ(controller_->GetMyClientId(), Ann().id);
            EXPECT_EQ(controller_->GetAccessToken(), token);
            EXPECT_EQ(events_.Count(Event::LogonSuccess), 1u) << events_.Describe();
            continue;
        }
        ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
        std::vector<uint32_t> after;
        const auto entries = events_.Entries();
        for (size_t i = before; i < entries.size(); ++i)
            after.push_back(entries[i].event.type);
        EXPECT_EQ(after, std::vector<uint32_t>{Event::LogonSuccess}) << events_.Describe();
        EXPECT_EQ(controller_->GetMyClientId(), 22);
        EXPECT_NE(controller_->GetAccessToken(), "stale-token");
        EXPECT_EQ(controller_->GetServerName(), "Test server");
        EXPECT_EQ(controller_->GetState(), State::Ready);
    }
}

// Replacing a link that is still connecting: its end ("session not established") is not
// reported as a lost session, which would have the main window connect yet again.
TEST_F(SessionTest, ReplacingALinkStillConnectingRaisesOnlyTheNewSessionsEvents)
{
    tqtest::WsTestServer::Options stalled;
    stalled.handshake = tqtest::WsTestServer::Handshake::StallUpgrade;
    tqtest::WsTestServer silent(stalled);
    Make();
    controller_->SetCredentials("ann", Ann().password);
    const std::string port = silent.Url().substr(silent.Url().rfind(':') + 1);
    controller_->Connect("127.0.0.1:" + port, false, kDefaultClient, {});
    ASSERT_TRUE(silent.WaitFor([&] { return silent.ConnectionCount() == 1; }));
    Start(server_, false);
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    EXPECT_EQ(events_.Types(), std::vector<uint32_t>{Event::LogonSuccess}) << events_.Describe();
}

// The answers to the session's own requests come back as events with their fields.
TEST_F(SessionTest, AnswersBecomeEvents)
{
    using namespace Proto;
    const size_t conn = LogOn(true);
    server_.SendText(conn, USER_UPDATE_RESPONSE::Command(USER_UPDATE_REQUEST::Action::ChangeOwnAccount,
                                                         USER_UPDATE_RESPONSE::Result::DuplicateLogin, 42, "taken")
                               .Serialize());
    const auto updated = events_.WaitFor(Event::UserUpdated);
    ASSERT_TRUE(updated) << events_.Describe();
    EXPECT_EQ(updated->device.ord, 2u);
    EXPECT_EQ(updated->device.client_id, 42);
    EXPECT_EQ(updated->value, 3);
    EXPECT_EQ(updated->text, "taken");

    using SSO = SSO_NEGOTIATE_RESPONSE::SSOStatus;
    server_.SendText(conn, SSO_NEGOTIATE_RESPONSE::Command(SSO::Continue, "dG9rZW4=", "", "", 0).Serialize());
    server_.SendText(conn, SSO_NEGOTIATE_RESPONSE::Command(SSO::Error, "dG9rZW4=", "", "no ticket", 7).Serialize());
    const auto step = events_.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(step) << events_.Describe();
    EXPECT_EQ(step->value, 2);
    EXPECT_EQ(step->text, "dG9rZW4=");
    const auto failed = events_.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(failed) << events_.Describe();
    EXPECT_EQ(failed->value, 3);
    EXPECT_EQ(failed->text, "no ticket");
    EXPECT_EQ(failed->device.device_id, 7u);

    // The requests themselves.
    controller_->UserUpdate(11, "Ann B", "", "ann2", "pw");
    controller_->SSONegotiateRequest(1, "HTTP/srv", "aW4=");
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::UserUpdateRequest));
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::SSONegotiateRequest));
    EXPECT_EQ(server_.Received(conn, CommandType::UserUpdateRequest)[0],
              R"({"user_update_request":{"action":2,"id":11,"name":"Ann B","login":"ann2","password":"pw"}})");
}

// The name of an own-account change the server accepts becomes the session's before the event
// is raised (the next change starts from it); one the server refuses leaves it as it was. The
// login and password stay as signed in: the main window takes them over together with the
// settings it compares them with.
TEST_F(SessionTest, AnOwnAccountNameTheServerAcceptsBecomesTheSessions)
{
    struct Case
    {
        const char* what;
        const char* name;
        const char* login;
        int answer; // the server's result
        bool taken;
    };
    // Refusals first: they leave the server's record as Ann's next logon needs it.
    const Case cases[] = {
        {"a name another account has", "Bob", "ann", 2, false},
        {"a login another account has", "Ann B", "bob", 3, false},
        {"accepted", "Ann B", "ann2", 1, true},
    };
    server_.AddAccount(tqtest::TestAccount("bob", "b0b", 12, "Bob"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        controller_.reset();
        events_.Clear();
        LogOn(false);
        ASSERT_FALSE(HasFailure());
        controller_->UserUpdate(Ann().id, c.name, "", c.login, "n3w-pw");
        const auto updated = events_.WaitFor(Event::UserUpdated);
        ASSERT_TRUE(updated) << events_.Describe();
        EXPECT_EQ(updated->value, c.answer);
        EXPECT_EQ(controller_->GetMyClientName(), c.taken ? c.name : Ann().name);
        EXPECT_EQ(controller_->GetLogin(), Ann().login);
        EXPECT_EQ(controller_->GetPassword(), Ann().password);
    }
}

// Two changes sent before the first answer: each answer applies its own request's name, in
// order, so the session ends with the second; an answer no request of ours waits for changes
// nothing.
TEST_F(SessionTest, OwnAccountAnswersApplyTheirOwnRequestsInOrder)
{
    using namespace Proto;
    const size_t conn = LogOn(false);
    server_.SendText(conn, USER_UPDATE_RESPONSE::Command(USER_UPDATE_REQUEST::Action::ChangeOwnAccount,
                                                         USER_UPDATE_RESPONSE::Result::Done, Ann().id, "")
                               .Serialize());
    ASSERT_TRUE(events_.WaitFor(Event::UserUpdated)) << events_.Describe();
    EXPECT_EQ(controller_->GetMyClientName(), Ann().name);

    controller_->UserUpdate(Ann().id, "Ann B", "", "ann", "first-pw");
    controller_->UserUpdate(Ann().id, "Ann C", "", "ann", "second-pw");
    ASSERT_TRUE(events_.WaitFor(Event::UserUpdated)) << events_.Describe();
    ASSERT_TRUE(events_.WaitFor(Event::UserUpdated)) << events_.Describe();
    EXPECT_EQ(controller_->GetMyClientName(), "Ann C");
    EXPECT_EQ(server_.Account(Ann().id)->password, "second-pw");
}

// Texts that cannot be read are dropped with the reader's log line: no event, no value
// changed; unknown texts and commands only the client sends are ignored.
TEST_F(SessionTest, UnreadableTextsAreDropped)
{
    const size_t conn = LogOn(false);
    events_.Clear();
    tqtest::LogCapture errors("Error");
    const char* texts[] = {
        R"({"update_grants":{"grants":"all"}})",
        R"({"connect_response":{"result":2)",
        R"({"connect_response":{"server_version":400}})",
        R"({"user_update_response":[1,2)",
        R"({"change_server":{"url":5}})",
        R"({"no_such_command":{}})",
        R"({"connect_request":{"login":"x"}})",
        "not json at all",
    };
    for (const char* text : texts)
        server_.SendText(conn, text);
    server_.SendPing(conn);
    ASSERT_TRUE(events_.WaitFor(Event::Ping)) << events_.Describe();
    EXPECT_EQ(events_.Types(), std::vector<uint32_t>{Event::Ping});
    EXPECT_EQ(controller_->GetGrants(), Ann().grants);
    EXPECT_EQ(controller_->GetState(), State::Ready);
    EXPECT_EQ(controller_->GetServerAddress(), server_.Address());
    EXPECT_TRUE(controller_->Connected());
    EXPECT_TRUE(errors.Contains("proto::update_grants :: parse error"));
    EXPECT_TRUE(errors.Contains("proto::connect_response :: error parse json"));
}

// A close the controller asked for raises its one event even when the link fails under
// it first (the server ending its side as it reads our disconnect): no ConnectionError.
TEST_F(SessionTest, RequestedCloseIsOneEventEvenWhenTheLinkFails)
{
    Make();
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        events_.Clear();
        const size_t conn = LogOn(false);
        events_.Clear();
        clock_.Advance(10s);
        controller_->SetMaxBitrate(1);
        server_.DropTcp(conn);
        ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
        EXPECT_EQ(SettledTypes(), std::vector<uint32_t>{Event::Disconnected});
    }

    // Without a request, a failing link is a ConnectionError and no close.
    events_.Clear();
    const size_t conn = LogOn(false);
    events_.Clear();
    server_.DropTcp(conn);
    ASSERT_TRUE(events_.WaitFor(Event::ConnectionError)) << events_.Describe();
    EXPECT_EQ(SettledTypes(), std::vector<uint32_t>{Event::ConnectionError});
    EXPECT_EQ(controller_->GetState(), State::Ready);
}

// A link that fails without a close is one ConnectionError, and nothing follows by itself:
// no other event and no new connection (the main window's backoff decides when to try
// again). The main window's Disconnect then ends the session with one Disconnected, and
// its next Connect signs in.
TEST_F(SessionTest, AFailedLinkIsOneEventAndNeverReconnectsByItself)
{
    Make();
    const size_t conn = LogOn(false);
    events_.Clear();
    const size_t connections = server_.ConnectionCount();
    server_.DropTcp(conn);
    ASSERT_TRUE(events_.WaitFor(Event::ConnectionError)) << events_.Describe();
    EXPECT_EQ(SettledTypes(), std::vector<uint32_t>{Event::ConnectionError});
    EXPECT_EQ(server_.ConnectionCount(), connections);

    controller_->Disconnect();
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_EQ(events_.Types(), std::vector<uint32_t>{Event::Disconnected});
    EXPECT_EQ(controller_->GetState(), State::Ended);
    EXPECT_EQ(server_.ConnectionCount(), connections);

    Start(server_, false);
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
}

// The watchdog's case: the server stopped pinging, so Connected() turns false, and the UI
// thread closes the link itself with Disconnect. The server sees the session end and the
// close is Disconnected (on which the main window leaves the conference and reconnects);
// leaving still reports the conference, and the next Connect signs in.
TEST_F(SessionTest, AStaleLinkIsClosedFromTheUiThread)
{
    server_.AddConference(Proto::Conference("room-one"));
    Make();
    const size_t conn = LogOn(false);
    controller_->ConnectToConference(Proto::Conference("room-one"), false, false, false);
    ASSERT_TRUE(events_.WaitFor(Event::ConferenceConnected)) << events_.Describe();
    events_.Clear();
    server_.PausePings(true);
    clock_.Advance(10s);
    ASSERT_FALSE(controller_->Connected());

    controller_->Disconnect();
    ASSERT_TRUE(events_.WaitFor(Event::Disconnected)) << events_.Describe();
    EXPECT_TRUE(server_.WaitFor([&] { return server_.Closed(conn); }));
    controller_->DisconnectFromConference({}, {});
    ASSERT_TRUE(events_.WaitFor(Event::ConferenceLeft)) << events_.Describe();
    EXPECT_EQ(events_.Types(), (std::vector<uint32_t>{Event::Disconnected, Event::ConferenceLeft}));

    server_.PausePings(false);
    Start(server_, false);
    ASSERT_TRUE(events_.WaitFor(Event::LogonSuccess)) << events_.Describe();
    EXPECT_TRUE(controller_->Connected());
}

// Through real proxies: the right password carries the session; a wrong one is 407, which
// raises ProxyAuthError; a proxy nobody answers at is 408, which raises ProxyConnectError.
TEST_F(SessionTest, ProxyFailuresRaiseTheirEvents)
{
    using tqtest::ProxyProcess;
    for (const auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        if (!ProxyProcess::Available(kind))
        {
            ADD_FAILURE() << "proxy program missing";
            continue;
        }
        ProxyProcess proxy(kind, "alice", "right");
        SCOPED_TRACE(proxy.type());
        {
            EventQueue events;
            Ctl controller(clock_);
            controller.SetEventHandler(events.Handler());
            controller.SetCredentials("ann", "s3cret");
            controller.Connect(server_.Address(), true, kDefaultClient,
                               tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "right"));
            ASSERT_TRUE(events.WaitFor(Event::LogonSuccess)) << events.Describe();
            EXPECT_EQ(controller.GetProxyConfig().port, proxy.port());
        }
        {
            EventQueue events;
            Ctl controller(clock_);
            controller.SetEventHandler(events.Handler());
            controller.SetCredentials("ann", "s3cret");
            tqtest::LogCapture errors("Error");
            controller.Connect(server_.Address(), true, kDefaultClient,
                               tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "wrong"));
            ASSERT_TRUE(events.WaitFor(Event::ProxyAuthError)) << events.Describe();
            EXPECT_EQ(events.Types(), std::vector<uint32_t>{Event::ProxyAuthError});
            EXPECT_TRUE(errors.Contains("Controller :: WebSocket error (message: \"407 | "));
            EXPECT_FALSE(errors.Contains("wrong")) << "the proxy password is never logged";
        }
    }

    const tqtest::ReservedPort refusing;
    const uint16_t closed = refusing.port();
    Transport::WebSocketTimeouts limits;
    limits.proxyPolls = 3;
    limits.proxyPollInterval = 20ms;
    EventQueue events;
    Ctl controller(clock_, limits);
    controller.SetEventHandler(events.Handler());
    controller.SetCredentials("ann", "s3cret");
    controller.Connect(server_.Address(), true, kDefaultClient, tqtest::LoopbackProxy(2, closed, "", ""));
    ASSERT_TRUE(events.WaitFor(Event::ProxyConnectError)) << events.Describe();
    EXPECT_EQ(events.Types(), std::vector<uint32_t>{Event::ProxyConnectError});
}

} // namespace
