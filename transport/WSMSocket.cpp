#include "transport/WSMSocket.h"

#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdPing.h"
#include "proto/CommandType.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "transport/URI.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Transport
{

namespace
{

constexpr uint32_t kPrefixSize = 10;
constexpr uint32_t kBufferSize = 32768;
// Smallest received message worth reading: the prefix and the two bytes that type a packet.
constexpr size_t kMinReceived = kPrefixSize + 2;

uint32_t ReadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The port of "host:port" as a 16-bit number; 0 when there is none.
uint16_t MediaPort(std::string_view mediaAddress)
{
    std::string scheme, host, port;
    ParseURI("http://" + std::string(mediaAddress), scheme, host, port);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size())
        return 0;
    return static_cast<uint16_t>(value);
}

// A media link sends at frame rate whatever the uplink does: over a stalled one it keeps
// the newest media within its own limit and drops the oldest, rather than fail or grow.
WebSocketTimeouts MediaLimits(const WSMSocketOptions& options)
{
    WebSocketTimeouts limits = options.timeouts;
    limits.sendQueueBytes = options.sendQueueBytes;
    limits.dropOldestBinary = true;
    return limits;
}

} // namespace

// Threads as for WSMSocket. The mutex serializes Start, Stop and the reconnect thread's
// check-and-connect; the link's callback and the sinks never take it.
class WSMSocketImpl : public std::enable_shared_from_this<WSMSocketImpl>
{
public:
    WSMSocketImpl(WSMSocket::Callback callback, const WSMSocketOptions& options)
        : callback_(callback ? std::move(callback) : [](WSMEvent) {}),
          options_(options),
          system_(spdlog::get("System")),
          error_(spdlog::get("Error")),
          webSocket_([this](WSMethod method, std::string_view text) { OnWebSocket(method, text); },
                     MediaLimits(options))
    {
        nextDelayMs_ = options_.firstReconnectDelay.count();
    }

    ~WSMSocketImpl() = default;

    void SetReceiver(ISocket* rtp, ISocket* rtcp)
    {
        rtpSink_ = rtp;
        rtcpSink_ = rtcp;
    }

    void Start(std::string_view serverAddress, std::string_view accessToken, std::string_view mediaAddress,
               const ProxyConfig& proxy, bool secure)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The running link ends first, so that no callback reads the logon data while it changes.
        webSocket_.SetProxyConfig(proxy);
        serverAddress_ = std::string(serverAddress);
        accessToken_ = std::string(accessToken);
        secure_ = secure;
        mediaPort_ = MediaPort(mediaAddress);
        nextDelayMs_ = options_.firstReconnectDelay.count();
        ++generation_;
        started_ = true;
        if (!webSocket_.IsConnected())
            webSocket_.Connect(LinkUrl());
        system_->trace("WSMSocket :: Connected, server address {0}", serverAddress_);
    }

    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = false;
        ++generation_;
        wake_.notify_all();
        if (webSocket_.IsConnected())
            webSocket_.Send(Proto::DISCONNECT::Command().Serialize());
        // The close frame follows the disconnect command on the link.
        webSocket_.Disconnect();
    }

    // Waits until no reconnect thread works with this object any more (the destructor's
    // last step, so that no thread of ours acts after the owner's socket is gone).
    void WaitForReconnectThreads()
    {
        std::unique_lock<std::mutex> lock(threadsMutex_);
        threadsDone_.wait(lock, [this] { return reconnectThreads_ == 0; });
    }

    void Send(const IPacket& packet)
    {
        if (!webSocket_.IsConnected())
        {
            // Media arrives at frame rate: one line a second is enough to tell the story.
            const int64_t now = NowMs();
            int64_t last = lastNotConnectedLog_.load(std::memory_order_relaxed);
            if (now - last >= 1000 && lastNotConnectedLog_.compare_exchange_strong(last, now))
                error_->error("WSMSocket::Send error, webSocket isn't connected");
            return;
        }
        const PacketType type = packet.GetType();
        if (type != RTP && type != RTCP)
            return;

        thread_local uint8_t buffer[kBufferSize];
        uint8_t* const wire = buffer + kPrefixSize;
        uint32_t length = 0;
        if (!packet.Serialize(wire, kBufferSize - kPrefixSize, &length))
        {
            const int64_t now = NowMs();
            int64_t last = lastSerializeLog_.load(std::memory_order_relaxed);
            if (now - last >= 1000 && lastSerializeLog_.compare_exchange_strong(last, now))
                error_->error("WSMSocket[{0}] :: Send :: packet can't be written, dropped", connectionId_.load());
            return;
        }

        uint32_t ssrc = 0;
        if (type == RTP)
        {
            if (length >= 12)
                ssrc = ReadBE32(wire + 8);
        }
        else
        {
            if (length < 2 || wire[1] != RTCPPacket::ApplicationDefined)
            {
                error_->debug("WSMSocket[{0}] :: Send :: Unsupported RTCP", connectionId_.load());
                return;
            }
            if (length >= 8)
                ssrc = ReadBE32(wire + 4); // the first application record's SSRC
        }

        const uint16_t port = mediaPort_.load(std::memory_order_relaxed);
        buffer[0] = 0x01;
        buffer[1] = 0x00;
        buffer[2] = uint8_t(ssrc >> 24);
        buffer[3] = uint8_t(ssrc >> 16);
        buffer[4] = uint8_t(ssrc >> 8);
        buffer[5] = uint8_t(ssrc);
        buffer[6] = uint8_t(port >> 8);
        buffer[7] = uint8_t(port);
        buffer[8] = 0x00;
        buffer[9] = type == RTP ? 0x01 : 0x02;
        webSocket_.Send(std::string_view(reinterpret_cast<const char*>(buffer), kPrefixSize + length));
    }

