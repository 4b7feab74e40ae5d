/*
 * Exercises the video encoder and decoder facades with VP8, first one at a time and then under
 * concurrent use. A facade outlives the codec it runs: settings can be made while it is stopped,
 * and frames sent then yield nothing. Output arrives at the receiver set beforehand, so the tests
 * judge a codec by what its sink collects. In the threaded test a capture thread encodes into a
 * mutex-guarded queue, a receive thread decodes from it, and the main thread changes settings and
 * restarts both codecs meanwhile.
 */
#include "media/Resolution.h"
#include "media/VideoDecoder.h"
#include "media/VideoEncoder.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

const unsigned kSmall = Video::GetResolution({160, 96});
const unsigned kSmaller = Video::GetResolution({128, 80});

TEST(VideoCodecFacades, SettingsMadeWhileStoppedReachTheNextCodec)
{
    tqtest::LogCapture system("System");
    Video::Encoder encoder;
    vtest::Sink sink;
    EXPECT_EQ(encoder.GetBitrate(), 1024);
    encoder.SetBitrate(300);
    encoder.SetScreenContent(true);
    encoder.SetPeriodicalKeyFrame(true);
    encoder.SetResolution(kSmall);
    encoder.SetReceiver(&sink);
    EXPECT_FALSE(encoder.IsStarted());
    encoder.Start(Video::CodecType::VP8);
    ASSERT_TRUE(encoder.IsStarted());
    EXPECT_EQ(encoder.GetBitrate(), 300);
    // The codec's own start line shows that the stored settings reached it, which reading them
    // back from the facade would not prove.
    EXPECT_TRUE(system.Contains("VP8EncoderImpl started, resolution: 160x96, periodicalKeyFrame: Y, screenContent: Y"));

    vtest::VideoSource source(160, 96);
    const auto& frame = source.Frame(1);
    encoder.Send(Transport::RTPPacket(vtest::I420FrameHeader(1), frame.data(), static_cast<uint32_t>(frame.size())), nullptr);
    EXPECT_EQ(sink.Count(), 1u);

    // Stop discards the codec; a later start builds a new one that begins with a key frame.
    encoder.Stop();
    EXPECT_FALSE(encoder.IsStarted());
    EXPECT_TRUE(system.Contains("VP8EncoderImpl ended"));
    // Frame 2 meets a stopped encoder and is dropped, so the count stays at 1 and frame 3 becomes
    // packet index 1 below.
    encoder.Send(Transport::RTPPacket(vtest::I420FrameHeader(2), frame.data(), static_cast<uint32_t>(frame.size())), nullptr);
    EXPECT_EQ(sink.Count(), 1u);
    encoder.Start(Video::CodecType::VP8);
    encoder.Send(Transport::RTPPacket(vtest::I420FrameHeader(3), frame.data(), static_cast<uint32_t>(frame.size())), nullptr);
    ASSERT_EQ(sink.Count(), 2u);
    // In a VP8 frame the lowest bit of the first byte is 0 for a key frame and 1 for an
    // interframe.
    EXPECT_EQ(sink.Packets()[1].payload[0] & 1, 0);

    // Encode (the recorder's way) writes into the caller's packet.
    Transport::RTPPacket out;
    encoder.Encode(Transport::RTPPacket(vtest::I420FrameHeader(4), frame.data(), static_cast<uint32_t>(frame.size())), out);
    EXPECT_GT(out.payload_length_, 0u);
    EXPECT_EQ(out.header_.sequence_number_, 4);
    EXPECT_EQ(out.header_.payload_type_, Transport::VP8);
}

TEST(VideoCodecFacades, DecoderTypeNoneAndRestart)
{
    Video::Decoder decoder;
    vtest::Sink sink;
    decoder.SetReceiver(&sink);
    // Starting with None leaves the decoder stopped. Send and Stop must then do nothing harmful,
    // and a later start with a real type must still work.
    decoder.Start(Video::CodecType::None, Video::ColorSpace::RGB32);
    EXPECT_FALSE(decoder.IsStarted());
    const uint8_t junk[4] = {0, 1, 2, 3};
    decoder.Send(Transport::RTPPacket(junk, 4), nullptr);
    EXPECT_EQ(sink.Count(), 0u);
    decoder.Stop();
    decoder.SetResolution(kSmall);
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    EXPECT_TRUE(decoder.IsStarted());
}

