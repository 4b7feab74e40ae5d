// The WebSocket client's road through a proxy tunnel: real microsocks and tinyproxy with
// credentials, and scripted proxies for the failure branches.

#include "transport/WebSocket.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/WsEventRecorder.h"
#include "tests/support/WsTestServer.h"
#include "tests/support/Wait.h"
#include "tests/transport/ProxyTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Transport::WebSocket;
using Transport::WSMethod;
using tqtest::ProxyProcess;
using tqtest::WsTestServer;
using tqtest::proxy::LoopbackProxy;

namespace
{

using Event = tqtest::WsEvent;
using Recorder = tqtest::WsEventRecorder;
using tqtest::Describe;

// An HTTP CONNECT proxy that grants every tunnel and then says nothing more: the client's
// TLS hello or upgrade request goes unanswered.
void GrantAndStall(tqtest::PeerConnection& c)
{
    c.ReadUntil("\r\n\r\n");
    c.Write("HTTP/1.1 200 Connection established\r\n\r\n");
    c.WaitForClose(20s);
}

class WebSocketProxyTest : public ::testing::Test
{
protected:
    void SetUp() override { tqtest::TestCA::Instance().TrustInProcess(); }
};

} // namespace

// Through real proxies with credentials, a TLS and a plain WebSocket behave as direct
// ones; both roads through a proxy carry the User-Agent.
TEST_F(WebSocketProxyTest, RealProxiesCarryTheLink)
{
    for (const auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        if (!ProxyProcess::Available(kind))
        {
            ADD_FAILURE() << "proxy program missing; scripts/install-deps installs it";
            continue;
        }
        ProxyProcess proxy(kind, "alice", "s3cret-pw");
        for (const bool tls : {true, false})
        {
            const std::string what = std::string(kind == ProxyProcess::Kind::Microsocks ? "microsocks" : "tinyproxy") +
                                     (tls ? " TLS" : " plain");
            WsTestServer::Options o;
            o.tls = tls;
            WsTestServer server(o);
            Recorder rec;
            WebSocket ws(rec.Callback());
            ws.SetProxyConfig(LoopbackProxy(proxy.type(), proxy.port(), "alice", "s3cret-pw"));
            tqtest::LogCapture system("System");
            ws.Connect(server.Url());
            ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0) << what << "\n" << Describe(rec.Events());
            EXPECT_TRUE(system.Contains("proxy: Y")) << what;
            ASSERT_TRUE(server.WaitFor([&] { return server.Upgraded(0); })) << what;
            EXPECT_EQ(server.Request(0).Header("User-Agent"), "Tessellink-WebSocket/1.0") << what;
            EXPECT_EQ(server.Request(0).Header("Host"), "localhost") << what;

            ws.Send("{\"ping\":null}");
            server.SendBinary(0, "bytes");
            ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == 1; })) << what;
            EXPECT_EQ(server.Messages(0)[0].data, "{\"ping\":null}");
            ASSERT_EQ(rec.WaitFor(Transport::WSBinary), 1) << what;
            EXPECT_EQ(rec.Events()[1].text, "bytes");
            ws.Disconnect();
            EXPECT_EQ(rec.Events().back().method, Transport::WSClosed) << what;
            EXPECT_EQ(rec.Events().back().text, "") << what;
        }
    }
}

