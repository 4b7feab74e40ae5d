#pragma once

namespace Transport
{

class IPacket;
class Address;

// The packet sink of the media pipeline. Every stage, socket, device sink, jitter buffer,
// recorder input and network test implements it and does its work synchronously inside
// Send. The address is the destination when sending (null: the stage's default
// destination) and the sender when a socket delivers a received packet. Stages are
// chained with their own non-virtual SetReceiver.
class ISocket
{
public:
    virtual void Send(const IPacket& packet, const Address* address) = 0;
    virtual ~ISocket() = default;
};

} // namespace Transport
