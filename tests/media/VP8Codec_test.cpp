#include "media/ColorSpace.h"
#include "media/Resolution.h"
#include "media/VP8DecoderImpl.h"
#include "media/VP8EncoderImpl.h"
#include "media/VP8RTPCollector.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoDecoder.h"
#include "media/VideoEncoder.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <libyuv/compare.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <chrono>
#include <sstream>

namespace
{

bool IsKeyFrame(const std::vector<uint8_t>& vp8)
{
    return !vp8.empty() && (vp8[0] & 0x01) == 0;
}

Transport::RTPPacket::RTPHeader FrameHeader(uint16_t n)
{
    return vtest::I420FrameHeader(n, 0x55AA55AA);
}

unsigned Res(int w, int h)
{
    return Video::GetResolution({static_cast<uint16_t>(w), static_cast<uint16_t>(h)});
}

// An encoder facade writing into a sink, fed with synthetic pictures.
struct EncoderRig
{
    Video::Encoder encoder;
    vtest::Sink encoded;
    int w, h;
    std::unique_ptr<vtest::VideoSource> source;
    std::vector<uint8_t> picture;
    EncoderRig(int width, int height, int kbps = 1024, bool fresh_noise = false)
        : w(width), h(height), source(std::make_unique<vtest::VideoSource>(width, height, fresh_noise))
    {
        encoder.SetReceiver(&encoded);
        encoder.SetResolution(Res(w, h));
        encoder.SetBitrate(kbps);
        encoder.Start(Video::CodecType::VP8);
        EXPECT_TRUE(encoder.IsStarted());
    }
    void Frame(uint16_t n)
    {
        if (source->Width() != w || source->Height() != h)
            source = std::make_unique<vtest::VideoSource>(w, h);
        picture = source->Frame(n);
        encoder.Send(Transport::RTPPacket(FrameHeader(n), picture.data(), static_cast<uint32_t>(picture.size())),
                     nullptr);
    }
};

// Records the key-frame requests a decoder raises.
struct LossRecorder : Video::IPacketLossCallback
{
    struct Request
    {
        unsigned sequence;
        uint32_t timestamp;
    };
    std::vector<Request> requests;
    uint32_t currentTimestamp = 0;
    std::function<void(unsigned)> onRequest;
    void ForceKeyFrame(unsigned sequence) override
    {
        requests.push_back({sequence, currentTimestamp});
        if (onRequest)
            onRequest(sequence);
    }
};

// Looks at each decoded RGB32 picture where it lies, without copying it: its size, tag and
// alpha, and the quality of its luma against the source picture. The luma is read back
// from the RGB32 picture with the inverse (BT.601 studio-range) conversion.
struct PictureInspector : Transport::ISocket
{
    const std::vector<uint8_t>* source = nullptr;
    int w = 0, h = 0;
    int pictures = 0;
    uint16_t lastSequence = 0;
    bool sizesOk = true, tagsOk = true, alphaOk = true;
    double psnrSum = 0, psnrMin = 100;
    std::ostringstream perFrame;
    std::vector<uint8_t> alpha, luma, opaque;

    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        const auto& picture = static_cast<const Transport::RTPPacket&>(packet);
        ++pictures;
        lastSequence = picture.header_.sequence_number_;
        sizesOk = sizesOk && picture.payload_length_ == static_cast<uint32_t>(w * h * 4);
        tagsOk = tagsOk && picture.header_.payload_type_ == Transport::RGB32;
        if (picture.payload_length_ != static_cast<uint32_t>(w * h * 4))
            return;
        alpha.resize(static_cast<size_t>(w) * h);
        luma.resize(alpha.size());
        opaque.assign(alpha.size(), 255);
        libyuv::ARGBExtractAlpha(picture.payload_, w * 4, alpha.data(), w, w, h);
        alphaOk = alphaOk && libyuv::ComputeSumSquareError(alpha.data(), opaque.data(), w * h) == 0;
        libyuv::ARGBToI400(picture.payload_, w * 4, luma.data(), w, w, h);
        const double psnr = libyuv::CalcFramePsnr(source->data(), w, luma.data(), w, w, h);
        perFrame << lastSequence << ":" << static_cast<int>(psnr * 10) / 10.0 << " ";
        psnrSum += psnr;
        psnrMin = std::min(psnrMin, psnr);
    }
};

