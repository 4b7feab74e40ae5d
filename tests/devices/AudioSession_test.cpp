// The audio sessions end to end: the sound server's sine source captured by a capture
// audio session, sent through the test media relay on loopback, received by a renderer
// audio session, mixed and played on the null sink, and heard again on the sink's monitor.

#include "devices/AudioRenderer.h"
#include "devices/CaptureAudioSession.h"
#include "devices/Microphone.h"
#include "devices/RendererAudioSession.h"

#include "app/TimeMeter.h"
#include "media/AudioMixer.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestMediaRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{

using namespace std::chrono_literals;
using devtest::FrameSink;
using tqtest::PulseAudioServer;

constexpr const char* kAudioKey = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";
constexpr unsigned kAudioAuthor = 3003;
constexpr unsigned kAudioReceiver = 4004;

Client::Device Source(const std::string& id)
{
    return Client::Device{Proto::DeviceType::Microphone, "Mic " + id, id, {}};
}

Client::Device Sink()
{
    return Client::Device{Proto::DeviceType::AudioRenderer, PulseAudioServer::kSinkDescription,
                          PulseAudioServer::kSink, {}};
}

class AudioSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.ok()) << server_.Log();
        server_.UseAsDefault();
        relay_.Route(kAudioReceiver, kAudioAuthor);
        mixer_.Start(48000, true);
    }
    void TearDown() override { mixer_.Stop(); }

    std::unique_ptr<CaptureSession::CaptureAudioSession> MakeCapture(const std::string& source)
    {
        auto s = std::make_unique<CaptureSession::CaptureAudioSession>(clock_);
        s->SetDevice(Source(source));
        // The tone must reach the far side as it is, not as a canceller or gain control
        // would shape it.
        s->EnableAEC(false);
        s->EnableNS(false);
        s->EnableAGC(false);
        s->SetDeviceNotifyCallback(notes_.Callback());
        s->SetRTPParams("127.0.0.1", relay_.Port());
        return s;
    }
    std::unique_ptr<RendererSession::RendererAudioSession> MakeRenderer()
    {
        auto s = std::make_unique<RendererSession::RendererAudioSession>(clock_, mixer_);
        s->SetName("remote mic");
        s->SetClientId(77);
        s->SetRTPParams("127.0.0.1", relay_.Port());
        return s;
    }

    PulseAudioServer server_;
    devtest::SettingsFile settings_{"[AudioRenderer]\nLatency=60\n"};
    tqtest::TestMediaRelay relay_;
    Common::TimeMeter clock_;
    Audio::AudioMixer mixer_;
    devtest::NotifyLog notes_;
};

TEST_F(AudioSessionTest, TheMicrophoneToneIsPlayedByTheFarLoudspeaker)
{
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { mixer_.GetSound(f); });
    speaker.SetDevice(Sink());
    speaker.Start();
    ASSERT_TRUE(speaker.Started());

    auto renderer = MakeRenderer();
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kAudioReceiver); }));
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->SetAudioRenderer(&speaker);
    capture->Start(kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(capture->Started());

    FrameSink heard;
    MicrophoneNS::Microphone monitor(clock_, heard);
    monitor.SetDevice(Source(PulseAudioServer::kMonitor));
    monitor.Start(1, 1);
    // The last second of the monitor: the tone dominates every other frequency by far.
    auto tone_heard = [&] {
        const auto frames = heard.Frames();
        if (frames.size() < 50)
            return false;
        const std::vector<devtest::Frame> tail(frames.end() - 50, frames.end());
        const double at440 = devtest::Power(tail, 440);
        if (at440 < 1e12)
            return false;
        for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0})
            if (at440 < 100 * devtest::Power(tail, other))
                return false;
        return true;
    };
    EXPECT_TRUE(tqtest::WaitUntil(tone_heard, 60s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::VoiceDetected) == 1; }, 10s));
    EXPECT_GT(relay_.Counters(kAudioAuthor).forwarded, 0u);

    monitor.Stop();
    capture->Stop();
    renderer->Stop();
    speaker.Stop();
}

TEST_F(AudioSessionTest, SilenceAfterSpeechIsReportedOnceEach)
{
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->Start(kAudioAuthor, 4, "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::VoiceDetected) == 1; }, 30s));
    // The monitor of a sink that plays nothing is silence.
    capture->SetDevice(Source(PulseAudioServer::kMonitor));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::SilenceDetected) == 1; }, 30s));
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::VoiceDetected), 1u);
    for (const auto& n : notes_.All())
    {
        EXPECT_EQ(n.type, Proto::DeviceType::Microphone);
        EXPECT_EQ(n.device_id, 4u);
    }
    capture->Stop();
}

