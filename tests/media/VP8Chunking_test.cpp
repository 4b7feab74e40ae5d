#include "app/CRC32.h"
#include "media/VP8RTPCollector.h"
#include "media/VP8RTPSplitter.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

Transport::RTPPacket::RTPHeader ChunkFrameHeader(uint16_t frame_number)
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = 96;
    h.sequence_number_ = frame_number;
    h.timestamp_ = 1000u + frame_number * 40u;
    h.ssrc_ = 0x01020304;
    return h;
}

// Splits `frame` with a fresh splitter whose counter stands at `counter`, and returns the chunks.
std::vector<vtest::Captured> Split(const std::vector<uint8_t>& frame, uint16_t frame_number, uint16_t counter = 0)
{
    Video::VP8RTPSplitter splitter;
    vtest::Sink sink;
    splitter.SetReceiver(&sink);
    splitter.SetPacing(std::chrono::microseconds(0));
    // Bring the chunk counter to `counter` with one-byte frames.
    for (uint16_t i = 0; i < counter; ++i)
    {
        const uint8_t b = 0;
        splitter.Send(Transport::RTPPacket(ChunkFrameHeader(0), &b, 1), nullptr);
    }
    sink.Clear();
    splitter.Send(Transport::RTPPacket(ChunkFrameHeader(frame_number), frame.data(), static_cast<uint32_t>(frame.size())),
                  nullptr);
    EXPECT_EQ(splitter.GetChunks(), sink.Count());
    return sink.Packets();
}

void Feed(Video::VP8RTPCollector& collector, const vtest::Captured& chunk)
{
    collector.Send(Transport::RTPPacket(chunk.header, chunk.payload.data(), static_cast<uint32_t>(chunk.payload.size())),
                   nullptr);
}

TEST(VP8RTPSplitter, ChunkSizes)
{
    struct Case
    {
        uint32_t frame;
        std::vector<uint32_t> payloads;
    };
    for (const Case& c : {Case{0, {}}, Case{1, {2}}, Case{1209, {1210}}, Case{1210, {1210, 2}},
                          Case{2418, {1210, 1210}}, Case{100000, {}}})
    {
        const auto frame = vtest::Pattern(c.frame, c.frame);
        const auto chunks = Split(frame, 7);
        std::vector<uint32_t> sizes;
        for (const auto& ch : chunks)
            sizes.push_back(static_cast<uint32_t>(ch.payload.size()));
        if (c.frame == 100000)
        {
            ASSERT_EQ(sizes.size(), 83u); // 82 full chunks and 862 bytes
            EXPECT_EQ(sizes.back(), 863u);
            continue;
        }
        EXPECT_EQ(sizes, c.payloads) << c.frame;
    }
}

TEST(VP8RTPSplitter, WireFormatOfAChunk)
{
    const auto frame = vtest::Pattern(1500, 3);
    const auto chunks = Split(frame, 0x1234);
    ASSERT_EQ(chunks.size(), 2u);
    const uint32_t crc = Common::crc32(0, frame.data(), 1500);
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        Transport::RTPPacket chunk(chunks[i].header, chunks[i].payload.data(),
                                   static_cast<uint32_t>(chunks[i].payload.size()));
        uint8_t wire[2000];
        uint32_t length = 0;
        ASSERT_TRUE(chunk.Serialize(wire, sizeof wire, &length));
        const uint32_t data = i == 0 ? 1209 : 291;
        ASSERT_EQ(length, 25 + data);
        const uint16_t seq = static_cast<uint16_t>(i + 1);
        const std::vector<uint8_t> head(wire, wire + 25);
        const std::vector<uint8_t> expected = {
            0x90, 0x60, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),       // V=2 X=1, PT 96, seq
            0x00, 0x00, 0x04, 0x18,                                                       // timestamp 1000 + 0x1234*40 low bits below
            0x01, 0x02, 0x03, 0x04,                                                       // SSRC
            0x00, 0x00, 0x00, 0x02,                                                       // profile 0, length 2
            static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc),                                                    // frame CRC
            0x00, 0x00, 0x12, 0x34,                                                       // frame number
            static_cast<uint8_t>(i == 0 ? 0x08 : 0x00),                                   // descriptor
        };
        const uint32_t ts = 1000u + 0x1234u * 40u;
        std::vector<uint8_t> want = expected;
        want[4] = static_cast<uint8_t>(ts >> 24);
        want[5] = static_cast<uint8_t>(ts >> 16);
        want[6] = static_cast<uint8_t>(ts >> 8);
        want[7] = static_cast<uint8_t>(ts);
        EXPECT_EQ(head, want) << "chunk " << i;
        EXPECT_TRUE(std::equal(wire + 25, wire + length, frame.begin() + static_cast<long>(i * 1209)));
    }
}

