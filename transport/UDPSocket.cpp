#include "transport/UDPSocket.h"

#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Transport
{

namespace
{

const char* FamilyName(Address::Type type)
{
    return type == Address::IPv6 ? "IPv6" : "IPv4";
}

} // namespace

UDPSocket::UDPSocket(ReceiveCallback callback)
    : callback_(std::move(callback)), system_log_(spdlog::get("System")), error_log_(spdlog::get("Error"))
{
}

UDPSocket::~UDPSocket()
{
    Stop();
}

int UDPSocket::GetSocketNumber() const
{
    const int fd = socket_.load();
    return fd < 0 ? 0 : fd;
}

void UDPSocket::Start(Address::Type type, uint16_t port)
{
    if (running_.load())
        return;
    if (type != Address::IPv4 && type != Address::IPv6)
    {
        error_log_->critical("UDPSocket[null] Start() unknown address type: {0}, port: {1}", static_cast<int>(type),
                             port);
        return;
    }

    const int fd = ::socket(type == Address::IPv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
    {
        error_log_->critical("UDPSocket[null] {0} Start() error: {1}, port: {2}", FamilyName(type), errno, port);
        return;
    }

    if (type == Address::IPv6)
    {
        const int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
        {
            error_log_->critical("UDPSocket[{0}] Start() IPv6 IPV6_V6ONLY set error: {1}, port: {2}", fd, errno, port);
            Close(fd);
            return;
        }
    }

    int bound = -1;
    if (type == Address::IPv4)
    {
        sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    else
    {
        sockaddr_in6 local;
        std::memset(&local, 0, sizeof(local));
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_any;
        local.sin6_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    if (bound != 0)
    {
        error_log_->critical("UDPSocket[{0}] Start() {1} bind error: {2}, port: {3}", fd, FamilyName(type), errno,
                             port);
        Close(fd);
        return;
    }

    sockaddr_storage local;
    socklen_t local_length = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
    {
        error_log_->critical("UDPSocket[{0}] Start() getsockname error: {1}, port: {2}", fd, errno, port);
        Close(fd);
        return;
    }
    const uint16_t bound_port = Address(&local).getPort();

    const int buffer_size = KernelBufferSize;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size)) != 0)
    {
        error_log_->critical("UDPSocket[{0}] Start() SO_RCVBUF setting error: {1}, port: {2}", fd, errno, bound_port);
        Close(fd);
        return;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size)) != 0)
    {
        error_log_->critical("UDPSocket[{0}] Start() SO_SNDBUF setting error: {1}, port: {2}", fd, errno, bound_port);
        Close(fd);
        return;
    }
    // Low delay. Set at the IP level on IPv6 sockets too: it marks the IPv4 traffic a
    // dual-stack socket carries.
    const int tos = IPTOS_LOWDELAY;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0)
    {
        error_log_->critical("UDPSocket[{0}] Start() IP_TOS setting error: {1}, port: {2}", fd, errno, bound_port);
        Close(fd);
        return;
    }

    socket_.store(fd);
    port_.store(bound_port);
    family_.store(type);
    running_.store(true);
    thread_ = std::thread(&UDPSocket::run, this);

    // Media reception is served before ordinary work when the process runs under a
    // real-time policy; under the default time-sharing policy the maximum is the current
    // priority and nothing changes. Without the privilege the call fails: noted, not fatal.
    int policy = 0;
    sched_param param;
    std::memset(&param, 0, sizeof(param));
    const int got = pthread_getschedparam(thread_.native_handle(), &policy, &param);
    if (got == 0)
    {
        const int highest = sched_get_priority_max(policy);
        if (highest >= 0 && param.sched_priority != highest)
        {
            param.sched_priority = highest;
            const int set = pthread_setschedparam(thread_.native_handle(), policy, &param);
            if (set != 0)
                error_log_->warn("UDPSocket[{0}] Start() receive thread priority setting error: {1}, port: {2}", fd,
                                 set, bound_port);
        }
    }
    else
    {
        error_log_->warn("UDPSocket[{0}] Start() receive thread priority reading error: {1}, port: {2}", fd, got,
                         bound_port);
    }

    system_log_->info("UDPSocket[{0}] started, port: {1}", fd, bound_port);
}

