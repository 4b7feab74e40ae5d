/*
 * Drives the SOCKS5 client against scripted loopback peers and checks the bytes it sends, the code
 * and text given to the callback, the error log and the state of the connection afterwards. Most
 * tests take the same path: Play builds a script for a ScriptedPeer, Socks turns the peer's port
 * into a proxy configuration, Connect opens the link to the proxy, and RunTarget returns the
 * outcome of the handshake. Connect has to come first, because a handshake without a live link
 * ends with "Not connected to proxy". After a success the test moves the socket out of the client
 * and uses it as the tunnel.
 */
#include "transport/SOCKS5Client.h"

#include "tests/support/ReservedPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transport/ProxyTestUtil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace tqtest::proxy;
using tqtest::Bytes;
using tqtest::Hex;
using tqtest::PeerConnection;
using tqtest::ScriptedPeer;

namespace
{

// The ratio of reply to connect-reply is what tells the two read limits apart.
Transport::ProxyTimeouts Socks5Timeouts()
{
    return ShortTimeouts(1200ms);
}

// With the default empty user the client offers only the no-authentication method, a greeting of 3
// bytes (05 01 00); with a user it offers two methods in 4 bytes (05 02 00 02). The read counts in
// the tables depend on this.
Transport::ProxyConfig Socks(uint16_t port, std::string user = {}, std::string password = {})
{
    return LoopbackProxy(2, port, std::move(user), std::move(password));
}

// Reads n bytes, then answers; an empty answer answers nothing.
struct Step
{
    // Exact size of the client's message at this step. The authentication of alice/secret, for
    // example, takes 14: version 1, length 1, name 5, length 1, password 6.
    std::size_t read;
    std::string answer;
};

// What the peer does after the last step has been played.
enum class Tail
{
    Echo,   // the tunnel stands: answer "ping" with "pong"
    Silent, // say nothing until the client hangs up
    Close,  // hang up
};

ScriptedPeer::Script Play(std::vector<Step> steps, Tail tail)
{
    // The script owns its steps, since it runs after Play has returned.
    return [steps = std::move(steps), tail](PeerConnection& c) {
        for (const auto& step : steps)
        {
            // A short read ends the script at once, tail included, so the peer never answers a
            // message that did not arrive in full.
            if (c.Read(step.read).size() != step.read)
                return;
            if (!step.answer.empty())
                c.Write(step.answer);
        }
        // Close matches neither branch and simply returns. The hang-up comes with the end of the
        // whole script, so another script can call this one and go on using the connection.
        if (tail == Tail::Echo && c.Read(4) == "ping")
            c.Write("pong");
        else if (tail == Tail::Silent)
            c.WaitForClose(20s);
    };
}

const std::string kBoundV4 = Bytes("05 00 00 01 7F 00 00 01 1F 90");

} // namespace

