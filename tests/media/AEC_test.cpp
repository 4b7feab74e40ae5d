// The echo-cancellation front end: echo removed from the microphone signal, pass-through
// with every engine off, dual mono otherwise, start/stop and switching per frame, frames
// of the wrong size, and both ends driven from their own threads.

#include "media/AEC.h"
#include "tests/media/AudioTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace atest;

namespace
{

// Deterministic noise, roughly Gaussian (sum of four uniforms), RMS about `rms`.
std::vector<int16_t> Noise(size_t count, double rms, uint32_t seed)
{
    std::vector<int16_t> out(count);
    uint32_t state = seed;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24) - 0.5;
    };
    const double scale = rms / std::sqrt(4.0 / 12.0);
    for (auto& s : out)
        s = static_cast<int16_t>(std::clamp((uniform() + uniform() + uniform() + uniform()) * scale, -32000.0, 32000.0));
    return out;
}

// A voice-like signal: a 150 Hz tone with nine overtones, shaped into 300 ms syllables
// starting every second.
bool VoiceOn(size_t i)
{
    return (i % kRate) < kRate * 3 / 10;
}
std::vector<int16_t> Voice(size_t count, double level)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (!VoiceOn(i))
            continue;
        const double t = double(i) / kRate;
        double v = 0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin(2 * std::numbers::pi * 150 * h * t) / h;
        const double envelope = std::sin(std::numbers::pi * double(i % kRate) / (kRate * 0.3));
        out[i] = static_cast<int16_t>(level * v * envelope);
    }
    return out;
}

std::vector<int16_t> FrameOf(const std::vector<int16_t>& mono, size_t frame)
{
    const std::vector<int16_t> part(mono.begin() + frame * kFrameSamples, mono.begin() + (frame + 1) * kFrameSamples);
    return Interleave(part, part);
}

// Distinct left and right channels, so a pass-through is told from a dual-mono output.
std::vector<int16_t> StereoNoiseFrame(uint32_t seed)
{
    return Interleave(Noise(kFrameSamples, 2000, seed), Noise(kFrameSamples, 2000, seed + 1000));
}

bool DualMono(const Captured& c)
{
    for (size_t i = 0; i + 1 < c.samples.size(); i += 2)
        if (c.samples[i] != c.samples[i + 1])
            return false;
    return true;
}

} // namespace

// Far end: noise. Near end: the same noise 60 ms later at -6 dB, plus a quiet voice.
// After 5 s the echo in the output, measured where the voice pauses, is at least 10 dB
// below the microphone input.
TEST(AEC, RemovesEchoOfTheFarEnd)
{
    const size_t frames = 400; // 8 s
    const size_t n = frames * kFrameSamples;
    const auto far = Noise(n, 3000, 7);
    const auto voice = Voice(n, 300);
    const size_t delay = kRate * 60 / 1000;
    std::vector<int16_t> near(n);
    for (size_t i = 0; i < n; ++i)
        near[i] = static_cast<int16_t>((i >= delay ? far[i - delay] / 2 : 0) + voice[i]);

    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.Start();
    for (size_t f = 0; f < frames; ++f)
    {
        const auto far_frame = FrameOf(far, f);
        const auto near_frame = FrameOf(near, f);
        aec.GetSpeakerReceiver()->Send(PcmPacket(far_frame, static_cast<uint16_t>(f)), nullptr);
        aec.GetMicrophoneReceiver()->Send(PcmPacket(near_frame, static_cast<uint16_t>(f)), nullptr);
    }
    const auto packets = out.Packets();
    ASSERT_EQ(packets.size(), frames);

    std::vector<int16_t> output;
    for (const auto& p : packets)
    {
        ASSERT_EQ(p.samples.size(), kFrameSamples * 2);
        for (size_t i = 0; i < kFrameSamples; ++i)
            output.push_back(p.samples[2 * i]);
    }
    double echo_in = 0;
    double echo_out = 0;
    for (size_t i = 5 * kRate; i < n; ++i)
    {
        if (VoiceOn(i))
            continue;
        echo_in += double(near[i]) * near[i];
        echo_out += double(output[i]) * output[i];
    }
    EXPECT_LT(Db(echo_out / echo_in), -10.0);
}