void UDPSocket::Stop()
{
    if (!running_.exchange(false))
        return;
    const int fd = socket_.load();
    // Wakes the receive call; every later receive on the socket returns at once, so the
    // thread sees the cleared flag. The descriptor stays open until the thread is gone:
    // closing first could let the thread receive on a number already reused elsewhere.
    ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable())
    {
        if (thread_.get_id() == std::this_thread::get_id())
        {
            // Stopping from inside the receive callback: the loop ends on its own once the
            // callback returns; it touches nothing after the flag check.
            error_log_->error("UDPSocket[{0}] Stop() called from the receive thread, port: {1}", fd, port_.load());
            thread_.detach();
        }
        else
        {
            thread_.join();
        }
    }
    {
        std::unique_lock lock(descriptor_mutex_);
        socket_.store(-1);
        Close(fd);
    }
    system_log_->info("UDPSocket[{0}] ended, port: {1}", fd, port_.load());
}

void UDPSocket::Close(int fd)
{
    while (::close(fd) != 0 && errno == EINTR)
    {
    }
}

bool UDPSocket::Send(const uint8_t* data, uint16_t length, const Address& destination)
{
    if (!running_.load(std::memory_order_acquire))
        return false;
    const Address::Type to = destination.GetType();
    if (to != Address::IPv4 && to != Address::IPv6)
        return false;

    std::shared_lock lock(descriptor_mutex_);
    const int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0)
        return false;

    sockaddr_in6 mapped;
    const sockaddr* address = nullptr;
    socklen_t address_length = 0;
    if (to == Address::IPv4 && family_.load() == Address::IPv6 && destination.GetIPv4().sin_family == AF_INET)
    {
        std::memset(&mapped, 0, sizeof(mapped));
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = destination.GetIPv4().sin_port;
        mapped.sin6_addr.s6_addr[10] = 0xFF;
        mapped.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(mapped.sin6_addr.s6_addr + 12, &destination.GetIPv4().sin_addr, 4);
        address = reinterpret_cast<const sockaddr*>(&mapped);
        address_length = sizeof(mapped);
    }
    else if (to == Address::IPv4)
    {
        address = reinterpret_cast<const sockaddr*>(&destination.GetIPv4());
        address_length = sizeof(sockaddr_in);
    }
    else
    {
        address = reinterpret_cast<const sockaddr*>(&destination.GetIPv6());
        address_length = sizeof(sockaddr_in6);
    }

    ssize_t sent = -1;
    do
    {
        sent = ::sendto(fd, data, length, MSG_NOSIGNAL, address, address_length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
    {
        const int error = errno;
        // A send racing Stop fails on the shut-down socket; that is not worth a line.
        if (running_.load())
            error_log_->critical("UDPSocket[{0}] Send() {1} error: {2}, receiver: {3}, socket port: {4}", fd,
                                 FamilyName(to), error, destination.toString(), port_.load());
        return false;
    }
    return true;
}

void UDPSocket::run()
{
    // Neither the buffer nor the sender record is cleared per datagram: the callback gets
    // only the bytes that arrived, and the sender is read only in its family's size.
    uint8_t buffer[BufferSize];
    const int fd = socket_.load();
    const uint16_t port = port_.load();
    while (running_.load(std::memory_order_acquire))
    {
        sockaddr_storage from;
        socklen_t from_length = sizeof(from);
        from.ss_family = AF_UNSPEC;
        // MSG_TRUNC reports a datagram's real length, so one longer than the buffer is
        // recognised instead of being handed on cut short.
        const ssize_t received =
            ::recvfrom(fd, buffer, sizeof(buffer), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (received > 0)
        {
            if (static_cast<size_t>(received) > sizeof(buffer))
            {
                const uint64_t count = ++oversized_;
                if (oversized_log_.Pass())
                    error_log_->warn("UDPSocket[{0}] dropped a datagram of {1} bytes from {2}, dropped so far: {3}",
                                     fd, received, Address(&from).toString(), count);
                continue;
            }
            const Address sender(&from);
            callback_(buffer, static_cast<uint16_t>(received), sender, port);
            continue;
        }
        if (received < 0)
        {
            const int error = errno;
            if (error != EINTR && error != 0 && running_.load())
                error_log_->critical("UDPSocket[{0}] recvfrom() error: {1}", fd, error);
        }
    }
}

} // namespace Transport
