/*
 * Drives the HTTP CONNECT client against scripted proxies on loopback and checks what it sends,
 * reports and logs. A typical case starts a peer with a script, connects a client to the peer's
 * port, and lets RunTarget make the exchange and collect the callback's count, code and text.
 * Further cases cover a tunnel socket moved out of the client, refused hosts, a missing connection
 * and Disconnect from a second thread.
 */
#include "transport/HTTPProxyClient.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transport/ProxyTestUtil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace tqtest::proxy;
using tqtest::PeerConnection;
using tqtest::ScriptedPeer;

namespace
{

// The 600 ms bound the wait for the CONNECT answer, so a silent proxy costs a case little;
// ShortTimeouts fixes the other limits.
Transport::ProxyTimeouts TestTimeouts()
{
    return ShortTimeouts(600ms);
}

Transport::ProxyConfig Http(uint16_t port, std::string user = {}, std::string password = {})
{
    return LoopbackProxy(1, port, std::move(user), std::move(password));
}

// Reads the request head, sends `answer`, then holds the connection until the client ends it.
ScriptedPeer::Script Answer(std::string answer)
{
    // The script owns its answer because it runs after this function has returned. It must read up
    // to the blank line first, or the client could get its answer before the peer has recorded the
    // whole request.
    return [answer = std::move(answer)](PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        c.Write(answer);
        c.WaitForClose(20s);
    };
}

} // namespace

TEST(HTTPProxyClient, RequestHeadWithAndWithoutCredentials)
{
    struct Case
    {
        const char* name;
        std::string user, password, host;
        uint16_t port;
        std::string head;
    };
    // The authorization line depends on the user alone: Basic encodes user, colon and password, so
    // bob without a password still sends the Base64 of "bob:", while an empty user sends no such
    // line. The port is written even when it is 80 or 443.
    const std::vector<Case> cases = {
        {"no user", "", "", "server.example", 443,
         "CONNECT server.example:443 HTTP/1.1\r\n"
         "Host: server.example:443\r\n"
         "Proxy-Connection: Keep-Alive\r\n"
         "User-Agent: Tessellink/1.0\r\n"
         "\r\n"},
        {"user and password", "alice", "secret", "server.example", 8778,
         "CONNECT server.example:8778 HTTP/1.1\r\n"
         "Host: server.example:8778\r\n"
         "Proxy-Connection: Keep-Alive\r\n"
         "User-Agent: Tessellink/1.0\r\n"
         "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"
         "\r\n"},
        {"user with empty password", "bob", "", "10.1.2.3", 80,
         "CONNECT 10.1.2.3:80 HTTP/1.1\r\n"
         "Host: 10.1.2.3:80\r\n"
         "Proxy-Connection: Keep-Alive\r\n"
         "User-Agent: Tessellink/1.0\r\n"
         "Proxy-Authorization: Basic Ym9iOg==\r\n"
         "\r\n"},
        {"IPv6 target as given", "", "", "[::1]", 443,
         "CONNECT [::1]:443 HTTP/1.1\r\n"
         "Host: [::1]:443\r\n"
         "Proxy-Connection: Keep-Alive\r\n"
         "User-Agent: Tessellink/1.0\r\n"
         "\r\n"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        ScriptedPeer peer(Answer("HTTP/1.1 200 Connection established\r\n\r\n"));
        boost::asio::io_context owner;
        // Declared after the peer and so destroyed before it: the connection ends with the client,
        // which lets the script leave WaitForClose before the peer joins it.
        Transport::HTTPProxyClient client(owner, TestTimeouts());
        client.Connect(Http(peer.port(), tc.user, tc.password));
        ASSERT_TRUE(client.IsConnected());
        const auto out = RunTarget(client, tc.host, tc.port);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, 200);
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(peer.Received(), tc.head);
    }
}