TEST_F(AudioSessionTest, AnOwnStreamSitsInTheMixAtVolumeZeroAndBindsNoSocket)
{
    auto capture = MakeCapture(PulseAudioServer::kSine);
    auto own = std::make_unique<RendererSession::RendererAudioSession>(clock_, mixer_);
    own->SetMy(true);
    own->SetLocalCAS(std::shared_ptr<CaptureSession::CaptureAudioSession>(capture.get(), [](auto*) {}));
    capture->Start(kAudioAuthor, 4, kAudioKey);
    own->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    // The capture's frames reach the own buffer.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return own->GetJB()->GetQueueSize() > 0; }, 30s));
    EXPECT_EQ(relay_.Counters(kAudioReceiver).received, 0u);

    // The mixer (pulled here, as the loudspeaker would) takes the own tone frames and adds
    // silence: the input is there at volume zero. Raised to unity, the tone is heard.
    Transport::OwnedRTPPacket mix(mixer_.FrameBytes());
    auto pull_mix = [&] {
        mix.Clear();
        mixer_.GetSound(mix);
        const auto* samples = reinterpret_cast<const int16_t*>(mix.Data());
        return std::any_of(samples, samples + mixer_.FrameBytes() / 2, [](int16_t v) { return v != 0; });
    };
    const size_t before = own->GetJB()->GetQueueSize();
    size_t pulls = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            EXPECT_FALSE(pull_mix()) << "an own stream is never heard at volume zero";
            ++pulls;
            return own->GetJB()->GetQueueSize() < before;
        },
        30s))
        << "the mixer never took a frame of the own stream";
    own->SetVolume(-1);
    EXPECT_TRUE(tqtest::WaitUntil(pull_mix, 30s)) << "after " << pulls << " silent pulls";
    own->Stop();
    capture->Stop();
}

// A remote stream's volume and mute act on its author's mixer input, found by the author's
// SSRC although the stream arrives under a receiver SSRC of its own. The mixer is pulled
// here, as the loudspeaker would, so each change shows in the very next frame.
TEST_F(AudioSessionTest, VolumeAndMuteOfARemoteStreamActOnItsMixerInput)
{
    ASSERT_NE(kAudioReceiver, kAudioAuthor);
    auto renderer = MakeRenderer();
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kAudioReceiver); }));
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->Start(kAudioAuthor, 4, kAudioKey);

    Transport::OwnedRTPPacket mix(mixer_.FrameBytes());
    // The loudest sample of the next mixed frame.
    auto peak = [&] {
        mix.Clear();
        mixer_.GetSound(mix);
        const auto* samples = reinterpret_cast<const int16_t*>(mix.Data());
        int loudest = 0;
        for (uint32_t i = 0; i < mixer_.FrameBytes() / 2; ++i)
            loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
        return loudest;
    };
    // Each check waits for tone in the buffer first, so a silent frame means the input's
    // volume, not an empty buffer.
    auto next_with_tone_queued = [&] {
        EXPECT_TRUE(tqtest::WaitUntil([&] { return renderer->GetJB()->GetQueueSize() > 2; }, 30s));
        return peak();
    };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return peak() > 1000; }, 30s)) << "the tone never reached the mix";

    renderer->SetMute(true);
    EXPECT_TRUE(renderer->GetMute());
    EXPECT_EQ(next_with_tone_queued(), 0);
    renderer->SetMute(false);
    const int unity = next_with_tone_queued();
    EXPECT_GT(unity, 1000);
    renderer->SetVolume(0);
    EXPECT_EQ(next_with_tone_queued(), 0);
    // Half way down the scale (exp(-0.5) of unity) the tone is quieter but there.
    renderer->SetVolume(50);
    const int half = next_with_tone_queued();
    EXPECT_GT(half, 0);
    EXPECT_LT(half, unity * 3 / 4);
    renderer->SetVolume(-1);
    EXPECT_GT(next_with_tone_queued(), 1000);

    capture->Stop();
    renderer->Stop();
}

TEST_F(AudioSessionTest, FiftyStartStopCyclesOfEachSessionWhileTrafficFlows)
{
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { mixer_.GetSound(f); });
    speaker.SetDevice(Sink());
    speaker.Start();
    auto renderer = MakeRenderer();
    auto capture = MakeCapture(PulseAudioServer::kMonitor);
    capture->SetAudioRenderer(&speaker);
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    capture->Start(kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Counters(kAudioAuthor).forwarded > 10; }));
    for (int i = 0; i < 50; ++i)
    {
        renderer->Stop();
        renderer->SetMute(i % 2 == 0);
        renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
        renderer->SetVolume(50);
        capture->Stop();
        capture->Start(kAudioAuthor, 4, kAudioKey);
    }
    const auto before = relay_.Counters(kAudioAuthor).forwarded;
    EXPECT_TRUE(relay_.WaitFor([&] { return relay_.Counters(kAudioAuthor).forwarded > before + 10; }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return renderer->GetJB()->GetQueueSize() > 0; }, 20s));
    capture.reset(); // destroyed while started
    renderer.reset();
    speaker.Stop();
}

