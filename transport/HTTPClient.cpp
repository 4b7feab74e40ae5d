#include "transport/HTTPClient.h"

#include "transport/NameLookup.h"
#include "transport/ProxyClient.h"
#include "transport/URI.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace Transport
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// What Cancel reaches from another thread: the contexts of the connections the client's
// thread is building or using (two while Connect replaces one), and their proxy tunnels.
struct HTTPCancelState
{
    std::mutex mutex;
    bool cancelled = false;                                 // guarded by mutex
    std::vector<boost::asio::io_context*> contexts;         // guarded by mutex
    std::vector<ProxyClient*> tunnels;                      // guarded by mutex

    template <typename T>
    static void Remove(std::vector<T*>& list, T* item)
    {
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
};

// A connection of one kind: plain or TLS, direct or through the proxy. Built by
// HTTPClient::Connect, used and destroyed on the client's thread.
class IImpl
{
public:
    virtual std::string Request(std::string_view target, std::string_view method, std::string_view body) = 0;
    virtual std::string RequestWithProgress(std::string_view target, std::string_view method, std::string_view body,
                                            const HTTPProgressCallback& progress) = 0;
    virtual bool IsConnected() const = 0;
    virtual void Disconnect() = 0;
    virtual int LastStatus() const = 0;
    virtual ~IImpl() = default;
};

namespace
{

constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::uint64_t kBodyLimit = 20971520;          // Request
constexpr std::uint64_t kProgressBodyLimit = 104857600; // RequestWithProgress (the program download)
constexpr std::size_t kReadBuffer = 65536;
constexpr auto kShutdownWait = std::chrono::seconds(2); // for the server's half of the TLS close
constexpr std::string_view kUserAgent = "Tessellink-HTTPClient/1.0";

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// "[::1]" names the IPv6 host ::1: resolving and certificate checks want the bare address,
// the Host field keeps the brackets.
std::string Unbracket(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::optional<uint16_t> ParsePort(const std::string& text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// A large announced body is reserved at once and, where the system offers transparent huge
// pages, backed by them: a 50 MiB download otherwise spends a good share of its processor
// time taking 4 KiB page faults on the fresh buffer.
void PrepareBody(std::string& body, std::uint64_t total)
{
    constexpr std::uint64_t kHugePage = 2u * 1024 * 1024;
    if (total < 2 * kHugePage)
        return;
    body.reserve(static_cast<std::size_t>(total));
    const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const std::uintptr_t last = (begin + body.capacity()) & ~std::uintptr_t(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

beast::tcp_stream& Lowest(PlainStream& s)
{
    return s;
}
beast::tcp_stream& Lowest(TlsStream& s)
{
    return beast::get_lowest_layer(s);
}

// What all four kinds share: the private context, the request and response handling and
// the failure reports. The context is driven only inside a call, by the calling thread.
template <typename Stream>
class HttpConnection : public IImpl
{
public:
    std::string Request(std::string_view target, std::string_view method, std::string_view body) override
    {
        return Exchange("Request", target, method, body, nullptr);
    }

    std::string RequestWithProgress(std::string_view target, std::string_view method, std::string_view body,
                                    const HTTPProgressCallback& progress) override
    {
        return Exchange("RequestWithProgress", target, method, body, &progress);
    }

    bool IsConnected() const override { return stream_ && Lowest(*stream_).socket().is_open(); }
    int LastStatus() const override { return lastStatus_; }

protected:
    HttpConnection(const char* name, std::string_view url, HTTPErrorCallback onError, HTTPTimeouts timeouts,
                   std::shared_ptr<HTTPCancelState> cancel)
        : name_(name), onError_(std::move(onError)), timeouts_(timeouts), systemLog_(spdlog::get("System")),
          errorLog_(spdlog::get("Error")), cancel_(std::move(cancel))
    {
        std::string scheme;
        ParseURI(url, scheme, host_, port_);
        std::lock_guard<std::mutex> lock(cancel_->mutex);
        cancel_->contexts.push_back(&ioContext_);
    }

    ~HttpConnection() override
    {
        std::lock_guard<std::mutex> lock(cancel_->mutex);
        HTTPCancelState::Remove(cancel_->contexts, &ioContext_);
    }

    // Readies the context for the next step; false once the client was cancelled. Under
    // the cancel lock, so a Cancel either comes first or stops what follows.
    bool Rearm()
    {
        std::lock_guard<std::mutex> lock(cancel_->mutex);
        if (cancel_->cancelled)
            return false;
        ioContext_.restart();
        return true;
    }

    // Runs one asynchronous step to its end on the private context.
    template <typename Initiate>
    error_code Run(Initiate&& initiate, std::size_t* transferred = nullptr)
    {
        if (!Rearm())
            return asio::error::operation_aborted;
        auto state = std::make_shared<std::tuple<bool, error_code, std::size_t>>(false, error_code{}, 0);
        initiate([state](const error_code& ec, std::size_t n) { *state = {true, ec, n}; });
        // A Cancel stops the context: run_one returns without the step's end.
        while (!std::get<0>(*state) && ioContext_.run_one() != 0)
        {
        }
        if (!std::get<0>(*state))
        {
            Abandon();
            return asio::error::operation_aborted;
        }
        if (transferred)
            *transferred = std::get<2>(*state);
        return std::get<1>(*state);
    }

    // Resolves host and port within the connect limit. A lookup left behind (cancelled, or
    // out of time) finishes on its own thread; nothing here waits for it, not even the
    // connection's destruction.
    error_code Resolve(tcp::resolver::results_type& results)
    {
        if (!Rearm())
            return asio::error::operation_aborted;
        auto state = std::make_shared<std::tuple<bool, error_code, tcp::resolver::results_type>>();
        lookup_.Start(Unbracket(host_), port_, [state](const error_code& ec, tcp::resolver::results_type r) {
            *state = {true, ec, std::move(r)};
        });
        const auto deadline = std::chrono::steady_clock::now() + timeouts_.connect;
        while (!std::get<0>(*state) && !ioContext_.stopped() && std::chrono::steady_clock::now() < deadline)
            ioContext_.run_one_until(deadline);
        if (!std::get<0>(*state))
        {
            lookup_.Cancel();
            return ioContext_.stopped() ? asio::error::operation_aborted : asio::error::timed_out;
        }
        results = std::move(std::get<2>(*state));
        return std::get<1>(*state);
    }

    error_code ConnectTcp(const tcp::resolver::results_type& endpoints)
    {
        auto& lowest = Lowest(*stream_);
        lowest.expires_after(timeouts_.connect);
        const auto ec = Run([&](auto done) {
            lowest.async_connect(endpoints, [done](const error_code& e, const tcp::endpoint&) { done(e, 0); });
        });
        lowest.expires_never();
        return ec;
    }

    // TLS kinds: server name, then the verifying handshake. A failed handshake closes the
    // connection: it must never count as connected.
    bool HandshakeTls()
    {
        if constexpr (std::is_same_v<Stream, TlsStream>)
        {
            const std::string name = Unbracket(host_);
            if (!SSL_set_tlsext_host_name(stream_->native_handle(), name.c_str()))
            {
                const error_code ec(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
                Fail(name_ + " :: SSL_set_tlsext_host_name", ec);
                Close();
                return false;
            }
            auto& lowest = Lowest(*stream_);
            lowest.expires_after(timeouts_.connect);
            const auto ec = Run([&](auto done) {
                stream_->async_handshake(ssl::stream_base::client, [done](const error_code& e) { done(e, 0); });
            });
            lowest.expires_never();
            if (ec)
            {
                Fail(name_ + " :: handshake error", ec);
                Close();
                return false;
            }
        }
        return true;
    }

    // A client context verifying the chain against the default trust store (SSL_CERT_FILE
    // and SSL_CERT_DIR apply) and that the certificate names the URL's host.
    std::unique_ptr<ssl::context> MakeTlsContext()
    {
        try
        {
            auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
            context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
            context->set_default_verify_paths();
            context->set_verify_mode(ssl::verify_peer);
            context->set_verify_callback(ssl::host_name_verification(Unbracket(host_)));
            return context;
        }
        catch (const boost::system::system_error& e)
        {
            Fail(name_ + " :: TLS context error", e.code());
            return nullptr;
        }
    }

    void Fail(const std::string& what, const error_code& ec)
    {
        errorLog_->error("{0} (v: {1:d}, m:{2})", what + ":", ec.value(), ec.message());
        onError_(ec.value(), ec.message());
    }

    // A step the Cancel cut short is still pending on the stream, and the stream refuses a
    // new deadline while it is: close the socket and let the step end, aborted, now.
    void Abandon()
    {
        Close();
        std::lock_guard<std::mutex> lock(cancel_->mutex);
        ioContext_.restart();
        ioContext_.poll();
        ioContext_.stop();
    }

    void Close()
    {
        if (!stream_)
            return;
        error_code ignored;
        auto& socket = Lowest(*stream_).socket();
        if (socket.is_open())
        {
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }

    const std::string name_;
    std::string host_;
    std::string port_;
    asio::io_context ioContext_;
    NameLookup lookup_{ioContext_}; // before the context goes, it drops a lookup under way
    std::unique_ptr<Stream> stream_; // null until the connection (or the tunnel) stands
    HTTPErrorCallback onError_;
    const HTTPTimeouts timeouts_;
    std::shared_ptr<spdlog::logger> systemLog_;
    std::shared_ptr<spdlog::logger> errorLog_;
    int lastPercent_ = 0; // of this connection, kept across its requests
    int lastStatus_ = 0;
    const std::shared_ptr<HTTPCancelState> cancel_;

private:
    std::string Report(const char* operation, const char* what, const error_code& ec)
    {
        Fail(name_ + "::" + operation + " :: " + what, ec);
        return {};
    }

    std::string Exchange(const char* operation, std::string_view target, std::string_view method,
                         std::string_view body, const HTTPProgressCallback* progress)
    {
        lastStatus_ = 0;
        if (!IsConnected())
            return {};
        auto& lowest = Lowest(*stream_);

        http::request<http::string_body> request{method == "POST" ? http::verb::post : http::verb::get,
                                                 beast::string_view(target.data(), target.size()), 11};
        request.set(http::field::host, host_ + ":" + port_);
        request.set(http::field::user_agent, kUserAgent);
        request.set(http::field::content_length, std::to_string(body.size()));
        request.body().assign(body.data(), body.size());
        lowest.expires_after(timeouts_.idle);
        if (auto ec = Run([&](auto done) { http::async_write(*stream_, request, done); }))
            return Report(operation, "http::write error", ec);

        beast::flat_buffer buffer;
        // Beast reads at most the buffer's free capacity per step: room for a whole TLS
        // record or more keeps large downloads to few steps.
        buffer.reserve(kReadBuffer);
        http::response_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(progress ? kProgressBodyLimit : kBodyLimit);
        lowest.expires_after(timeouts_.idle);
        if (auto ec = Run([&](auto done) { http::async_read_header(*stream_, buffer, parser, done); }))
            return Report(operation, progress ? "http::read_header error" : "http::read error", ec);

        const std::uint64_t total = parser.content_length().value_or(0);
        PrepareBody(parser.get().body(), total);
        std::uint64_t received = 0;
        while (!parser.is_done())
        {
            // The limit is on silence, not on the whole transfer: a slow but steady
            // download may take as long as it needs.
            lowest.expires_after(timeouts_.idle);
            std::size_t consumed = 0;
            if (auto ec = Run([&](auto done) { http::async_read_some(*stream_, buffer, parser, done); }, &consumed))
                return Report(operation, progress ? "http::read_some error" : "http::read error", ec);
            if (!progress)
                continue;
            received += consumed;
            const int percent = total == 0 ? 0 : static_cast<int>(received * 100 / total);
            if (*progress && percent != lastPercent_)
            {
                (*progress)(received, total, percent);
                lastPercent_ = percent;
            }
            std::this_thread::yield();
        }
        lowest.expires_never();

        auto& response = parser.get();
        lastStatus_ = response.result_int();
        if (lastStatus_ < 200 || lastStatus_ > 299)
        {
            // The callers look for words in the body or write it out as the program: an
            // error page must not pass for a result.
            std::string reason(response.reason());
            if (reason.empty())
                reason = "HTTP status " + std::to_string(lastStatus_);
            errorLog_->error("{0}::{1} :: http status error: (v: {2:d}, m:{3})", name_, operation, lastStatus_, reason);
            onError_(lastStatus_, reason);
            return {};
        }
        return std::move(response.body());
    }
};

// Plain TCP to the server.
class HttpImplDirect final : public HttpConnection<PlainStream>
{
public:
    HttpImplDirect(std::string_view url, HTTPErrorCallback onError, HTTPTimeouts timeouts,
                   std::shared_ptr<HTTPCancelState> cancel)
        : HttpConnection("HttpImplDirect", url, std::move(onError), timeouts, std::move(cancel))
    {
        if (host_.empty())
            return;
        if (port_.empty())
            port_ = "80";
        tcp::resolver::results_type endpoints;
        if (auto ec = Resolve(endpoints))
        {
            Fail(name_ + " :: resolver error", ec);
            return;
        }
        stream_ = std::make_unique<PlainStream>(ioContext_);
        if (auto ec = ConnectTcp(endpoints))
        {
            stream_.reset();
            Fail(name_ + " :: connect error", ec);
            return;
        }
    }
    ~HttpImplDirect() override { Disconnect(); }
    void Disconnect() override { Close(); }
};

// TLS to the server.
class HttpsImplDirect final : public HttpConnection<TlsStream>
{
public:
    HttpsImplDirect(std::string_view url, HTTPErrorCallback onError, HTTPTimeouts timeouts,
                    std::shared_ptr<HTTPCancelState> cancel)
        : HttpConnection("HttpsImplDirect", url, std::move(onError), timeouts, std::move(cancel))
    {
        if (host_.empty())
            return;
        if (port_.empty())
            port_ = "443";
        tls_ = MakeTlsContext();
        if (!tls_)
            return;
        tcp::resolver::results_type endpoints;
        if (auto ec = Resolve(endpoints))
        {
            Fail(name_ + " :: resolver error", ec);
            return;
        }
        stream_ = std::make_unique<TlsStream>(ioContext_, *tls_);
        if (auto ec = ConnectTcp(endpoints))
        {
            stream_.reset();
            Fail(name_ + " :: connect error", ec);
            return;
        }
        HandshakeTls();
    }
    ~HttpsImplDirect() override
    {
        Disconnect();
        stream_.reset(); // before the context it was made with
    }

    void Disconnect() override
    {
        if (!IsConnected())
            return;
        // Our close_notify goes out; the wait for the server's is short and its errors
        // (many servers just hang up) do not matter.
        auto& lowest = Lowest(*stream_);
        lowest.expires_after(std::min<std::chrono::milliseconds>(timeouts_.idle, kShutdownWait));
        Run([&](auto done) { stream_->async_shutdown([done](const error_code& e) { done(e, 0); }); });
        Close();
    }

private:
    std::unique_ptr<ssl::context> tls_;
};

// The proxy kinds: the tunnel is built with the client's proxy settings, then the
// connection goes on over the tunnel's socket exactly as over a direct one.
template <typename Stream>
class HttpTunnelled : public HttpConnection<Stream>
{
protected:
    using Base = HttpConnection<Stream>;
    using Base::Fail;
    using Base::host_;
    using Base::name_;
    using Base::port_;

    HttpTunnelled(const char* name, std::string_view url, const ProxyConfig& config, HTTPErrorCallback onError,
                  HTTPTimeouts timeouts, std::shared_ptr<HTTPCancelState> cancel, const char* defaultPort,
                  const char* unreachableText)
        : Base(name, url, std::move(onError), timeouts, std::move(cancel))
    {
        if (host_.empty() || !config.enabled)
            return;
        ProxyTimeouts tunnelTimeouts;
        tunnelTimeouts.connect = timeouts.connect;
        proxy_ = std::make_unique<ProxyClient>(this->ioContext_, tunnelTimeouts);
        {
            // A tunnel made after the Cancel starts stopped.
            std::lock_guard<std::mutex> lock(this->cancel_->mutex);
            this->cancel_->tunnels.push_back(proxy_.get());
            if (this->cancel_->cancelled)
                proxy_->Disconnect();
        }
        proxy_->Connect(config);
        // The tunnel's Connect has ended when it returns: no need to poll.
        if (!proxy_->IsConnected())
        {
            this->errorLog_->error("{} :: {}", name_, unreachableText);
            this->onError_(-1, unreachableText);
            return;
        }
        const std::string portText = port_.empty() ? defaultPort : port_;
        const auto port = ParsePort(portText);
        if (!port)
        {
            this->errorLog_->error("{} :: invalid port: {}", name_, portText);
            this->onError_(-1, "Invalid port: " + portText);
            return;
        }
        proxy_->ConnectToTarget(host_, *port, [this](int code, std::string_view text) {
            if (code == 200)
            {
                this->systemLog_->trace("{} :: Connected to target via proxy", name_);
                tunnelReady_ = true;
            }
            else
            {
                this->errorLog_->error("{} :: Proxy connect to target failed: {}, code: {}", name_, text, code);
                this->onError_(code, text);
            }
        });
    }

    ~HttpTunnelled() override
    {
        std::lock_guard<std::mutex> lock(this->cancel_->mutex);
        HTTPCancelState::Remove(this->cancel_->tunnels, proxy_.get());
    }

    // The tunnel's socket, re-bound to this connection's context, once the tunnel stands.
    tcp::socket* TakeTunnel() { return tunnelReady_ ? proxy_->GetSocket() : nullptr; }

    void DropTunnel()
    {
        if (proxy_)
            proxy_->Disconnect();
        tunnelReady_ = false;
    }

    std::unique_ptr<ProxyClient> proxy_;
    bool tunnelReady_ = false;
};

// Plain TCP through the proxy.
class HttpImplProxy final : public HttpTunnelled<PlainStream>
{
public:
    HttpImplProxy(std::string_view url, const ProxyConfig& config, HTTPErrorCallback onError, HTTPTimeouts timeouts,
                  std::shared_ptr<HTTPCancelState> cancel)
        : HttpTunnelled("HttpImplProxy", url, config, std::move(onError), timeouts, std::move(cancel), "80",
                        "Failed to connect to proxy")
    {
        if (auto* socket = TakeTunnel())
            stream_ = std::make_unique<PlainStream>(std::move(*socket));
    }
    ~HttpImplProxy() override { Disconnect(); }

    void Disconnect() override
    {
        DropTunnel();
        Close();
    }
};

// TLS through the proxy.
class HttpsImplProxy final : public HttpTunnelled<TlsStream>
{
public:
    HttpsImplProxy(std::string_view url, const ProxyConfig& config, HTTPErrorCallback onError, HTTPTimeouts timeouts,
                   std::shared_ptr<HTTPCancelState> cancel)
        : HttpTunnelled("HttpsImplProxy", url, config, std::move(onError), timeouts, std::move(cancel), "443",
                        "Failed to connect to the proxy")
    {
        auto* socket = TakeTunnel();
        if (!socket)
            return;
        tls_ = MakeTlsContext();
        if (!tls_)
            return;
        stream_ = std::make_unique<TlsStream>(std::move(*socket), *tls_);
        HandshakeTls();
    }
    ~HttpsImplProxy() override { Disconnect(); }

    void Disconnect() override
    {
        DropTunnel();
        stream_.reset(); // closes the socket; no TLS close is sent through the tunnel
    }

private:
    std::unique_ptr<ssl::context> tls_;
};

} // namespace

HTTPClient::HTTPClient(ProxyConfig proxy, HTTPErrorCallback onError, HTTPTimeouts timeouts)
    : cancel_(std::make_shared<HTTPCancelState>()),
      onError_(onError ? std::move(onError) : [](int, std::string_view) {}), proxy_(std::move(proxy)),
      timeouts_(timeouts)
{
}

void HTTPClient::Cancel()
{
    std::lock_guard<std::mutex> lock(cancel_->mutex);
    cancel_->cancelled = true;
    for (auto* context : cancel_->contexts)
        context->stop();
    for (auto* tunnel : cancel_->tunnels)
        tunnel->Disconnect();
}

HTTPClient::~HTTPClient()
{
    Disconnect();
}

void HTTPClient::Connect(std::string_view url)
{
    {
        std::lock_guard<std::mutex> lock(cancel_->mutex);
        if (cancel_->cancelled)
            return;
    }
    std::string scheme, host, port;
    ParseURI(url, scheme, host, port);
    const bool tls = SchemeIs(scheme, "https");
    std::unique_ptr<IImpl> fresh;
    if (proxy_.enabled)
    {
        if (tls)
            fresh = std::make_unique<HttpsImplProxy>(url, proxy_, onError_, timeouts_, cancel_);
        else
            fresh = std::make_unique<HttpImplProxy>(url, proxy_, onError_, timeouts_, cancel_);
    }
    else if (tls)
        fresh = std::make_unique<HttpsImplDirect>(url, onError_, timeouts_, cancel_);
    else
        fresh = std::make_unique<HttpImplDirect>(url, onError_, timeouts_, cancel_);
    // The old connection stays open until the new one's set-up has finished.
    Disconnect();
    connection_ = std::move(fresh);
}

std::string HTTPClient::Request(std::string_view target, std::string_view method, std::string_view body)
{
    return connection_ ? connection_->Request(target, method, body) : std::string();
}

std::string HTTPClient::RequestWithProgress(std::string_view target, std::string_view method, std::string_view body,
                                            HTTPProgressCallback progress)
{
    return connection_ ? connection_->RequestWithProgress(target, method, body, progress) : std::string();
}

int HTTPClient::LastStatus() const
{
    return connection_ ? connection_->LastStatus() : 0;
}

void HTTPClient::Disconnect()
{
    if (!connection_)
        return;
    connection_->Disconnect();
    connection_.reset();
}

bool HTTPClient::IsConnected() const
{
    return connection_ && connection_->IsConnected();
}

} // namespace Transport
