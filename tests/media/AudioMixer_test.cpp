// Mixing pulled sources with volumes and saturation; inputs coming and going; frames of
// the wrong size; the mixer fed by real jitter buffers behind the Opus decoder.

#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/JB.h"
#include "media/OpusEncoderImpl.h"
#include "tests/media/AudioTestUtil.h"
#include "tests/support/LogCapture.h"

#include "app/TimeMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace atest;

namespace
{

// A source that hands out one full frame of a constant sample value.
Audio::AudioMixer::FrameCallback ConstantSource(int16_t value, int* calls = nullptr)
{
    return [value, calls](Transport::OwnedRTPPacket& frame) {
        if (calls)
            ++*calls;
        std::vector<int16_t> samples(frame.capacity_ / 2, value);
        frame = Transport::OwnedRTPPacket(Transport::OwnedRTPPacket::RTPHeader{},
                                          reinterpret_cast<const uint8_t*>(samples.data()),
                                          static_cast<uint32_t>(samples.size() * 2), Transport::PCM);
    };
}

Transport::OwnedRTPPacket ZeroFrame(uint32_t bytes = kFrameBytes)
{
    Transport::OwnedRTPPacket out(bytes);
    out.size_ = bytes;
    return out;
}

std::vector<int16_t> Samples(const Transport::OwnedRTPPacket& frame)
{
    std::vector<int16_t> s(frame.capacity_ / 2);
    std::memcpy(s.data(), frame.buffer_.get(), s.size() * 2);
    return s;
}

bool AllEqual(const std::vector<int16_t>& s, int16_t v)
{
    return std::all_of(s.begin(), s.end(), [v](int16_t x) { return x == v; });
}

} // namespace

TEST(AudioMixer, VolumesAndSaturation)
{
    struct Input
    {
        int16_t value;
        int volume;
    };
    struct Case
    {
        std::string name;
        std::vector<Input> inputs;
        int16_t expected;
    };
    const Case cases[] = {
        {"no inputs leave silence", {}, 0},
        {"unity gain", {{1234, -1}}, 1234},
        {"volume 100 is unity within rounding", {{30000, 100}}, 30000},
        {"volume 100 on a negative sample", {{-30000, 100}}, -30000},
        {"volume 50 scales by about 0.607", {{1000, 50}}, 606},
        {"volume 1 scales by about 0.372, truncated", {{1000, 1}}, 371},
        {"volume 0 is never summed", {{20000, 0}}, 0},
        {"two loud inputs saturate high", {{30000, -1}, {30000, -1}}, 32767},
        {"two loud negative inputs saturate low", {{-30000, -1}, {-30000, -1}}, -32768},
        {"volume 200 amplifies and saturates", {{20000, 200}}, 32767},
        {"volume 200 on a small sample", {{1000, 200}}, 2718},
        {"inputs add up", {{1000, -1}, {-300, -1}, {50, 100}}, 750},
        {"an absurd volume saturates without overflowing", {{1, 5000}}, 32767},
        {"an absurd volume on a negative sample", {{-32768, 5000}, {100, -1}}, -32668},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Audio::AudioMixer mixer;
        mixer.Start(kRate, true);
        unsigned id = 1;
        for (const auto& in : c.inputs)
            mixer.AddInput(id++, 7, ConstantSource(in.value), in.volume);
        auto out = ZeroFrame();
        mixer.GetSound(out);
        const auto s = Samples(out);
        ASSERT_EQ(s.size(), kFrameBytes / 2);
        EXPECT_TRUE(AllEqual(s, c.expected)) << "first sample " << s[0];
    }
}

