#include "transport/WebSocket.h"

#include "tests/support/ReservedPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCA.h"
#include "tests/support/WsEventRecorder.h"
#include "tests/support/WsTestServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Transport::WebSocket;
using Transport::WSMethod;
using tqtest::WsFrame;
using tqtest::WsTestServer;

namespace
{

using Event = tqtest::WsEvent;
using Recorder = tqtest::WsEventRecorder;
using tqtest::Describe;

Transport::WebSocketTimeouts ShortTimeouts()
{
    Transport::WebSocketTimeouts t;
    t.handshake = 700ms;
    t.idle = 1200ms;
    t.proxyHandshake = 700ms;
    return t;
}

class WebSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { tqtest::TestCA::Instance().TrustInProcess(); }

    static WsTestServer::Options Tls(bool tls)
    {
        WsTestServer::Options o;
        o.tls = tls;
        return o;
    }
};

class WebSocketBothRoads : public WebSocketTest, public ::testing::WithParamInterface<bool>
{
};

} // namespace

// The opening handshake as the server sees it, events in order, frame kinds chosen by the
// first byte, and a clean close, on the plain and on the TLS road.
TEST_P(WebSocketBothRoads, ConnectsExchangesAndCloses)
{
    const bool tls = GetParam();
    WsTestServer server(Tls(tls));
    Recorder rec;
    WebSocket ws(rec.Callback());

    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[0].text, "");
    EXPECT_NE(rec.Events()[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(ws.IsConnected());

    ASSERT_TRUE(server.WaitFor([&] { return server.Upgraded(0); }));
    const tqtest::WsRequest req = server.Request(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.Header("Host"), "localhost");
    EXPECT_FALSE(req.Has("Sec-WebSocket-Extensions"));
    if (tls)
        EXPECT_EQ(req.Header("User-Agent"), "Tessellink-WebSocket/1.0");
    else
        EXPECT_FALSE(req.Has("User-Agent")) << req.Header("User-Agent");

    const std::vector<std::pair<std::string, int>> sends = {
        {"{\"ping\":null}", WsFrame::Text},
        {"x", WsFrame::Binary},
        {" {\"a\":1}", WsFrame::Binary},
        {"", WsFrame::Binary},
        {std::string("\x01\x00\x11", 3), WsFrame::Binary},
        {"{", WsFrame::Text},
    };
    for (const auto& s : sends)
        ws.Send(s.first);
    ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == sends.size(); }));
    const auto frames = server.Frames(0);
    ASSERT_EQ(frames.size(), sends.size());
    for (size_t i = 0; i < sends.size(); ++i)
    {
        EXPECT_EQ(frames[i].payload, sends[i].first) << i;
        EXPECT_EQ(frames[i].opcode, sends[i].second) << i;
        EXPECT_TRUE(frames[i].fin) << i;
        EXPECT_TRUE(frames[i].masked) << i;
    }

    server.SendText(0, "{\"ping\":null}");
    server.SendBinary(0, std::string("\x00\x01\xff", 3));
    const int binary = rec.WaitFor(Transport::WSBinary);
    ASSERT_GT(binary, 0);
    auto events = rec.Events();
    ASSERT_EQ(events.size(), 3u) << Describe(events);
    EXPECT_EQ(events[1].method, Transport::WSText);
    EXPECT_EQ(events[1].text, "{\"ping\":null}");
    EXPECT_EQ(events[2].text, std::string("\x00\x01\xff", 3));
    for (const auto& e : events)
        EXPECT_EQ(e.thread, events[0].thread);

    ws.Disconnect();
    events = rec.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().method, Transport::WSClosed) << Describe(events);
    EXPECT_EQ(events.back().text, "");
    EXPECT_FALSE(ws.IsConnected());
    ASSERT_TRUE(server.WaitFor([&] { return server.Closed(0); }));
    const auto all = server.Frames(0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().opcode, WsFrame::Close);
    EXPECT_EQ(all.back().CloseCode(), 1000);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketBothRoads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Scheme decides TLS and the default port; a named port is kept.