TEST(VP8Codec, HundredFramesAt720pRoundTrip)
{
    EncoderRig rig(1280, 720); // the default 1024 kbit/s
    Video::Decoder decoder;
    PictureInspector inspector;
    inspector.source = &rig.picture;
    inspector.w = 1280;
    inspector.h = 720;
    decoder.SetReceiver(&inspector);
    decoder.SetResolution(Video::rHD);
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    ASSERT_TRUE(decoder.IsStarted());

    for (uint16_t n = 1; n <= 100; ++n)
    {
        rig.Frame(n);
        ASSERT_EQ(rig.encoded.Count(), 1u) << "frame " << n;
        const auto vp8 = rig.encoded.Packets()[0];
        rig.encoded.Clear();
        EXPECT_EQ(IsKeyFrame(vp8.payload), n == 1) << "frame " << n;
        auto expected_header = FrameHeader(n);
        expected_header.payload_type_ = Transport::VP8;
        EXPECT_EQ(vp8.header, expected_header);

        decoder.Send(Transport::RTPPacket(vp8.header, vp8.payload.data(), static_cast<uint32_t>(vp8.payload.size())),
                     nullptr);
        ASSERT_EQ(inspector.pictures, n);
        EXPECT_EQ(inspector.lastSequence, n);
    }
    EXPECT_TRUE(inspector.sizesOk) << "RGB32 pictures of 3686400 bytes";
    EXPECT_TRUE(inspector.tagsOk);
    EXPECT_TRUE(inspector.alphaOk);
    EXPECT_GT(inspector.psnrSum / 100, 30.0) << inspector.perFrame.str();
    EXPECT_GT(inspector.psnrMin, 27.0) << inspector.perFrame.str();
    RecordProperty("mean_psnr", std::to_string(inspector.psnrSum / 100));
}

TEST(VP8Codec, ForcedKeyFrames)
{
    tqtest::LogCapture system("System");
    EncoderRig rig(320, 180);
    uint16_t n = 1;
    rig.Frame(n++);
    rig.Frame(n++);
    // Two requests in a row (different frame numbers, both forwarded) give one key frame.
    rig.encoder.ForceKeyFrame(7);
    rig.encoder.ForceKeyFrame(8);
    rig.Frame(n++);
    rig.Frame(n++);
    rig.Frame(n++);
    const auto packets = rig.encoded.Packets();
    ASSERT_EQ(packets.size(), 5u);
    std::vector<bool> keys;
    for (const auto& p : packets)
        keys.push_back(IsKeyFrame(p.payload));
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false, false}));

    // The facade passes a repeated request for the same frame number on once; 0 always.
    auto forced = [&] {
        size_t count = 0;
        for (const auto& line : system.Lines())
            if (line == "VP8EncoderImpl KeyFrameForced")
                ++count;
        return count;
    };
    system.Clear();
    rig.encoder.ForceKeyFrame(5);
    rig.encoder.ForceKeyFrame(5);
    EXPECT_EQ(forced(), 1u);
    rig.encoder.ForceKeyFrame(0);
    rig.encoder.ForceKeyFrame(0);
    EXPECT_EQ(forced(), 3u);
    // After a restart the same frame number is forwarded again.
    rig.encoder.ForceKeyFrame(9);
    rig.encoder.Start(Video::CodecType::VP8); // running: changes nothing but the request memory
    rig.encoder.ForceKeyFrame(9);
    EXPECT_EQ(forced(), 5u);
}

