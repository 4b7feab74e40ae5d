#pragma once

#include "transport/Address.h"
#include "transport/LogRateLimiter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace spdlog
{
class logger;
}

namespace Transport
{

// A UDP socket with its own receive thread, which hands every datagram to the receive
// callback as it arrives, with no queue in between. IPv6 sockets are dual-stack and also
// carry IPv4 traffic.
// Threads: Start and Stop on the owner's thread (never Stop from the receive thread);
// Send from any thread, concurrently with the receive thread; the callback runs on the
// receive thread.
class UDPSocket
{
public:
    // Largest datagram handed to the callback. Longer ones are dropped and counted
    // rather than delivered cut short.
    static constexpr uint32_t BufferSize = 32768;
    // Kernel buffer asked for each way: absorbs bursts of video chunks.
    static constexpr int KernelBufferSize = 1048576;

    using ReceiveCallback =
        std::function<void(const uint8_t* data, uint16_t length, const Address& sender, uint16_t bound_port)>;

    explicit UDPSocket(ReceiveCallback callback);
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Opens a socket of the family `type` names (IPv4 or IPv6), binds it to the wildcard
    // address and `port` (0: any free port), sets its buffers and type of service and
    // starts the receive thread at the highest priority its scheduling policy allows.
    // Does nothing when running. Failures are logged; Runned tells whether it worked.
    void Start(Address::Type type, uint16_t port);

    // Ends the receive thread, joins it and closes the socket. Does nothing when stopped.
    void Stop();

    // Sends one datagram to `destination`. False, without a message, when the socket is
    // stopped or the destination empty; false with a logged error when the system refuses.
    // An IPv4 destination is reached through an IPv6 socket by its IPv4-mapped form.
    bool Send(const uint8_t* data, uint16_t length, const Address& destination);

    bool Runned() const { return running_.load(); }
    // The port bound by the last start (kept after Stop).
    uint16_t GetBindedPort() const { return port_.load(); }
    // The descriptor while running, 0 when stopped; also the socket's number in log lines.
    int GetSocketNumber() const;
    // The family of the running socket: IPv4, IPv6, or None when stopped.
    Address::Type GetFamily() const { return running_.load() ? family_.load() : Address::None; }
    // Datagrams longer than BufferSize that were dropped since construction.
    uint64_t GetOversizedCount() const { return oversized_.load(); }

private:
    void run();
    void Close(int fd);

    ReceiveCallback callback_;
    std::atomic<int> socket_{-1};
    std::atomic<uint16_t> port_{0};
    std::atomic<Address::Type> family_{Address::None};
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> oversized_{0};
    LogRateLimiter oversized_log_{std::chrono::seconds(5)};
    // Held shared by Send around its use of the descriptor and exclusively by Stop around
    // close, so that a send racing a stop never writes to a descriptor number the system
    // has already handed to someone else.
    std::shared_mutex descriptor_mutex_;

    std::shared_ptr<spdlog::logger> system_log_;
    std::shared_ptr<spdlog::logger> error_log_;
};

} // namespace Transport