TEST(VP8RTPSplitter, NumberingAfterResetAndAcrossTheWrap)
{
    Video::VP8RTPSplitter splitter;
    vtest::Sink sink;
    splitter.SetReceiver(&sink);
    splitter.SetPacing(std::chrono::microseconds(0));
    const auto frame = vtest::Pattern(3000, 1);
    splitter.Send(Transport::RTPPacket(ChunkFrameHeader(1), frame.data(), 3000), nullptr);
    splitter.Reset();
    EXPECT_EQ(splitter.GetChunks(), 0u);
    sink.Clear();
    splitter.Send(Transport::RTPPacket(ChunkFrameHeader(2), frame.data(), 3000), nullptr);
    ASSERT_EQ(sink.Count(), 3u);
    EXPECT_EQ(sink.Packets()[0].header.sequence_number_, 1);
    EXPECT_EQ(splitter.GetChunks(), 3u);

    const auto wrapped = Split(frame, 9, 65534);
    ASSERT_EQ(wrapped.size(), 3u);
    EXPECT_EQ(wrapped[0].header.sequence_number_, 65535);
    EXPECT_EQ(wrapped[1].header.sequence_number_, 0);
    EXPECT_EQ(wrapped[2].header.sequence_number_, 1);
}

// Lower bounds only: the schedule guarantees them however loaded the machine is.
TEST(VP8RTPSplitter, PacesChunksOneMillisecondApart)
{
    struct TimedSink : Transport::ISocket
    {
        std::vector<std::chrono::steady_clock::time_point> at;
        void Send(const Transport::IPacket&, const Transport::Address*) override
        {
            at.push_back(std::chrono::steady_clock::now());
        }
    };
    const struct
    {
        int gap_us;
        size_t chunks;
    } cases[] = {{1000, 5}, {3000, 4}, {1000, 1}};
    for (const auto& c : cases)
    {
        Video::VP8RTPSplitter splitter;
        TimedSink sink;
        splitter.SetReceiver(&sink);
        splitter.SetPacing(std::chrono::microseconds(c.gap_us));
        const auto frame = vtest::Pattern(c.chunks * 1209, 2);
        const auto handed = std::chrono::steady_clock::now();
        splitter.Send(Transport::RTPPacket(ChunkFrameHeader(1), frame.data(), static_cast<uint32_t>(frame.size())),
                      nullptr);
        ASSERT_EQ(sink.at.size(), c.chunks);
        // Each chunk k at least k gaps after the frame was handed over, so a late one never
        // makes the frame as a whole leave faster than its gaps allow.
        for (size_t k = 1; k < c.chunks; ++k)
            EXPECT_GE(sink.at[k] - handed, std::chrono::microseconds(c.gap_us) * static_cast<int>(k))
                << c.gap_us << " us, chunk " << k;
    }
}