// The proxy's answer decides the outcome: its status, and the texts owners pass on.
TEST(HTTPProxyClient, AnswerStatusGivesCodeAndText)
{
    struct Case
    {
        const char* name;
        std::string answer;
        int code;
        std::string text;
        std::string log; // empty: no error line
    };
    // Success needs exactly 200, from either HTTP version; 204 fails like 403. A 401 is reported
    // as 407, so owners see one code for both. A status that is no number counts as 0. The padded
    // head has 24 + 9000 + 4 = 9028 bytes, above the limit of 8192, and gives 400 although its
    // status is 200.
    const std::vector<Case> cases = {
        {"200", "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\n", 200, "", ""},
        {"200 from HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", 200, "", ""},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403, "HTTP proxy returned status: 403",
         "HTTPProxyClient: CONNECT request failed: HTTP proxy returned status: 403"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", 407,
         "HTTP proxy requires authentication (407)",
         "HTTPProxyClient: CONNECT request failed: HTTP proxy requires authentication (407)"},
        {"401 for refused credentials", "HTTP/1.0 401 Unauthorized\r\n\r\n", 407,
         "HTTP proxy requires authentication (407)",
         "HTTPProxyClient: CONNECT request failed: HTTP proxy requires authentication (407)"},
        {"2xx other than 200", "HTTP/1.1 204 No Content\r\n\r\n", 204, "HTTP proxy returned status: 204",
         "HTTPProxyClient: CONNECT request failed: HTTP proxy returned status: 204"},
        {"no number", "HTTP/1.1 abc\r\n\r\n", 0, "HTTP proxy returned status: 0",
         "HTTPProxyClient: CONNECT request failed: HTTP proxy returned status: 0"},
        {"head over 8 KiB", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 400,
         "Failed to read response: answer head longer than 8192 bytes",
         "HTTPProxyClient: Failed to read response: answer head longer than 8192 bytes"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        ScriptedPeer peer(Answer(tc.answer));
        boost::asio::io_context owner;
        Transport::HTTPProxyClient client(owner, TestTimeouts());
        client.Connect(Http(peer.port()));
        // Capturing begins after Connect, so the exact comparison below sees just the lines of the
        // exchange: one for a failure, none for success.
        tqtest::LogCapture errors("Error");
        const auto out = RunTarget(client, "server.example", 443);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, tc.code);
        EXPECT_EQ(out.text, tc.text);
        EXPECT_EQ(errors.Lines(), tc.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{tc.log});
    }
}

// An answer of exactly 8192 bytes is still read; the limit counts the whole head.
TEST(HTTPProxyClient, AnswerOfExactlyTheLimitIsRead)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    // The start has 24 bytes and the closing line ends add 4, so the padding is 8192 - 24 - 4 =
    // 8164 bytes.
    const std::string answer = start + std::string(8192 - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(answer.size(), 8192u);
    ScriptedPeer peer(Answer(answer));
    boost::asio::io_context owner;
    Transport::HTTPProxyClient client(owner, TestTimeouts());
    client.Connect(Http(peer.port()));
    EXPECT_EQ(RunTarget(client, "server.example", 443).code, 200);
}

TEST(HTTPProxyClient, BrokenExchangesGive400)
{
    struct Case
    {
        const char* name;
        ScriptedPeer::Script script;
        std::string text;
    };
    // In the first case the script returns after one header line, which closes the connection
    // before the head is complete. In the second the peer would wait 20 s, so the client's own 600
    // ms limit ends the read.
    const std::vector<Case> cases = {
        {"hang-up before the blank line",
         [](PeerConnection& c) {
             c.ReadUntil("\r\n\r\n");
             c.Write("HTTP/1.1 200 OK\r\n");
         },
         "Failed to read response: End of file"},
        {"silence", [](PeerConnection& c) { c.WaitForClose(20s); }, "Failed to read response: Connection timed out"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        ScriptedPeer peer(tc.script);
        boost::asio::io_context owner;
        Transport::HTTPProxyClient client(owner, TestTimeouts());
        client.Connect(Http(peer.port()));
        tqtest::LogCapture errors("Error");
        const auto out = RunTarget(client, "server.example", 443);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, 400);
        EXPECT_EQ(out.text, tc.text);
        EXPECT_TRUE(errors.Contains("HTTPProxyClient: " + tc.text));
    }
}

