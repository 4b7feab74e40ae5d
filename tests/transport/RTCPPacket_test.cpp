/*
 * Checks how an RTCP packet is written to bytes and read back, above all the application packet,
 * type 204, with its one record of SSRC, code and eight data bytes. Serialize writes into a
 * caller's buffer and reports the length; Parse fills the packet from a datagram or refuses it.
 * Numbers on the wire are big-endian, and the length field counts 32-bit words less one, so 3
 * declares 16 bytes.
 */
#include "transport/RTCPPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Transport::RTCPPacket;

TEST(RTCPPacket, ApplicationMessageWireForm)
{
    RTCPPacket packet;
    packet.packet_type_ = 204;
    packet.record_count_ = 1;
    packet.record_.code_ = 1;
    packet.record_.ssrc_ = 0x01020304;
    for (uint8_t i = 0; i < 8; ++i)
        packet.record_.data_[i] = i;

    uint8_t buffer[64];
    uint32_t length = 0;
    ASSERT_TRUE(packet.Serialize(buffer, sizeof(buffer), &length));
    // The first byte 0x80 is version 2 with no padding and a count of 0, and 0xCC is 204. After
    // the length come the SSRC, the code as four bytes, and the data.
    const std::vector<uint8_t> expected = {0x80, 0xCC, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00,
                                           0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + length), expected);
    EXPECT_EQ(packet.GetType(), 2u);

    RTCPPacket parsed;
    ASSERT_TRUE(parsed.Parse(buffer, length));
    EXPECT_EQ(parsed.packet_type_, 204);
    EXPECT_EQ(parsed.record_count_, 1);
    EXPECT_EQ(parsed.record_, packet.record_);
}

TEST(RTCPPacket, WithoutRecordOnlyTheHeaderIsWritten)
{
    uint8_t buffer[64];
    uint32_t length = 0;
    RTCPPacket empty;
    ASSERT_TRUE(empty.Serialize(buffer, sizeof(buffer), &length));
    // Without a record the length field is 0, which declares the 4 header bytes alone. The type of
    // a new packet is 200.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), (std::vector<uint8_t>{0x80, 200, 0, 0}));

    RTCPPacket app_without_record;
    app_without_record.packet_type_ = 204;
    // Padding and count share the first byte with the version: 0x80 + 0x20 + 5 = 0xA5.
    app_without_record.padding_ = 1;
    app_without_record.count_ = 5;
    ASSERT_TRUE(app_without_record.Serialize(buffer, sizeof(buffer), &length));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), (std::vector<uint8_t>{0xA5, 204, 0, 0}));
}