TEST(AudioMixer, InputsAreKeyedByIdAndKeepTheirOrder)
{
    Audio::AudioMixer mixer;
    mixer.Start(kRate, true);
    std::string order;
    auto tagged = [&order](char tag, int16_t value) {
        return [&order, tag, value](Transport::OwnedRTPPacket& frame) {
            order += tag;
            ConstantSource(value)(frame);
        };
    };
    mixer.AddInput(1, 10, tagged('a', 100), -1);
    mixer.AddInput(2, 20, tagged('b', 200), -1);
    mixer.AddInput(3, 30, tagged('c', 400), -1);
    // Same id again: the first record, callback and volume stay.
    mixer.AddInput(2, 99, tagged('x', 8000), 0);

    auto out = ZeroFrame();
    mixer.GetSound(out);
    EXPECT_EQ(order, "abc");
    EXPECT_TRUE(AllEqual(Samples(out), 700));

    mixer.DeleteInput(2);
    mixer.DeleteInput(42); // unknown: nothing changes
    mixer.SetInputVolume(42, 0);
    mixer.SetInputVolume(3, 0);
    order.clear();
    out = ZeroFrame();
    mixer.GetSound(out);
    EXPECT_EQ(order, "ac"); // a silenced input is still pulled, so its buffer keeps draining
    EXPECT_TRUE(AllEqual(Samples(out), 100));

    mixer.ClearInputs();
    order.clear();
    out = ZeroFrame();
    mixer.GetSound(out);
    EXPECT_EQ(order, "");
    EXPECT_TRUE(AllEqual(Samples(out), 0));
}

TEST(AudioMixer, StoppedMixerNeitherPullsNorTouchesTheFrame)
{
    Audio::AudioMixer mixer;
    int calls = 0;
    mixer.AddInput(1, 1, ConstantSource(500, &calls), -1);

    auto out = ZeroFrame();
    out.buffer_[0] = 9;
    mixer.GetSound(out); // never started
    EXPECT_EQ(calls, 0);

    mixer.Start(kRate, true);
    mixer.GetSound(out);
    EXPECT_EQ(calls, 1);
    mixer.Stop();
    const auto before = Samples(out);
    mixer.GetSound(out);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Samples(out), before);

    // Inputs can change while stopped, and the mixer picks them up again.
    mixer.SetInputVolume(1, 0);
    mixer.Start(kRate, true);
    out = ZeroFrame();
    mixer.GetSound(out);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(AllEqual(Samples(out), 0));
}

TEST(AudioMixer, FrameSizeIsFixedByTheFirstStart)
{
    Audio::AudioMixer mixer;
    mixer.Start(kRate, false);
    EXPECT_EQ(mixer.FrameBytes(), 1920u);
    mixer.Start(kRate, true); // running: ignored
    EXPECT_EQ(mixer.FrameBytes(), 1920u);

    uint32_t offered = 0;
    mixer.AddInput(1, 1, [&offered](Transport::OwnedRTPPacket& frame) { offered = frame.capacity_; }, -1);
    auto out = ZeroFrame();
    mixer.GetSound(out);
    EXPECT_EQ(offered, 1920u);

    mixer.Stop();
    mixer.Start(kRate, true);
    EXPECT_EQ(mixer.FrameBytes(), 3840u);
}

TEST(AudioMixer, FramesOfAnotherSizeAreDroppedCountedAndLoggedSparingly)
{
    tqtest::LogCapture errors("Error");
    Audio::AudioMixer mixer;
    mixer.Start(kRate, true);
    // A 10 ms frame (what a 10 ms Opus packet decodes to) and a 60 ms one.
    auto sized = [](uint32_t bytes) {
        return [bytes](Transport::OwnedRTPPacket& frame) {
            std::vector<int16_t> s(bytes / 2, 3000);
            frame = Transport::OwnedRTPPacket(Transport::OwnedRTPPacket::RTPHeader{},
                                              reinterpret_cast<const uint8_t*>(s.data()), bytes, Transport::PCM);
        };
    };
    mixer.AddInput(1, 1, sized(1920), -1);
    mixer.AddInput(2, 1, sized(11520), -1);
    mixer.AddInput(3, 1, ConstantSource(10), -1);
    // A source that leaves the frame as handed adds silence and is no error.
    mixer.AddInput(4, 1, [](Transport::OwnedRTPPacket&) {}, -1);
    // A source with nothing to give only sets the used size to 0 (a jitter buffer's way).
    mixer.AddInput(5, 1, [](Transport::OwnedRTPPacket& frame) { frame.size_ = 0; }, -1);

    for (int i = 0; i < 5; ++i)
    {
        auto out = ZeroFrame();
        mixer.GetSound(out);
        EXPECT_TRUE(AllEqual(Samples(out), 10));
    }
    EXPECT_EQ(mixer.DroppedFrames(), 10u);
    EXPECT_EQ(errors.Count(), 1u);
    EXPECT_TRUE(errors.Contains("AudioMixer :: GetSound, input 1 delivered 1920 bytes instead of 3840"));

    // An output frame too small for the mix is refused, not overrun.
    Transport::OwnedRTPPacket small(100);
    mixer.GetSound(small);
    EXPECT_EQ(mixer.DroppedFrames(), 11u);
}

