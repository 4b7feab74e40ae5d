#pragma once

// Media over WebSocket: one media stream's RTP and RTCP application packets inside a
// WebSocket link to the conferencing server, for when media cannot travel over UDP.
//
//   send chain --Send--> [01 00 | SSRC | media port | kind] + packet --> WebSocket (binary)
//   WebSocket (binary) --> skip 10-byte prefix --> RTP sink | RTCP sink   (I/O thread)
//
// On every new link the socket logs on with a connect_request (channel type 1, the access
// token), answers the server's pings, says goodbye with a disconnect on Stop, and
// reconnects after a failed link with a growing delay (0.5 s doubling up to 10 s, back to
// 0.5 s after a successful logon), never with more than one reconnect pending.
//
// Threads: Start, Stop, SetReceiver and the destructor on the owner's thread; Send from
// the media threads; events and received packets on the link's I/O thread (event 2 of a
// link that was not open on the thread that ended it). The owner's callback must not call
// Start or Stop.

#include "transport/ISocket.h"
#include "transport/ProxyConfig.h"
#include "transport/WebSocket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace Transport
{

enum WSMEvent : int
{
    WSMConnected = 0, // the WebSocket link is open
    WSMLoggedOn = 1,  // the server accepted the logon
    WSMClosed = 2,    // the link was closed
};

// Delays and limits of the media link. The defaults are the production values.
struct WSMSocketOptions
{
    std::chrono::milliseconds firstReconnectDelay{500};
    std::chrono::milliseconds maxReconnectDelay{10000};
    // Most bytes of media waiting for a stalled uplink (about 3 s of 10 Mbit/s video);
    // past it the oldest packets are dropped.
    std::size_t sendQueueBytes = std::size_t{4} << 20;
    WebSocketTimeouts timeouts; // its queue limit is sendQueueBytes, with the oldest dropped

};

class WSMSocketImpl;

class WSMSocket : public ISocket
{
public:
    using Callback = std::function<void(WSMEvent event)>;

    explicit WSMSocket(Callback callback = {}, WSMSocketOptions options = {});
    ~WSMSocket() override;
    WSMSocket(const WSMSocket&) = delete;
    WSMSocket& operator=(const WSMSocket&) = delete;

    // Where received RTP and RTCP packets go (not owned; null drops them). Set before Start.
    void SetReceiver(ISocket* rtpSink, ISocket* rtcpSink);

    // Opens the link to `serverAddress` (port 443 unless it names one) and logs on with
    // `accessToken`. `mediaAddress` ("host:port") gives the port that every sent packet
    // names. `secure` is the signalling link's TLS setting: a TLS signalling link gets a
    // TLS media link, so the token and the media never travel in clear beside it.
    void Start(std::string_view serverAddress, std::string_view accessToken, std::string_view mediaAddress,
               const ProxyConfig& proxy, bool secure);

    // Sends one RTP packet or RTCP application packet as one media message; the address
    // is ignored (the server routes by the prefix).
    void Send(const IPacket& packet, const Address* address) override;

    // Sends the disconnect command, then closes the link; no reconnect follows.
    void Stop();

private:
    std::shared_ptr<WSMSocketImpl> impl_;
};

} // namespace Transport