private:
    std::string LinkUrl() const
    {
        return std::string(secure_ ? "https://" : "http://") + EnsurePort443(serverAddress_);
    }

    void OnWebSocket(WSMethod method, std::string_view text)
    {
        switch (method)
        {
        case WSConnected:
            system_->info("WSMSocket :: Connection to server established");
            callback_(WSMConnected);
            if (webSocket_.IsConnected())
            {
                Proto::CONNECT_REQUEST::Command logon;
                logon.channel_type = Proto::CONNECT_REQUEST::ChannelType::Media;
                logon.access_token = accessToken_;
                webSocket_.Send(logon.Serialize());
            }
            break;
        case WSText:
            OnText(text);
            break;
        case WSBinary:
            OnBinary(text);
            break;
        case WSClosed:
            callback_(WSMClosed);
            system_->info("WSMSocket :: WebSocket closed (message: \"{0}\")", text);
            break;
        case WSError:
            error_->error("WSMSocket :: WebSocket error (message: \"{0}\")", text);
            ScheduleReconnect();
            break;
        }
    }

    void OnText(std::string_view text)
    {
        switch (Proto::GetCommandType(text))
        {
        case Proto::CommandType::ConnectResponse:
        {
            Proto::CONNECT_RESPONSE::Command response;
            const bool ok = response.Parse(text);
            connectionId_ = ok ? response.connection_id : 0;
            if (ok && response.result == Proto::CONNECT_RESPONSE::Result::Ok)
            {
                nextDelayMs_ = options_.firstReconnectDelay.count();
                callback_(WSMLoggedOn);
                system_->trace("WSMSocket :: Logon success, connection id: {0}", connectionId_.load());
            }
            else
            {
                error_->error("WSMSocket :: can't make the ws media session, [MEDIA FAIL]");
            }
            break;
        }
        case Proto::CommandType::Ping:
            webSocket_.Send(Proto::PING::Command().Serialize());
            break;
        default:
            break;
        }
    }

    void OnBinary(std::string_view message)
    {
        if (message.size() < kMinReceived)
            return;
        const auto* data = reinterpret_cast<const uint8_t*>(message.data()) + kPrefixSize;
        const auto length = static_cast<uint32_t>(message.size() - kPrefixSize);
        if (GetPacketType(data, length) == RTP)
        {
            RTPPacket packet;
            ISocket* sink = rtpSink_.load();
            if (sink && packet.Parse(data, length))
                sink->Send(packet, nullptr);
        }
        else
        {
            RTCPPacket packet;
            ISocket* sink = rtcpSink_.load();
            if (sink && packet.Parse(data, length))
                sink->Send(packet, nullptr);
        }
    }

    // On the I/O thread of the failed link. One reconnect at a time, after the current delay.
    void ScheduleReconnect()
    {
        if (!started_ || reconnectPending_.exchange(true))
            return;
        auto self = weak_from_this().lock();
        if (!self)
        {
            reconnectPending_ = false;
            return;
        }
        const int64_t delay = nextDelayMs_.load();
        nextDelayMs_ = std::min<int64_t>(delay * 2, options_.maxReconnectDelay.count());
        const uint64_t generation = generation_.load();
        {
            std::lock_guard<std::mutex> lock(threadsMutex_);
            ++reconnectThreads_;
        }
        // Detached: the failed link's own thread cannot end that link, and the owner must
        // not wait for the delay. The shared reference keeps this object alive meanwhile.
        std::thread([self = std::move(self), delay, generation] { self->Reconnect(delay, generation); }).detach();
    }

    void Reconnect(int64_t delayMs, uint64_t generation)
    {
        system_->info("WSMSocket :: WebSocket try to reconnect");
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(delayMs),
                           [&] { return !started_ || generation_ != generation; });
            reconnectPending_ = false;
            // A Stop, or a Start that opened a link of its own, makes this attempt moot.
            if (started_ && generation_ == generation && !webSocket_.IsConnected())
                webSocket_.Connect(LinkUrl());
        }
        std::lock_guard<std::mutex> lock(threadsMutex_);
        if (--reconnectThreads_ == 0)
            threadsDone_.notify_all();
    }