// The client's bytes on the wire, case by case; each tunnel then carries data both ways on
// the socket handed to the owner's context.
TEST(SOCKS5Client, HandshakeBytesMatchTheProtocol)
{
    struct Case
    {
        const char* name;
        std::string user, password, host;
        uint16_t port;
        std::vector<Step> steps;
        std::string expected; // everything the client sends before "ping"
    };
    // The read counts follow from the expected bytes. The domain request takes 21: 4 header bytes,
    // 1 length byte, 14 for server.example and 2 for the port; an IPv4 request takes 4 + 4 + 2 =
    // 10, an IPv6 one 4 + 16 + 2 = 22. Ports go out high byte first, so 8778 is 22 4A. The last
    // three cases vary only the bound address in the reply: the client has to consume exactly its
    // length, or leftover bytes would turn up in front of "pong".
    const std::vector<Case> cases = {
        {"user, domain target", "alice", "secret", "server.example", 443,
         {{4, Bytes("05 02")}, {14, Bytes("01 00")}, {21, kBoundV4}},
         "05 02 00 02  01 05 616C696365 06 736563726574  05 01 00 03 0E 7365727665722E6578616D706C65 01 BB"},
        {"no user, IPv4 target", "", "", "10.1.2.3", 443, {{3, Bytes("05 00")}, {10, kBoundV4}},
         "05 01 00  05 01 00 01 0A 01 02 03 01 BB"},
        {"IPv6 loopback target", "", "", "::1", 8778, {{3, Bytes("05 00")}, {22, kBoundV4}},
         "05 01 00  05 01 00 04 00000000000000000000000000000001 22 4A"},
        {"bracketed IPv6 target", "", "", "[::1]", 80, {{3, Bytes("05 00")}, {22, kBoundV4}},
         "05 01 00  05 01 00 04 00000000000000000000000000000001 00 50"},
        {"user with empty password", "bob", "", "10.1.2.3", 443,
         {{4, Bytes("05 02")}, {6, Bytes("01 00")}, {10, kBoundV4}},
         "05 02 00 02  01 03 626F62 00  05 01 00 01 0A 01 02 03 01 BB"},
        {"user, proxy wants no auth", "alice", "secret", "10.1.2.3", 443, {{4, Bytes("05 00")}, {10, kBoundV4}},
         "05 02 00 02  05 01 00 01 0A 01 02 03 01 BB"},
        {"bound domain of length 0", "", "", "10.1.2.3", 443,
         {{3, Bytes("05 00")}, {10, Bytes("05 00 00 03 00 1F 90")}}, "05 01 00  05 01 00 01 0A 01 02 03 01 BB"},
        {"bound IPv6", "", "", "10.1.2.3", 443,
         {{3, Bytes("05 00")}, {10, Bytes("05 00 00 04 00000000000000000000000000000001 1F 90")}},
         "05 01 00  05 01 00 01 0A 01 02 03 01 BB"},
        {"bound domain", "", "", "10.1.2.3", 443,
         {{3, Bytes("05 00")}, {10, Bytes("05 00 00 03 04 686F7374 1F 90")}},
         "05 01 00  05 01 00 01 0A 01 02 03 01 BB"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        ScriptedPeer peer(Play(tc.steps, Tail::Echo));
        boost::asio::io_context owner;
        Transport::SOCKS5Client client(owner, GenerousTimeouts());
        client.Connect(Socks(peer.port(), tc.user, tc.password));
        ASSERT_TRUE(client.IsConnected());

        const auto out = RunTarget(client, tc.host, tc.port);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, 200);
        EXPECT_EQ(out.text, "");

        auto tunnel = std::move(*client.GetSocket());
        EXPECT_FALSE(client.IsConnected()); // the socket now belongs to the owner
        // Nothing in this test runs owner, so the handshake had to finish without it, and the
        // tunnel is used with blocking calls.
        boost::asio::write(tunnel, boost::asio::buffer("ping", 4));
        char answer[4];
        // Returns only when the array's four bytes are filled; this overload throws on an error or
        // an early close.
        boost::asio::read(tunnel, boost::asio::buffer(answer));
        EXPECT_EQ(std::string(answer, 4), "pong");
        // Compares the whole stream, "ping" included, so a stray or missing byte at any step shows
        // up. Hex keeps a mismatch readable.
        EXPECT_EQ(Hex(peer.Received()), Hex(Bytes(tc.expected) + "ping"));
    }
}

