/*
 * Checks the facade that makes a tunnel of the configured kind and passes calls on to it. Connect
 * chooses by the type number, ConnectToTarget runs the handshake and reports through the callback,
 * and Disconnect ends the current tunnel and bars later ones. Scripted peers play the proxy, and
 * promises order the steps between their threads and the test's where two connections or two
 * threads meet.
 */
#include "transport/ProxyClient.h"

#include "tests/support/ScriptedPeer.h"
#include "tests/transport/ProxyTestUtil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using namespace tqtest::proxy;
using tqtest::Bytes;
using tqtest::PeerConnection;
using tqtest::ScriptedPeer;

namespace
{

// Grants a SOCKS5 tunnel without authentication, then holds the connection.
void GrantSocks(PeerConnection& c)
{
    c.Read(3);
    c.Write(Bytes("05 00"));
    c.Read(10);
    c.Write(Bytes("05 00 00 01 7F 00 00 01 1F 90"));
    c.WaitForClose(20s);
}

} // namespace

// Before any Connect there is no tunnel to report a failure, so the callback is not called at all.
// Callers can't count on a code in this state.
TEST(ProxyClient, EmptyFacadeDoesNothing)
{
    boost::asio::io_context owner;
    Transport::ProxyClient proxy(owner);
    EXPECT_EQ(proxy.GetSocket(), nullptr);
    EXPECT_FALSE(proxy.IsConnected());
    bool called = false;
    proxy.ConnectToTarget("server.example", 443, [&](int, std::string_view) { called = true; });
    EXPECT_FALSE(called);
    proxy.Disconnect();
}

// The type picks the tunnel: 1 speaks HTTP CONNECT, 2 SOCKS5, anything else makes none.
TEST(ProxyClient, TypePicksTheTunnelKind)
{
    // A promise takes one value, so this script can serve one connection. That holds because type
    // 3 below opens none and type 2 opens the first.
    std::promise<std::string> firstBytes;
    ScriptedPeer peer([&](PeerConnection& c) {
        firstBytes.set_value(c.Read(3));
        c.WaitForClose(20s);
    });
    boost::asio::io_context owner;
    {
        Transport::ProxyClient proxy(owner);
        proxy.Connect(LoopbackProxy(3, peer.port()));
        EXPECT_FALSE(proxy.IsConnected());
        EXPECT_EQ(proxy.GetSocket(), nullptr);
    }
    {
        Transport::ProxyTimeouts quick;
        // The peer reads the greeting and stays silent, so this limit is what ends the handshake,
        // with 408.
        quick.reply = 100ms;
        Transport::ProxyClient proxy(owner, quick);
        proxy.Connect(LoopbackProxy(2, peer.port()));
        EXPECT_TRUE(proxy.IsConnected());
        ASSERT_NE(proxy.GetSocket(), nullptr);
        int code = -1;
        proxy.ConnectToTarget("10.1.2.3", 443, [&](int c, std::string_view) { code = c; });
        EXPECT_EQ(code, 408);
        EXPECT_EQ(firstBytes.get_future().get(), Bytes("05 01 00"));
    }
    ScriptedPeer httpPeer([](PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        c.Write("HTTP/1.1 200 OK\r\n\r\n");
        c.WaitForClose(20s);
    });
    Transport::ProxyClient proxy(owner);
    proxy.Connect(LoopbackProxy(1, httpPeer.port()));
    int code = -1;
    proxy.ConnectToTarget("server.example", 443, [&](int c, std::string_view) { code = c; });
    EXPECT_EQ(code, 200);
    EXPECT_EQ(httpPeer.Received().rfind("CONNECT server.example:443 HTTP/1.1\r\n", 0), 0u);
    ASSERT_NE(proxy.GetSocket(), nullptr);
    EXPECT_TRUE(proxy.GetSocket()->is_open());
}

// A second Connect closes the first tunnel's connection before it opens its own: when the
// peer accepts the second connection, the first one has already ended.
TEST(ProxyClient, ConnectAgainReplacesTheTunnel)
{
    std::promise<PeerConnection*> firstPromise;
    const std::shared_future<PeerConnection*> first = firstPromise.get_future().share();
    std::promise<void> checkedPromise;
    const std::shared_future<void> checked = checkedPromise.get_future().share();
    std::atomic<int> firstClosedWhenSecondOpened{-1};
    // Tells the first connection's script from the second's. It is atomic because both scripts run
    // at the same time, the first waiting for the second.
    std::atomic<int> index{0};
    ScriptedPeer peer([&](PeerConnection& c) {
        if (index++ == 0)
        {
            // Keeps the connection untouched until the second script has looked at it.
            firstPromise.set_value(&c);
            checked.wait_for(20s);
        }
        else
        {
            // The pointer to the first connection is still valid here, since its script stays in
            // its wait until checkedPromise is set on the next line.
            firstClosedWhenSecondOpened = first.get()->ClosedByClient() ? 1 : 0;
            checkedPromise.set_value();
            c.WaitForClose(20s);
        }
    });
    boost::asio::io_context owner;
    Transport::ProxyClient proxy(owner);
    proxy.Connect(LoopbackProxy(2, peer.port()));
    ASSERT_TRUE(proxy.IsConnected());
    // The first script must have started before the second Connect, or the two connections could
    // take each other's part.
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    proxy.Connect(LoopbackProxy(2, peer.port()));
    EXPECT_TRUE(proxy.IsConnected());
    EXPECT_EQ(checked.wait_for(20s), std::future_status::ready);
    proxy.Disconnect();
    ASSERT_TRUE(peer.WaitScriptsDone(2));
    EXPECT_EQ(peer.Connections(), 2u);
    EXPECT_EQ(firstClosedWhenSecondOpened.load(), 1);
}

// Disconnect is final: the ending owner never waits for a tunnel made after it.
TEST(ProxyClient, DisconnectStopsLaterTunnels)
{
    // This peer would grant a tunnel, so the missing connection and the 408 come from the earlier
    // Disconnect alone.
    ScriptedPeer peer(GrantSocks);
    boost::asio::io_context owner;
    Transport::ProxyClient proxy(owner);
    proxy.Disconnect();
    proxy.Connect(LoopbackProxy(2, peer.port()));
    EXPECT_FALSE(proxy.IsConnected());
    int code = -1;
    proxy.ConnectToTarget("10.1.2.3", 443, [&](int c, std::string_view) { code = c; });
    EXPECT_EQ(code, 408);
    EXPECT_EQ(peer.Connections(), 0u);
}

// Disconnect from another thread while the owner's thread waits in the handshake.
TEST(ProxyClient, DisconnectFromAnotherThreadDuringTheHandshake)
{
    StallingProxy peer([](PeerConnection& c) { c.Read(3); });
    boost::asio::io_context owner;
    Transport::ProxyTimeouts slow;
    // Keeps the handshake waiting for its reply long enough for Disconnect to be what ends it.
    slow.reply = 30s;
    Transport::ProxyClient proxy(owner, slow);
    proxy.Connect(LoopbackProxy(2, peer.port()));
    std::thread ender = peer.AfterOpening([&] { proxy.Disconnect(); });
    int calls = 0;
    int code = -1;
    proxy.ConnectToTarget("10.1.2.3", 443, [&](int c, std::string_view) {
        ++calls;
        code = c;
    });
    // The other thread uses the proxy, so it must be finished before the state is checked and the
    // proxy destroyed.
    ender.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 408);
    EXPECT_FALSE(proxy.IsConnected());
}
