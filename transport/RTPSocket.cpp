#include "transport/RTPSocket.h"

#include "transport/LogRateLimiter.h"
#include "transport/PacketType.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "transport/UDPSocket.h"

#include <spdlog/spdlog.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Transport
{

namespace
{

constexpr std::chrono::milliseconds DropLogInterval{5000};
// Datagrams kept, the newest, while the default destination's name is looked up.
constexpr std::size_t HeldDatagrams = 32;

// A host given as an address: converted, never looked up.
bool IsAddress(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    return host.empty() || inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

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

    // A lookup that answers now finds nobody; the receive thread goes before the members it reads.
    ~RTPSocketImpl()
    {
        DropLookup();
        udp_.Stop();
    }

    void receive(const uint8_t* data, uint16_t length, const Address& sender, uint16_t port);
    void Send(const IPacket& packet, const Address* address);

    // A lookup of the default destination's name, on a thread of its own that holds this.
    struct Lookup
    {
        std::mutex mutex; // held while the answer is handed over
        RTPSocketImpl* owner = nullptr; // guarded by mutex; null once the socket let the lookup go
    };
    void SetDefault(std::string_view host, uint16_t port);
    // The lookup's thread, with its lookup's mutex held: the name's answer.
    void Resolved(const Lookup* lookup, const std::string& host, const Address& address);
    // Lets the latest lookup go; an answer being handed over is waited for, never the lookup.
    void DropLookup();

    Address DefaultAddress() const
    {
        std::lock_guard lock(address_mutex_);
        return default_;
    }

    mutable std::mutex address_mutex_;
    Address default_; // guarded by address_mutex_
    // Guarded by address_mutex_: the latest lookup (answered or not), whether it is still under
    // way, and the datagrams sent meanwhile to the default destination.
    std::shared_ptr<Lookup> lookup_;
    bool resolving_ = false;
    std::deque<std::vector<uint8_t>> held_;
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
    {
        udp_.Send(buffer, static_cast<uint16_t>(length), *address);
        return;
    }
    Address destination;
    {
        std::lock_guard lock(address_mutex_);
        if (resolving_)
        {
            // Sent once the name is found: a session's first packet tells the relay where it is.
            if (held_.size() == HeldDatagrams)
                held_.pop_front();
            held_.emplace_back(buffer, buffer + length);
            return;
        }
        destination = default_;
    }
    udp_.Send(buffer, static_cast<uint16_t>(length), destination);
}

void RTPSocketImpl::SetDefault(std::string_view host, uint16_t port)
{
    DropLookup();
    std::string name(host);
    if (IsAddress(name))
    {
        const Address converted(name, port);
        std::lock_guard lock(address_mutex_);
        default_ = converted;
        return;
    }
    // A name: glibc's lookup cannot be interrupted and, with a DNS server that does not answer,
    // takes 5 s per attempt. It runs on a thread of its own that nobody waits for.
    auto lookup = std::make_shared<Lookup>();
    lookup->owner = this;
    {
        std::lock_guard lock(address_mutex_);
        default_ = Address();
        resolving_ = true;
        lookup_ = lookup;
    }
    try
    {
        std::thread([lookup, name, port] {
            const Address found(name, port);
            std::lock_guard lock(lookup->mutex);
            if (lookup->owner != nullptr)
                lookup->owner->Resolved(lookup.get(), name, found);
        }).detach();
    }
    catch (const std::system_error& e)
    {
        error_log_->error("RTPSocket[{0}] no thread to look {1} up: {2}", udp_.GetSocketNumber(), name, e.what());
        Resolved(lookup.get(), name, Address());
    }
}

void RTPSocketImpl::Resolved(const Lookup* lookup, const std::string& host, const Address& address)
{
    std::deque<std::vector<uint8_t>> held;
    {
        std::lock_guard lock(address_mutex_);
        if (lookup_.get() != lookup)
            return;
        default_ = address;
        resolving_ = false;
        held.swap(held_);
    }
    system_log_->info("RTPSocket[{0}] peer {1} is {2}, {3} datagrams waited for it", udp_.GetSocketNumber(), host,
                      address.toString(), held.size());
    for (const auto& datagram : held)
        udp_.Send(datagram.data(), static_cast<uint16_t>(datagram.size()), address);
}

void RTPSocketImpl::DropLookup()
{
    std::shared_ptr<Lookup> old;
    {
        std::lock_guard lock(address_mutex_);
        old.swap(lookup_);
        resolving_ = false;
        held_.clear();
    }
    if (old)
    {
        std::lock_guard lock(old->mutex);
        old->owner = nullptr;
    }
}

RTPSocket::RTPSocket() : impl_(std::make_unique<RTPSocketImpl>()) {}

RTPSocket::~RTPSocket()
{
    Stop();
}

void RTPSocket::SetDefaultAddress(std::string_view host, uint16_t port)
{
    impl_->SetDefault(host, port);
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
    bool resolving = false;
    if (type == Address::DefaultFamily)
    {
        Address::Type family = Address::None;
        {
            std::lock_guard lock(impl_->address_mutex_);
            family = impl_->default_.GetType();
            resolving = impl_->resolving_;
        }
        type = family == Address::IPv4 ? Address::IPv4 : Address::IPv6;
    }
    impl_->udp_.Start(type, port);
    // A peer whose name is still looked up may turn out an IPv4 one, which a system without
    // IPv6 reaches all the same.
    if (resolving && !impl_->udp_.Runned())
        impl_->udp_.Start(Address::IPv4, port);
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
