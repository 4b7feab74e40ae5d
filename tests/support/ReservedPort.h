#pragma once

// A loopback TCP port that refuses connections and stays ours: a socket is bound to it and
// never listens, so a connection attempt is refused and no other program or parallel test
// can take the port meanwhile (unlike a port that was free a moment ago, or a fixed one).

#include <cstdint>

namespace tqtest
{

class ReservedPort
{
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace tqtest