// With the far end silent, the voice comes through: the canceller does not simply mute.
TEST(AEC, LetsTheNearEndVoiceThrough)
{
    const size_t frames = 150; // 3 s
    const auto voice = Voice(frames * kFrameSamples, 1500);
    const std::vector<int16_t> silence(kFrameSamples * 2, 0);

    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.Start();
    double in_energy = 0;
    for (size_t f = 0; f < frames; ++f)
    {
        const auto frame = FrameOf(voice, f);
        aec.GetSpeakerReceiver()->Send(PcmPacket(silence), nullptr);
        aec.GetMicrophoneReceiver()->Send(PcmPacket(frame, static_cast<uint16_t>(f)), nullptr);
        if (f >= 100)
            in_energy += Energy(frame.data(), frame.size());
    }
    const auto packets = out.Packets();
    ASSERT_EQ(packets.size(), frames);
    double out_energy = 0;
    for (size_t f = 100; f < frames; ++f)
        out_energy += Energy(packets[f].samples.data(), packets[f].samples.size());
    const double ratio = Db(out_energy / in_energy);
    EXPECT_GT(ratio, -10.0);
    EXPECT_LT(ratio, 15.0);
}

TEST(AEC, AllEnginesOffPassesFramesByteForByte)
{
    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.EnableAEC(false);
    aec.EnableNS(false);
    aec.EnableAGC(false);
    aec.Start();
    std::vector<std::vector<int16_t>> sent;
    for (uint16_t f = 0; f < 20; ++f)
    {
        sent.push_back(StereoNoiseFrame(f));
        aec.GetSpeakerReceiver()->Send(PcmPacket(StereoNoiseFrame(100 + f)), nullptr);
        aec.GetMicrophoneReceiver()->Send(PcmPacket(sent.back(), f), nullptr);
    }
    const auto packets = out.Packets();
    ASSERT_EQ(packets.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(packets[i].samples, sent[i]) << i;
        EXPECT_EQ(packets[i].header, PcmPacket(sent[i], static_cast<uint16_t>(i)).header_);
    }
}

TEST(AEC, AnyEngineOnGivesDualMonoFramesWithTheInputHeader)
{
    struct Case
    {
        std::string name;
        bool aec, ns, agc;
    };
    const Case cases[] = {
        {"echo cancellation", true, false, false},
        {"noise suppression", false, true, false},
        {"gain control", false, false, true},
        {"all three", true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sink out;
        AEC::AEC aec;
        aec.SetReceiver(&out);
        aec.EnableAEC(c.aec);
        aec.EnableNS(c.ns);
        aec.EnableAGC(c.agc);
        EXPECT_EQ(aec.AECEnabled(), c.aec);
        EXPECT_EQ(aec.NSEnabled(), c.ns);
        EXPECT_EQ(aec.AGCEnabled(), c.agc);
        aec.Start();
        for (uint16_t f = 0; f < 10; ++f)
        {
            aec.GetSpeakerReceiver()->Send(PcmPacket(StereoNoiseFrame(50 + f)), nullptr);
            aec.GetMicrophoneReceiver()->Send(PcmPacket(StereoNoiseFrame(f), f), nullptr);
        }
        const auto packets = out.Packets();
        ASSERT_EQ(packets.size(), 10u);
        for (size_t i = 0; i < packets.size(); ++i)
        {
            EXPECT_EQ(packets[i].bytes.size(), kFrameBytes);
            EXPECT_TRUE(DualMono(packets[i])) << i;
            EXPECT_EQ(packets[i].header.sequence_number_, i);
            EXPECT_EQ(packets[i].header.ssrc_, 0x11223344u);
        }
    }
}

TEST(AEC, OnlyAStartedFrontEndPassesFramesOn)
{
    tqtest::LogCapture system("System");
    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    const auto frame = StereoNoiseFrame(1);
    aec.GetMicrophoneReceiver()->Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 0u);

    aec.Start();
    aec.GetMicrophoneReceiver()->Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 1u);
    aec.Stop();
    aec.GetMicrophoneReceiver()->Send(PcmPacket(frame), nullptr);
    aec.GetSpeakerReceiver()->Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 1u);

    aec.Start();
    aec.GetMicrophoneReceiver()->Send(PcmPacket(frame), nullptr);
    EXPECT_EQ(out.Count(), 2u);
    aec.Start(); // already started: nothing
    aec.Stop();
    aec.Stop(); // already stopped: nothing

    const auto lines = system.Lines();
    const std::vector<std::string> expected{"AEC started", "AEC stopped", "AEC started", "AEC stopped"};
    EXPECT_EQ(lines, expected);
}