TEST_F(WebSocketTest, SchemeAndPortDefaults)
{
    struct Case
    {
        std::string url;
        std::string logged;
    };
    // A named port is one of ours that refuses connections, so no other program is reached.
    tqtest::ReservedPort reserved;
    const std::string port = std::to_string(reserved.port());
    const Case cases[] = {
        {"https://127.0.0.1", "url: https 127.0.0.1 443, secure: Y, proxy: N"},
        {"http://127.0.0.1", "url: http 127.0.0.1 80, secure: N, proxy: N"},
        {"wss://127.0.0.1:" + port, "url: wss 127.0.0.1 " + port + ", secure: Y, proxy: N"},
        {"ws://127.0.0.1:" + port, "url: ws 127.0.0.1 " + port + ", secure: N, proxy: N"},
        // Schemes are case-insensitive: these ask for TLS and its default port as well.
        {"HTTPS://127.0.0.1:" + port, "url: HTTPS 127.0.0.1 " + port + ", secure: Y, proxy: N"},
        {"WSS://127.0.0.1", "url: WSS 127.0.0.1 443, secure: Y, proxy: N"},
        {"Https://127.0.0.1", "url: Https 127.0.0.1 443, secure: Y, proxy: N"},
        {"WS://127.0.0.1", "url: WS 127.0.0.1 80, secure: N, proxy: N"},
    };
    for (const auto& c : cases)
    {
        tqtest::LogCapture log("System");
        Recorder rec;
        WebSocket ws(rec.Callback());
        ws.Connect(c.url);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return log.Contains("WebSocketImpl :: started"); }, 10s));
        EXPECT_TRUE(log.Contains("WebSocketImpl :: started, " + c.logged)) << c.url;
        ws.Disconnect();
        EXPECT_TRUE(log.Contains(std::string("WebSocketImpl :: ended, ") + c.logged)) << c.url;
    }
}

// A URL without a host starts nothing; ending it reports "session not established" on the
// ending thread and nothing else.
TEST_F(WebSocketTest, EmptyHostStaysSilentUntilEnded)
{
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect("http://");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_FALSE(ws.IsConnected());
    ws.Send("x"); // dropped without a session
    ws.Disconnect();
    const auto events = rec.Events();
    ASSERT_EQ(events.size(), 1u) << Describe(events);
    EXPECT_EQ(events[0].method, Transport::WSClosed);
    EXPECT_EQ(events[0].text, "session not established");
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
}

// Nothing listens: one event 4 "on_connect ...", then a failed link that drops sends with
// a warning and ends with "session not established".
TEST_F(WebSocketTest, UnreachableServerFailsOnceAndEndsNotEstablished)
{
    tqtest::ReservedPort reserved;
    const uint16_t port = reserved.port();
    tqtest::LogCapture errors("Error");
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect("http://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[0].text.rfind("on_connect ", 0), 0u) << rec.Events()[0].text;
    EXPECT_TRUE(errors.Contains("WebSocket::session :: on_connect :: error: "));

    // Once the failed loop has run out of work, sends are refused with a warning.
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        ws.Send("late");
        return errors.Contains("WebSocket::write to stopped io context");
    }, 10s));
    EXPECT_FALSE(ws.IsConnected());

    ws.Connect("http://");
    const auto events = rec.Events();
    ASSERT_EQ(events.size(), 2u) << Describe(events);
    EXPECT_EQ(events[1].method, Transport::WSClosed);
    EXPECT_EQ(events[1].text, "session not established");
    ws.Disconnect();
}

