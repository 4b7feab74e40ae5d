#pragma once

// A loopback TCP port that refuses connections and stays ours: a socket is bound to it and
// never listens, so a connection attempt is refused and no other program or parallel test
// can take the port meanwhile (unlike a port that was free a moment ago, or a fixed one).
//
// For a program under test that must listen on a port chosen beforehand, the port can be
// kept open to a listener: both sockets then set SO_REUSEADDR, and Linux lets a listening
// socket share the address with one that only bound it. Ports handed out for port 0 and for
// outgoing connections still skip it, so nothing else takes it while the program starts.

#include <cstdint>

namespace tqtest
{

class ReservedPort
{
public:
    enum class Listener
    {
        refused,  // nobody can listen on it: connections are refused
        allowed,  // a listener that sets SO_REUSEADDR may take it
    };
    explicit ReservedPort(Listener listener = Listener::refused);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace tqtest
