#pragma once

// A media session's way to its media server: straight over RTP to the address the
// conference gave, or through a WebSocket media server when one is named. The sockets stay
// the session's own (each session wires its receivers differently); this keeps the
// WebSocket server's settings and picks the socket they choose.
// Threads: the settings change on the owner's thread, while the session is stopped.

#include "transport/Address.h"
#include "transport/IPacket.h"
#include "transport/ISocket.h"
#include "transport/RTPSocket.h"
#include "transport/WSMSocket.h"

#include <string>
#include <string_view>

namespace Client
{

class MediaLink
{
public:
    // A media session's RTP socket talks to its media server only: with no server known
    // (media over WebSocket, or an address that did not resolve) it takes no datagram.
    MediaLink(Transport::RTPSocket& rtp, Transport::WSMSocket& wsm) : rtp_(rtp), wsm_(wsm)
    {
        rtp_.SetPeerOnly(true);
    }
    MediaLink(const MediaLink&) = delete;
    MediaLink& operator=(const MediaLink&) = delete;

    // Sends to `address`:`port` over RTP, forgetting any WebSocket media server.
    void SetRTPParams(std::string_view address, unsigned short port);
    void SetWSMParams(std::string_view server, std::string_view access_token, std::string_view media_address);

    bool UseWSM() const { return !server_.empty(); }
    // The socket the settings choose.
    Transport::ISocket& Chosen() const;
    // Starts the chosen socket.
    void Start() const;
    // Both sockets, whichever was started.
    void Stop() const;
    void Send(const Transport::IPacket& packet) const { Chosen().Send(packet, nullptr); }
    // A packet from anywhere but the media server the RTP socket sends to (a link over
    // WebSocket names no address, so it has no foreign packets).
    bool IsForeign(const Transport::Address* from) const;

private:
    Transport::RTPSocket& rtp_;
    Transport::WSMSocket& wsm_;
    std::string server_, token_, media_;
};

} // namespace Client