// Certificates that must not be accepted, and a server that speaks only TLS 1.3: each ends
// in the TLS handshake's event 4, never in event 0.
TEST_F(WebSocketTest, TlsVerificationFailures)
{
    struct Case
    {
        const char* name;
        tqtest::TestCertificate cert;
        bool tls13Only;
    };
    const auto& ca = tqtest::TestCA::Instance();
    const Case cases[] = {
        {"untrusted authority", ca.Untrusted(), false},
        {"wrong host name", ca.WrongHost(), false},
        {"TLS 1.3 only", ca.Localhost(), true},
    };
    for (const auto& c : cases)
    {
        WsTestServer::Options o;
        o.tls = true;
        o.certificate = c.cert;
        o.tls13Only = c.tls13Only;
        WsTestServer server(o);
        tqtest::LogCapture errors("Error");
        Recorder rec;
        WebSocket ws(rec.Callback());
        ws.Connect(server.Url());
        ASSERT_GE(rec.WaitFor(Transport::WSError), 0) << c.name;
        const auto events = rec.Events();
        ASSERT_EQ(events.size(), 1u) << c.name << "\n" << Describe(events);
        EXPECT_EQ(events[0].text.rfind("on_ssl_handshake ", 0), 0u) << c.name << ": " << events[0].text;
        EXPECT_TRUE(errors.Contains("WebSocket::session :: SSL handshake failed for localhost:" +
                                    std::to_string(server.Port())))
            << c.name;
        EXPECT_FALSE(server.Upgraded(0)) << c.name;
        ws.Disconnect();
        EXPECT_EQ(rec.Events().back().text, "session not established") << c.name;
    }
}

// Messages up to the write buffer go as one frame; a longer one is fragmented at it.
TEST_F(WebSocketTest, LongMessagesAreFragmentedAtOneMebibyte)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);

    const std::string exact(1048576, 'a');
    std::string longer(1048577, 'b');
    longer.back() = 'z';
    ws.Send(exact);
    ws.Send(longer);
    ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == 2; }));
    const auto frames = server.Frames(0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].opcode, WsFrame::Binary);
    EXPECT_TRUE(frames[0].fin);
    EXPECT_EQ(frames[0].payload, exact);
    EXPECT_EQ(frames[1].opcode, WsFrame::Binary);
    EXPECT_FALSE(frames[1].fin);
    EXPECT_EQ(frames[1].payload.size(), 1048576u);
    EXPECT_EQ(frames[2].opcode, WsFrame::Continuation);
    EXPECT_TRUE(frames[2].fin);
    EXPECT_EQ(frames[2].payload, "z");
    EXPECT_EQ(server.Messages(0)[1].data, longer);
}

// A received message may be 16 MiB; one byte more fails the read.
TEST_F(WebSocketTest, ReceivedMessageLimit)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    ASSERT_TRUE(server.WaitFor([&] { return server.Upgraded(0); }));

    std::string big(16777216, 'q');
    big.front() = 'A';
    big.back() = 'Z';
    server.SendBinary(0, big);
    ASSERT_EQ(rec.WaitFor(Transport::WSBinary), 1);
    {
        const auto events = rec.Events();
        EXPECT_EQ(events[1].text.size(), big.size());
        EXPECT_TRUE(events[1].text == big);
    }

    server.SendBinary(0, std::string(16777217, 'r'));
    const int failed = rec.WaitFor(Transport::WSError);
    ASSERT_EQ(failed, 2) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[2].text.rfind("on_read ", 0), 0u) << rec.Events()[2].text;
    EXPECT_FALSE(ws.IsConnected());
}

// Send then Disconnect: the texts (all of them, the goodbye command last), then the close
// frame; event 3 (empty) is the last event and arrives before Disconnect returns; nothing
// follows.
TEST_F(WebSocketTest, DisconnectWritesPendingTextThenCloses)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);

    ws.Send("x");
    ws.Disconnect();
    const auto events = rec.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().method, Transport::WSClosed) << Describe(events);
    EXPECT_EQ(events.back().text, "");
    // Only an "on_read" end may come between (the peer's close frame ends the pending read).
    for (size_t i = 1; i + 1 < events.size(); ++i)
    {
        EXPECT_EQ(events[i].method, Transport::WSError) << Describe(events);
        EXPECT_EQ(events[i].text.rfind("on_read ", 0), 0u) << events[i].text;
    }

    ASSERT_TRUE(server.WaitFor([&] { return server.Closed(0); }));
    const auto frames = server.Frames(0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, WsFrame::Binary);
    EXPECT_EQ(frames[0].payload, "x");
    EXPECT_EQ(frames[1].opcode, WsFrame::Close);
    EXPECT_EQ(frames[1].CloseCode(), 1000);

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.Count(), events.size());

    // Several texts queued behind one another: none is lost to the close.
    WsTestServer second;
    ws.Connect(second.Url());
    ASSERT_GE(rec.WaitFor(Transport::WSConnected, 20s, events.size()), 0);
    const std::string big(300000, 'm');
    ws.Send(big);
    ws.Send("y");
    ws.Send("{\"disconnect\"}");
    ws.Disconnect();
    ASSERT_TRUE(second.WaitFor([&] { return second.Closed(0); }));
    const auto queued = second.Frames(0);
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].payload, big);
    EXPECT_EQ(queued[1].payload, "y");
    EXPECT_EQ(queued[2].payload, "{\"disconnect\"}");
    EXPECT_EQ(queued[3].opcode, WsFrame::Close);
    EXPECT_EQ(rec.Events().back().text, "");
}

