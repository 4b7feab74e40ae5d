/*
 * Holds RTPPacket to the RTP wire layout in both directions: the exact bytes Serialize writes, the
 * fields Parse reads back, and the input each of them refuses. Expected datagrams are written out
 * by hand, while the round-trip tests pass what Serialize produced to a fresh packet's Parse and
 * compare the two headers. A parsed packet borrows its payload from the buffer it was given, so
 * each test keeps that buffer alive for as long as it looks at the packet. Parse is the more
 * lenient side: it accepts counts that Serialize turns down.
 */
#include "transport/PacketType.h"
#include "transport/RTPPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Transport::RTPPacket;

namespace
{

// Cuts the buffer to the length Serialize reports, so callers can compare whole vectors and sizes.
// The expectation is non-fatal: after a refusal the helper still returns a buffer of whatever
// length was reported.
std::vector<uint8_t> Serialized(const RTPPacket& packet, uint32_t capacity = 32768)
{
    std::vector<uint8_t> buffer(capacity);
    uint32_t length = 0;
    EXPECT_TRUE(packet.Serialize(buffer.data(), capacity, &length));
    buffer.resize(length);
    return buffer;
}

} // namespace

TEST(RTPPacket, DefaultPacketWithThreeBytePayload)
{
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    RTPPacket packet(payload, sizeof(payload));
    // 0x80 is version 2 with no padding, extension or CSRCs, and 0x60 is payload type 96 without
    // the marker, so 96 is the type a packet gets when no header is given.
    const std::vector<uint8_t> expected = {0x80, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Serialized(packet), expected);
    // Checked against the plain number, so renumbering the packet types shows up here.
    EXPECT_EQ(packet.GetType(), 1u);
}