// The microphone's tone over media links of the test server: both sessions log on with the
// signed-in user's token and the server relays their packets through the conference relay.
TEST_F(AudioSessionTest, TheToneCrossesTheMediaWebSocket)
{
    devtest::MediaLinkServer link(kAudioReceiver, kAudioAuthor);
    ASSERT_FALSE(link.token.empty());

    auto renderer = MakeRenderer();
    renderer->SetWSMParams(link.media_server, link.token, link.media_address);
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(link.relay.WaitFor([&] { return link.relay.Learned(kAudioReceiver); }));
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->SetWSMParams(link.media_server, link.token, link.media_address);
    capture->Start(kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(capture->Started());

    // What the mixer would take from the member's buffer: a second of the tone.
    std::vector<devtest::Frame> got;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            Transport::OwnedRTPPacket frame;
            renderer->GetJB()->GetFrame(frame);
            if (frame.size_ > 0)
                got.push_back({frame.header_, std::vector<uint8_t>(frame.Data(), frame.Data() + frame.size_)});
            if (got.size() < 50)
                return false;
            const std::vector<devtest::Frame> tail(got.end() - 50, got.end());
            const double at440 = devtest::Power(tail, 440);
            return at440 > 1e12 && at440 > 100 * devtest::Power(tail, 1000);
        },
        30s));
    size_t links = 0;
    for (size_t c = 0; c < link.server.ConnectionCount(); ++c)
        links += link.server.Channel(c) == tqtest::ChannelKind::Media && link.server.BinaryReceived(c) > 0;
    EXPECT_EQ(links, 2u);

    capture->Stop();
    renderer->Stop();
}

// Pausing and resuming a member's sound over the media WebSocket acts on that link: no RTP
// socket opens beside it (one without a peer would take datagrams from anyone into the
// decryption, the decoder, the mix and the recorder), and the sound comes back after Resume.
TEST_F(AudioSessionTest, PauseAndResumeActOnTheMediaWebSocketAndOpenNoPort)
{
    devtest::MediaLinkServer link(kAudioReceiver, kAudioAuthor);
    ASSERT_FALSE(link.token.empty());
    auto renderer = MakeRenderer();
    renderer->SetWSMParams(link.media_server, link.token, link.media_address);
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(link.relay.WaitFor([&] { return link.relay.Learned(kAudioReceiver); }));
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->SetWSMParams(link.media_server, link.token, link.media_address);
    capture->Start(kAudioAuthor, 4, kAudioKey);
    const auto arrivals = [&] { return renderer->GetJB()->GetQueueSize() + renderer->GetJB()->GetDropped(); };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return arrivals() > 10; }, 30s));

    renderer->Pause();
    EXPECT_FALSE(renderer->GetRTPSocket().Runned());
    // Paused, nothing reaches the member's buffer.
    const auto paused = arrivals();
    ASSERT_TRUE(link.relay.WaitFor([&] { return link.relay.Counters(kAudioAuthor).received > 50; }));
    const auto sent = link.relay.Counters(kAudioAuthor).received;
    ASSERT_TRUE(link.relay.WaitFor([&] { return link.relay.Counters(kAudioAuthor).received > sent + 25; }));
    EXPECT_EQ(arrivals(), paused);

    renderer->Resume();
    EXPECT_FALSE(renderer->GetRTPSocket().Runned()) << "no RTP port beside the media WebSocket";
    EXPECT_TRUE(tqtest::WaitUntil([&] { return arrivals() > paused + 10; }, 30s));

    capture->Stop();
    renderer->Stop();
}

// A steady tone at a talking level, coming in real time as a sound card gives it, is speech
// to the capture session: with the clean-up stages the main window switches on (echo
// cancellation, noise suppression and gain control, which weaken a steady tone by some 10 dB)
// as well as without them. The report names the microphone and comes once.
TEST_F(AudioSessionTest, ASteadyToneIsReportedAsSpeechOnceWithOrWithoutTheCleanUp)
{
    ASSERT_TRUE(server_.AddSteadyTone("tq_voice", PulseAudioServer::kSineFrequency));
    for (const bool clean_up : {false, true})
    {
        SCOPED_TRACE(clean_up ? "cleaned up" : "as captured");
        notes_.Clear();
        auto capture = MakeCapture("tq_voice");
        capture->EnableAEC(clean_up);
        capture->EnableNS(clean_up);
        capture->EnableAGC(clean_up);
        capture->SetGain(80);
        capture->SetRenderLatency(60);
        capture->Start(kAudioAuthor, 4, kAudioKey);
        ASSERT_TRUE(capture->Started());
        EXPECT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::VoiceDetected) > 0; }, 30s));
        // Two more windows of the same tone (20 ms a packet): nothing new to report.
        const auto sent = relay_.Counters(kAudioAuthor).received;
        ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Counters(kAudioAuthor).received > sent + 300; }, 60s));
        EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::VoiceDetected), 1u);
        EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::SilenceDetected), 0u);
        for (const auto& n : notes_.All())
        {
            EXPECT_EQ(n.type, Proto::DeviceType::Microphone);
            EXPECT_EQ(n.device_id, 4u);
        }
        capture->Stop();
    }
}

} // namespace