TEST(AEC, SwitchingAnEngineAffectsTheNextFrame)
{
    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.EnableAEC(false);
    aec.EnableNS(false);
    aec.EnableAGC(false);
    aec.Start();

    auto send = [&](uint32_t seed) {
        const auto frame = StereoNoiseFrame(seed);
        aec.GetMicrophoneReceiver()->Send(PcmPacket(frame), nullptr);
        return frame;
    };
    const auto a = send(1);
    EXPECT_EQ(out.Packets().back().samples, a);
    aec.EnableNS(true);
    const auto b = send(2);
    EXPECT_NE(out.Packets().back().samples, b);
    EXPECT_TRUE(DualMono(out.Packets().back()));
    aec.EnableNS(false);
    const auto c = send(3);
    EXPECT_EQ(out.Packets().back().samples, c);
    aec.EnableAGC(true);
    send(4);
    EXPECT_TRUE(DualMono(out.Packets().back()));
}

TEST(AEC, FramesOfAnotherSizeAreDroppedCountedAndLoggedSparingly)
{
    tqtest::LogCapture errors("Error");
    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.Start();
    const std::vector<int16_t> short_frame(960, 100); // 10 ms stereo
    const std::vector<int16_t> empty;
    for (int i = 0; i < 3; ++i)
        aec.GetMicrophoneReceiver()->Send(PcmPacket(short_frame), nullptr);
    aec.GetMicrophoneReceiver()->Send(PcmPacket(empty), nullptr);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(aec.DroppedFrames(), 4u);
    ASSERT_EQ(errors.Count(), 1u);
    EXPECT_TRUE(errors.Contains("AEC :: MicrophoneReceiver::Send, frame of 1920 bytes instead of 3840"));

    // The far end counts its own, while echo cancellation is on.
    aec.GetSpeakerReceiver()->Send(PcmPacket(short_frame), nullptr);
    EXPECT_EQ(aec.DroppedFrames(), 5u);
    EXPECT_EQ(errors.Count(), 2u);
    // With echo cancellation off the far end ignores every frame, whatever its size.
    aec.EnableAEC(false);
    aec.GetSpeakerReceiver()->Send(PcmPacket(short_frame), nullptr);
    EXPECT_EQ(aec.DroppedFrames(), 5u);

    // With every engine off the near end is a plain pass-through, frame size included.
    aec.EnableNS(false);
    aec.EnableAGC(false);
    aec.GetMicrophoneReceiver()->Send(PcmPacket(short_frame), nullptr);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out.Packets()[0].samples, short_frame);
}

// The capture thread feeds the near end and the playback thread the far end while the UI
// thread switches engines, levels and latency and restarts the front end. Meant for the
// TSan build: the two ends must never use the processing module at the same instant, and
// a frame must never reach a module that Stop has freed.
TEST(AEC, NearAndFarEndsFromTheirOwnThreads)
{
    Sink out;
    AEC::AEC aec;
    aec.SetReceiver(&out);
    aec.Start();
    const int frames = 150;
    std::atomic<int> running{2};

    std::thread capture([&] {
        const auto frame = StereoNoiseFrame(5);
        for (int i = 0; i < frames; ++i)
            aec.GetMicrophoneReceiver()->Send(PcmPacket(frame, static_cast<uint16_t>(i)), nullptr);
        --running;
    });
    std::thread playback([&] {
        const auto frame = StereoNoiseFrame(6);
        for (int i = 0; i < frames; ++i)
            aec.GetSpeakerReceiver()->Send(PcmPacket(frame, static_cast<uint16_t>(i)), nullptr);
        --running;
    });
    size_t restarted_at = 0;
    for (int i = 0; running.load() > 0; ++i)
    {
        aec.EnableNS(i % 3 != 0);
        aec.EnableAGC(i % 5 != 0);
        aec.EnableAEC(i % 7 != 0);
        aec.SetMicLevel(i % 120);
        aec.SetRenderLatency(static_cast<short>(i % 300));
        // Restart after every 30 frames that came through, so frames keep flowing.
        if (out.Count() >= restarted_at + 30)
        {
            restarted_at = out.Count();
            aec.Stop();
            aec.Start();
        }
        std::this_thread::yield();
    }
    capture.join();
    playback.join();
    aec.Stop();
    EXPECT_LE(out.Count(), static_cast<size_t>(frames));
    EXPECT_GT(out.Count(), 0u);
    for (const auto& p : out.Packets())
        EXPECT_EQ(p.bytes.size(), kFrameBytes);
}