// A wrong proxy password: 407 with the tunnel's own text, the loop stopped, so a later
// Send is refused with the stopped-loop warning.
TEST_F(WebSocketProxyTest, WrongProxyPasswordIs407)
{
    struct Case
    {
        ProxyProcess::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {ProxyProcess::Kind::Microsocks, "407 | Proxy connection failed: Authentication failed"},
        // tinyproxy refuses with 401 or 407 depending on its version; the tunnel reports 407 for both.
        {ProxyProcess::Kind::Tinyproxy, "407 | Proxy connection failed: HTTP proxy requires authentication ("},
    };
    WsTestServer server;
    for (const auto& c : cases)
    {
        if (!ProxyProcess::Available(c.kind))
        {
            ADD_FAILURE() << "proxy program missing";
            continue;
        }
        ProxyProcess proxy(c.kind, "alice", "right");
        Recorder rec;
        tqtest::LogCapture errors("Error");
        WebSocket ws(rec.Callback());
        ws.SetProxyConfig(LoopbackProxy(proxy.type(), proxy.port(), "alice", "wrong"));
        ws.Connect(server.Url());
        ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << Describe(rec.Events());
        EXPECT_EQ(rec.Events()[0].text.rfind(c.text, 0), 0u) << rec.Events()[0].text;
        EXPECT_TRUE(errors.Contains("WebSocket::session :: Proxy connection failed: "));
        EXPECT_FALSE(errors.Contains("wrong")) << "the proxy password is never logged";
        ws.Send("x");
        EXPECT_TRUE(errors.Contains("WebSocket::write to stopped io context"));
        ws.Disconnect();
        const auto events = rec.Events();
        ASSERT_EQ(events.size(), 2u) << Describe(events);
        EXPECT_EQ(events[1].text, "session not established");
    }
}

// Nobody listens at the proxy's address: after the polls, "408 | Failed to connect to
// proxy after timeout"; the failed loop then runs out of work.
TEST_F(WebSocketProxyTest, UnreachableProxy)
{
    tqtest::ReservedPort reserved;
    const uint16_t port = reserved.port();
    Transport::WebSocketTimeouts t;
    t.proxyPolls = 3;
    t.proxyPollInterval = 20ms;
    Recorder rec;
    tqtest::LogCapture errors("Error");
    WebSocket ws(rec.Callback(), t);
    ws.SetProxyConfig(LoopbackProxy(2, port));
    ws.Connect("https://localhost:1");
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 0);
    EXPECT_EQ(rec.Events()[0].text, "408 | Failed to connect to proxy after timeout");
    EXPECT_TRUE(errors.Contains("WebSocket::session :: Failed to connect to proxy after timeout"));
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        ws.Send("x");
        return errors.Contains("WebSocket::write to stopped io context");
    }));
    ws.Disconnect();
    ASSERT_EQ(rec.Events().size(), 2u) << Describe(rec.Events());
}

// Settings the loader found unusable (a port outside 1..65535) fail at once with a 400 that
// says why, without the polls for a proxy connection.
TEST_F(WebSocketProxyTest, InvalidProxySettingFailsAtOnce)
{
    Transport::ProxyConfig config = LoopbackProxy(2, 0);
    config.error = "ProxyPort 70000 is outside 1..65535";
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.SetProxyConfig(config);
    ws.Connect("https://localhost");
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 0);
    EXPECT_EQ(rec.Events()[0].text, "400 | Proxy connection failed: ProxyPort 70000 is outside 1..65535");
    ws.Disconnect();
    EXPECT_EQ(rec.Events().size(), 2u);
}

// A URL without a port asks the tunnel for the scheme's port.
TEST_F(WebSocketProxyTest, TunnelTargetsTheDefaultPort)
{
    tqtest::ScriptedPeer proxy([](tqtest::PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        c.Write("HTTP/1.1 403 Forbidden\r\n\r\n");
    });
    for (const auto& [url, target] : std::vector<std::pair<std::string, std::string>>{
             {"https://localhost", "CONNECT localhost:443 HTTP/1.1\r\n"},
             {"http://localhost", "CONNECT localhost:80 HTTP/1.1\r\n"},
             {"wss://localhost:8443", "CONNECT localhost:8443 HTTP/1.1\r\n"}})
    {
        const size_t n = proxy.Connections();
        Recorder rec;
        WebSocket ws(rec.Callback());
        ws.SetProxyConfig(LoopbackProxy(1, proxy.port()));
        ws.Connect(url);
        ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << url;
        EXPECT_EQ(rec.Events()[0].text, "403 | Proxy connection failed: HTTP proxy returned status: 403") << url;
        EXPECT_EQ(proxy.Received(n).rfind(target, 0), 0u) << proxy.Received(n);
        ws.Disconnect();
    }
}