// Chunk orders for one frame (chunks numbered from 1 by their position in the frame),
// followed by the next frame's first chunk. A frame leaves as soon as it is whole when its
// last chunk is short (it gives the frame's size); a frame of full chunks only waits for the
// next frame's first chunk, which releases it.
TEST(VP8RTPCollector, ChunkOrderTable)
{
    enum Leaves { AtOnce, WithTheNext, Never };
    struct Case
    {
        const char* name;
        size_t size;        // of the frame: 3000 is 1209 + 1209 + 582
        std::vector<int> order;
        uint16_t counter;   // splitter counter before the frame (65533: the frame spans the wrap)
        Leaves leaves;
    };
    const std::vector<Case> cases = {
        {"in order", 3000, {1, 2, 3}, 0, AtOnce},
        {"reordered after the first", 3000, {1, 3, 2}, 0, AtOnce},
        {"first chunk last", 3000, {2, 3, 1}, 0, Never},
        {"lost middle chunk", 3000, {1, 3}, 0, Never},
        {"lost last chunk", 3000, {1, 2}, 0, Never},
        {"back-to-back duplicate", 3000, {1, 2, 2, 3}, 0, AtOnce},
        {"duplicate after the frame went on", 3000, {1, 2, 3, 2}, 0, AtOnce},
        {"spanning the sequence wrap", 3000, {1, 2, 3}, 65533, AtOnce},
        {"reordered across the wrap", 3000, {1, 3, 2}, 65534, AtOnce},
        {"one short chunk", 600, {1}, 0, AtOnce},
        {"full chunks only", 3 * 1209, {1, 2, 3}, 0, WithTheNext},
        {"full chunks only, reordered", 3 * 1209, {1, 3, 2}, 0, WithTheNext},
        {"full chunks only, last lost", 3 * 1209, {1, 2}, 0, Never},
    };
    for (const Case& c : cases)
    {
        const auto frame = vtest::Pattern(c.size, 5);
        const auto chunks = Split(frame, 500, c.counter);
        const auto count = static_cast<uint16_t>(chunks.size());
        Video::VP8RTPCollector collector;
        vtest::Sink out;
        collector.SetReceiver(&out);
        for (int i : c.order)
            Feed(collector, chunks[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(out.Count(), c.leaves == AtOnce ? 1u : 0u) << c.name << ": before the next frame";
        const auto next = Split(vtest::Pattern(3000, 1), 501, static_cast<uint16_t>(c.counter + count));
        Feed(collector, next[0]);
        ASSERT_EQ(out.Count(), c.leaves == Never ? 0u : 1u) << c.name;
        EXPECT_EQ(collector.GetDroppedFrames(), c.leaves == Never ? 1u : 0u) << c.name;
        if (c.leaves != Never)
        {
            const auto got = out.Packets()[0];
            EXPECT_EQ(got.payload, frame) << c.name;
            EXPECT_EQ(got.header.sequence_number_, 500) << c.name; // the frame number
            EXPECT_EQ(got.header.timestamp_, ChunkFrameHeader(500).timestamp_);
            EXPECT_EQ(got.header.ssrc_, 0x01020304u);
            EXPECT_EQ(got.header.extension_word1_, Common::crc32(0, frame.data(), static_cast<uint32_t>(c.size)));
        }
    }
}

// A frame whose bytes are all there but wrong (a damaged chunk) fails its check when whole and
// is not passed on; it is dropped once when the next frame begins, which still passes.
TEST(VP8RTPCollector, AWholeFrameThatFailsItsCheckIsDroppedOnce)
{
    const auto frame = vtest::Pattern(3000, 9);
    auto chunks = Split(frame, 40);
    chunks[1].payload[100] ^= 0x40;
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    for (const auto& c : chunks)
        Feed(collector, c);
    EXPECT_EQ(out.Count(), 0u);
    const auto next = vtest::Pattern(700, 3);
    Feed(collector, Split(next, 41, 3)[0]);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out.Packets()[0].payload, next);
    EXPECT_EQ(collector.GetDroppedFrames(), 1u);
}

TEST(VP8RTPCollector, StrayChunksAndSequenceZero)
{
    const auto frame = vtest::Pattern(3000, 8);
    // Counter 65534: the chunks are numbered 65535, 0, 1; the one numbered 0 is no duplicate.
    const auto chunks = Split(frame, 20, 65534);
    ASSERT_EQ(chunks[1].header.sequence_number_, 0);
    const auto stale = Split(vtest::Pattern(1300, 2), 19, 65500); // an older frame's chunks

    tqtest::LogCapture errors("Error");
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    Feed(collector, chunks[0]);
    Feed(collector, stale[1]); // other frame number: ignored
    Feed(collector, chunks[1]);
    // Numbered before the frame's first chunk: index > 4096, ignored without a line.
    vtest::Captured early = chunks[2];
    early.header.sequence_number_ = 65000;
    Feed(collector, early);
    Feed(collector, chunks[2]);
    Feed(collector, Split(vtest::Pattern(3000, 5), 21, 1)[0]);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out.Packets()[0].payload, frame);
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(VP8RTPCollector, DescriptorLengthsAndMalformedChunks)
{
    tqtest::LogCapture errors("Error");
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    // A frame of 1211 bytes: 1209 in the first chunk, 2 in the second.
    const auto data = vtest::Pattern(1211, 3);
    const uint32_t crc = Common::crc32(0, data.data(), 1211);
    auto chunk = [&](uint16_t seq, std::vector<uint8_t> descriptor, size_t from, size_t count, uint32_t number = 77) {
        vtest::Captured c;
        c.header.sequence_number_ = seq;
        c.header.extension_ = 1;
        c.header.extension_length_ = 2;
        c.header.extension_word1_ = crc;
        c.header.extension_word2_ = number;
        c.payload = std::move(descriptor);
        c.payload.insert(c.payload.end(), data.begin() + static_cast<long>(from),
                         data.begin() + static_cast<long>(from + count));
        return c;
    };
    // Extended descriptor: 0x09 = start + extension; second byte 0x02|0x04|0x10 -> 2 + 3 bytes.
    Feed(collector, chunk(10, {0x09, 0x16, 0xAA, 0xBB, 0xCC}, 0, 1209));
    // Malformed: extension bit set but no second byte. Dropped and counted, with a line.
    Feed(collector, chunk(11, {0x01}, 0, 0));
    // Descriptor only, no data: ignored.
    Feed(collector, chunk(12, {0x00}, 0, 0));
    // Empty payload: ignored.
    Feed(collector, chunk(13, {}, 0, 0));
    EXPECT_EQ(collector.GetDroppedChunks(), 1u);
    EXPECT_TRUE(errors.Contains("chunk too short for its descriptor"));
    // 0x01 with 0x00: a two-byte descriptor; sequence 11 puts the data at index 1.
    vtest::Captured second = chunk(11, {0x01, 0x00}, 1209, 2);
    Feed(collector, second);
    Feed(collector, chunk(15, {0x08}, 0, 1, 78));
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out.Packets()[0].payload, data);
    EXPECT_EQ(out.Packets()[0].header.sequence_number_, 77);
}

