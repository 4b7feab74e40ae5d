#pragma once

// Proxy tunnels (HTTP CONNECT, SOCKS5) for the TCP connections to the server.
//
// Threads and I/O contexts
// ------------------------
// A tunnel is built with the owner's io_context (the WebSocket connection's event loop, or
// the HTTP client's private context). Connect and ConnectToTarget run on the owner's thread
// and block it until their step has ended, but they never run the owner's io_context: each
// tunnel does its network work on a private io_context of its own, driven only by the
// blocking call itself. So both may be called from inside a handler that the owner's thread
// is running (WebSocket: the posted ConnectViaProxy step) without a nested run/run_one on
// a context another run is already inside.
//
//   owner thread:  Connect(cfg)                 resolve + TCP connect to the proxy (private ctx)
//                  IsConnected()                final as soon as Connect has returned
//                  ConnectToTarget(h, p, cb)    handshake (private ctx); cb called exactly once
//                                               before it returns
//                  on 200: GetSocket()          the connected socket, already re-bound to the
//                                               owner's io_context; move it into your stream:
//                                                 beast::tcp_stream s(std::move(*GetSocket()));
//                                               or  ssl_stream<tcp_stream>(std::move(*GetSocket()), ctx)
//   any thread:    Disconnect()                 ends a waiting Connect/ConnectToTarget promptly:
//                                               the step fails (the callback still fires once,
//                                               on the owner's thread); safe against the owner
//                                               thread using the proxy socket at that moment
//   destructor:    on the owner's thread, or after it has left the tunnel's calls.
//
// After code 200 the socket belongs to the owner: Disconnect then only sets the stop flags
// and leaves the socket alone (the owner closes it through its stream; a socket that was
// never taken is closed by the tunnel's destructor).
//
// Every step has a deadline (see ProxyTimeouts), so a silent proxy cannot hold the owner's
// thread; an expired step closes the proxy connection and fails like a read error.

#include "transport/ProxyConfig.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace boost::asio
{
class io_context;
}

namespace Transport
{

// Result of ConnectToTarget: 200 the tunnel stands (empty text); 407 the proxy refused the
// credentials; 400 and 408 the proxy could not be used; any other number an HTTP proxy's
// own status.
using ProxyResultCallback = std::function<void(int code, std::string_view text)>;

// Time limits of the tunnel steps. Production values are the defaults; tests pass short ones.
struct ProxyTimeouts
{
    std::chrono::milliseconds connect{10000};      // resolving + TCP connect to the proxy; each request write
    std::chrono::milliseconds reply{5000};         // each SOCKS5 reply (method, auth, bound address and port)
    std::chrono::milliseconds connectReply{10000}; // SOCKS5 CONNECT reply header; the HTTP proxy's whole answer
};

// Called as described at the top of this file.
class IProxyClient
{
public:
    virtual void Connect(const ProxyConfig& config) = 0;
    virtual void ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback) = 0;
    virtual boost::asio::ip::tcp::socket* GetSocket() = 0;
    virtual bool IsConnected() const = 0;
    virtual void Disconnect() = 0;
    virtual ~IProxyClient() = default;
};

// The facade a connection owns: creates the tunnel kind the settings' type names (1 HTTP
// CONNECT, 2 SOCKS5) on the owner's io_context. Owner's thread, except Disconnect, which
// any thread may call at any time, also while the owner's thread is inside Connect or
// ConnectToTarget. Disconnect is final: a tunnel a later Connect creates starts stopped,
// so an ending owner never waits for a fresh proxy connection.
class ProxyClient : public IProxyClient
{
public:
    explicit ProxyClient(boost::asio::io_context& ioContext, ProxyTimeouts timeouts = {});
    ~ProxyClient() override;
    ProxyClient(const ProxyClient&) = delete;
    ProxyClient& operator=(const ProxyClient&) = delete;

    // Destroys the current tunnel (closing its connection), then creates the one the type
    // names and calls its Connect. Other types leave the facade without a tunnel.
    void Connect(const ProxyConfig& config) override;
    // Without a tunnel nothing happens and the callback is not called.
    void ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback) override;
    boost::asio::ip::tcp::socket* GetSocket() override; // null without a tunnel
    bool IsConnected() const override;                   // false without a tunnel
    void Disconnect() override;

private:
    boost::asio::io_context& ioContext_;
    const ProxyTimeouts timeouts_;

    // Swapped by Connect on the owner's thread, reached by Disconnect from any thread; the
    // tunnel's own calls run outside the lock.
    mutable std::mutex mutex_;
    std::unique_ptr<IProxyClient> tunnel_; // written under mutex_ by the owner's thread only
    bool stopped_ = false;                 // guarded by mutex_
};

} // namespace Transport
