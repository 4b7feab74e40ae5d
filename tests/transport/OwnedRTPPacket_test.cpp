/*
 * Checks how a packet that owns its payload buffer creates, copies, moves, clears and lends it.
 * Data pointers are compared throughout, because they show whether a buffer was newly made, reused
 * or handed over. The tests keep capacity_, the bytes allocated, apart from size_, the bytes in
 * use, and follow the header, tag and dimensions through each transfer.
 */
#include "transport/OwnedRTPPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using Transport::OwnedRTPPacket;
using Transport::RTPPacket;

namespace
{

// Scans the whole capacity, not just the used size, so a sized packet with size_ 0 is still
// checked in full. With capacity 0 the loop does not run and a null Data() is not read.
bool AllZero(const OwnedRTPPacket& p)
{
    for (uint32_t i = 0; i < p.capacity_; ++i)
        if (p.Data()[i] != 0)
            return false;
    return true;
}

} // namespace

TEST(OwnedRTPPacket, Construction)
{
    OwnedRTPPacket empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.capacity_, 0u);
    EXPECT_EQ(empty.size_, 0u);
    EXPECT_EQ(empty.tag_, Transport::VP8);
    EXPECT_EQ(empty.header_, RTPPacket::RTPHeader{});

    // A capacity alone gives zeroed storage with no used bytes. The tag is 0 here, unlike the VP8
    // of a default-constructed packet.
    OwnedRTPPacket sized(3840);
    ASSERT_NE(sized.Data(), nullptr);
    EXPECT_EQ(sized.capacity_, 3840u);
    EXPECT_EQ(sized.size_, 0u);
    EXPECT_EQ(sized.tag_, 0);
    EXPECT_TRUE(AllZero(sized));

    OwnedRTPPacket none(0u);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.capacity_, 0u);

    RTPPacket::RTPHeader header;
    header.ssrc_ = 5;
    header.marker_ = 1;
    const uint8_t bytes[] = {1, 2, 3};
    OwnedRTPPacket from_header(header, bytes, 3, Transport::Opus);
    EXPECT_EQ(from_header.header_, header);
    EXPECT_EQ(from_header.capacity_, 3u);
    EXPECT_EQ(from_header.size_, 3u);
    EXPECT_EQ(from_header.tag_, Transport::Opus);
    EXPECT_EQ(from_header.reserved_, 40);
    EXPECT_EQ(std::vector<uint8_t>(from_header.Data(), from_header.Data() + 3), std::vector<uint8_t>(bytes, bytes + 3));

    // A null source with a length is allowed: the 16 bytes are zero-filled and count as used.
    OwnedRTPPacket zero_filled(header, nullptr, 16, Transport::PCM);
    EXPECT_EQ(zero_filled.size_, 16u);
    EXPECT_TRUE(AllZero(zero_filled));
}

TEST(OwnedRTPPacket, CopyIsDeepAndReusesBufferOfEqualCapacity)
{
    RTPPacket::RTPHeader header;
    header.sequence_number_ = 77;
    const uint8_t bytes[] = {9, 8, 7, 6};
    OwnedRTPPacket source(header, bytes, 4, Transport::Opus);
    source.width_ = 2;
    source.height_ = 1;

    OwnedRTPPacket copy(source);
    ASSERT_NE(copy.Data(), source.Data());
    EXPECT_EQ(copy.header_, header);
    EXPECT_EQ(copy.size_, 4u);
    EXPECT_EQ(copy.tag_, Transport::Opus);
    EXPECT_EQ(copy.width_, 2);
    EXPECT_EQ(copy.height_, 1);
    copy.Data()[0] = 1;
    EXPECT_EQ(source.Data()[0], 9);

    OwnedRTPPacket target(4);
    const uint8_t* kept = target.Data();
    target = source;
    EXPECT_EQ(target.Data(), kept); // same capacity: no new buffer
    EXPECT_EQ(target.Data()[3], 6);
    EXPECT_EQ(target.size_, 4u);
    EXPECT_EQ(target.header_.sequence_number_, 77);
    EXPECT_EQ(target.width_, 2);
    EXPECT_EQ(target.height_, 1);

    // The buffer is kept only for an equal capacity; a larger one does not do, so the capacity
    // falls from 100 to the source's 4.
    OwnedRTPPacket bigger(100);
    bigger = source;
    EXPECT_EQ(bigger.capacity_, 4u);
    EXPECT_EQ(bigger.Data()[1], 8);

    // Assigning an empty packet gives up the 8-byte buffer and leaves a null pointer instead of a
    // zero-sized allocation.
    OwnedRTPPacket from_empty(8);
    from_empty = OwnedRTPPacket();
    EXPECT_EQ(from_empty.Data(), nullptr);
    EXPECT_EQ(from_empty.capacity_, 0u);

    const uint8_t* own = source.Data();
    OwnedRTPPacket& alias = source;
    source = alias; // self-assignment changes nothing
    EXPECT_EQ(source.Data(), own);
    EXPECT_EQ(source.Data()[0], 9);
}