TEST(VP8RTPCollector, ChunksWithoutExtensionAreFrameZero)
{
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    vtest::Captured c;
    c.header.sequence_number_ = 5;
    c.payload = {0x08, 1, 2, 3};
    Feed(collector, c);
    // A frame with CRC 0 whose data happens to have CRC 0 is not realistic; the frame is
    // collected (frame number 0) but fails its check when the next frame begins.
    c.header.sequence_number_ = 6;
    Feed(collector, c);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(collector.GetDroppedFrames(), 1u);
}

TEST(VP8RTPCollector, OverflowIsLoggedAndTheFrameDropped)
{
    tqtest::LogCapture errors("Error");
    const auto frame = vtest::Pattern(1001 * 1209, 4); // one chunk more than the buffer holds
    const auto chunks = Split(frame, 3);
    ASSERT_EQ(chunks.size(), 1001u);
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    for (const auto& c : chunks)
        Feed(collector, c);
    Feed(collector, Split(vtest::Pattern(3000, 5), 4, 1001)[0]);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_TRUE(errors.Contains("VP8RTPCollector buffer overflow: pos: 1209000, dataSize: 1209, max: 1209000"));

    // A 1000-chunk frame fills the buffer exactly and passes.
    const auto full = vtest::Pattern(1000 * 1209, 6);
    Video::VP8RTPCollector collector2;
    vtest::Sink out2;
    collector2.SetReceiver(&out2);
    for (const auto& c : Split(full, 5))
        Feed(collector2, c);
    Feed(collector2, Split(vtest::Pattern(3000, 5), 6, 1000)[0]);
    ASSERT_EQ(out2.Count(), 1u);
    EXPECT_EQ(out2.Packets()[0].payload, full);
}

// Chunks repeated out of order keep adding to the collected size; the frame must fail its
// check without the checksum ever reading past the buffer.
TEST(VP8RTPCollector, RepeatedChunksNeverReadPastTheBuffer)
{
    const auto frame = vtest::Pattern(1209 * 3, 7);
    const auto chunks = Split(frame, 9);
    ASSERT_EQ(chunks.size(), 3u);
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    Feed(collector, chunks[0]);
    for (int i = 0; i < 1200; ++i)
    {
        Feed(collector, chunks[1]);
        Feed(collector, chunks[2]);
    }
    Feed(collector, Split(vtest::Pattern(3000, 5), 10, 3)[0]);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(collector.GetDroppedFrames(), 1u);
}

TEST(VP8RTPCollector, ResetForgetsTheFrame)
{
    const auto frame = vtest::Pattern(3000, 1);
    const auto chunks = Split(frame, 30);
    Video::VP8RTPCollector collector;
    vtest::Sink out;
    collector.SetReceiver(&out);
    Feed(collector, chunks[0]);
    Feed(collector, chunks[1]);
    collector.Reset();
    Feed(collector, chunks[2]); // the rest of a frame whose start is forgotten
    EXPECT_EQ(out.Count(), 0u);
    Feed(collector, Split(vtest::Pattern(3000, 5), 31, 3)[0]);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(collector.GetDroppedFrames(), 0u);
}

} // namespace
