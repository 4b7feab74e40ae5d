// The Opus facades and codecs: packet layout, round trip quality, settings reaching the
// encoder, repeated packets, decoded lengths, and settings changed from another thread.

#include "media/AudioDecoder.h"
#include "media/AudioEncoder.h"
#include "media/OpusDecoderImpl.h"
#include "media/OpusEncoderImpl.h"
#include "tests/media/AudioTestUtil.h"

#include "app/CRC32.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <thread>

using namespace atest;

namespace
{

// Stereo 20 ms frames of a 1 kHz sine, frame after frame without a phase jump.
std::vector<std::vector<int16_t>> SineFrames(size_t frames, double amplitude = 10000, size_t samples = kFrameSamples)
{
    std::vector<std::vector<int16_t>> out;
    for (size_t f = 0; f < frames; ++f)
    {
        const auto mono = Sine(1000, amplitude, samples, kRate, f * samples);
        out.push_back(Interleave(mono, mono));
    }
    return out;
}

// Stereo frames of white-ish noise, deterministic.
std::vector<std::vector<int16_t>> NoiseFrames(size_t frames)
{
    std::vector<std::vector<int16_t>> out;
    uint32_t state = 12345;
    for (size_t f = 0; f < frames; ++f)
    {
        std::vector<int16_t> frame(kFrameSamples * 2);
        for (auto& s : frame)
        {
            state = state * 1664525u + 1013904223u;
            s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768) / 4;
        }
        out.push_back(std::move(frame));
    }
    return out;
}

Transport::RTPPacket::RTPHeader RichHeader(uint16_t seq)
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = Transport::PCM;
    h.marker_ = 1;
    h.padding_ = 0;
    h.csrc_count_ = 2;
    h.csrc_[0] = 0xAAAA0001;
    h.csrc_[1] = 0xAAAA0002;
    h.sequence_number_ = seq;
    h.timestamp_ = 960u * seq + 7;
    h.ssrc_ = 0xC0FFEE;
    h.extension_word2_ = 0x5A5A5A5A;
    return h;
}

} // namespace

TEST(OpusCodec, SineRoundTripKeepsHeaderCarriesCrcAndSoundsLikeTheInput)
{
    Sink encoded;
    Audio::Encoder encoder;
    encoder.SetReceiver(&encoded);
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    ASSERT_TRUE(encoder.IsStarted());

    const auto frames = SineFrames(100);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto& f = frames[i];
        const Transport::RTPPacket in(RichHeader(static_cast<uint16_t>(i + 1)),
                                      reinterpret_cast<const uint8_t*>(f.data()), kFrameBytes);
        encoder.Send(in, nullptr);
    }

    const auto packets = encoded.Packets();
    ASSERT_EQ(packets.size(), frames.size());
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const auto& p = packets[i];
        auto expected = RichHeader(static_cast<uint16_t>(i + 1));
        expected.payload_type_ = Transport::Opus;
        expected.extension_ = 1;
        expected.extension_length_ = 1;
        expected.extension_word1_ =
            Common::crc32(0, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        EXPECT_EQ(p.header, expected) << "packet " << i;
        EXPECT_GT(p.bytes.size(), 10u);
        EXPECT_LT(p.bytes.size(), 400u);
    }

    Sink decoded;
    Audio::Decoder decoder;
    decoder.SetReceiver(&decoded);
    decoder.Start(Audio::CodecType::Opus, kRate, true);
    ASSERT_TRUE(decoder.IsStarted());
    for (const auto& p : packets)
    {
        const Transport::RTPPacket in(p.header, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        decoder.Send(in, nullptr);
    }
    const auto frames_out = decoded.Packets();
    ASSERT_EQ(frames_out.size(), packets.size());
    std::vector<double> left_in;
    std::vector<double> left_out;
    for (size_t i = 0; i < frames_out.size(); ++i)
    {
        EXPECT_EQ(frames_out[i].header.payload_type_, Transport::PCM);
        EXPECT_EQ(frames_out[i].header.sequence_number_, packets[i].header.sequence_number_);
        EXPECT_EQ(frames_out[i].header.marker_, 1);
        ASSERT_EQ(frames_out[i].bytes.size(), kFrameBytes);
        for (size_t s = 0; s < kFrameSamples; ++s)
        {
            left_in.push_back(frames[i][2 * s]);
            left_out.push_back(frames_out[i].samples[2 * s]);
        }
    }

    // Opus delays the sound by a few milliseconds: line the two up at the best lag, then
    // compare from 1 s on, once the encoder has settled on its mode for the tone.
    size_t best_lag = 0;
    double best = -1e300;
    for (size_t lag = 0; lag < 1000; ++lag)
    {
        double c = 0;
        for (size_t i = 48000; i < 57600; ++i)
            c += left_in[i] * left_out[i + lag];
        if (c > best)
        {
            best = c;
            best_lag = lag;
        }
    }
    double signal = 0;
    double noise = 0;
    for (size_t i = 48000; i + best_lag < left_out.size(); ++i)
    {
        signal += left_in[i] * left_in[i];
        const double d = left_out[i + best_lag] - left_in[i];
        noise += d * d;
    }
    const double snr = Db(signal / noise);
    EXPECT_GT(snr, 20.0) << "lag " << best_lag;
}

