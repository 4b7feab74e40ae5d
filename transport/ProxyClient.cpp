/*
 * Forwards proxy calls to one tunnel, which Connect replaces according to the configured type. The
 * mutex covers swapping the pointer and stopping the tunnel, not the blocking network steps, so
 * Disconnect can interrupt them.
 */
#include "transport/ProxyClient.h"

#include "transport/HTTPProxyClient.h"
#include "transport/SOCKS5Client.h"

namespace Transport
{

ProxyClient::ProxyClient(boost::asio::io_context& ioContext, ProxyTimeouts timeouts)
    : ioContext_(ioContext), timeouts_(timeouts)
{
}

ProxyClient::~ProxyClient()
{
    if (tunnel_)
        tunnel_->Disconnect();
    tunnel_.reset();
}

void ProxyClient::Connect(const ProxyConfig& config)
{
    std::unique_ptr<IProxyClient> old;
    {
        std::lock_guard lock(mutex_);
        // Once moved out, the old tunnel is out of Disconnect's reach and can be destroyed without
        // holding the lock.
        old = std::move(tunnel_);
    }
    // The previous tunnel's connection is closed before a new one is opened.
    old.reset();

    std::unique_ptr<IProxyClient> fresh;
    if (config.type == 1)
        fresh = std::make_unique<HTTPProxyClient>(ioContext_, timeouts_);
    else if (config.type == 2)
        fresh = std::make_unique<SOCKS5Client>(ioContext_, timeouts_);
    if (!fresh)
        return;
    {
        std::lock_guard lock(mutex_);
        tunnel_ = std::move(fresh);
        // A Disconnect that came before this block left only the flag, which is passed on here; a
        // later one finds the new tunnel itself.
        if (stopped_)
            tunnel_->Disconnect();
    }
    // Outside the lock: a Disconnect from another thread reaches the tunnel meanwhile.
    tunnel_->Connect(config);
}

void ProxyClient::ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback)
{
    if (tunnel_)
        tunnel_->ConnectToTarget(host, port, std::move(callback));
}

boost::asio::ip::tcp::socket* ProxyClient::GetSocket()
{
    return tunnel_ ? tunnel_->GetSocket() : nullptr;
}

bool ProxyClient::IsConnected() const
{
    return tunnel_ && tunnel_->IsConnected();
}

void ProxyClient::Disconnect()
{
    // Holding the lock keeps Connect from taking the tunnel away and destroying it during this
    // call.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (tunnel_)
        tunnel_->Disconnect();
}

} // namespace Transport