// A server that takes the close frame and never answers it (it has gone silent): however the
// link is ended (Disconnect, a Connect that replaces it, the handle's destruction) the call
// returns without waiting for the answer, with the link's one close event. The goodbye text
// and the close frame still reach the server; the closing handshake goes on behind the caller
// and reports nothing more, also when the server ends the connection at last. The handshake's
// limit is half a minute here: a caller that waited for it could not pass.
TEST_F(WebSocketTest, EndingALinkDoesNotWaitForAServerThatNeverAnswersTheClose)
{
    enum class Ending { Disconnect, Replace, Destroy };
    const struct
    {
        const char* name;
        Ending ending;
    } cases[] = {
        {"Disconnect", Ending::Disconnect},
        {"a Connect to another server", Ending::Replace},
        {"the handle destroyed", Ending::Destroy},
    };
    Transport::WebSocketTimeouts limits;
    limits.handshake = 30s;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WsTestServer::Options o;
        o.answerClose = false;
        WsTestServer server(o);
        WsTestServer other;
        // Destroyed right after the handle: an event delivered later would reach freed memory.
        auto rec = std::make_unique<Recorder>();
        auto ws = std::make_unique<WebSocket>(rec->Callback(), limits);
        ws->Connect(server.Url());
        ASSERT_EQ(rec->WaitFor(Transport::WSConnected), 0);
        ws->Send("{\"disconnect\"}");

        const auto start = std::chrono::steady_clock::now();
        if (c.ending == Ending::Disconnect)
            ws->Disconnect();
        else if (c.ending == Ending::Replace)
            ws->Connect(other.Url());
        else
            ws.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 10s) << "the ending waited for the server's answer to the close frame";
        // The replacing link may have opened already.
        const auto events = rec->Events();
        ASSERT_GE(events.size(), 2u) << Describe(events);
        EXPECT_EQ(events[1].method, Transport::WSClosed) << Describe(events);
        EXPECT_EQ(events[1].text, "");
        EXPECT_LE(events.size(), c.ending == Ending::Replace ? 3u : 2u) << Describe(events);

        ASSERT_TRUE(server.WaitFor([&] {
            const auto frames = server.Frames(0);
            return !frames.empty() && frames.back().opcode == WsFrame::Close;
        }));
        const auto frames = server.Frames(0);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].payload, "{\"disconnect\"}");
        EXPECT_EQ(frames[1].CloseCode(), 1000);
        EXPECT_FALSE(server.Closed(0)) << "the link was ended without its closing handshake";

        if (c.ending == Ending::Replace)
        {
            ASSERT_GE(rec->WaitFor(Transport::WSConnected, 20s, 2), 0) << Describe(rec->Events());
            ws.reset();
        }
        const size_t reported = rec->Count();
        // The server ends the connection at last: the handshake under way fails behind the
        // caller's back, and nobody hears of it.
        server.DropTcp(0);
        ASSERT_TRUE(server.WaitFor([&] { return server.Closed(0); }));
        // Over once its link is destroyed on its own thread.
        ASSERT_TRUE(tqtest::WaitUntil([] { return WebSocket::ClosesUnderWay() == 0; }));
        EXPECT_EQ(rec->Count(), reported) << Describe(rec->Events());
        ws.reset();
        rec.reset();
    }
}

