/*
 * Checks that a datagram is sorted into RTP or RTCP by its second byte alone, with 192 to 223
 * meaning RTCP, and that one too short to have that byte counts as RTCP.
 */
#include "transport/PacketType.h"

#include <gtest/gtest.h>

#include <cstdint>

using Transport::GetPacketType;

TEST(PacketType, SecondByteInRTCPRangeIsRTCP)
{
    for (int b = 0; b < 256; ++b)
    {
        const uint8_t bytes[2] = {0x80, static_cast<uint8_t>(b)};
        const Transport::PacketType expected = (b >= 192 && b <= 223) ? Transport::RTCP : Transport::RTP;
        EXPECT_EQ(GetPacketType(bytes, 2), expected) << "second byte " << b;
    }
}

TEST(PacketType, ShortDatagramIsNotRead)
{
    const uint8_t one = 0x80;
    EXPECT_EQ(GetPacketType(&one, 1), Transport::RTCP);
    EXPECT_EQ(GetPacketType(nullptr, 0), Transport::RTCP);
}

TEST(PacketType, TypicalPackets)
{
    const uint8_t vp8[] = {0x80, 96};
    // The marker bit raises 96 to 224, the first value above the RTCP range, so marked packets
    // with payload type 96 or higher stay RTP.
    const uint8_t vp8_marker[] = {0x80, 0x80 | 96};
    const uint8_t opus_marker[] = {0x80, 0x80 | 111};
    const uint8_t payload_type_zero[] = {0x80, 0};
    const uint8_t app[] = {0x80, 204};
    const uint8_t rr[] = {0x80, 201};
    EXPECT_EQ(GetPacketType(vp8, 2), 1u);
    EXPECT_EQ(GetPacketType(vp8_marker, 2), 1u);
    EXPECT_EQ(GetPacketType(opus_marker, 2), 1u);
    EXPECT_EQ(GetPacketType(payload_type_zero, 2), 1u);
    EXPECT_EQ(GetPacketType(app, 2), 2u);
    EXPECT_EQ(GetPacketType(rr, 2), 2u);
}