// A packet with a record needs 4 + 4 + 4 + 8 = 20 bytes. With 19 nothing is written, shown by the
// untouched 0xEE filling, and the length is set to 0 so that a stale value can't be used.
TEST(RTCPPacket, SerializeRefusesSmallBuffer)
{
    RTCPPacket packet;
    packet.packet_type_ = 204;
    packet.record_count_ = 1;
    std::vector<uint8_t> small(19, 0xEE);
    uint32_t length = 9;
    EXPECT_FALSE(packet.Serialize(small.data(), 19, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(small, std::vector<uint8_t>(19, 0xEE));
    std::vector<uint8_t> exact(20);
    EXPECT_TRUE(packet.Serialize(exact.data(), 20, &length));
    EXPECT_EQ(length, 20u);
}

TEST(RTCPPacket, ShortPacketsParseWithoutRecord)
{
    // Receiver report of 8 bytes (length field 1): typed, no record, ignored by receivers.
    const uint8_t rr[] = {0x81, 201, 0, 1, 1, 2, 3, 4};
    RTCPPacket parsed;
    ASSERT_TRUE(parsed.Parse(rr, sizeof(rr)));
    EXPECT_EQ(parsed.packet_type_, 201);
    // The count is the low five bits of the first byte, so 0x81 gives 1. It is separate from
    // record_count_, which tells whether a record was read.
    EXPECT_EQ(parsed.count_, 1);
    EXPECT_EQ(parsed.record_count_, 0);
}

TEST(RTCPPacket, DataIsReadFromWhatArrivedUpToEightBytes)
{
    // Declared and received 12: SSRC and code, no data.
    const uint8_t twelve[] = {0x80, 204, 0, 2, 0, 0, 0, 9, 0, 0, 0, 4};
    RTCPPacket parsed;
    ASSERT_TRUE(parsed.Parse(twelve, sizeof(twelve)));
    EXPECT_EQ(parsed.record_count_, 1);
    // The record lists the code before the SSRC, the reverse of their order on the wire.
    EXPECT_EQ(parsed.record_, (RTCPPacket::Record{4, 9, {}}));

    // A standard 16-byte application packet: 4 data bytes, the rest stay zero.
    const uint8_t sixteen[] = {0x80, 204, 0, 3, 0, 0, 0, 9, 0, 0, 0, 4, 1, 2, 3, 4};
    ASSERT_TRUE(parsed.Parse(sixteen, sizeof(sixteen)));
    EXPECT_EQ(parsed.record_, (RTCPPacket::Record{4, 9, {1, 2, 3, 4}}));

    // Declared 24 bytes: only the first 8 data bytes are kept.
    std::vector<uint8_t> long_app = {0x80, 204, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2};
    // Adds 12 data bytes to the 12 before them, which makes the 24 that length field 5 declares.
    for (uint8_t i = 0; i < 12; ++i)
        long_app.push_back(i + 1);
    ASSERT_TRUE(parsed.Parse(long_app.data(), static_cast<uint32_t>(long_app.size())));
    EXPECT_EQ(parsed.record_, (RTCPPacket::Record{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}));
}

TEST(RTCPPacket, MalformedDatagramsAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A datagram shorter than its declared size is refused: field 3 declares 16 bytes but 15
    // arrived, and 0xFFFF declares 65536 * 4 = 262144. The sender report is refused although its
    // 16 bytes match, because its type needs more than that.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {0x80, 204, 0}},
        {"declared 16, got 15", {0x80, 204, 0, 3, 1, 2, 3, 4, 0, 0, 0, 1, 0, 1, 2}},
        {"declared 8, got 4", {0x80, 201, 0, 1}},
        {"declared 262144, got 16", {0x80, 204, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 1, 0, 1, 2, 3}},
        {"sender report of 16 bytes", {0x80, 200, 0, 3, 1, 2, 3, 4, 0, 0, 0, 1, 0, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> exact(c.bytes);
        RTCPPacket parsed;
        EXPECT_FALSE(parsed.Parse(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size())))
            << c.name;
        EXPECT_EQ(parsed.record_count_, 0) << c.name;
    }
}

// Parsing into a used packet must clear the old record, or the receiver report would seem to carry
// the application data read before it.
TEST(RTCPPacket, ParseForgetsAnEarlierPacket)
{
    const uint8_t app[] = {0x80, 204, 0, 3, 0, 0, 0, 7, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t rr[] = {0x80, 201, 0, 1, 0, 0, 0, 7};
    RTCPPacket packet;
    ASSERT_TRUE(packet.Parse(app, sizeof(app)));
    ASSERT_TRUE(packet.Parse(rr, sizeof(rr)));
    EXPECT_EQ(packet.record_count_, 0);
    EXPECT_EQ(packet.record_, RTCPPacket::Record{});
}

// Pins the numbers behind the names, so an action inserted between existing ones, which would
// shift the later values, fails here.
TEST(RTCPPacket, RemoteControlActionValues)
{
    EXPECT_EQ(RTCPPacket::MouseMove, 0);
    EXPECT_EQ(RTCPPacket::MouseRightDblClick, 8);
    EXPECT_EQ(RTCPPacket::MouseWheel, 9);
    EXPECT_EQ(RTCPPacket::RemoteControlAction::KeyDown, 11);
}
