// The video payload path over real UDP sockets on 127.0.0.1:
//   VP8RTPSplitter -> Encryptor -> RTPSocket ~~~> RTPSocket -> Decryptor -> VP8RTPCollector
#include "app/CRC32.h"
#include "media/Decryptor.h"
#include "media/Encryptor.h"
#include "media/VP8RTPCollector.h"
#include "media/VP8RTPSplitter.h"
#include "tests/media/VideoTestUtil.h"
#include "transport/RTPSocket.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

const std::string kLoopbackKey = "8f2c4e6a1b3d5f7092a4c6e8f0b2d4f61357a9cbed0f2468ace013579bdf0246";

// Passes packets on and keeps a copy.
struct Tap : Transport::ISocket
{
    Transport::ISocket* next = nullptr;
    vtest::Sink seen;
    void Send(const Transport::IPacket& p, const Transport::Address* a) override
    {
        seen.Send(p, a);
        if (next)
            next->Send(p, a);
    }
};

TEST(VideoLoopback, HundredKilobyteFrameArrivesByteIdentical)
{
    // Receiving side.
    Transport::RTPSocket rx_socket;
    Crypto::Decryptor decryptor;
    Tap plain_chunks;
    Video::VP8RTPCollector collector;
    vtest::Sink frames;
    ASSERT_TRUE(decryptor.Start(kLoopbackKey));
    rx_socket.SetReceiver(&decryptor, nullptr);
    decryptor.SetReceiver(&plain_chunks);
    plain_chunks.next = &collector;
    collector.SetReceiver(&frames);
    rx_socket.Start(Transport::Address::IPv4, 0);
    ASSERT_TRUE(rx_socket.Runned());

    // Sending side.
    Transport::RTPSocket tx_socket;
    Video::VP8RTPSplitter splitter;
    Crypto::Encryptor encryptor;
    Tap wire;
    tx_socket.SetDefaultAddress("127.0.0.1", rx_socket.GetBindedPort());
    tx_socket.Start(Transport::Address::IPv4, 0);
    ASSERT_TRUE(encryptor.Start(kLoopbackKey));
    splitter.SetReceiver(&encryptor);
    encryptor.SetReceiver(&wire);
    wire.next = &tx_socket;
    splitter.Reset();

    const auto frame = vtest::Pattern(100000, 42);
    Transport::RTPPacket::RTPHeader header;
    header.payload_type_ = Transport::VP8;
    header.sequence_number_ = 1000;
    header.timestamp_ = 123456;
    header.ssrc_ = 0x0BADF00D;
    splitter.Send(Transport::RTPPacket(header, frame.data(), 100000), nullptr);
    EXPECT_EQ(splitter.GetChunks(), 83u);
    // A next frame: its chunk follows the first frame's on the wire (the first frame leaves
    // the collector once whole, before that chunk is read).
    const auto next = vtest::Pattern(500, 43);
    header.sequence_number_ = 1001;
    header.timestamp_ += 40;
    splitter.Send(Transport::RTPPacket(header, next.data(), 500), nullptr);

    ASSERT_TRUE(tqtest::WaitUntil([&] { return frames.Count() >= 1 && plain_chunks.seen.Count() >= 84; }))
        << "chunks received: " << plain_chunks.seen.Count();
    rx_socket.Stop();
    tx_socket.Stop();

    const auto got = frames.Packets()[0];
    EXPECT_EQ(got.payload, frame);
    EXPECT_EQ(got.header.sequence_number_, 1000);
    EXPECT_EQ(got.header.timestamp_, 123456u);
    EXPECT_EQ(got.header.ssrc_, 0x0BADF00Du);

    // On the wire: 82 full chunks of 1209 data bytes (1226 bytes encrypted) and one of 862.
    const auto sent = wire.seen.Packets();
    ASSERT_EQ(sent.size(), 84u);
    for (size_t i = 0; i < 83; ++i)
        EXPECT_EQ(sent[i].payload.size(), i < 82 ? 1226u : 862u + 1 + 16) << "chunk " << i;
    // After decryption: descriptor 0x08 then 0x00, the header extension with CRC and frame number.
    const auto chunks = plain_chunks.seen.Packets();
    ASSERT_GE(chunks.size(), 84u);
    const uint32_t crc = Common::crc32(0, frame.data(), 100000);
    for (size_t i = 0; i < 83; ++i)
    {
        EXPECT_EQ(chunks[i].payload[0], i == 0 ? 0x08 : 0x00) << "chunk " << i;
        EXPECT_EQ(chunks[i].payload.size(), i < 82 ? 1210u : 863u);
        EXPECT_EQ(chunks[i].header.extension_, 1);
        EXPECT_EQ(chunks[i].header.extension_length_, 2);
        EXPECT_EQ(chunks[i].header.extension_word1_, crc);
        EXPECT_EQ(chunks[i].header.extension_word2_, 1000u);
        EXPECT_EQ(chunks[i].header.sequence_number_, i + 1);
    }
    EXPECT_EQ(decryptor.GetDropped(), 0u);
}

} // namespace