TEST(OpusCodec, DecodedLengthFollowsThePacketDuration)
{
    struct Case
    {
        int samples_per_channel; // of the encoded frame
        uint32_t expected_bytes; // decoded, stereo
    };
    const Case cases[] = {
        {480, 1920},   // 10 ms
        {960, 3840},   // 20 ms
        {1920, 7680},  // 40 ms
        {2880, 11520}, // 60 ms, not cut to one 20 ms frame
        {5760, 23040}, // 120 ms, the longest packet
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.samples_per_channel);
        Audio::OpusEncoderImpl encoder;
        encoder.Start(Audio::CodecType::Opus, kRate, true);
        Audio::OpusDecoderImpl decoder;
        decoder.Start(Audio::CodecType::Opus, kRate, true);
        ASSERT_TRUE(encoder.IsStarted());
        ASSERT_TRUE(decoder.IsStarted());

        const auto frame = SineFrames(1, 8000, c.samples_per_channel)[0];
        Transport::RTPPacket in = PcmPacket(frame, 5);
        Transport::RTPPacket packet;
        encoder.Encode(in, packet);
        ASSERT_GT(packet.payload_length_, 0u);
        Transport::RTPPacket pcm;
        decoder.Decode(packet, pcm);
        EXPECT_EQ(pcm.payload_length_, c.expected_bytes);
        EXPECT_EQ(pcm.header_.payload_type_, Transport::PCM);
    }

    // Mono: samples x 1 channel x 2 bytes, 60 ms included.
    for (const auto& [samples, bytes] : {std::pair{960, 1920u}, std::pair{2880, 5760u}})
    {
        SCOPED_TRACE(samples);
        Audio::OpusEncoderImpl encoder;
        encoder.Start(Audio::CodecType::Opus, kRate, false);
        Audio::OpusDecoderImpl decoder;
        decoder.Start(Audio::CodecType::Opus, kRate, false);
        const auto mono = Sine(1000, 8000, samples);
        Transport::RTPPacket packet;
        encoder.Encode(PcmPacket(mono, 3), packet);
        ASSERT_GT(packet.payload_length_, 0u);
        Transport::RTPPacket pcm;
        decoder.Decode(packet, pcm);
        EXPECT_EQ(pcm.payload_length_, bytes);
    }
}

TEST(OpusCodec, RepeatedAndFirstZeroSequenceNumbersAreDecodedOnce)
{
    Audio::OpusEncoderImpl encoder;
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    const auto frame = SineFrames(1)[0];
    Transport::RTPPacket opus;
    encoder.Encode(PcmPacket(frame, 1), opus);
    const std::vector<uint8_t> bytes(opus.payload_, opus.payload_ + opus.payload_length_);

    auto send = [&](Audio::Decoder& decoder, uint16_t seq, const std::vector<uint8_t>& payload) {
        Transport::RTPPacket::RTPHeader h;
        h.payload_type_ = Transport::Opus;
        h.sequence_number_ = seq;
        decoder.Send(Transport::RTPPacket(h, payload.data(), static_cast<uint32_t>(payload.size())), nullptr);
    };

    Sink out;
    Audio::Decoder decoder;
    decoder.SetReceiver(&out);
    decoder.Start(Audio::CodecType::Opus, kRate, true);

    send(decoder, 0, bytes); // equals the initial "last" number: skipped
    EXPECT_EQ(out.Count(), 0u);
    send(decoder, 7, bytes);
    send(decoder, 7, bytes); // back-to-back repeat
    EXPECT_EQ(out.Count(), 1u);
    send(decoder, 8, bytes);
    EXPECT_EQ(out.Count(), 2u);

    // An undecodable packet yields nothing but still counts as the last one seen.
    const std::vector<uint8_t> garbage{0xFF, 0xFF, 0xFF};
    send(decoder, 9, garbage);
    EXPECT_EQ(out.Count(), 2u);
    send(decoder, 9, bytes);
    EXPECT_EQ(out.Count(), 2u);
    // An empty payload is not concealed into a frame.
    send(decoder, 10, {});
    EXPECT_EQ(out.Count(), 2u);
    send(decoder, 11, bytes);
    EXPECT_EQ(out.Count(), 3u);

    // A restart forgets the last number.
    decoder.Stop();
    decoder.Start(Audio::CodecType::Opus, kRate, true);
    send(decoder, 11, bytes);
    EXPECT_EQ(out.Count(), 4u);
}

