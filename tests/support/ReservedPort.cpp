/*
 * Binds a TCP socket to a loopback port the kernel picks and holds the descriptor until
 * destruction, so the port stays taken for exactly the object's life.
 */
#include "tests/support/ReservedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tqtest
{

ReservedPort::ReservedPort(Listener listener)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    if (fd_ >= 0 && listener == Listener::allowed &&
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
    {
        ::close(fd_);
        fd_ = -1;
    }
    // The port field stays zero, so bind picks a free port and getsockname reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        // A throwing constructor runs no destructor, so the descriptor is closed here.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot reserve a loopback port");
    }
    port_ = ntohs(addr.sin_port);
}

ReservedPort::~ReservedPort()
{
    ::close(fd_);
}

} // namespace tqtest