// The UI thread and RTCP handling change settings while the capture thread encodes; the
// receive side likewise. Every call is serialised by the facades (checked under TSan).
TEST(VideoCodecFacades, SettersRacingSend)
{
    Video::Encoder encoder;
    vtest::Sink encoded;
    encoder.SetReceiver(&encoded);
    encoder.SetResolution(kSmall);
    encoder.Start(Video::CodecType::VP8);

    Video::Decoder decoder;
    // Every decoded picture is a whole RGB32 picture of one of the sizes the encoder was given.
    struct Pictures : Transport::ISocket
    {
        std::atomic<int> count{0};
        std::atomic<int> bad{0};
        void Send(const Transport::IPacket& packet, const Transport::Address*) override
        {
            const auto length = static_cast<const Transport::RTPPacket&>(packet).payload_length_;
            // At four bytes a pixel the valid lengths are 61440 and 40960. The counters are atomic
            // because the main thread reads them while decoding goes on.
            if (length != 160u * 96 * 4 && length != 128u * 80 * 4)
                bad.fetch_add(1);
            count.fetch_add(1);
        }
    } decoded;
    struct Requests : Video::IPacketLossCallback
    {
        std::atomic<int> count{0};
        void ForceKeyFrame(unsigned) override { count.fetch_add(1); }
    } requests;
    decoder.SetReceiver(&decoded);
    decoder.SetCallback(&requests);
    decoder.SetResolution(kSmall);
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);

    // Frames leave the encoder into a queue the receive thread decodes from.
    std::mutex queue_mutex;
    std::vector<vtest::Captured> queue;
    // The handler runs inside encoder.Send on the capture thread, so it only copies the packet and
    // leaves decoding to the other thread.
    encoded.OnPacket([&](const vtest::Captured& c) {
        std::lock_guard lock(queue_mutex);
        queue.push_back(c);
    });

    std::atomic<bool> done{false};
    std::thread capture([&] {
        vtest::VideoSource source(160, 96);
        for (uint16_t n = 1; !done.load(); ++n)
        {
            const auto& frame = source.Frame(n);
            encoder.Send(Transport::RTPPacket(vtest::I420FrameHeader(n), frame.data(), static_cast<uint32_t>(frame.size())),
                         nullptr);
        }
    });
    std::thread receive([&] {
        while (!done.load())
        {
            std::vector<vtest::Captured> batch;
            {
                std::lock_guard lock(queue_mutex);
                // Swapping the queue out keeps the lock short: the capture thread can go on
                // queuing while this batch is decoded in order.
                batch.swap(queue);
            }
            for (const auto& c : batch)
                decoder.Send(Transport::RTPPacket(c.header, c.payload.data(), static_cast<uint32_t>(c.payload.size())),
                             nullptr);
            std::this_thread::yield();
        }
    });

    // The differing periods mix the changes. Sizes switch at 5, 15, 25 and 35, ending on kSmall;
    // the encoder restarts at 0, 13, 26 and 39, so the last pass leaves a fresh codec that begins
    // with a key frame.
    for (int i = 0; i < 40; ++i)
    {
        encoder.SetBitrate(200 + 50 * (i % 5));
        encoder.ForceKeyFrame(static_cast<unsigned>(i % 3));
        encoder.SetScreenContent(i % 2 == 0);
        encoder.SetPeriodicalKeyFrame(i % 3 == 0);
        (void)encoder.GetBitrate();
        if (i % 10 == 5)
            encoder.SetResolution(i % 20 == 5 ? kSmaller : kSmall);
        if (i % 13 == 0)
        {
            encoder.Stop();
            encoder.Start(Video::CodecType::VP8);
        }
        if (i % 7 == 0)
            decoder.SetResolution(kSmall);
        if (i % 11 == 0)
        {
            decoder.Stop();
            decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
        }
        (void)decoder.IsStarted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Pictures come through once the settings rest.
    const int before = decoded.count.load();
    // This must not be an ASSERT: returning early would destroy joinable threads, which terminates
    // the process. Both loops also have to be running here, so done is set only afterwards.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return decoded.count.load() > before; })) << "no picture decoded";
    done.store(true);
    capture.join();
    receive.join();
    EXPECT_TRUE(encoder.IsStarted());
    EXPECT_TRUE(decoder.IsStarted());
    EXPECT_GT(decoded.count.load(), 0);
    EXPECT_EQ(decoded.bad.load(), 0) << "of " << decoded.count.load() << " pictures";
}

} // namespace