// Every failure branch: the owner's code and text, and the one log line telling the step.
TEST(SOCKS5Client, FailuresGiveTheStepsCodeAndLogLine)
{
    // The text names only the step: greeting, authentication or CONNECT. Causes within one step
    // differ only in the log line.
    const std::string wrong = "Wrong server - not a SOCKS5 proxy";
    const std::string auth = "Authentication failed";
    const std::string connect = "Failed to send connect request";
    struct Case
    {
        const char* name;
        std::string user;
        std::vector<Step> steps;
        // Refusals use Silent, so the error must come from the bytes received and not from a
        // hang-up.
        Tail tail;
        int code;
        std::string text;
        std::string log;
    };
    // The malformed CONNECT replies stop after 4 bytes and the peer then stays silent: the client
    // has to refuse on the header alone, since waiting for an address would end in a time-out with
    // another log line. Method 2 is an error when no user is set, because the greeting did not
    // offer it.
    const std::vector<Case> cases = {
        {"no acceptable method", "alice", {{4, Bytes("05 FF")}}, Tail::Silent, 408, wrong,
         "SOCKS5Client: No acceptable authentication method"},
        {"bad version in greeting", "", {{3, Bytes("04 00")}}, Tail::Silent, 408, wrong,
         "SOCKS5Client: Invalid SOCKS version in greeting response: 0x04"},
        {"user/password chosen without a user", "", {{3, Bytes("05 02")}}, Tail::Silent, 408, wrong,
         "SOCKS5Client: Server chose unexpected method: 2"},
        {"GSSAPI chosen", "alice", {{4, Bytes("05 01")}}, Tail::Silent, 408, wrong,
         "SOCKS5Client: Server chose unexpected method: 1"},
        {"auth status 1", "alice", {{4, Bytes("05 02")}, {14, Bytes("01 01")}}, Tail::Silent, 407, auth,
         "SOCKS5Client: Authentication failed with status: 0x01"},
        {"bad auth version", "alice", {{4, Bytes("05 02")}, {14, Bytes("05 00")}}, Tail::Silent, 407, auth,
         "SOCKS5Client: Invalid auth version in response: 0x05"},
        {"reply 5", "", {{3, Bytes("05 00")}, {10, Bytes("05 05 00 01 00 00 00 00 00 00")}}, Tail::Silent, 408,
         connect, "SOCKS5Client: Connect request failed with code: 5"},
        {"bad version in reply", "", {{3, Bytes("05 00")}, {10, Bytes("04 00 00 01")}}, Tail::Silent, 408, connect,
         "SOCKS5Client: Invalid SOCKS version in connect response: 0x04"},
        {"bad reserved byte", "", {{3, Bytes("05 00")}, {10, Bytes("05 00 01 01")}}, Tail::Silent, 408, connect,
         "SOCKS5Client: Invalid reserved field in connect response: 0x01"},
        {"unknown bound type", "", {{3, Bytes("05 00")}, {10, Bytes("05 00 00 07")}}, Tail::Silent, 408, connect,
         "SOCKS5Client: Unsupported address type in response: 7"},
        {"hang-up in the greeting reply", "", {{3, Bytes("05")}}, Tail::Close, 408, wrong,
         "SOCKS5Client: Read error: End of file"},
        {"hang-up in the bound address", "", {{3, Bytes("05 00")}, {10, Bytes("05 00 00 01 7F")}}, Tail::Close, 408,
         connect, "SOCKS5Client: Read error: End of file"},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        ScriptedPeer peer(Play(tc.steps, tc.tail));
        boost::asio::io_context owner;
        Transport::SOCKS5Client client(owner, GenerousTimeouts());
        // The password is passed even where the user is empty. Those cases still expect the 3-byte
        // greeting, so a password alone does not make the client offer authentication.
        client.Connect(Socks(peer.port(), tc.user, "secret"));
        // Created after Connect, so the count below covers the handshake only.
        tqtest::LogCapture errors("Error");
        const auto out = RunTarget(client, "10.1.2.3", 443);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, tc.code);
        EXPECT_EQ(out.text, tc.text);
        // Must be an ASSERT, as the next check indexes the first line.
        ASSERT_EQ(errors.Count(), 1u);
        EXPECT_EQ(errors.Lines()[0], tc.log);
    }
}

// A proxy that goes quiet: the reply limit after the greeting and the authentication,
// the longer CONNECT limit after the request. The time-out closes the proxy connection.
TEST(SOCKS5Client, SilentProxyEndsAtTheStepsLimit)
{
    // The client and the table take their limits from this one object, so the expected times
    // follow if the values change.
    const auto limits = Socks5Timeouts();
    struct Case
    {
        const char* name;
        std::string user;
        std::vector<Step> steps;
        int code;
        std::chrono::milliseconds limit;
    };
    // An empty answer takes the client's message and leaves it waiting. In the last case the 4
    // header bytes do arrive, which ends the wait for the CONNECT reply; the missing address then
    // falls under the reply limit.
    const std::vector<Case> cases = {
        {"after the greeting", "", {{3, ""}}, 408, limits.reply},
        {"after the authentication", "alice", {{4, Bytes("05 02")}, {14, ""}}, 407, limits.reply},
        {"after the CONNECT request", "", {{3, Bytes("05 00")}, {10, ""}}, 408, limits.connectReply},
        {"inside the bound address", "", {{3, Bytes("05 00")}, {10, Bytes("05 00 00 01")}}, 408, limits.reply},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        // Written by the peer's script while this thread is in the handshake. It is declared
        // before the peer so that it outlives it.
        std::atomic<bool> hungUp{false};
        ScriptedPeer peer([&](PeerConnection& c) {
            // Play returns here with the connection still open, so the next line can observe
            // whether the client is the one to close it.
            Play(tc.steps, Tail::Close)(c);
            hungUp = c.WaitForClose(20s);
        });
        boost::asio::io_context owner;
        Transport::SOCKS5Client client(owner, limits);
        client.Connect(Socks(peer.port(), tc.user, "secret"));
        tqtest::LogCapture errors("Error");
        // Taken after Connect, so the time spent connecting does not count towards the limit.
        const auto start = std::chrono::steady_clock::now();
        const auto out = RunTarget(client, "10.1.2.3", 443);
        // A lower bound only: a loaded machine can stretch the wait, but ending before the limit
        // would mean that a shorter one was applied.
        EXPECT_GE(std::chrono::steady_clock::now() - start, tc.limit);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, tc.code);
        EXPECT_EQ(errors.Lines(), std::vector<std::string>{"SOCKS5Client: Read operation timed out"});
        EXPECT_FALSE(client.IsConnected());
        // The flag is stored by the script, possibly after RunTarget has returned, so the script
        // must be done before it is read.
        ASSERT_TRUE(peer.WaitScriptsDone(1));
        EXPECT_TRUE(hungUp.load());
    }
}