// Inputs are added, re-volumed and removed by the UI thread while the playback thread
// mixes (meant for the TSan build as much as for the result).
TEST(AudioMixer, InputsChangeWhileMixing)
{
    Audio::AudioMixer mixer;
    mixer.Start(kRate, true);
    mixer.AddInput(1, 1, ConstantSource(100), -1);

    std::atomic<bool> done{false};
    std::thread ui([&] {
        for (unsigned i = 0; !done.load(); ++i)
        {
            const unsigned id = 100 + i % 8;
            mixer.AddInput(id, 2, ConstantSource(1), -1);
            mixer.SetInputVolume(id, 50 + static_cast<int>(i % 100));
            mixer.DeleteInput(100 + (i + 4) % 8);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        auto out = ZeroFrame();
        mixer.GetSound(out);
        const auto s = Samples(out);
        // Input 1 always contributes 100; the others add at most one step each.
        ASSERT_GE(s[0], 100);
        ASSERT_LE(s[0], 108);
        ASSERT_TRUE(std::all_of(s.begin(), s.end(), [&](int16_t v) { return v == s[0]; }));
    }
    done.store(true);
    ui.join();
}

// Two remote streams end to end: Opus packets through decoders into sound jitter buffers,
// mixed 20 ms at a time; a stream that sends 10 ms packets is dropped by the mixer
// rather than read past its frames.
TEST(AudioMixer, MixesJitterBuffersFedByDecoders)
{
    Common::TimeMeter meter;
    JB::JB jb_a(meter);
    JB::JB jb_b(meter);
    jb_a.Start(JB::Sound, "a");
    jb_b.Start(JB::Sound, "b");
    Audio::Decoder dec_a;
    Audio::Decoder dec_b;
    dec_a.SetReceiver(&jb_a);
    dec_b.SetReceiver(&jb_b);
    dec_a.Start(Audio::CodecType::Opus, kRate, true);
    dec_b.Start(Audio::CodecType::Opus, kRate, true);

    Audio::OpusEncoderImpl enc20;
    enc20.Start(Audio::CodecType::Opus, kRate, true);
    Audio::OpusEncoderImpl enc10;
    enc10.Start(Audio::CodecType::Opus, kRate, true);

    Audio::AudioMixer mixer;
    mixer.Start(kRate, true);
    mixer.AddInput(1, 1, [&jb_a](Transport::OwnedRTPPacket& f) { jb_a.GetFrame(f); }, -1);
    mixer.AddInput(2, 2, [&jb_b](Transport::OwnedRTPPacket& f) { jb_b.GetFrame(f); }, -1);

    for (uint16_t seq = 1; seq <= 6; ++seq)
    {
        const auto tone = Sine(1000, 8000, kFrameSamples, kRate, (seq - 1) * kFrameSamples);
        const auto frame = Interleave(tone, tone);
        Transport::RTPPacket opus;
        enc20.Encode(PcmPacket(frame, seq), opus);
        dec_a.Send(opus, nullptr);

        const std::vector<int16_t> half(frame.begin(), frame.begin() + frame.size() / 2);
        Transport::RTPPacket opus10;
        enc10.Encode(PcmPacket(half, seq), opus10);
        dec_b.Send(opus10, nullptr);
    }

    double energy = 0;
    for (int i = 0; i < 4; ++i)
    {
        auto out = ZeroFrame();
        mixer.GetSound(out);
        const auto s = Samples(out);
        energy += Energy(s.data(), s.size());
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_EQ(mixer.DroppedFrames(), 4u);
    EXPECT_EQ(jb_a.GetQueueSize(), 2u);
    EXPECT_EQ(jb_b.GetQueueSize(), 2u);
}