// The tunnel stands but the server behind it never answers: the handshake limit of the
// proxy road reports "408 | Handshake timeout" once, closes the stream, and the connection
// never reports success afterwards.
TEST_F(WebSocketProxyTest, HandshakeLimitAfterTheTunnel)
{
    tqtest::ScriptedPeer proxy(GrantAndStall);
    for (const bool tls : {true, false})
    {
        const size_t n = proxy.Connections();
        Transport::WebSocketTimeouts t;
        t.proxyHandshake = 300ms;
        t.handshake = 5s;
        Recorder rec;
        tqtest::LogCapture errors("Error");
        WebSocket ws(rec.Callback(), t);
        ws.SetProxyConfig(LoopbackProxy(1, proxy.port()));
        ws.Connect(tls ? "https://localhost:9" : "http://localhost:9");
        ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << tls;
        EXPECT_EQ(rec.Events()[0].text, "408 | Handshake timeout");
        EXPECT_TRUE(errors.Contains("WebSocket::session :: Handshake timeout"));
        // The stream is closed: the proxy sees the client go.
        ASSERT_TRUE(proxy.WaitScriptsDone(n + 1)) << tls;
        std::this_thread::sleep_for(100ms);
        ws.Disconnect();
        const auto events = rec.Events();
        ASSERT_EQ(events.size(), 2u) << Describe(events);
        EXPECT_EQ(events[1].method, Transport::WSClosed);
        EXPECT_EQ(events[1].text, "session not established");
    }
}

// Ending a connection while its proxy step waits (SOCKS5 reply, CONNECT answer, the polls
// for the proxy connection) returns with exactly one event and does not wait for the step's
// own limit: had it waited, the step would have failed on its limit, with its error line,
// before Disconnect returned. The polls get a limit far beyond the wait for Disconnect.
TEST_F(WebSocketProxyTest, DisconnectEndsAWaitingProxyStep)
{
    tqtest::ScriptedPeer socks([](tqtest::PeerConnection& c) {
        c.Read(3); // the greeting, never answered
        c.WaitForClose(20s);
    });
    tqtest::ScriptedPeer http([](tqtest::PeerConnection& c) {
        c.ReadUntil("\r\n\r\n"); // the CONNECT request, never answered
        c.WaitForClose(20s);
    });
    tqtest::ReservedPort closed;
    struct Case
    {
        const char* name;
        Transport::ProxyConfig config;
        std::function<bool()> waiting;
        const char* limitLine; // what the step logs when its own limit passes, if anything
    };
    const Case cases[] = {
        {"SOCKS5 reply", LoopbackProxy(2, socks.port()), [&] { return socks.Received(0).size() >= 3; },
         "SOCKS5Client: Read operation timed out"},
        {"CONNECT answer", LoopbackProxy(1, http.port()), [&] { return !http.Received(0).empty(); },
         "HTTPProxyClient: Failed to read response: Connection timed out"},
        {"polls for the proxy", LoopbackProxy(2, closed.port()), [] { return true; }, nullptr},
    };
    for (const auto& c : cases)
    {
        tqtest::LogCapture errors("Error");
        Recorder rec;
        Transport::WebSocketTimeouts timeouts;
        timeouts.proxyPolls = 100000; // hours of polling
        std::atomic<bool> returned{false};
        {
            WebSocket ws(rec.Callback(), timeouts);
            ws.SetProxyConfig(c.config);
            ws.Connect("https://localhost:1");
            ASSERT_TRUE(tqtest::WaitUntil(c.waiting)) << c.name;
            std::thread ending([&] {
                ws.Disconnect();
                returned = true;
            });
            EXPECT_TRUE(tqtest::WaitUntil([&] { return returned.load(); }, 60s)) << c.name;
            ending.join();
            if (c.limitLine != nullptr)
            {
                EXPECT_FALSE(errors.Contains(c.limitLine)) << c.name;
            }
        }
        const auto events = rec.Events();
        ASSERT_EQ(events.size(), 1u) << c.name << "\n" << Describe(events);
        EXPECT_EQ(events[0].method, Transport::WSClosed) << c.name;
        EXPECT_EQ(events[0].text, "session not established") << c.name;
    }
}