// Many texts from several threads arrive whole; each thread's texts in its own order.
TEST_F(WebSocketTest, SendsKeepCallOrder)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);

    constexpr int kThreads = 3, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ws, t] {
            for (int i = 0; i < kEach; ++i)
                ws.Send("t" + std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == kThreads * kEach; }));
    int next[kThreads] = {};
    for (const auto& m : server.Messages(0))
    {
        const int t = m.data[1] - '0';
        ASSERT_EQ(m.data, "t" + std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    ws.Disconnect();
}

// The receiver may answer from inside the callback.
TEST_F(WebSocketTest, SendFromInsideTheCallback)
{
    WsTestServer server;
    Recorder rec;
    WebSocket* handle = nullptr;
    rec.onEvent = [&](WSMethod method, std::string_view text) {
        if (method == Transport::WSText && handle)
        {
            EXPECT_TRUE(handle->IsConnected());
            handle->Send("re:" + std::string(text));
        }
    };
    WebSocket ws(rec.Callback());
    handle = &ws;
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    server.WaitFor([&] { return server.Upgraded(0); });
    server.SendText(0, "{\"ping\":null}");
    ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == 1; }));
    EXPECT_EQ(server.Messages(0)[0].data, "re:{\"ping\":null}");
    ws.Disconnect();
}

// The server's close, or a dropped TCP connection, fails the read; later sends are dropped
// and the ending reports "session not established".
TEST_F(WebSocketTest, ServerEndsTheLink)
{
    for (int variant = 0; variant < 3; ++variant)
    {
        WsTestServer server;
        Recorder rec;
        WebSocket ws(rec.Callback());
        ws.Connect(server.Url());
        ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
        ASSERT_TRUE(server.WaitFor([&] { return server.Upgraded(0); }));
        if (variant == 0)
            server.SendClose(0, 1001, "bye");
        else
            server.DropTcp(0, variant == 2);
        ASSERT_EQ(rec.WaitFor(Transport::WSError), 1) << variant << Describe(rec.Events());
        EXPECT_EQ(rec.Events()[1].text.rfind("on_read ", 0), 0u) << rec.Events()[1].text;
        EXPECT_FALSE(ws.IsConnected());
        ws.Send("after the end");
        ws.Disconnect();
        const auto events = rec.Events();
        ASSERT_EQ(events.size(), 3u) << Describe(events);
        EXPECT_EQ(events[2].method, Transport::WSClosed);
        EXPECT_EQ(events[2].text, "session not established");
        for (const auto& f : server.Frames(0))
            EXPECT_NE(f.payload, "after the end");
    }
}

// Changing the proxy settings ends a running connection, even with the same settings.
TEST_F(WebSocketTest, SetProxyConfigEndsTheConnection)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    ws.SetProxyConfig(Transport::ProxyConfig{});
    EXPECT_EQ(rec.Events().back().method, Transport::WSClosed);
    EXPECT_FALSE(ws.IsConnected());
    ASSERT_TRUE(server.WaitFor([&] { return server.Closed(0); }));
}

// A second Connect ends the first connection before the next one opens.
TEST_F(WebSocketTest, ConnectReplacesTheConnection)
{
    WsTestServer server;
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    ws.Connect(server.Url());
    const int second = rec.WaitFor(Transport::WSConnected, 20s, 1);
    ASSERT_GT(second, 0);
    const auto events = rec.Events();
    EXPECT_EQ(events[second - 1].method, Transport::WSClosed) << Describe(events);
    ASSERT_TRUE(server.WaitFor([&] { return server.Closed(0) && server.Upgraded(1); }));
    ws.Disconnect();
}

