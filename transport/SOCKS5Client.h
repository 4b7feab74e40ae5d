#pragma once

// The SOCKS5 tunnel (RFC 1928, with the RFC 1929 user and password sub-negotiation).

#include "transport/ProxyClient.h"

#include <memory>

namespace Transport
{

class SOCKS5ClientImpl;

// Owner's thread; Disconnect from any thread (see ProxyClient.h).
class SOCKS5Client : public IProxyClient
{
public:
    explicit SOCKS5Client(boost::asio::io_context& ioContext, ProxyTimeouts timeouts = {});
    ~SOCKS5Client() override;
    SOCKS5Client(const SOCKS5Client&) = delete;
    SOCKS5Client& operator=(const SOCKS5Client&) = delete;

    void Connect(const ProxyConfig& config) override;
    // Greeting, authentication when the proxy asks for it, CONNECT; the callback gets 200,
    // 407 "Authentication failed", or 408 with the failed stage's text.
    void ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback) override;
    boost::asio::ip::tcp::socket* GetSocket() override;
    bool IsConnected() const override;
    void Disconnect() override;

private:
    std::unique_ptr<SOCKS5ClientImpl> impl_;
};

} // namespace Transport
