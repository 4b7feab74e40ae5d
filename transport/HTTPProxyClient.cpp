#include "transport/HTTPProxyClient.h"

#include "transport/ProxyStream.h"

#include "app/Base64.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <sstream>
#include <string>

namespace Transport
{

namespace asio = boost::asio;
using Clock = ProxyStream::Clock;

namespace
{
constexpr std::size_t kMaxAnswer = 8192; // status line and header fields of the proxy's answer
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// The request line and Host field carry the target verbatim: anything that could end the
// line or the field (control characters, spaces) would let a crafted host add its own
// header lines, so such a target is refused.
bool IsSafeTarget(std::string_view host)
{
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// How many more bytes can be read without running past the end of the head: the blank
// line cannot be complete before the part of it the answer already ends with is.
std::size_t SafeReadSize(const std::string& answer)
{
    for (std::size_t k = kEndOfHead.size() - 1; k > 0; --k)
        if (answer.size() >= k && std::string_view(answer).substr(answer.size() - k) == kEndOfHead.substr(0, k))
            return kEndOfHead.size() - k;
    return kEndOfHead.size();
}
} // namespace

// Owner's thread; Disconnect from any thread.
class HTTPProxyClientImpl
{
public:
    HTTPProxyClientImpl(asio::io_context& ioContext, ProxyTimeouts timeouts)
        : stream_(ioContext), timeouts_(timeouts), systemLog_(spdlog::get("System")), errorLog_(spdlog::get("Error"))
    {
    }

    void Connect(const ProxyConfig& config)
    {
        host_ = config.address;
        port_ = config.port;
        user_ = config.user;
        password_ = config.password;

        ProxyStream::Call call(stream_);
        if (!call.ok())
            return;
        if (!config.error.empty())
        {
            errorLog_->error("HTTPProxyClient: Failed to connect to proxy: {}", config.error);
            connected_ = false;
            return;
        }
        const auto deadline = Clock::now() + timeouts_.connect;
        asio::ip::tcp::resolver::results_type endpoints;
        if (auto ec = stream_.Resolve(host_, port_, deadline, endpoints))
        {
            errorLog_->error("HTTPProxyClient: Failed to resolve proxy host: {}", ec.message());
            connected_ = false;
            return;
        }
        if (auto ec = stream_.Connect(endpoints, deadline))
        {
            errorLog_->error("HTTPProxyClient: Failed to connect to proxy: {}", ec.message());
            connected_ = false;
            return;
        }
        connected_ = !stream_.Stopped();
        systemLog_->trace("HTTPProxyClient: Connected to proxy {}:{}", host_, port_);
    }