// A silent server: a ping goes out at half the idle limit and the read fails at the limit
// (shortened limits; the production values are exercised by the next test).
TEST_F(WebSocketTest, IdleServerTimesOutAfterAPing)
{
    WsTestServer::Options o;
    o.answerPings = false;
    WsTestServer server(o);
    Recorder rec;
    WebSocket ws(rec.Callback(), ShortTimeouts());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 1) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[1].text.rfind("on_read ", 0), 0u);
    bool pinged = false;
    for (const auto& f : server.Frames(0))
        pinged = pinged || f.opcode == WsFrame::Ping;
    EXPECT_TRUE(pinged);
    ws.Disconnect();
}

// A keep-alive ping that cannot go out yet (the uplink stalls) is the only one: data that
// arrives meanwhile resets the idle clock, and the next half-idle mark must not start a
// second ping while the first waits, which the stream does not allow. Each wait is counted from
// the moment the client had what reset its clock, with the idle limit wide enough that the
// data arrives before it on two busy cores.
TEST_F(WebSocketTest, AWaitingPingIsNotJoinedByASecond)
{
    WsTestServer server;
    Recorder rec;
    Transport::WebSocketTimeouts limits;
    limits.idle = 12s; // a ping at 6 s of silence, the link given up at 12 s
    limits.sendQueueBytes = 1 << 30;
    WebSocket ws(rec.Callback(), limits);
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);
    // The client's idle clock started no later than this (its last read was the upgrade).
    auto heard = std::chrono::steady_clock::now();

    server.SetReading(false);
    // Far more than the socket buffers hold: the write stays under way for the whole test,
    // and the first ping waits behind it.
    const std::string text = "{" + std::string(1 << 20, 'x') + "}";
    for (int i = 0; i < 24; ++i)
        ws.Send(text);
    // Two half-idle marks pass, the second after data that reset the clock: a second past
    // each mark, data comes (five seconds before the limit).
    int at = 0;
    for (int i = 0; i < 2; ++i)
    {
        std::this_thread::sleep_until(heard + 7s);
        server.SendText(0, "{\"tick\":" + std::to_string(i) + "}");
        at = rec.WaitFor(Transport::WSText, 20s, static_cast<size_t>(at) + 1);
        ASSERT_GT(at, 0) << Describe(rec.Events());
        heard = std::chrono::steady_clock::now();
    }
    // Past the third mark: still no second ping, and the link stands.
    std::this_thread::sleep_until(heard + 7s);
    EXPECT_EQ(rec.WaitFor(Transport::WSError, 0ms), -1) << Describe(rec.Events());
    server.SetReading(true);
    ws.Disconnect();
}

// While a ping waits behind a stalled write, data that arrives after the half-idle mark must
// not leave the idle timer armed for a time already past: the I/O thread would fire it over
// and over until the ping completes or the idle limit ends the link. The process stays near
// idle in the second after the next mark (a spinning timer burns most of a core; an idle
// process takes milliseconds, also on two busy cores).
TEST_F(WebSocketTest, AWaitingPingLeavesTheProcessIdle)
{
    WsTestServer server;
    Recorder rec;
    Transport::WebSocketTimeouts limits;
    // A ping at 6 s of silence, the link given up at 12 s: wide enough that the data below
    // arrives before the limit on a loaded machine.
    limits.idle = 12s;
    limits.sendQueueBytes = 1 << 30;
    WebSocket ws(rec.Callback(), limits);
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0);

    server.SetReading(false);
    // Far more than the socket buffers hold: the write stays under way, the ping waits behind it.
    const std::string text = "{" + std::string(1 << 20, 'x') + "}";
    for (int i = 0; i < 24; ++i)
        ws.Send(text);
    // Past the first mark, where the ping starts and waits.
    std::this_thread::sleep_for(7s);
    server.SendText(0, "{\"tick\":0}");
    ASSERT_GT(rec.WaitFor(Transport::WSText, 20s), 0) << Describe(rec.Events());
    const auto arrived = std::chrono::steady_clock::now();

    // The next mark is 6 s after the data, the idle limit 12 s after it: the second measured
    // lies between the two.
    std::this_thread::sleep_until(arrived + 7s);
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto cpuBefore = cpu();
    std::this_thread::sleep_for(1s);
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - cpuBefore);
    EXPECT_LT(used, 250ms) << "processor time in one second while the ping waited";
    EXPECT_EQ(rec.WaitFor(Transport::WSError, 0ms), -1) << Describe(rec.Events());
    server.SetReading(true);
    ws.Disconnect();
}