private:
    const WSMSocket::Callback callback_;
    const WSMSocketOptions options_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    std::mutex mutex_;
    std::condition_variable wake_;  // ends a reconnect's wait on Stop or Start
    std::string serverAddress_;     // guarded by mutex_ (read by the I/O thread only while no
    std::string accessToken_;       //   link runs while they change: Start ends the link first)
    bool secure_ = false;           // guarded by mutex_
    std::atomic<bool> started_{false};          // written under mutex_
    std::atomic<uint64_t> generation_{0};       // written under mutex_: each Start and Stop
    std::atomic<uint16_t> mediaPort_{0};
    std::atomic<int64_t> connectionId_{-1};
    std::atomic<ISocket*> rtpSink_{nullptr};
    std::atomic<ISocket*> rtcpSink_{nullptr};
    std::atomic<bool> reconnectPending_{false};
    std::atomic<int64_t> nextDelayMs_{0};
    std::atomic<int64_t> lastNotConnectedLog_{-1000000};
    std::atomic<int64_t> lastSerializeLog_{-1000000};

    std::mutex threadsMutex_;
    std::condition_variable threadsDone_;
    int reconnectThreads_ = 0; // guarded by threadsMutex_

    // Last, so it is destroyed first: its ending waits for the I/O thread, which calls back
    // into the members above.
    WebSocket webSocket_;
};

WSMSocket::WSMSocket(Callback callback, WSMSocketOptions options)
    : impl_(std::make_shared<WSMSocketImpl>(std::move(callback), options))
{
}

WSMSocket::~WSMSocket()
{
    impl_->Stop();
    impl_->WaitForReconnectThreads();
}

void WSMSocket::SetReceiver(ISocket* rtpSink, ISocket* rtcpSink)
{
    impl_->SetReceiver(rtpSink, rtcpSink);
}

void WSMSocket::Start(std::string_view serverAddress, std::string_view accessToken, std::string_view mediaAddress,
                      const ProxyConfig& proxy, bool secure)
{
    impl_->Start(serverAddress, accessToken, mediaAddress, proxy, secure);
}

void WSMSocket::Send(const IPacket& packet, const Address*)
{
    impl_->Send(packet);
}

void WSMSocket::Stop()
{
    impl_->Stop();
}

} // namespace Transport
