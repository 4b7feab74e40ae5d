/*
 * Passes each call on the handle to its current connection, which is swapped out under a short
 * lock and ended outside it. Connect, Disconnect and SetProxyConfig take endMutex_ before mutex_,
 * so endings run one at a time; Send and IsConnected take only mutex_.
 */
#include "transport/WebSocket.h"

#include "transport/WebSocketImpl.h"

namespace Transport
{

WebSocket::WebSocket(Callback callback, WebSocketTimeouts timeouts)
    : callback_(std::move(callback)), timeouts_(timeouts)
{
}

WebSocket::~WebSocket()
{
    Disconnect();
}

void WebSocket::Connect(std::string_view url)
{
    std::lock_guard<std::mutex> ending(endMutex_);
    std::shared_ptr<WebSocketImpl> old;
    ProxyConfig proxy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Until the new connection is stored below, a concurrent Send finds null and its text is
        // dropped.
        old.swap(connection_);
        proxy = proxy_;
    }
    if (old)
        End(std::move(old));

    auto fresh = std::make_shared<WebSocketImpl>(url, callback_, proxy, timeouts_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before Start, so that a Send from the first event's callback finds this
        // connection.
        connection_ = fresh;
    }
    fresh->Start();
}

void WebSocket::Send(std::string_view text)
{
    std::shared_ptr<WebSocketImpl> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy keeps the connection alive if another thread ends it meanwhile.
        connection = connection_;
    }
    if (connection)
        connection->Send(text);
}

void WebSocket::Disconnect()
{
    std::lock_guard<std::mutex> ending(endMutex_);
    std::shared_ptr<WebSocketImpl> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A repeated call swaps out null, so event 3 is not delivered twice.
        old.swap(connection_);
    }
    if (old)
        End(std::move(old));
}

bool WebSocket::IsConnected() const
{
    std::shared_ptr<WebSocketImpl> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = connection_;
    }
    return connection && connection->IsConnected();
}

void WebSocket::SetProxyConfig(const ProxyConfig& config)
{
    std::lock_guard<std::mutex> ending(endMutex_);
    std::shared_ptr<WebSocketImpl> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(connection_);
        // Takes effect at the next Connect, which copies it; nothing reconnects here.
        proxy_ = config;
    }
    if (old)
        End(std::move(old));
}

void WebSocket::End(std::shared_ptr<WebSocketImpl> connection)
{
    // Outside mutex_: a Send from inside the callback must not wait for this ending.
    connection->End();
}

std::size_t WebSocket::ClosesUnderWay()
{
    return WebSocketImpl::ClosesUnderWay();
}

} // namespace Transport