TEST(VP8Codec, PeriodicKeyFramesAndResolutionChange)
{
    EncoderRig rig(160, 96);
    rig.encoder.SetPeriodicalKeyFrame(true);
    for (uint16_t n = 1; n <= 110; ++n)
        rig.Frame(n);
    int since_key = 0;
    int longest = 0;
    for (const auto& p : rig.encoded.Packets())
    {
        since_key = IsKeyFrame(p.payload) ? 0 : since_key + 1;
        longest = std::max(longest, since_key);
    }
    EXPECT_LT(longest, 50);

    rig.encoder.SetPeriodicalKeyFrame(false);
    rig.encoded.Clear();
    for (uint16_t n = 111; n <= 180; ++n)
        rig.Frame(n);
    for (const auto& p : rig.encoded.Packets())
        EXPECT_FALSE(IsKeyFrame(p.payload));

    // A new size while running restarts the encoder: the next frame is a key frame of that size.
    rig.encoder.SetResolution(Res(320, 180));
    rig.w = 320;
    rig.h = 180;
    rig.encoded.Clear();
    rig.Frame(181);
    rig.Frame(182);
    ASSERT_EQ(rig.encoded.Count(), 2u);
    EXPECT_TRUE(IsKeyFrame(rig.encoded.Packets()[0].payload));
    EXPECT_FALSE(IsKeyFrame(rig.encoded.Packets()[1].payload));
    const auto kf = rig.encoded.Packets()[0].payload;
    // VP8 key frame header: the size after the start code 9d 01 2a.
    ASSERT_GE(kf.size(), 10u);
    EXPECT_EQ(kf[3], 0x9d);
    EXPECT_EQ(kf[6] | ((kf[7] & 0x3F) << 8), 320);
    EXPECT_EQ(kf[8] | ((kf[9] & 0x3F) << 8), 180);
}

TEST(VP8Codec, BitrateChangeKeepsTheMeanFrameSize)
{
    EncoderRig rig(640, 360, 1500, true);
    for (uint16_t n = 1; n <= 20; ++n)
        rig.Frame(n);
    rig.encoder.SetBitrate(600);
    EXPECT_EQ(rig.encoder.GetBitrate(), 600);
    rig.encoded.Clear();
    for (uint16_t n = 21; n <= 120; ++n)
        rig.Frame(n);
    const auto packets = rig.encoded.Packets();
    ASSERT_EQ(packets.size(), 100u);
    double total = 0;
    int keys = 0;
    for (const auto& p : packets)
    {
        total += static_cast<double>(p.payload.size());
        keys += IsKeyFrame(p.payload);
    }
    EXPECT_EQ(keys, 0); // a bitrate change needs no restart and no key frame
    const double target = 600.0 * 1000 / 8 / 25;
    const double mean = total / 100;
    RecordProperty("mean_frame_bytes", std::to_string(mean));
    EXPECT_GT(mean, target * 0.7) << "mean " << mean << " target " << target;
    EXPECT_LT(mean, target * 1.3) << "mean " << mean << " target " << target;
}

