/*
 * Sorts datagrams by byte 1: payload type 96 with the marker gives 224, hence RTP.
 */
#include "transport/PacketType.h"

namespace Transport
{

PacketType GetPacketType(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length < 2)
        return RTCP;
    const uint8_t second = data[1];
    return (second >= 192 && second <= 223) ? RTCP : RTP;
}

} // namespace Transport