// Bytes after the blank line belong to the tunnel: the server behind the proxy may speak
// first, and the owner must still see its first bytes.
TEST(HTTPProxyClient, BytesAfterTheAnswerStayInTheTunnel)
{
    ScriptedPeer peer([](PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        // Answer and greeting go out in one write and can reach the client together. HELLO would
        // be missing from the socket below if the client took more than the head out of it.
        c.Write("HTTP/1.1 200 OK\r\n\r\nHELLO");
        if (c.Read(4) == "ping")
            c.Write("pong");
    });
    boost::asio::io_context owner;
    Transport::HTTPProxyClient client(owner, TestTimeouts());
    client.Connect(Http(peer.port()));
    ASSERT_EQ(RunTarget(client, "server.example", 443).code, 200);
    // Moving the socket out gives the tunnel to the caller; the client is left with a closed,
    // moved-from socket and no longer counts as connected.
    auto tunnel = std::move(*client.GetSocket());
    EXPECT_FALSE(client.IsConnected());
    char greeting[5];
    boost::asio::read(tunnel, boost::asio::buffer(greeting));
    EXPECT_EQ(std::string(greeting, 5), "HELLO");
    boost::asio::write(tunnel, boost::asio::buffer("ping", 4));
    char answer[4];
    boost::asio::read(tunnel, boost::asio::buffer(answer));
    EXPECT_EQ(std::string(answer, 4), "pong");
}

// A target that could end the request line or add header lines is refused unsent.
TEST(HTTPProxyClient, UnsafeTargetIsRefused)
{
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(20s); });
    boost::asio::io_context owner;
    // The length 5 keeps the embedded null and the x; without it the string would end at "nul".
    for (const std::string& host : std::vector<std::string>{"evil\r\nX-Injected: 1", "a b", "", std::string("nul\0x", 5)})
    {
        // A new client per host opens its own connection and drops it at the end of the round, so
        // four scripts have to finish before the records are read.
        Transport::HTTPProxyClient client(owner, TestTimeouts());
        client.Connect(Http(peer.port()));
        const auto out = RunTarget(client, host, 443);
        EXPECT_EQ(out.code, 400);
        EXPECT_EQ(out.text, "Failed to send CONNECT request: invalid target host");
    }
    ASSERT_TRUE(peer.WaitScriptsDone(4));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(peer.Received(i), "");
}

// Covers two ways to lack a connection: ConnectToTarget before any Connect calls back with 408,
// and a refused Connect does not throw but logs the reason and leaves the client unconnected.
TEST(HTTPProxyClient, WithoutAProxyConnection)
{
    boost::asio::io_context owner;
    tqtest::LogCapture errors("Error");
    Transport::HTTPProxyClient client(owner, TestTimeouts());
    auto out = RunTarget(client, "server.example", 443);
    EXPECT_EQ(out.code, 408);
    EXPECT_EQ(out.text, "Not connected to proxy");

    client.Connect(Http(ClosedPort()));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(errors.Contains("HTTPProxyClient: Failed to connect to proxy: Connection refused"));

}

// Disconnect from the ending thread while the exchange waits for the proxy's answer: a read
// failure (400) arrives at once, exactly once.
TEST(HTTPProxyClient, DisconnectFromAnotherThreadEndsAWaitingExchange)
{
    StallingProxy peer([](PeerConnection& c) { c.ReadUntil("\r\n\r\n"); });
    boost::asio::io_context owner;
    Transport::ProxyTimeouts slow;
    // Longer than the 20 s bound below, so an exchange that merely runs into its time limit fails
    // the test.
    slow.connectReply = 30s;
    Transport::HTTPProxyClient client(owner, slow);
    client.Connect(Http(peer.port()));
    // The 50 ms after the request has arrived give this thread time to enter the read that
    // Disconnect must break.
    std::thread ender = peer.AfterOpening([&] { client.Disconnect(); }, 50ms);
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunTarget(client, "server.example", 443);
    ender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, 400);
    EXPECT_EQ(out.text.rfind("Failed to read response: ", 0), 0u) << out.text;
    EXPECT_FALSE(client.IsConnected());
}
