#pragma once

// The HTTP CONNECT tunnel, with Basic proxy authorisation when a user is set.

#include "transport/ProxyClient.h"

#include <memory>

namespace Transport
{

class HTTPProxyClientImpl;

// Owner's thread; Disconnect from any thread (see ProxyClient.h).
class HTTPProxyClient : public IProxyClient
{
public:
    explicit HTTPProxyClient(boost::asio::io_context& ioContext, ProxyTimeouts timeouts = {});
    ~HTTPProxyClient() override;
    HTTPProxyClient(const HTTPProxyClient&) = delete;
    HTTPProxyClient& operator=(const HTTPProxyClient&) = delete;

    void Connect(const ProxyConfig& config) override;
    // One CONNECT request; the callback gets the proxy's status (200 the tunnel stands,
    // 407 credentials refused, any other its own number), 400 when the exchange failed or
    // the answer's head exceeded 8192 bytes, 408 without a proxy connection.
    void ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback) override;
    boost::asio::ip::tcp::socket* GetSocket() override;
    bool IsConnected() const override;
    void Disconnect() override;

private:
    std::unique_ptr<HTTPProxyClientImpl> impl_;
};

} // namespace Transport
