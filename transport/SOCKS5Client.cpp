/*
 * Opens a tunnel to a target host through a SOCKS5 proxy. Connect reaches the proxy itself;
 * ConnectToTarget then runs greeting, authentication and connect request on that same stream,
 * strictly in this order, because the proxy's answer to one step decides what the next one sends.
 * The steps log their own failures and return false, which ConnectToTarget turns into a result
 * code and text: 200 for success, 407 for credentials, 408 for the rest. Once the last reply byte
 * is read, the stream is handed over and the owner uses the socket as the tunnel. Disconnect may
 * interrupt this from another thread.
 */
#include "transport/SOCKS5Client.h"

#include "transport/ProxyStream.h"

#include <boost/asio/ip/address.hpp>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace Transport
{

namespace asio = boost::asio;
using Clock = ProxyStream::Clock;

namespace
{
constexpr uint8_t kVersion = 0x05;
// Version of the user name and password exchange, which is numbered apart from the SOCKS version:
// its messages start with 1, not 5.
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kMethodRefused = 0xFF;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIPv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIPv6 = 0x04;
constexpr std::size_t kMaxField = 255; // one length byte on the wire

// "[::1]" as an owner's URL names an IPv6 host: the proxy wants the bare address.
std::string_view StripBrackets(std::string_view host)
{
    // The size test leaves "[]" as it is instead of yielding an empty host. The result is a view
    // into the argument, so it lives no longer than the caller's string.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}
} // namespace

// Owner's thread; Disconnect from any thread.
class SOCKS5ClientImpl
{
public:
    SOCKS5ClientImpl(asio::io_context& ioContext, ProxyTimeouts timeouts)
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
        // A configuration that already carries an error is reported here without touching the
        // network.
        if (!config.error.empty())
        {
            errorLog_->error("SOCKS5Client: Failed to connect to proxy: {}", config.error);
            connected_ = false;
            return;
        }
        // One deadline covers both the name lookup and the connection: with a limit of 10 s, a
        // lookup that takes 4 s leaves 6 s to connect.
        const auto deadline = Clock::now() + timeouts_.connect;
        asio::ip::tcp::resolver::results_type endpoints;
        auto ec = stream_.Resolve(host_, port_, deadline, endpoints);
        if (!ec)
            ec = stream_.Connect(endpoints, deadline);
        if (ec)
        {
            errorLog_->error("SOCKS5Client: Failed to connect to proxy: {}", ec.message());
            connected_ = false;
            return;
        }
        // A Disconnect that came while connecting has stopped the stream, so the flag must not
        // simply become true here.
        connected_ = !stream_.Stopped();
        systemLog_->trace("SOCKS5Client: Connected to proxy {}:{}", host_, port_);
    }

    // The result of the handshake; the facade calls the callback outside the call.
    std::pair<int, const char*> ConnectToTarget(std::string_view host, uint16_t port)
    {
        ProxyStream::Call call(stream_);
        if (!connected_ || !call.ok())
            return {408, "Not connected to proxy"};
        // Values the one-byte length fields cannot carry are refused before anything is sent.
        if (user_.size() > kMaxField || password_.size() > kMaxField)
        {
            errorLog_->error("SOCKS5Client: User name or password longer than 255 bytes");
            return {407, "Authentication failed"};
        }
        if (StripBrackets(host).size() > kMaxField)
        {
            errorLog_->error("SOCKS5Client: Target host name longer than 255 bytes");
            return {408, "Failed to send connect request"};
        }
        // This text is also the result when the greeting could not be sent or its reply timed out;
        // the log tells the cases apart.
        if (!SendGreeting())
            return {408, "Wrong server - not a SOCKS5 proxy"};
        if (!HandleAuthentication())
            return {407, "Authentication failed"};
        if (!SendConnectRequest(host, port))
            return {408, "Failed to send connect request"};
        // Done only after the proxy's whole reply has been consumed, so the owner's first read
        // starts with the target's data.
        if (auto ec = stream_.HandOver())
        {
            errorLog_->error("SOCKS5Client: Failed to hand over the tunnel socket: {}", ec.message());
            return {408, "Failed to send connect request"};
        }
        return {200, ""};
    }

    void Disconnect()
    {
        auto ec = stream_.Stop();
        connected_ = false;
        if (ec)
            errorLog_->error("SOCKS5Client: Error closing socket: {}", ec.message());
    }

    asio::ip::tcp::socket* GetSocket() { return &stream_.OwnerSocket(); }
    // The flag tells that Connect succeeded, not that a tunnel exists: ConnectToTarget leaves it
    // alone, and its callback carries that result.
    bool IsConnected() const { return connected_.load() && stream_.IsOpen(); }

private:
    bool Write(const std::vector<uint8_t>& bytes, const char* what)
    {
        // Each message gets a fresh deadline, using the connect limit. The name in `what` serves
        // the log only.
        if (auto ec = stream_.Write(asio::buffer(bytes), Clock::now() + timeouts_.connect))
        {
            errorLog_->error("SOCKS5Client: Failed to send {}: {}", what, ec.message());
            return false;
        }
        return true;
    }

    // Takes arrays and vectors alike. The container's current size sets how many bytes are asked
    // for, so a vector must be resized before the call.
    template <typename Buffer>
    bool ReadWithTimeout(Buffer& buffer, std::chrono::milliseconds limit)
    {
        const auto ec = stream_.Read(asio::buffer(buffer), Clock::now() + limit);
        if (!ec)
            return true;
        if (stream_.Stopped())
            return false; // ended by Disconnect: the owner is going away
        // An abort counts as a timeout here because a stop by Disconnect has been ruled out just
        // above.
        if (ec == asio::error::timed_out || ec == asio::error::operation_aborted)
            errorLog_->error("SOCKS5Client: Read operation timed out");
        else
            errorLog_->error("SOCKS5Client: Read error: {}", ec.message());
        return false;
    }

    bool SendGreeting()
    {
        const bool withUser = !user_.empty();
        // The second byte counts the methods that follow: 05 01 00 without a user name, 05 02 00
        // 02 with one.
        std::vector<uint8_t> greeting{kVersion, uint8_t(withUser ? 2 : 1), kMethodNone};
        if (withUser)
            greeting.push_back(kMethodUserPassword);
        if (!Write(greeting, "greeting"))
            return false;

        std::array<uint8_t, 2> reply{};
        if (!ReadWithTimeout(reply, timeouts_.reply))
            return false;
        if (reply[0] != kVersion)
        {
            errorLog_->error("SOCKS5Client: Invalid SOCKS version in greeting response: 0x{:02X}", unsigned(reply[0]));
            return false;
        }
        if (reply[1] == kMethodRefused)
        {
            errorLog_->error("SOCKS5Client: No acceptable authentication method");
            return false;
        }
        // User name and password is accepted only if it was offered; a proxy that picks it unasked
        // would otherwise be sent empty credentials.
        if (reply[1] != kMethodNone && !(withUser && reply[1] == kMethodUserPassword))
        {
            errorLog_->error("SOCKS5Client: Server chose unexpected method: {}", unsigned(reply[1]));
            return false;
        }
        // Stored only after the checks, so HandleAuthentication has just two cases to tell apart.
        method_ = reply[1];
        systemLog_->trace("SOCKS5Client: Greeting successful, method: {}", unsigned(method_));
        return true;
    }

    bool HandleAuthentication()
    {
        if (method_ == kMethodNone)
            return true;
        // User "bob" with password "pw" goes out as 01 03 62 6F 62 02 70 77. The one-byte lengths
        // lose nothing, since ConnectToTarget has refused longer values; an empty password is sent
        // as length 0.
        std::vector<uint8_t> request{kAuthVersion, uint8_t(user_.size())};
        request.insert(request.end(), user_.begin(), user_.end());
        request.push_back(uint8_t(password_.size()));
        request.insert(request.end(), password_.begin(), password_.end());
        if (!Write(request, "authentication"))
            return false;

        std::array<uint8_t, 2> reply{};
        if (!ReadWithTimeout(reply, timeouts_.reply))
            return false;
        if (reply[0] != kAuthVersion)
        {
            errorLog_->error("SOCKS5Client: Invalid auth version in response: 0x{:02X}", unsigned(reply[0]));
            return false;
        }
        if (reply[1] != 0x00)
        {
            errorLog_->error("SOCKS5Client: Authentication failed with status: 0x{:02X}", unsigned(reply[1]));
            return false;
        }
        systemLog_->trace("SOCKS5Client: Authentication successful");
        return true;
    }

    bool SendConnectRequest(std::string_view host, uint16_t port)
    {
        std::vector<uint8_t> request{kVersion, kCommandConnect, 0x00};
        boost::system::error_code ec;
        // The host is tried as IPv6, then as IPv4, and is otherwise taken for a name. "[::1]"
        // becomes type 04 followed by fifteen zero bytes and 01.
        const auto v6 = asio::ip::make_address_v6(std::string(StripBrackets(host)), ec);
        if (!ec)
        {
            // A scope suffix ("%eth0") is accepted and stays local: only the address goes out.
            request.push_back(kAddressIPv6);
            const auto bytes = v6.to_bytes();
            request.insert(request.end(), bytes.begin(), bytes.end());
        }
        else if (const auto v4 = asio::ip::make_address_v4(std::string(host), ec); !ec)
        {
            request.push_back(kAddressIPv4);
            const auto bytes = v4.to_bytes();
            request.insert(request.end(), bytes.begin(), bytes.end());
        }
        else
        {
            // The name is sent unresolved, so the proxy does the lookup: "example.com" becomes 03
            // 0B and its 11 characters.
            request.push_back(kAddressDomain);
            request.push_back(uint8_t(host.size()));
            request.insert(request.end(), host.begin(), host.end());
        }
        // High byte first, as the protocol wants it: port 443 goes out as 01 BB.
        request.push_back(uint8_t(port >> 8));
        request.push_back(uint8_t(port & 0xFF));
        if (!Write(request, "connect request"))
            return false;

        // Only the four fixed bytes are read at first, since the last of them decides how long the
        // rest is. This read has its own limit because the proxy may have to reach the target
        // before it answers.
        std::array<uint8_t, 4> header{};
        if (!ReadWithTimeout(header, timeouts_.connectReply))
            return false;
        if (header[0] != kVersion)
        {
            errorLog_->error("SOCKS5Client: Invalid SOCKS version in connect response: 0x{:02X}", unsigned(header[0]));
            return false;
        }
        if (header[2] != 0x00)
        {
            errorLog_->error("SOCKS5Client: Invalid reserved field in connect response: 0x{:02X}", unsigned(header[2]));
            return false;
        }
        if (header[1] != 0x00)
        {
            errorLog_->error("SOCKS5Client: Connect request failed with code: {}", unsigned(header[1]));
            return false;
        }

        // The bound address and port are read and dropped.
        std::vector<uint8_t> bound;
        // These bytes must leave the stream although nobody uses them, or they would show up as
        // the start of the tunnel's data. An IPv4 reply has 4 address bytes and 2 port bytes left
        // at this point.
        switch (header[3])
        {
        case kAddressIPv4:
            bound.resize(4);
            break;
        case kAddressIPv6:
            bound.resize(16);
            break;
        case kAddressDomain:
        {
            // A name carries its length in one byte ahead of it, and a length of 0 is accepted:
            // the address read below is then skipped.
            std::array<uint8_t, 1> length{};
            if (!ReadWithTimeout(length, timeouts_.reply))
                return false;
            bound.resize(length[0]);
            break;
        }
        default:
            errorLog_->error("SOCKS5Client: Unsupported address type in response: {}", unsigned(header[3]));
            return false;
        }
        if (!bound.empty() && !ReadWithTimeout(bound, timeouts_.reply))
            return false;
        std::array<uint8_t, 2> boundPort{};
        if (!ReadWithTimeout(boundPort, timeouts_.reply))
            return false;
        systemLog_->trace("SOCKS5Client: Connect request successful");
        return true;
    }

    ProxyStream stream_;
    const ProxyTimeouts timeouts_;
    std::string host_;
    uint16_t port_ = 0;
    // Empty means that the greeting offers no user name and password method, whatever the password
    // holds.
    std::string user_;
    std::string password_;
    uint8_t method_ = kMethodNone; // the proxy's choice in the greeting
    // Atomic because Disconnect may clear it from another thread while the owner reads it.
    std::atomic<bool> connected_{false};
    std::shared_ptr<spdlog::logger> systemLog_;
    std::shared_ptr<spdlog::logger> errorLog_;
};

SOCKS5Client::SOCKS5Client(asio::io_context& ioContext, ProxyTimeouts timeouts)
    : impl_(std::make_unique<SOCKS5ClientImpl>(ioContext, timeouts))
{
}

SOCKS5Client::~SOCKS5Client()
{
    // Stops the stream while the implementation's members still exist.
    impl_->Disconnect();
}

void SOCKS5Client::Connect(const ProxyConfig& config)
{
    impl_->Connect(config);
}

void SOCKS5Client::ConnectToTarget(std::string_view host, uint16_t port, ProxyResultCallback callback)
{
    // The callback runs on the calling thread, before this method returns, and the texts are
    // string literals, so the pointer stays valid after it.
    const auto [code, text] = impl_->ConnectToTarget(host, port);
    if (callback)
        callback(code, text);
}

asio::ip::tcp::socket* SOCKS5Client::GetSocket()
{
    return impl_->GetSocket();
}

bool SOCKS5Client::IsConnected() const
{
    return impl_->IsConnected();
}

void SOCKS5Client::Disconnect()
{
    impl_->Disconnect();
}

} // namespace Transport
