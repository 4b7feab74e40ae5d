#pragma once

// The program's WebSocket client: the signalling link, the speed-test link and the link of
// every media-over-WebSocket socket.
//
// A handle owns at most one connection. Each connection runs on an I/O thread of its own,
// which resolves the name (or builds a proxy tunnel), connects, performs TLS when the URL
// asks for it, performs the opening handshake and then reads and writes until the link
// ends. Everything that happens is reported through the one callback:
//
//   Connect(url) --> [I/O thread] resolve/connect | proxy tunnel --> TLS --> upgrade
//                         --> event 0, then events 1/2 per message, 4 on failure
//   Send(text)   --> posted to the I/O thread, written in call order, one write in flight
//   Disconnect() --> event 3 at once; close frame behind every earlier Send, and the
//                    closing handshake on the I/O thread, which nobody waits for
//
// Ending a connection never waits for the network: a server that never answers the close
// frame holds up nobody. The connection's last event, event 3, is delivered by the ending
// call itself, and nothing of that connection is delivered after it; its closing handshake
// goes on alone on its I/O thread, which owns everything it touches, until the server
// answers or the handshake limit (and a second) has passed. At the program's exit the
// handshakes still under way are cut short, once what was handed to them has been written.
//
// Threads: any thread may call the handle. The callback runs on the connection's I/O
// thread, except event 3, which runs on the thread that ends the connection. Inside the
// callback only Send and IsConnected may be called; Connect, Disconnect, SetProxyConfig and
// the destructor wait for a callback under way to return.

#include "transport/ProxyConfig.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Transport
{

enum WSMethod : int
{
    WSConnected = 0,  // the opening handshake succeeded (empty text)
    WSText = 1,       // a text message (the message)
    WSBinary = 2,     // a binary message (its bytes)
    WSClosed = 3,     // the connection ended (empty: we closed an open link; "session not established")
    WSError = 4,      // a step failed ("on_connect ...", or "408 | ..." on the proxy road)
};

// Time and queue limits of a connection. The defaults are the production values; tests
// may pass shorter ones so that they need not wait through real timeouts.
struct WebSocketTimeouts
{
    std::chrono::milliseconds handshake{5000};       // TLS and opening handshake, closing handshake
    std::chrono::milliseconds idle{10000};           // no data for this long fails; ping at half of it
    std::chrono::milliseconds proxyHandshake{10000}; // proxy road: handshakes after the tunnel stands
    std::chrono::milliseconds proxyPollInterval{100};
    int proxyPolls = 30;                             // waits for the proxy connection, each an interval
    // Most bytes of texts waiting to be written, so that a link whose uplink stalls (while
    // the peer's pings keep it alive) cannot grow without bound. Past it a link fails with
    // event 4 "on_write send queue full"; one that drops its oldest binary messages instead
    // (a media link: late media is worthless) goes on, counting and logging the drops.
    std::size_t sendQueueBytes = std::size_t{64} << 20;
    bool dropOldestBinary = false;
};

class WebSocketImpl;

// Threads: any; see the top of this file for the callback.
class WebSocket
{
public:
    using Callback = std::function<void(WSMethod method, std::string_view text)>;

    explicit WebSocket(Callback callback, WebSocketTimeouts timeouts = {});
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Ends the current connection, then opens a new one to "ws|http://host[:port]" (plain)
    // or "wss|https://host[:port]" (TLS, chain and host name verified). Returns at once.
    void Connect(std::string_view url);
    // Queues a copy of the text: sent as a text frame when it starts with "{", as binary
    // otherwise. Never waits for the network.
    void Send(std::string_view text);
    // Ends the current connection: event 3 before it returns, nothing after.
    void Disconnect();
    // From event 0 until a closing handshake starts or the stream fails.
    bool IsConnected() const;
    // Ends the current connection and keeps the settings for the next Connect.
    void SetProxyConfig(const ProxyConfig& config);

    // Connections of the whole process that were ended and whose closing handshake is still
    // under way.
    static std::size_t ClosesUnderWay();

private:
    void End(std::shared_ptr<WebSocketImpl> connection);

    const Callback callback_;
    const WebSocketTimeouts timeouts_;

    mutable std::mutex mutex_;
    std::shared_ptr<WebSocketImpl> connection_; // guarded by mutex_
    ProxyConfig proxy_;                         // guarded by mutex_
    // Serializes the endings, so that a connection ends before the next one starts.
    std::mutex endMutex_;
};

} // namespace Transport