// Pins the values of a default-constructed ProxyTimeouts. The test that disconnects from another
// thread starts from these defaults too and changes only the reply limit.
TEST(SOCKS5Client, ProductionLimits)
{
    const Transport::ProxyTimeouts t;
    EXPECT_EQ(t.connect, 10s);
    EXPECT_EQ(t.reply, 5s);
    EXPECT_EQ(t.connectReply, 10s);
}

// Three ways to have no link: Connect never called, the connection refused, and a configuration
// that already carries an error. Connect reports its failures in the log; a later handshake
// attempt reports the missing link through its callback.
TEST(SOCKS5Client, WithoutAProxyConnection)
{
    boost::asio::io_context owner;
    tqtest::LogCapture errors("Error");
    {
        Transport::SOCKS5Client client(owner, Socks5Timeouts());
        const auto out = RunTarget(client, "10.1.2.3", 443);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.code, 408);
        EXPECT_EQ(out.text, "Not connected to proxy");
    }
    Transport::SOCKS5Client client(owner, Socks5Timeouts());
    // Supplies a port on which connections are refused.
    tqtest::ReservedPort closed;
    client.Connect(Socks(closed.port()));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(errors.Contains("SOCKS5Client: Failed to connect to proxy: Connection refused"));
    EXPECT_EQ(RunTarget(client, "10.1.2.3", 443).text, "Not connected to proxy");

    // The port given here is replaced at once. What counts is the error text, which Connect logs
    // as its reason for failing.
    Transport::ProxyConfig invalid = Socks(1080);
    invalid.port = 0;
    invalid.error = "ProxyPort 70000 is outside 1..65535";
    Transport::SOCKS5Client refused(owner, Socks5Timeouts());
    refused.Connect(invalid);
    EXPECT_FALSE(refused.IsConnected());
    EXPECT_TRUE(errors.Contains("SOCKS5Client: Failed to connect to proxy: ProxyPort 70000 is outside 1..65535"));
}

// Fields the one-byte lengths cannot carry are refused before a byte goes out.
TEST(SOCKS5Client, OverlongFieldsAreRefusedBeforeSending)
{
    // The peer sends nothing and only waits for the close, so its record shows whether a client
    // sent anything at all.
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(20s); });
    boost::asio::io_context owner;
    tqtest::LogCapture errors("Error");

    Transport::SOCKS5Client longUser(owner, Socks5Timeouts());
    // 256 is the first length beyond the one-byte maximum of 255; cut to a byte it would become 0.
    longUser.Connect(Socks(peer.port(), std::string(256, 'u'), "pw"));
    auto out = RunTarget(longUser, "10.1.2.3", 443);
    EXPECT_EQ(out.code, 407);
    EXPECT_EQ(out.text, "Authentication failed");

    Transport::SOCKS5Client longHost(owner, Socks5Timeouts());
    longHost.Connect(Socks(peer.port()));
    // The outcome is that of the CONNECT step although not even the greeting has gone out: the
    // host is checked before the handshake starts.
    out = RunTarget(longHost, std::string(256, 'h'), 443);
    EXPECT_EQ(out.code, 408);
    EXPECT_EQ(out.text, "Failed to send connect request");

    EXPECT_TRUE(errors.Contains("SOCKS5Client: User name or password longer than 255 bytes"));
    EXPECT_TRUE(errors.Contains("SOCKS5Client: Target host name longer than 255 bytes"));
    // Each script ends when its client closes; without these calls the wait below would depend on
    // the scripts' own 20 s limit.
    longUser.Disconnect();
    longHost.Disconnect();
    ASSERT_TRUE(peer.WaitScriptsDone(2));
    // The index is the order of connection: longUser came first, longHost second.
    EXPECT_EQ(peer.Received(0), "");
    EXPECT_EQ(peer.Received(1), "");
}

