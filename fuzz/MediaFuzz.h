#pragma once

// Shared by the media fuzz targets: the loggers made once, quiet, and a link between two
// stages that ends the run at the first packet breaking what the earlier stage promises.

#include "app/Logger.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <cstdlib>

namespace mediafuzz
{

// Makes the "System" and "Error" loggers on the first call, switched off, so a target
// spends no time writing a line per bad packet.
inline void QuietLoggers()
{
    static const bool made = [] {
        Common::CreateLogger("", 6);
        return true;
    }();
    (void)made;
}

// Hands each RTP packet on to `next` after `keeps_promise` has approved it; aborts on one
// it refuses, which the fuzzer reports as a crash with the input that led to it.
class CheckedLink : public Transport::ISocket
{
public:
    using Promise = bool (*)(const Transport::RTPPacket&);

    CheckedLink(Transport::ISocket& next, Promise keeps_promise) : next_(next), keeps_promise_(keeps_promise) {}
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override
    {
        if (!keeps_promise_(static_cast<const Transport::RTPPacket&>(packet)))
            std::abort();
        next_.Send(packet, address);
    }

private:
    Transport::ISocket& next_;
    Promise keeps_promise_;
};

} // namespace mediafuzz