// Production limits: ping after about 5 s of silence, failure after about 10 s; a stalled
// opening handshake fails after about 5 s. Both run at once to keep the wait to one limit.
TEST_F(WebSocketTest, ProductionIdleAndHandshakeLimits)
{
    WsTestServer::Options silent;
    silent.answerPings = false;
    WsTestServer idleServer(silent);
    WsTestServer::Options stall;
    stall.handshake = WsTestServer::Handshake::StallUpgrade;
    WsTestServer stallServer(stall);

    Recorder idleRec, stallRec;
    WebSocket idle(idleRec.Callback());
    WebSocket stalled(stallRec.Callback());
    const auto start = std::chrono::steady_clock::now();
    idle.Connect(idleServer.Url());
    stalled.Connect(stallServer.Url());
    ASSERT_EQ(idleRec.WaitFor(Transport::WSConnected), 0);

    std::chrono::steady_clock::duration pingAt{};
    idleServer.WaitFor([&] {
        for (const auto& f : idleServer.Frames(0))
            if (f.opcode == WsFrame::Ping)
            {
                pingAt = std::chrono::steady_clock::now() - start;
                return true;
            }
        return false;
    }, 30s);

    ASSERT_EQ(stallRec.WaitFor(Transport::WSError, 30s), 0) << Describe(stallRec.Events());
    const auto stallEnd = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stallRec.Events()[0].text.rfind("on_handshake ", 0), 0u) << stallRec.Events()[0].text;

    ASSERT_EQ(idleRec.WaitFor(Transport::WSError, 30s), 1) << Describe(idleRec.Events());
    const auto idleEnd = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(idleRec.Events()[1].text.rfind("on_read ", 0), 0u);

    // Limits can only be late under load, never early.
    EXPECT_GE(pingAt, 4500ms);
    EXPECT_GE(stallEnd, 4500ms);
    EXPECT_GE(idleEnd, 9500ms);
    EXPECT_LT(idleEnd, 30s);
    idle.Disconnect();
    stalled.Disconnect();
}

// A TLS server that never answers the client hello ends at the handshake limit.
TEST_F(WebSocketTest, StalledTlsHandshakeEndsAtTheLimit)
{
    WsTestServer::Options o;
    o.tls = true;
    o.handshake = WsTestServer::Handshake::StallTls;
    WsTestServer server(o);
    Recorder rec;
    WebSocket ws(rec.Callback(), ShortTimeouts());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[0].text.rfind("on_ssl_handshake ", 0), 0u) << rec.Events()[0].text;
    ws.Disconnect();
}

// A refused upgrade is a handshake failure.
TEST_F(WebSocketTest, RefusedUpgradeFailsTheHandshake)
{
    WsTestServer::Options o;
    o.handshake = WsTestServer::Handshake::Reject;
    WsTestServer server(o);
    Recorder rec;
    WebSocket ws(rec.Callback());
    ws.Connect(server.Url());
    ASSERT_EQ(rec.WaitFor(Transport::WSError), 0) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[0].text.rfind("on_handshake ", 0), 0u) << rec.Events()[0].text;
    ws.Disconnect();
}

