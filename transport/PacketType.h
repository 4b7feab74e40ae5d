#pragma once

#include <cstdint>

namespace Transport
{

// Kind of a wire packet, as IPacket::GetType reports it and GetPacketType guesses it
// for a received datagram. Unscoped so that callers may compare with the plain
// numbers 1 and 2 the rest of the system uses.
enum PacketType : uint32_t
{
    RTP = 1,
    RTCP = 2,
};

// Tells RTP from RTCP in a received datagram by its second byte, the usual RTP/RTCP
// demultiplexing rule: 192..223 is an RTCP packet type (SR 200, RR 201, SDES 202,
// BYE 203, APP 204, feedback 205/206 ...), anything else is RTP. Looking at whole byte
// values rather than the top bit keeps an RTP packet with the marker set (byte 1 >= 128)
// on the RTP side. A datagram shorter than two bytes is not read and is called RTCP,
// whose parser then refuses it.
PacketType GetPacketType(const uint8_t* data, uint32_t length);

} // namespace Transport
