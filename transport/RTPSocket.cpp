#include "transport/RTPSocket.h"

#include "transport/LogRateLimiter.h"
#include "transport/PacketType.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "transport/UDPSocket.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace Transport
{

namespace
{

constexpr std::chrono::milliseconds DropLogInterval{5000};

} // namespace

// The socket's state and its receive dispatch.
// Threads: as RTPSocket; receive runs on the UDP socket's receive thread.
class RTPSocketImpl
{
public:
    RTPSocketImpl()
        : system_log_(spdlog::get("System")), error_log_(spdlog::get("Error")),
          udp_([this](const uint8_t* data, uint16_t length, const Address& sender, uint16_t port) {
              receive(data, length, sender, port);
          })
    {
    }

    // The receive thread must be gone before the members it reads.
    ~RTPSocketImpl() { udp_.Stop(); }

    void receive(const uint8_t* data, uint16_t length, const Address& sender, uint16_t port);
    void Send(const IPacket& packet, const Address* address);

    Address DefaultAddress() const
    {
        std::lock_guard lock(address_mutex_);
        return default_;
    }

    mutable std::mutex address_mutex_;
    Address default_; // guarded by address_mutex_
    std::atomic<bool> peer_only_{false};

    std::atomic<ISocket*> rtp_receiver_{nullptr};
    std::atomic<ISocket*> rtcp_receiver_{nullptr};

    std::atomic<uint64_t> foreign_{0};
    std::atomic<uint64_t> malformed_{0};
    std::atomic<uint64_t> unsendable_{0};
    LogRateLimiter foreign_log_{DropLogInterval};
    LogRateLimiter malformed_log_{DropLogInterval};
    LogRateLimiter unsendable_log_{DropLogInterval};

    std::shared_ptr<spdlog::logger> system_log_;
    std::shared_ptr<spdlog::logger> error_log_;

    // Last, so that it is destroyed (and its thread joined) first.
    UDPSocket udp_;
};

void RTPSocketImpl::receive(const uint8_t* data, uint16_t length, const Address& sender, uint16_t port)
{
    {
        std::unique_lock lock(address_mutex_);
        const bool known = default_.GetType() != Address::None;
        if ((known && !sender.SameEndpoint(default_)) || (!known && peer_only_.load()))
        {
            lock.unlock();
            const uint64_t count = ++foreign_;
            if (foreign_log_.Pass())
                error_log_->warn("RTPSocket[{0}] dropped a datagram from foreign sender {1}, port: {2}, "
                                 "dropped so far: {3}",
                                 udp_.GetSocketNumber(), sender.toString(), port, count);
            return;
        }
    }

    const PacketType type = GetPacketType(data, length);
    bool parsed = false;
    if (type == RTP)
    {
        ISocket* receiver = rtp_receiver_.load(std::memory_order_acquire);
        if (receiver == nullptr)
            return;
        RTPPacket packet;
        parsed = packet.Parse(data, length);
        if (parsed)
            receiver->Send(packet, &sender);
    }
    else
    {
        ISocket* receiver = rtcp_receiver_.load(std::memory_order_acquire);
        if (receiver == nullptr)
            return;
        RTCPPacket packet;
        parsed = packet.Parse(data, length);
        if (parsed)
            receiver->Send(packet, &sender);
    }
    if (!parsed)
    {
        const uint64_t count = ++malformed_;
        if (malformed_log_.Pass())
            error_log_->warn("RTPSocket[{0}] dropped a malformed {1} datagram of {2} bytes from {3}, port: {4}, "
                             "dropped so far: {5}",
                             udp_.GetSocketNumber(), type == RTP ? "RTP" : "RTCP", length, sender.toString(), port,
                             count);
    }
}

void RTPSocketImpl::Send(const IPacket& packet, const Address* address)
{
    if (!udp_.Runned())
        return;
    // Serialise writes only the bytes the datagram uses and refuses what would not fit,
    // so the buffer is neither cleared nor overrun.
    uint8_t buffer[UDPSocket::BufferSize];
    uint32_t length = 0;
    if (!packet.Serialize(buffer, sizeof(buffer), &length))
    {
        const uint64_t count = ++unsendable_;
        if (unsendable_log_.Pass())
            error_log_->error("RTPSocket[{0}] Send() dropped a packet of type {1} that cannot be written into {2} "
                              "bytes, dropped so far: {3}",
                              udp_.GetSocketNumber(), static_cast<int>(packet.GetType()), sizeof(buffer), count);
        return;
    }
    if (address)
        udp_.Send(buffer, static_cast<uint16_t>(length), *address);
    else
        udp_.Send(buffer, static_cast<uint16_t>(length), DefaultAddress());
}

RTPSocket::RTPSocket() : impl_(std::make_unique<RTPSocketImpl>()) {}

RTPSocket::~RTPSocket()
{
    Stop();
}

void RTPSocket::SetDefaultAddress(std::string_view host, uint16_t port)
{
    // Resolved outside the lock: the lookup may block for a while.
    Address resolved(host, port);
    std::lock_guard lock(impl_->address_mutex_);
    impl_->default_ = resolved;
}

void RTPSocket::SetPeerOnly(bool on)
{
    impl_->peer_only_.store(on);
}

void RTPSocket::SetReceiver(ISocket* rtp, ISocket* rtcp)
{
    impl_->rtp_receiver_.store(rtp, std::memory_order_release);
    impl_->rtcp_receiver_.store(rtcp, std::memory_order_release);
}

void RTPSocket::Start(Address::Type type, uint16_t port)
{
    if (type == Address::DefaultFamily)
    {
        const Address::Type family = impl_->DefaultAddress().GetType();
        type = family == Address::IPv4 ? Address::IPv4 : Address::IPv6;
    }
    impl_->udp_.Start(type, port);
    impl_->system_log_->info("RTPSocket[{0}] started, port: {1}", impl_->udp_.GetSocketNumber(),
                             impl_->udp_.GetBindedPort());
}

void RTPSocket::Stop()
{
    if (!impl_->udp_.Runned())
        return;
    impl_->system_log_->info("RTPSocket[{0}] ended, port: {1}", impl_->udp_.GetSocketNumber(),
                             impl_->udp_.GetBindedPort());
    impl_->udp_.Stop();
}

void RTPSocket::Send(const IPacket& packet, const Address* address)
{
    impl_->Send(packet, address);
}

bool RTPSocket::Runned() const
{
    return impl_->udp_.Runned();
}

uint16_t RTPSocket::GetBindedPort() const
{
    return impl_->udp_.GetBindedPort();
}

int RTPSocket::GetSocketNumber() const
{
    return impl_->udp_.GetSocketNumber();
}

Address RTPSocket::GetDefaultAddress() const
{
    return impl_->DefaultAddress();
}

RTPSocket::Counters RTPSocket::GetCounters() const
{
    Counters counters;
    counters.foreign_ = impl_->foreign_.load();
    counters.malformed_ = impl_->malformed_.load();
    counters.oversized_ = impl_->udp_.GetOversizedCount();
    counters.unsendable_ = impl_->unsendable_.load();
    return counters;
}

} // namespace Transport