// Four threads keep sending while the handle is connected and ended a hundred times; every
// cycle ends inside Disconnect and nothing arrives after the last one.
TEST_F(WebSocketTest, ConcurrentSendsAcrossConnectDisconnectCycles)
{
    WsTestServer::Options o;
    o.record = false;
    WsTestServer server(o);
    Recorder rec;
    // Four senders outpace the link, and would fail it on the send queue's limit, which has a
    // test of its own; here only the races matter. They pause briefly every few sends: spinning
    // flat out they starve the link's own thread on a machine with few cores, and the queue
    // they fill grows without bound.
    Transport::WebSocketTimeouts unbounded;
    unbounded.sendQueueBytes = std::numeric_limits<std::size_t>::max();
    WebSocket ws(rec.Callback(), unbounded);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    // Whatever way the test ends, the senders end before the socket they use.
    struct JoinSenders
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& senders;
        ~JoinSenders()
        {
            stop = true;
            for (auto& th : senders)
                if (th.joinable())
                    th.join();
        }
    } joinSenders{stop, senders};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; !stop; ++i)
            {
                ws.Send(t % 2 ? "{\"n\":" + std::to_string(i) + "}" : std::string(100, 'b'));
                (void)ws.IsConnected();
                if (i % 8 == 7)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        const size_t before = rec.Count();
        ws.Connect(server.Url());
        ASSERT_GE(rec.WaitFor(Transport::WSConnected, 20s, before), 0) << cycle;
        if (cycle % 3 == 0)
            ws.Connect(server.Url()); // replace while running
        ws.Disconnect();
        const auto events = rec.Events();
        ASSERT_EQ(events.back().method, Transport::WSClosed) << cycle << Describe(events);
    }
    const size_t settled = rec.Count();
    stop = true;
    for (auto& th : senders)
        th.join();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.Count(), settled);
}

// Ending a connection while the server's echoes are still arriving (and keep-alive pings
// are under way) always completes: the close and the reads never wait for each other.
TEST_F(WebSocketTest, DisconnectWhileEchoesArrive)
{
    WsTestServer::Options o;
    o.echo = true;
    o.record = false;
    WsTestServer server(o);
    const std::string packet(1231, 'p');
    for (int cycle = 0; cycle < 150; ++cycle)
    {
        Transport::WebSocketTimeouts t;
        t.idle = std::chrono::milliseconds(20 + cycle % 30);
        Recorder rec;
        WebSocket ws(rec.Callback(), t);
        ws.Connect(server.Url());
        ASSERT_EQ(rec.WaitFor(Transport::WSConnected), 0) << cycle;
        for (int i = 0; i < (cycle * 37) % 400; ++i)
            ws.Send(packet);
        if (cycle % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 40));
        ws.Send("{\"disconnect\"}"); // the goodbye a media link sends, echoed right before the close
        ws.Disconnect();
        const auto events = rec.Events();
        ASSERT_EQ(events.back().method, Transport::WSClosed) << cycle << "\n" << Describe(events);
    }
}

// A signalling link whose uplink stalls cannot grow its queue without bound: once the
// texts waiting pass the limit, the link fails with event 4 and keeps nothing more. While
// the peer reads, the same traffic goes through whole.
TEST_F(WebSocketTest, StalledUplinkFailsTheLinkAtTheQueueLimit)
{
    WsTestServer server;
    Recorder rec;
    Transport::WebSocketTimeouts limits;
    limits.sendQueueBytes = 1 << 20;
    WebSocket ws(rec.Callback(), limits);
    ws.Connect(server.Url());
    ASSERT_GE(rec.WaitFor(Transport::WSConnected), 0);

    const std::string text = "{" + std::string(64 * 1024, 'x') + "}";
    for (size_t i = 1; i <= 40; ++i)
    {
        ws.Send(text);
        ASSERT_TRUE(server.WaitFor([&] { return server.Messages(0).size() == i; }));
    }
    EXPECT_EQ(rec.WaitFor(Transport::WSError, 0ms), -1);

    server.SetReading(false);
    tqtest::LogCapture errors("Error");
    // At most 128 MB, far beyond the socket buffers; the failure comes long before.
    int sent = 0;
    while (sent < 2000 && rec.WaitFor(Transport::WSError, 0ms) < 0)
    {
        ws.Send(text);
        ++sent;
    }
    const int failed = rec.WaitFor(Transport::WSError, 20s);
    ASSERT_GE(failed, 0) << Describe(rec.Events());
    EXPECT_EQ(rec.Events()[failed].text, "on_write send queue full");
    EXPECT_LT(sent, 2000);
    EXPECT_TRUE(errors.Contains("send queue over 1048576 bytes"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !ws.IsConnected(); }));
    ws.Send(text); // refused quietly
    ws.Disconnect();
    EXPECT_GE(rec.WaitFor(Transport::WSClosed), 0);
}
