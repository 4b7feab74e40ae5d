#pragma once

// The TCP connection of a proxy tunnel while its handshake runs. Shared by the SOCKS5 and
// HTTP CONNECT tunnels; included by their sources only.
//
// Every step is a blocking call on the owner's thread with a deadline. The I/O runs on a
// private io_context that only that thread drives (run_one_until inside the call), never
// on the owner's context, so the steps are safe inside the owner's own handlers. Stop may
// come from any thread: while a step runs it wakes the waiting thread, which abandons the
// step and closes the socket itself (the socket is never touched by two threads at once);
// between steps it closes the socket at once under the lock.
//
// HandOver moves the connected descriptor onto a socket bound to the owner's io_context;
// from then on that socket belongs to the owner and Stop leaves it alone.

#include "transport/NameLookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace Transport
{

// Owner's thread; Stop from any thread.
class ProxyStream
{
public:
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    explicit ProxyStream(boost::asio::io_context& owner);
    ~ProxyStream();
    ProxyStream(const ProxyStream&) = delete;
    ProxyStream& operator=(const ProxyStream&) = delete;

    // Marks the owner's thread as inside a tunnel call for its lifetime. Steps may only be
    // called while one is held; `ok()` is false (and no step may run) once Stop was called.
    class Call
    {
    public:
        explicit Call(ProxyStream& stream);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool ok() const { return ok_; }

    private:
        ProxyStream& stream_;
        bool ok_;
    };

    // Each step returns its error: boost::asio::error::timed_out when the deadline passed
    // (the connection is then closed), operation_aborted when Stop ended it.
    error_code Resolve(std::string_view host, uint16_t port, Clock::time_point deadline,
                       boost::asio::ip::tcp::resolver::results_type& results);
    error_code Connect(const boost::asio::ip::tcp::resolver::results_type& endpoints,
                       Clock::time_point deadline);
    error_code Write(boost::asio::const_buffer data, Clock::time_point deadline);
    // Reads exactly the buffer's size.
    error_code Read(boost::asio::mutable_buffer data, Clock::time_point deadline);
    // Reads what is there, at least one byte, at most the buffer's size.
    error_code ReadSome(boost::asio::mutable_buffer data, std::size_t& read, Clock::time_point deadline);

    // The proxy connection during the handshake (for socket options); inside a Call only.
    boost::asio::ip::tcp::socket& Socket() { return socket_; }

    // Moves the connection onto OwnerSocket(); inside a Call only.
    error_code HandOver();
    boost::asio::ip::tcp::socket& OwnerSocket() { return ownerSocket_; }

    // The proxy connection, or the handed-over socket, is open. Owner's thread.
    bool IsOpen() const;
    // Any thread. Sets the stop flag and closes the proxy connection (never a handed-over
    // socket): at once when no Call is running, else by the waiting thread. Returns the
    // close's error when it closed at once.
    error_code Stop();
    bool Stopped() const { return stop_.load(); }

private:
    struct OpState;
    template <typename Start>
    error_code Run(Clock::time_point deadline, Start&& start, std::size_t* transferred = nullptr);
    void Abandon();

    boost::asio::io_context ioContext_; // private: driven only inside a step
    // Never waited for: a lookup abandoned at its deadline or by Stop ends on its own thread.
    NameLookup lookup_;
    boost::asio::ip::tcp::socket socket_;      // touched by Stop only outside a Call
    boost::asio::ip::tcp::socket ownerSocket_; // on the owner's context; never touched by Stop

    mutable std::mutex mutex_;
    bool inCall_ = false; // guarded by mutex_
    std::atomic<bool> stop_{false};
};

} // namespace Transport
