#pragma once

// Shared by the fuzz targets that feed a client of ours through a real socket: a peer on
// 127.0.0.1 that accepts one connection, sends the given bytes, ends its side, and takes
// whatever the client sends until the client hangs up. Ending its side (rather than
// closing with unread bytes) lets every byte reach the client. Plain POSIX sockets, so the
// targets need nothing of the test suite.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace fuzzpeer
{

class LoopbackPeer
{
public:
    explicit LoopbackPeer(std::string answer) : answer_(std::move(answer))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~LoopbackPeer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }

private:
    // Waits for `fd` to become readable, looking at the stop flag every 20 ms.
    bool Readable(int fd)
    {
        while (!stop_)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve()
    {
        if (!Readable(listen_))
            return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        size_t at = 0;
        while (at < answer_.size())
        {
            const ssize_t sent = ::send(fd, answer_.data() + at, answer_.size() - at, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            at += static_cast<size_t>(sent);
        }
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (Readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0)
        {
        }
        ::close(fd);
    }

    std::string answer_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace fuzzpeer
