#pragma once

#include "transport/Address.h"
#include "transport/ISocket.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Transport
{

class RTPSocketImpl;

// The media socket of the UDP path: the last stage of a send chain and the first of a
// receive chain. Send writes an RTP or RTCP packet as one datagram to the given or the
// default destination; the receive thread types every datagram that arrives, parses it
// in place and hands it to the RTP or the RTCP receiver, running the session's whole
// receive chain on that thread.
//
//   send chain -> Send -> [serialise] -> UDP ---> peer
//   peer ---> UDP -> receive thread -> GetPacketType -> RTPPacket  -> RTP receiver
//                                                    -> RTCPPacket -> RTCP receiver
//
// A socket with a default destination accepts datagrams only from that endpoint; others
// are dropped and counted. Without one (the reachability test's sockets) all are accepted,
// unless the socket is told it has a peer only (a media session's socket): then a socket
// whose peer is unknown or could not be resolved drops everything.
//
// A default destination named by a host name is looked up on a thread of its own that nobody
// waits for (a DNS server that does not answer holds up no window): until the answer the peer
// is unknown, and the datagrams sent to the default destination wait, the newest 32, to go out
// in order once it has come.
// Threads: SetReceiver, Start and Stop on the owner's thread (never Stop from a receiver);
// Send from any thread; receivers are called on the receive thread; SetDefaultAddress
// from any thread (normally before Start).
class RTPSocket : public ISocket
{
public:
    // What the socket dropped since it was built.
    struct Counters
    {
        uint64_t foreign_ = 0;   // datagrams from a sender other than the default destination
        uint64_t malformed_ = 0; // datagrams that did not parse as the packet kind they were typed
        uint64_t oversized_ = 0; // datagrams longer than the receive buffer
        uint64_t unsendable_ = 0; // packets Send could not serialise into its buffer
    };

    RTPSocket();
    ~RTPSocket() override;
    RTPSocket(const RTPSocket&) = delete;
    RTPSocket& operator=(const RTPSocket&) = delete;

    // Keeps `host` (an address, converted at once, or a name, looked up meanwhile) as the
    // destination of sends without an address and as the only sender accepted.
    void SetDefaultAddress(std::string_view host, uint16_t port);
    // Receivers of parsed RTP and RTCP packets; null drops that kind unparsed.
    void SetReceiver(ISocket* rtp, ISocket* rtcp);
    // Datagrams only from the default destination, none while there is none.
    void SetPeerOnly(bool on);

    // `type` IPv4, IPv6, or DefaultFamily (that of the default destination, IPv6, which is
    // dual-stack, when there is none or its name is still looked up); `port` 0 lets the
    // system choose.
    void Start(Address::Type type, uint16_t port);
    void Stop();

    // Serialises the packet and sends it to `address`, or to the default destination when
    // null. Dropped silently while stopped; a packet that cannot be serialised into the
    // 32768-byte datagram buffer is dropped and counted.
    void Send(const IPacket& packet, const Address* address) override;

    bool Runned() const;
    uint16_t GetBindedPort() const;
    int GetSocketNumber() const;
    Address GetDefaultAddress() const;
    Counters GetCounters() const;

private:
    std::unique_ptr<RTPSocketImpl> impl_;
};

} // namespace Transport