// The owner ends the tunnel from another thread while the handshake waits for a silent
// proxy: the wait ends at once (long before the 30 s limit used here), the callback fires
// exactly once with the running step's code, and the proxy sees the connection close.
TEST(SOCKS5Client, DisconnectFromAnotherThreadEndsAWaitingHandshake)
{
    // Takes the 3-byte greeting and gives no answer, so the client is stuck in the greeting step.
    // That is why 408 and the "Wrong server" text are expected below.
    StallingProxy peer([](PeerConnection& c) { c.Read(3); });
    boost::asio::io_context owner;
    Transport::ProxyTimeouts slow;
    slow.reply = 30s;
    Transport::SOCKS5Client client(owner, slow);
    client.Connect(Socks(peer.port()));
    ASSERT_TRUE(client.IsConnected());

    // Has to be started before RunTarget, which blocks this thread until the handshake ends.
    std::thread ender = peer.AfterOpening([&] { client.Disconnect(); }, 50ms);
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunTarget(client, "10.1.2.3", 443);
    // Joined before any check: the thread uses client by reference, and destroying a joinable
    // std::thread terminates the program.
    ender.join();
    // Roomy for a slow machine yet below the 30 s reply limit, so a time-out cannot pass for a
    // disconnect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, 408);
    EXPECT_EQ(out.text, "Wrong server - not a SOCKS5 proxy");
    EXPECT_FALSE(client.IsConnected());
    // A stopped tunnel stays stopped.
    EXPECT_EQ(RunTarget(client, "10.1.2.3", 443).text, "Not connected to proxy");
}

// The WebSocket calls the tunnel from a handler its own I/O thread is running: the
// handshake must not run that context, and the socket comes back bound to it for async use.
TEST(SOCKS5Client, RunsInsideAHandlerOfTheOwnersContext)
{
    ScriptedPeer peer(Play({{3, Bytes("05 00")}, {10, kBoundV4}}, Tail::Echo));
    boost::asio::io_context owner;
    Transport::SOCKS5Client client(owner, GenerousTimeouts());
    // The tunnel and the answer live outside the handler because the asynchronous operations go on
    // using them after it has returned.
    boost::asio::ip::tcp::socket tunnel(owner);
    std::string answer(4, '\0');
    // Stays -1 if the callback never fires.
    int code = -1;
    bool otherHandlerRanInside = false;
    // True only while the handler below is inside the client. If the client ran the owner's
    // context, the queued handler would see true and copy it into otherHandlerRanInside.
    bool inHandshake = false;

    boost::asio::post(owner, [&] {
        inHandshake = true;
        // Queued on the owner's context: must not run while the handshake is in progress.
        boost::asio::post(owner, [&] { otherHandlerRanInside = inHandshake; });
        client.Connect(Socks(peer.port()));
        client.ConnectToTarget("10.1.2.3", 443, [&](int c, std::string_view) { code = c; });
        inHandshake = false;
        // The code can be tested here because the callback fires before ConnectToTarget returns.
        // Leaving early starts no asynchronous work, so run() still ends and the check after it
        // reports the code.
        if (code != 200)
            return;
        tunnel = std::move(*client.GetSocket());
        boost::asio::async_write(tunnel, boost::asio::buffer("ping", 4), [&](auto ec, std::size_t) {
            if (!ec)
                boost::asio::async_read(tunnel, boost::asio::buffer(answer), [](auto, std::size_t) {});
        });
    });
    // Returns once the handlers and the write and read they started are finished, so the results
    // can be checked without further waiting.
    owner.run();
    EXPECT_EQ(code, 200);
    EXPECT_FALSE(otherHandlerRanInside);
    EXPECT_EQ(answer, "pong");
}