TEST(VP8Codec, EncoderRefusesPicturesOfAnotherSizeAndFailedStarts)
{
    tqtest::LogCapture errors("Error");
    EncoderRig rig(320, 180);
    constexpr size_t kPicture = 320 * 180 * 3 / 2;
    // Shorter would read past the frame; longer is a picture of another size, which read as
    // this one comes out sheared. Either is dropped and counted.
    uint16_t n = 1;
    for (size_t length : {kPicture - 1, kPicture + 1, 2 * kPicture, size_t{0}})
    {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> picture(length, 0x80);
        rig.encoder.Send(
            Transport::RTPPacket(FrameHeader(n++), length ? picture.data() : nullptr, static_cast<uint32_t>(length)),
            nullptr);
        EXPECT_EQ(rig.encoded.Count(), 0u);
    }
    EXPECT_TRUE(errors.Contains("VP8EncoderImpl frame is not one I420 picture of the configured size (got 86399, "
                                "need 86400)"));
    std::vector<uint8_t> picture(kPicture, 0x80);
    rig.encoder.Send(Transport::RTPPacket(FrameHeader(n++), picture.data(), static_cast<uint32_t>(picture.size())),
                     nullptr);
    EXPECT_EQ(rig.encoded.Count(), 1u);

    // A size libvpx cannot open: the start fails with one critical line and frames go nowhere.
    errors.Clear();
    Video::Encoder broken;
    vtest::Sink sink;
    broken.SetReceiver(&sink);
    broken.SetResolution(Res(0, 0));
    broken.Start(Video::CodecType::VP8);
    EXPECT_FALSE(broken.IsStarted());
    EXPECT_EQ(errors.Count(), 1u);
    EXPECT_TRUE(errors.Contains("VP8EncoderImpl Failed to initialize encoder"));
    broken.Send(Transport::RTPPacket(FrameHeader(1), picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    EXPECT_EQ(sink.Count(), 0u);

    // Type none: nothing is created and every frame is dropped.
    Video::Encoder none;
    none.SetReceiver(&sink);
    none.SetBitrate(512);
    none.Start(Video::CodecType::None);
    EXPECT_FALSE(none.IsStarted());
    EXPECT_EQ(none.GetBitrate(), 512);
    none.Send(Transport::RTPPacket(FrameHeader(1), picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    EXPECT_EQ(sink.Count(), 0u);
}

// A short VP8 stream of small frames, encoded once for the decoder tests.
const std::vector<vtest::Captured>& SmallStream()
{
    static const std::vector<vtest::Captured> stream = [] {
        EncoderRig rig(96, 64);
        for (uint16_t n = 1; n <= 12; ++n)
            rig.Frame(n);
        rig.encoder.ForceKeyFrame(0);
        for (uint16_t n = 13; n <= 16; ++n)
            rig.Frame(n);
        return rig.encoded.Packets();
    }();
    return stream;
}

struct DecoderRig
{
    Video::Decoder decoder;
    vtest::Sink decoded;
    LossRecorder loss;
    explicit DecoderRig(Video::ColorSpace output = Video::ColorSpace::RGB32)
    {
        decoder.SetReceiver(&decoded);
        decoder.SetCallback(&loss);
        decoder.SetResolution(Res(96, 64));
        decoder.Start(Video::CodecType::VP8, output);
        EXPECT_TRUE(decoder.IsStarted());
    }
    // Feeds stream frame `index` (0-based) numbered `number` at `timestamp`.
    void Feed(size_t index, uint16_t number, uint32_t timestamp)
    {
        const auto& f = SmallStream().at(index);
        auto h = f.header;
        h.sequence_number_ = number;
        h.timestamp_ = timestamp;
        loss.currentTimestamp = timestamp;
        decoder.Send(Transport::RTPPacket(h, f.payload.data(), static_cast<uint32_t>(f.payload.size())), nullptr);
    }
};

TEST(VP8Codec, DecoderWaitsForAKeyFrameAfterStartAndGaps)
{
    ASSERT_TRUE(IsKeyFrame(SmallStream()[0].payload));
    ASSERT_TRUE(IsKeyFrame(SmallStream()[12].payload));
    DecoderRig rig;
    // Inter frames right after Start are not decoded; the first request goes out at once.
    rig.Feed(1, 2, 1000);
    rig.Feed(2, 3, 1040);
    EXPECT_EQ(rig.decoded.Count(), 0u);
    ASSERT_EQ(rig.loss.requests.size(), 1u);
    EXPECT_EQ(rig.loss.requests[0].sequence, 2u);
    // The key frame ends the wait without a request, and decoding goes on.
    rig.Feed(0, 10, 1080);
    rig.Feed(1, 11, 1120);
    EXPECT_EQ(rig.decoded.Count(), 2u);
    EXPECT_EQ(rig.loss.requests.size(), 1u);
    // 10, 11, 13: frame 13 starts a wait; inter frames then ask at most every 200 ms.
    rig.Feed(3, 13, 1200);
    EXPECT_EQ(rig.decoded.Count(), 2u);
    ASSERT_EQ(rig.loss.requests.size(), 2u);
    EXPECT_EQ(rig.loss.requests[1].sequence, 13u);
    uint32_t ts = 1200;
    for (uint16_t n = 14; n < 40; ++n)
    {
        ts += 40;
        rig.Feed(4, n, ts);
    }
    EXPECT_EQ(rig.decoded.Count(), 2u);
    for (size_t i = 2; i < rig.loss.requests.size(); ++i)
        EXPECT_GE(rig.loss.requests[i].timestamp - rig.loss.requests[i - 1].timestamp, 200u);
    EXPECT_EQ(rig.loss.requests.size(), 2u + (26 * 40) / 200);
    // An empty frame while waiting counts as an inter frame.
    const size_t before = rig.loss.requests.size();
    auto h = FrameHeader(40);
    h.timestamp_ = ts + 400;
    rig.loss.currentTimestamp = h.timestamp_;
    rig.decoder.Send(Transport::RTPPacket(h, nullptr, 0), nullptr);
    EXPECT_EQ(rig.loss.requests.size(), before + 1);
}

// The picture buffer is sized from a size the server sends: anything beyond 3840x2160 is
// refused before a byte is allocated, and the largest allowed size still starts.
TEST(VP8Codec, DecoderRefusesResolutionsBeyondTheLargestPicture)
{
    struct Case
    {
        uint16_t w, h;
        bool starts;
    };
    const Case cases[] = {
        {3840, 2160, true},
        {3841, 2160, false},
        {3840, 2161, false},
        {4096, 4096, false},
    };
    for (const Case& c : cases)
    {
        tqtest::LogCapture errors("Error");
        Video::VP8DecoderImpl decoder;
        decoder.SetResolution(Video::GetResolution({c.w, c.h}));
        decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
        EXPECT_EQ(decoder.IsStarted(), c.starts) << c.w << "x" << c.h;
        EXPECT_EQ(errors.Contains("larger than 3840x2160"), !c.starts) << c.w << "x" << c.h;
        // Raised while running, the codec stops rather than grow.
        Video::VP8DecoderImpl running;
        running.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
        ASSERT_TRUE(running.IsStarted());
        running.SetResolution(Video::GetResolution({c.w, c.h}));
        EXPECT_EQ(running.IsStarted(), c.starts) << c.w << "x" << c.h;
    }
}

TEST(VP8Codec, FrameNumberWrapIsNoGap)
{
    DecoderRig rig;
    rig.Feed(0, 65534, 100);
    rig.Feed(1, 65535, 140);
    rig.Feed(2, 0, 180);
    rig.Feed(3, 1, 220);
    EXPECT_EQ(rig.decoded.Count(), 4u);
    EXPECT_TRUE(rig.loss.requests.empty());
}

TEST(VP8Codec, DecodeErrorEntersTheKeyFrameWait)
{
    tqtest::LogCapture errors("Error");
    DecoderRig rig;
    rig.Feed(0, 1, 100);
    rig.Feed(1, 2, 140);
    ASSERT_EQ(rig.decoded.Count(), 2u);
    // A frame libvpx refuses (its key-frame bit clear but no valid key frame behind it).
    std::vector<uint8_t> garbage = vtest::Pattern(300, 1);
    garbage[0] &= 0xFE;
    auto h = FrameHeader(3);
    h.timestamp_ = 180;
    rig.loss.currentTimestamp = 180;
    rig.decoder.Send(Transport::RTPPacket(h, garbage.data(), static_cast<uint32_t>(garbage.size())), nullptr);
    EXPECT_TRUE(errors.Contains("VP8DecoderImpl Failed to decode frame"));
    ASSERT_EQ(rig.loss.requests.size(), 1u);
    EXPECT_EQ(rig.loss.requests[0].sequence, 3u);
    // The following inter frames are not decoded (their references are suspect) ...
    rig.Feed(3, 4, 220);
    EXPECT_EQ(rig.decoded.Count(), 2u);
    // ... until the key frame.
    rig.Feed(12, 5, 260);
    rig.Feed(13, 6, 300);
    EXPECT_EQ(rig.decoded.Count(), 4u);
}

TEST(VP8Codec, OutputFormats)
{
    struct Case
    {
        Video::ColorSpace cs;
        uint8_t tag;
        size_t length;
    };
    for (const Case& c : {Case{Video::ColorSpace::RGB32, Transport::RGB32, 96u * 64 * 4},
                          Case{Video::ColorSpace::RGB24, Transport::RGB24, 96u * 64 * 3},
                          Case{Video::ColorSpace::I420, Transport::I420, 96u * 64 * 3 / 2}})
    {
        DecoderRig rig(c.cs);
        rig.Feed(0, 1, 40);
        ASSERT_EQ(rig.decoded.Count(), 1u);
        const auto out = rig.decoded.Packets()[0];
        EXPECT_EQ(out.header.payload_type_, c.tag);
        EXPECT_EQ(out.payload.size(), c.length);
    }
    // A picture larger than the configured size is skipped.
    Video::Decoder small;
    vtest::Sink sink;
    small.SetReceiver(&sink);
    small.SetResolution(Res(48, 32));
    small.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    const auto& kf = SmallStream()[0];
    small.Send(Transport::RTPPacket(kf.header, kf.payload.data(), static_cast<uint32_t>(kf.payload.size())), nullptr);
    EXPECT_EQ(sink.Count(), 0u);
    // Stop and Start give a fresh decoder that waits for a key frame again.
    DecoderRig rig;
    rig.Feed(0, 1, 40);
    rig.Feed(1, 2, 80);
    rig.decoder.Stop();
    EXPECT_FALSE(rig.decoder.IsStarted());
    rig.decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    rig.Feed(2, 3, 120);
    EXPECT_EQ(rig.decoded.Count(), 2u);
    EXPECT_EQ(rig.loss.requests.size(), 1u);
}

// The whole path with one chunk lost: the collector drops the damaged frame, the decoder
// sees the gap and asks for a key frame at most once per 200 ms of stream time until one
// arrives; then pictures flow again.
TEST(VP8Codec, DroppedChunkLeadsToPacedKeyFrameRequests)
{
    EncoderRig rig(320, 180, 1024, true); // fresh detail: every frame spans several chunks
    Video::VP8RTPSplitter splitter;
    splitter.SetPacing(std::chrono::microseconds(0));
    Video::VP8RTPCollector collector;
    Video::Decoder decoder;
    vtest::Sink decoded;
    LossRecorder loss;

    // Drops the second chunk of frame 10.
    struct Lossy : Transport::ISocket
    {
        Transport::ISocket* next = nullptr;
        uint16_t dropFrame = 10;
        int chunkOfFrame = 0;
        uint32_t lastFrame = ~0u;
        int dropped = 0;
        void Send(const Transport::IPacket& p, const Transport::Address*) override
        {
            const auto& rtp = static_cast<const Transport::RTPPacket&>(p);
            chunkOfFrame = rtp.header_.extension_word2_ == lastFrame ? chunkOfFrame + 1 : 0;
            lastFrame = rtp.header_.extension_word2_;
            if (rtp.header_.extension_word2_ == dropFrame && chunkOfFrame == 1)
            {
                ++dropped;
                return;
            }
            next->Send(p, nullptr);
        }
    } lossy;

    rig.encoder.SetReceiver(&splitter);
    splitter.SetReceiver(&lossy);
    lossy.next = &collector;
    collector.SetReceiver(&decoder);
    decoder.SetReceiver(&decoded);
    decoder.SetCallback(&loss);
    decoder.SetResolution(Res(320, 180));
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);

    // The sender answers the third request with a key frame (as an RTCP round trip would).
    uint16_t current = 0;
    loss.onRequest = [&](unsigned sequence) {
        if (loss.requests.size() == 3)
            rig.encoder.ForceKeyFrame(sequence);
    };
    std::vector<uint16_t> shown;
    decoded.OnPacket([&](const vtest::Captured& c) { shown.push_back(c.header.sequence_number_); });
    for (current = 1; current <= 60; ++current)
    {
        loss.currentTimestamp = 40u * current;
        rig.Frame(current);
    }
    // Frame n reaches the decoder with its last chunk. Frame 10 is lost; 11 starts the wait.
    ASSERT_EQ(lossy.dropped, 1);
    ASSERT_GE(loss.requests.size(), 3u);
    EXPECT_EQ(loss.requests.size(), 3u) << "no requests after the key frame";
    EXPECT_EQ(loss.requests[0].sequence, 11u);
    for (size_t i = 1; i < loss.requests.size(); ++i)
        EXPECT_GE(loss.requests[i].timestamp - loss.requests[i - 1].timestamp, 200u);
    // Pictures 1..9 shown, none from 10 until the key frame, then every frame to the last.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 60);
    for (uint16_t n = 1; n <= 9; ++n)
        EXPECT_EQ(shown[n - 1], n);
    EXPECT_GT(shown[9], 11);
    for (size_t i = 10; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], shown[i - 1] + 1);
    EXPECT_EQ(collector.GetDroppedFrames(), 1u);
}

} // namespace