TEST(OpusCodec, FacadesWithoutOpusDropEverything)
{
    Sink out;
    Audio::Encoder encoder;
    encoder.SetReceiver(&out);
    encoder.Start(Audio::CodecType::None, kRate, true);
    EXPECT_FALSE(encoder.IsStarted());
    const auto frame = SineFrames(1)[0];
    encoder.Send(PcmPacket(frame), nullptr);
    Transport::RTPPacket encoded;
    encoder.Encode(PcmPacket(frame), encoded);
    EXPECT_EQ(encoded.payload_length_, 0u);

    Audio::Decoder decoder;
    decoder.SetReceiver(&out);
    decoder.Start(Audio::CodecType::None, kRate, true);
    EXPECT_FALSE(decoder.IsStarted());
    const std::vector<uint8_t> bytes(20, 0x10);
    Transport::RTPPacket::RTPHeader h;
    h.sequence_number_ = 3;
    decoder.Send(Transport::RTPPacket(h, bytes.data(), 20), nullptr);
    EXPECT_EQ(out.Count(), 0u);

    // After Stop the facades start again for Opus.
    encoder.Stop();
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    EXPECT_TRUE(encoder.IsStarted());
    encoder.Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 1u);
    // A second Start before Stop changes nothing.
    encoder.Start(Audio::CodecType::None, kRate, true);
    EXPECT_TRUE(encoder.IsStarted());
    encoder.Stop();
    EXPECT_FALSE(encoder.IsStarted());
    encoder.Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 1u);
}

TEST(OpusCodec, InvalidFrameLengthProducesNoPacket)
{
    Sink out;
    Audio::Encoder encoder;
    encoder.SetReceiver(&out);
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    const std::vector<int16_t> odd(1000, 100); // 500 samples per channel: no Opus duration
    encoder.Send(PcmPacket(odd), nullptr);
    encoder.Send(PcmPacket({}), nullptr);
    EXPECT_EQ(out.Count(), 0u);
    encoder.Send(PcmPacket(SineFrames(1)[0]), nullptr);
    EXPECT_EQ(out.Count(), 1u);
}

// The settings reach Opus: the bytes equal those of an encoder configured by hand,
// from the first frame (packet loss given before Start) and from the frame after a
// change while running (bitrate 64).
TEST(OpusCodec, SettingsReachTheEncoderAtStartAndWhileRunning)
{
    const auto frames = NoiseFrames(20);
    Sink out;
    Audio::Encoder encoder;
    encoder.SetReceiver(&out);
    encoder.SetPacketLoss(25);
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    ReferenceEncoder with_loss(30, 25);
    ReferenceEncoder without_loss(30, 0);

    bool differs_from_lossless = false;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (i == 10)
        {
            encoder.SetBitrate(64);
            opus_encoder_ctl(with_loss.enc, OPUS_SET_BITRATE(64000));
            opus_encoder_ctl(without_loss.enc, OPUS_SET_BITRATE(64000));
        }
        encoder.Send(PcmPacket(frames[i], static_cast<uint16_t>(i + 1)), nullptr);
        const auto expected = with_loss.Encode(frames[i]);
        const auto lossless = without_loss.Encode(frames[i]);
        const auto got = out.Packets().back().bytes;
        EXPECT_EQ(got, expected) << "frame " << i;
        differs_from_lossless |= got != lossless;
    }
    EXPECT_TRUE(differs_from_lossless);
    EXPECT_EQ(encoder.GetBitrate(), 64);

    // The bigger budget shows in the packet sizes.
    const auto packets = out.Packets();
    size_t before = 0;
    size_t after = 0;
    for (size_t i = 0; i < 10; ++i)
        before += packets[i].bytes.size();
    for (size_t i = 10; i < 20; ++i)
        after += packets[i].bytes.size();
    EXPECT_GT(after, before * 3 / 2);

    // A restart keeps the settings given while running.
    encoder.Stop();
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    ReferenceEncoder restarted(64, 25);
    out.Clear();
    encoder.Send(PcmPacket(frames[0]), nullptr);
    EXPECT_EQ(out.Packets().at(0).bytes, restarted.Encode(frames[0]));
}

// Bitrate, quality and packet loss arrive from other threads while the capture thread
// encodes; the facade's lock keeps them apart (this test is meant for the TSan build).
TEST(OpusCodec, SettingsFromOtherThreadsDoNotRaceSend)
{
    Sink out;
    Audio::Encoder encoder;
    encoder.SetReceiver(&out);
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    const auto frames = SineFrames(4);

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i)
        {
            encoder.SetBitrate(16 + i % 48);
            encoder.SetPacketLoss(i % 30);
            encoder.SetQuality(i % 11);
            (void)encoder.GetBitrate();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 60; ++i)
        encoder.Send(PcmPacket(frames[i % 4], static_cast<uint16_t>(i + 1)), nullptr);
    done.store(true);
    control.join();
    EXPECT_EQ(out.Count(), 60u);
}