TEST(RTPPacket, FullHeaderWireFormAndRoundTrip)
{
    RTPPacket::RTPHeader header;
    // Sets the flag bit alone: the expected bytes end with the five payload bytes and no padding
    // is appended.
    header.padding_ = 1;
    header.extension_ = 1;
    header.csrc_count_ = 2;
    header.marker_ = 1;
    header.payload_type_ = 111;
    header.sequence_number_ = 0x1234;
    header.timestamp_ = 0x89ABCDEF;
    header.ssrc_ = 0x01020304;
    header.csrc_[0] = 0x11111111;
    header.csrc_[1] = 0x22222222;
    header.extension_length_ = 2;
    header.extension_word1_ = 0xDEADBEEF;
    header.extension_word2_ = 0x00000007;
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    RTPPacket packet(header, payload, sizeof(payload));

    // The first byte is 0x80 (version 2) + 0x20 (padding) + 0x10 (extension) + 2 CSRCs = 0xB2; the
    // second is 0x80 (marker) + 111 = 0xEF. Wider fields go out high byte first.
    const std::vector<uint8_t> expected = {
        0xB2, 0xEF, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, // fixed header
        0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,                         // CSRCs
        0x00, 0x00, 0x00, 0x02,                                                 // profile 0, length 2
        0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x07,                         // extension words
        1, 2, 3, 4, 5};
    const std::vector<uint8_t> bytes = Serialized(packet);
    ASSERT_EQ(bytes, expected);
    // The second 12 is the extension: 4 bytes of profile and length plus two words of 4. The
    // payload therefore starts at 12 + 8 + 12 = 32, the offset checked after parsing.
    EXPECT_EQ(bytes.size(), 12u + 8u + 12u + sizeof(payload));

    RTPPacket parsed;
    ASSERT_TRUE(parsed.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(parsed.header_, header);
    EXPECT_EQ(parsed.payload_length_, sizeof(payload));
    EXPECT_EQ(parsed.payload_, bytes.data() + 32); // parsed in place, not copied
}

TEST(RTPPacket, VersionOnTheWireIsAlwaysTwo)
{
    RTPPacket packet;
    packet.header_.version_ = 1;
    // Version 2 sits in the top two bits, giving 0x80; writing the field's value of 1 would give
    // 0x40.
    EXPECT_EQ(Serialized(packet)[0], 0x80);
}

TEST(RTPPacket, ExtensionWithOneWordAndWithNone)
{
    for (uint16_t words : {0, 1})
    {
        RTPPacket packet;
        packet.header_.extension_ = 1;
        packet.header_.extension_length_ = words;
        packet.header_.extension_word1_ = 0x0A0B0C0D;
        const std::vector<uint8_t> bytes = Serialized(packet);
        // 12 fixed bytes plus the 4-byte extension header make 16, which is present even when it
        // announces no words; one word makes it 20.
        ASSERT_EQ(bytes.size(), 16u + 4u * words);
        RTPPacket parsed;
        ASSERT_TRUE(parsed.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_EQ(parsed.header_.extension_length_, words);
        // The word was set before serializing in both rounds. With a length of 0 it must not be
        // written, so the parsed record keeps 0 there.
        EXPECT_EQ(parsed.header_.extension_word1_, words ? 0x0A0B0C0Du : 0u);
        EXPECT_EQ(parsed.payload_length_, 0u);
    }
}

TEST(RTPPacket, ParseKeepsMarkerAndPayloadType)
{
    // Marker set, payload type 96: stays RTP and keeps its marker, which the media
    // stages use to find the last chunk of a frame.
    const uint8_t bytes[] = {0x80, 0xE0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x42};
    // Read as a whole byte, 0xE0 is 224, above the 200 to 204 that RTCP puts in the same place, so
    // the marker bit must not turn this packet into RTCP.
    EXPECT_EQ(Transport::GetPacketType(bytes, sizeof(bytes)), Transport::RTP);
    RTPPacket parsed;
    ASSERT_TRUE(parsed.Parse(bytes, sizeof(bytes)));
    EXPECT_EQ(parsed.header_.marker_, 1);
    EXPECT_EQ(parsed.header_.payload_type_, 96);
    EXPECT_EQ(parsed.header_.sequence_number_, 1);
    EXPECT_EQ(parsed.header_.timestamp_, 2u);
    EXPECT_EQ(parsed.header_.ssrc_, 3u);
    ASSERT_EQ(parsed.payload_length_, 1u);
    EXPECT_EQ(parsed.payload_[0], 0x42);
}

TEST(RTPPacket, PaddingBytesStayInPayload)
{
    // 0xA0 is version 2 with the padding bit. In RTP the last byte, here 3, counts the padding,
    // but Parse does not strip it: all 16 - 12 = 4 bytes count as payload, and whoever reads it
    // has to look at padding_.
    const uint8_t bytes[] = {0xA0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 3};
    RTPPacket parsed;
    ASSERT_TRUE(parsed.Parse(bytes, sizeof(bytes)));
    EXPECT_EQ(parsed.header_.padding_, 1);
    EXPECT_EQ(parsed.payload_length_, 4u);
}

TEST(RTPPacket, MalformedDatagramsAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The low four bits of the first byte announce the CSRCs: 0x83 needs 12 + 3 * 4 = 24 bytes and
    // gets 16. 0x90 announces an extension, whose header ends at byte 16 and whose length counts
    // words of 4 bytes: two words need 24 bytes and get 20.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x80}},
        {"eleven bytes", {0x80, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version 1", {0x40, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version 0", {0x00, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version 3", {0xC0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"three CSRCs in 16 bytes", {0x83, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        {"extension header cut", {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"extension word missing", {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4}},
        {"fifteen CSRCs, 14 there", [] {
             std::vector<uint8_t> b = {0x8F, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             // 15 CSRCs need 12 + 60 = 72 bytes; this makes 68, exactly one CSRC short.
             b.resize(12 + 14 * 4, 0x55);
             return b;
         }()},
        {"extension of five words, four there", [] {
             std::vector<uint8_t> b = {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
             // Five words need 16 + 20 = 36 bytes; this makes 32, exactly one word short.
             b.resize(16 + 4 * 4, 0x55);
             return b;
         }()},
        {"extension of 65535 words", {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        // A copy of exactly the datagram's size, so any read past it shows under ASan.
        std::vector<uint8_t> exact(c.bytes);
        RTPPacket parsed;
        // A leftover value, so the header comparison below shows that a refused Parse resets the
        // record instead of leaving it as it was.
        parsed.header_.ssrc_ = 99;
        // The empty case passes a null pointer with length 0, so Parse has to check the length
        // before it reads a byte.
        EXPECT_FALSE(parsed.Parse(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size())))
            << c.name;
        EXPECT_EQ(parsed.header_, RTPPacket::RTPHeader{}) << c.name;
        EXPECT_EQ(parsed.payload_length_, 0u) << c.name;
    }
}

// A peer may add CSRCs and extension words beyond what the record holds: the packet is
// kept, the first CSRCs and the first two words are read, and the payload starts after
// everything the header announced.
TEST(RTPPacket, LongExtensionsAndManyCSRCsAreSkippedNotRefused)
{
    struct Case
    {
        const char* name;
        uint8_t csrcs;
        uint16_t words; // 0xFFFF: no extension
    };
    const std::vector<Case> cases = {
        {"extension of three words", 0, 3},
        {"extension of five words", 0, 5},
        {"extension of 300 words", 0, 300},
        {"eleven CSRCs", 11, 0xFFFF},
        {"fifteen CSRCs", 15, 0xFFFF},
        {"fifteen CSRCs and a long extension", 15, 40},
    };
    for (const Case& c : cases)
    {
        const bool extension = c.words != 0xFFFF;
        // Version 2, the extension bit and the CSRC count share the first byte: 15 CSRCs with an
        // extension give 0x9F.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | c.csrcs), 0x60, 0x12, 0x34,
                                      0, 0, 0, 9, 0xA, 0xB, 0xC, 0xD};
        for (uint32_t i = 0; i < c.csrcs; ++i)
            bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(i + 1)});
        if (extension)
        {
            // The length goes high byte first: 300 words become 0x01, 0x2C.
            bytes.insert(bytes.end(), {0xBE, 0xDE, static_cast<uint8_t>(c.words >> 8), static_cast<uint8_t>(c.words)});
            for (uint32_t i = 0; i < c.words; ++i)
                bytes.insert(bytes.end(), {0xE0, 0, 0, static_cast<uint8_t>(i + 1)});
        }
        // Where the payload has to start. With 15 CSRCs and 40 words that is 12 + 60 + 4 + 160 =
        // 236.
        const size_t header_end = bytes.size();
        bytes.insert(bytes.end(), {0x08, 0x77, 0x66});
        const std::vector<uint8_t> exact(bytes);

        RTPPacket parsed;
        ASSERT_TRUE(parsed.Parse(exact.data(), static_cast<uint32_t>(exact.size()))) << c.name;
        EXPECT_EQ(parsed.header_.sequence_number_, 0x1234) << c.name;
        EXPECT_EQ(parsed.header_.ssrc_, 0x0A0B0C0Du) << c.name;
        // The count stays as announced, even when it is larger than the array. Code that walks
        // csrc_ must therefore stop at MaxCSRCs as well as at the count.
        EXPECT_EQ(parsed.header_.csrc_count_, c.csrcs) << c.name;
        for (uint32_t i = 0; i < RTPPacket::MaxCSRCs; ++i)
            EXPECT_EQ(parsed.header_.csrc_[i], i < c.csrcs ? i + 1 : 0u) << c.name;
        EXPECT_EQ(parsed.header_.extension_, extension ? 1 : 0) << c.name;
        if (extension)
        {
            EXPECT_EQ(parsed.header_.extension_length_, c.words) << c.name;
            EXPECT_EQ(parsed.header_.extension_word1_, 0xE0000001u) << c.name;
            EXPECT_EQ(parsed.header_.extension_word2_, 0xE0000002u) << c.name;
        }
        // HeaderSize covers the skipped CSRCs and words too, not just the ones the record stores.
        EXPECT_EQ(parsed.HeaderSize(), header_end) << c.name;
        ASSERT_EQ(parsed.payload_length_, 3u) << c.name;
        EXPECT_EQ(parsed.payload_, exact.data() + header_end) << c.name;
        EXPECT_EQ(parsed.payload_[0], 0x08) << c.name;
    }
}

TEST(RTPPacket, SerializeRefusesWhatWouldOverflowOrCannotBeWritten)
{
    std::vector<uint8_t> payload(1209, 0x5A);
    RTPPacket packet(payload.data(), static_cast<uint32_t>(payload.size()));

    // Exactly enough room works; one byte less fails without touching the buffer.
    std::vector<uint8_t> exact(12 + 1209);
    uint32_t length = 77;
    EXPECT_TRUE(packet.Serialize(exact.data(), static_cast<uint32_t>(exact.size()), &length));
    EXPECT_EQ(length, 12u + 1209u);
    // Filled with a pattern so that a write by the refused call would show.
    std::vector<uint8_t> small(12 + 1208, 0xEE);
    EXPECT_FALSE(packet.Serialize(small.data(), static_cast<uint32_t>(small.size()), &length));
    // A failure sets the length to 0; it does not keep the 1221 of the successful call before.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(small, std::vector<uint8_t>(12 + 1208, 0xEE));

    std::vector<uint8_t> buffer(32768);
    // The buffer has plenty of room here, so the refusals below come from the packet itself.
    // Eleven CSRCs or three extension words are accepted by Parse but cannot be written back.
    RTPPacket too_many_csrcs;
    too_many_csrcs.header_.csrc_count_ = 11;
    EXPECT_FALSE(too_many_csrcs.Serialize(buffer.data(), 32768, &length));
    RTPPacket too_long_extension;
    too_long_extension.header_.extension_ = 1;
    too_long_extension.header_.extension_length_ = 3;
    EXPECT_FALSE(too_long_extension.Serialize(buffer.data(), 32768, &length));
    RTPPacket missing_payload(nullptr, 10);
    EXPECT_FALSE(missing_payload.Serialize(buffer.data(), 32768, &length));
    // An extension length without the extension flag is not written and does not matter.
    RTPPacket stale_length;
    stale_length.header_.extension_length_ = 9;
    EXPECT_TRUE(stale_length.Serialize(buffer.data(), 32768, &length));
    EXPECT_EQ(length, 12u);
}

TEST(RTPPacket, TenCSRCsRoundTrip)
{
    RTPPacket packet;
    packet.header_.csrc_count_ = 10;
    // Each entry gets its own value, 0x01010101 up to 0x0A0A0A0A, so a swapped or repeated CSRC
    // would show in the comparison.
    for (uint32_t i = 0; i < 10; ++i)
        packet.header_.csrc_[i] = 0x01010101u * (i + 1);
    const std::vector<uint8_t> bytes = Serialized(packet);
    // 12 + 10 * 4 = 52. Ten is the largest count that can be written, as eleven is refused in the
    // test above.
    ASSERT_EQ(bytes.size(), 52u);
    RTPPacket parsed;
    ASSERT_TRUE(parsed.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(parsed.header_, packet.header_);
}