    std::pair<int, std::string> ConnectToTarget(std::string_view host, uint16_t port)
    {
        ProxyStream::Call call(stream_);
        if (!connected_ || !call.ok())
            return {408, "Not connected to proxy"};

        if (!IsSafeTarget(host))
        {
            errorLog_->error("HTTPProxyClient: Failed to send CONNECT request: invalid target host");
            return {400, "Failed to send CONNECT request: invalid target host"};
        }
        const std::string target = std::string(host) + ":" + std::to_string(port);
        std::string head = "CONNECT " + target + " HTTP/1.1\r\n";
        head += "Host: " + target + "\r\n";
        head += "Proxy-Connection: Keep-Alive\r\n";
        head += "User-Agent: Tessellink/1.0\r\n";
        if (!user_.empty())
            head += "Proxy-Authorization: " + CreateBasicAuthHeader() + "\r\n";
        head += "\r\n";

        auto& socket = stream_.Socket();
        if (!socket.is_open())
        {
            errorLog_->error("HTTPProxyClient: Socket is not open before sending CONNECT request");
            return {408, "Socket is not open"};
        }
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        socket.set_option(asio::socket_base::linger(true, 10), ignored);

        if (auto ec = stream_.Write(asio::buffer(head), Clock::now() + timeouts_.connect))
        {
            errorLog_->error("HTTPProxyClient: Failed to send CONNECT request: {}", ec.message());
            return {400, "Failed to send CONNECT request: " + ec.message()};
        }

        std::string answer;
        if (auto failure = ReadAnswer(answer); !failure.empty())
        {
            errorLog_->error("HTTPProxyClient: Failed to read response: {}", failure);
            return {400, "Failed to read response: " + failure};
        }

        // Version (not examined), status, reason (ignored).
        std::istringstream line(answer.substr(0, answer.find("\r\n")));
        std::string version;
        int status = 0;
        line >> version;
        if (!(line >> status))
            status = 0;

        if (status == 200)
        {
            if (auto ec = stream_.HandOver())
            {
                errorLog_->error("HTTPProxyClient: Failed to read response: {}", ec.message());
                return {400, "Failed to read response: " + ec.message()};
            }
            systemLog_->trace("HTTPProxyClient: CONNECT request successful to {}:{}", host, port);
            return {200, ""};
        }
        if (status == 407 || status == 401)
        {
            // Some proxies (tinyproxy) answer a CONNECT carrying wrong credentials with 401:
            // addressed to the proxy itself, it can only mean the credentials were refused,
            // and owners know that outcome as 407, so it is reported with the 407 text.
            std::string text = "HTTP proxy requires authentication (407)";
            errorLog_->error("HTTPProxyClient: CONNECT request failed: {}", text);
            return {407, std::move(text)};
        }
        std::string text = "HTTP proxy returned status: " + std::to_string(status);
        errorLog_->error("HTTPProxyClient: CONNECT request failed: {}", text);
        return {status, std::move(text)};
    }

    void Disconnect()
    {
        auto ec = stream_.Stop();
        connected_ = false;
        if (ec)
            errorLog_->error("HTTPProxyClient: Error closing socket: {}", ec.message());
    }

    std::string CreateBasicAuthHeader() const { return "Basic " + Common::toBase64(user_ + ":" + password_); }

    asio::ip::tcp::socket* GetSocket() { return &stream_.OwnerSocket(); }
    bool IsConnected() const { return connected_.load() && stream_.IsOpen(); }

private:
    // Reads the answer up to and including its blank line, never a byte past it (those
    // belong to the tunnel), bounded in size and time. Empty on success, else the failure.
    std::string ReadAnswer(std::string& answer)
    {
        const auto deadline = Clock::now() + timeouts_.connectReply;
        char piece[kEndOfHead.size()];
        while (answer.size() < kEndOfHead.size() || answer.compare(answer.size() - 4, 4, kEndOfHead) != 0)
        {
            if (answer.size() >= kMaxAnswer)
                return "answer head longer than " + std::to_string(kMaxAnswer) + " bytes";
            const std::size_t want = std::min(SafeReadSize(answer), kMaxAnswer - answer.size());
            std::size_t got = 0;
            if (auto ec = stream_.ReadSome(asio::buffer(piece, want), got, deadline))
                return ec.message();
            answer.append(piece, got);
        }
        return {};
    }

    ProxyStream stream_;
    const ProxyTimeouts timeouts_;
    std::string host_;
    uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    std::atomic<bool> connected_{false};
    std::shared_ptr<spdlog::logger> systemLog_;
    std::shared_ptr<spdlog::logger> errorLog_;
};

HTTPProxyClient::HTTPProxyClient(asio::io_context& ioContext, ProxyTimeouts timeouts)
    : impl_(std::make_unique<HTTPProxyClientImpl>(ioContext, timeouts))
{
}

HTTPProxyClient::~HTTPProxyClient()
{
    impl_->Disconnect();
}

void HTTPProxyClient::Connect(const ProxyConfig& config)
{
    impl_->Connect(config);
}

void HTTPProxyClient::ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback)
{
    const auto [code, text] = impl_->ConnectToTarget(host, port);
    if (callback)
        callback(code, text);
}

asio::ip::tcp::socket* HTTPProxyClient::GetSocket()
{
    return impl_->GetSocket();
}

bool HTTPProxyClient::IsConnected() const
{
    return impl_->IsConnected();
}

void HTTPProxyClient::Disconnect()
{
    impl_->Disconnect();
}

} // namespace Transport