TEST(OwnedRTPPacket, MoveHandsTheBufferOver)
{
    RTPPacket::RTPHeader header;
    header.ssrc_ = 42;
    OwnedRTPPacket source(header, nullptr, 64, Transport::VP8);
    source.width_ = 4;
    source.height_ = 4;
    const uint8_t* buffer = source.Data();

    OwnedRTPPacket moved(std::move(source));
    EXPECT_EQ(moved.Data(), buffer);
    EXPECT_EQ(moved.capacity_, 64u);
    EXPECT_EQ(moved.header_.ssrc_, 42u);
    EXPECT_EQ(moved.width_, 4);
    EXPECT_EQ(moved.height_, 4);
    // The source is read after the move on purpose: it must be reset completely, or it would
    // describe bytes it no longer owns. Its tag becomes 0, not the default VP8.
    EXPECT_EQ(source.Data(), nullptr);
    EXPECT_EQ(source.capacity_, 0u);
    EXPECT_EQ(source.size_, 0u);
    EXPECT_EQ(source.tag_, 0);
    EXPECT_EQ(source.header_, RTPPacket::RTPHeader{});
    EXPECT_EQ(source.width_, 0);
    EXPECT_EQ(source.height_, 0);

    OwnedRTPPacket target(8);
    target = std::move(moved);
    EXPECT_EQ(target.Data(), buffer);
    EXPECT_EQ(target.size_, 64u);
    EXPECT_EQ(target.width_, 4);
    EXPECT_EQ(target.height_, 4);
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_EQ(moved.width_, 0);
    // Both destroyed at scope end: ASan would report a double release.
}

// Clear zeroes the bytes but keeps the buffer, capacity and used size, so the packet still
// presents 4 bytes afterwards.
TEST(OwnedRTPPacket, ClearKeepsSizes)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    OwnedRTPPacket packet(RTPPacket::RTPHeader{}, bytes, 4, Transport::PCM);
    packet.Clear();
    EXPECT_TRUE(AllZero(packet));
    EXPECT_EQ(packet.capacity_, 4u);
    EXPECT_EQ(packet.size_, 4u);
    OwnedRTPPacket().Clear(); // no buffer: nothing to do
}

// The view points into the packet's own buffer, so it must not outlive it. Its length is the
// smaller of used size and capacity: 10 of 32 gives 10, 99 of 32 gives 32.
TEST(OwnedRTPPacket, AsPacketBorrowsTheUsedBytes)
{
    OwnedRTPPacket packet(32);
    packet.size_ = 10;
    packet.header_.timestamp_ = 3;
    const RTPPacket view = packet.AsPacket();
    EXPECT_EQ(view.payload_, packet.Data());
    EXPECT_EQ(view.payload_length_, 10u);
    EXPECT_EQ(view.header_.timestamp_, 3u);
    packet.size_ = 99; // a used size beyond the buffer is not trusted
    EXPECT_EQ(packet.AsPacket().payload_length_, 32u);
}
