// The audio sessions end to end: the sound server's sine source captured by a capture
// audio session, sent through the test media relay on loopback, received by a renderer
// audio session, mixed and played on the null sink, and heard again on the sink's monitor;
// the conference recorder fed by a renderer, the encoder's settings changed while started
// and the loudspeaker as the echo reference.

#include "devices/AudioRenderer.h"
#include "devices/CaptureAudioSession.h"
#include "devices/Microphone.h"
#include "devices/RendererAudioSession.h"

#include "app/TimeMeter.h"
#include "media/AudioMixer.h"
#include "media/Recorder.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/media/AudioTestUtil.h"
#include "tests/media/RecorderTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/PulseDevices.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/TempDir.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestMediaRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <opus.h>

namespace
{

using namespace std::chrono_literals;
using devtest::FrameSink;
using tqtest::PulseAudioServer;

constexpr const char* kAudioKey = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";
constexpr unsigned kAudioAuthor = 3003;
constexpr unsigned kAudioReceiver = 4004;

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
        s->SetDevice(tqtest::PulseMicrophone(source));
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

// The microphone's tone to the far loudspeaker over either media path: over UDP through the
// relay, or over media links of the test server, where both sessions log on with the
// signed-in user's token and the server relays their packets through the conference relay.
enum class TonePath
{
    Udp,
    MediaWebSocket,
};

class AudioSessionPathTest : public AudioSessionTest, public ::testing::WithParamInterface<TonePath>
{
};

TEST_P(AudioSessionPathTest, TheMicrophoneToneIsPlayedByTheFarLoudspeaker)
{
    std::optional<devtest::MediaLinkServer> link;
    tqtest::TestMediaRelay* relay = &relay_;
    if (GetParam() == TonePath::MediaWebSocket)
    {
        link.emplace(kAudioReceiver, kAudioAuthor);
        ASSERT_FALSE(link->token.empty());
        relay = &link->relay;
    }
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { mixer_.GetSound(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.Start();
    ASSERT_TRUE(speaker.Started());

    auto renderer = MakeRenderer();
    if (link)
        renderer->SetWSMParams(link->media_server, link->token, link->media_address);
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(relay->WaitFor([&] { return relay->Learned(kAudioReceiver); }));
    auto capture = MakeCapture(PulseAudioServer::kSine);
    if (link)
        capture->SetWSMParams(link->media_server, link->token, link->media_address);
    capture->SetAudioRenderer(&speaker);
    capture->Start(kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(capture->Started());

    FrameSink heard;
    MicrophoneNS::Microphone monitor(clock_, heard);
    monitor.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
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
    EXPECT_GT(relay->Counters(kAudioAuthor).forwarded, 0u);
    if (link)
    {
        // Both sessions' media travelled on media links of the server.
        size_t links = 0;
        for (size_t c = 0; c < link->server.ConnectionCount(); ++c)
            links += link->server.Channel(c) == tqtest::ChannelKind::Media && link->server.BinaryReceived(c) > 0;
        EXPECT_EQ(links, 2u);
    }

    monitor.Stop();
    capture->Stop();
    renderer->Stop();
    speaker.Stop();
}

INSTANTIATE_TEST_SUITE_P(BothMediaPaths, AudioSessionPathTest, ::testing::Values(TonePath::Udp, TonePath::MediaWebSocket),
                         [](const ::testing::TestParamInfo<TonePath>& info) {
                             return info.param == TonePath::Udp ? std::string("Udp") : std::string("MediaWebSocket");
                         });

TEST_F(AudioSessionTest, SilenceAfterSpeechIsReportedOnceEach)
{
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->Start(kAudioAuthor, 4, "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::VoiceDetected) == 1; }, 30s));
    // The monitor of a sink that plays nothing is silence.
    capture->SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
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
    speaker.SetDevice(tqtest::PulseLoudspeaker());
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

// A received stream reaches the conference recorder once the recorder knows it: a session
// given the recorder before its Start adds itself, one given it while started is recorded
// only after AddToRecorder, and without that the recording stays silent. The own stream
// (from the local capture session, at volume zero in the mix) is recorded all the same.
// Checked in the file a user plays: two seconds of it decoded, the tone there or not.
TEST_F(AudioSessionTest, AReceivedStreamIsRecordedOnceTheRecorderKnowsIt)
{
    // A tone coming in real time: a jitter buffer drops most of the sine source's bursts.
    ASSERT_TRUE(server_.AddSteadyTone("tq_recorded_voice", PulseAudioServer::kSineFrequency));
    auto capture = MakeCapture("tq_recorded_voice");
    auto shared_capture = std::shared_ptr<CaptureSession::CaptureAudioSession>(capture.get(), [](auto*) {});
    capture->Start(kAudioAuthor, 4, kAudioKey);
    ASSERT_TRUE(capture->Started());

    struct Case
    {
        const char* name;
        bool own;
        bool given_before_start;
        bool added;
        bool recorded;
    };
    const Case cases[] = {
        {"given before Start", false, true, false, true},
        {"given while started and added", false, false, true, true},
        {"given while started, never added", false, false, false, false},
        {"own stream given before Start", true, true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tqtest::TempDir dir;
        const std::string path = dir.file("call.mp3");
        Recorder::Recorder recorder;
        ASSERT_TRUE(recorder.Start(path, true));
        auto renderer = MakeRenderer();
        if (c.own)
        {
            renderer->SetMy(true);
            renderer->SetLocalCAS(shared_capture);
        }
        if (c.given_before_start)
            renderer->SetRecorder(&recorder);
        renderer->Start(kAudioReceiver, kAudioAuthor, 4, kAudioKey);
        if (!c.given_before_start)
            renderer->SetRecorder(&recorder);
        if (c.added)
            renderer->AddToRecorder();
        // The member's sound arrives at the session, then two seconds of the recording.
        const auto arrivals = [&] { return renderer->GetJB()->GetQueueSize() + renderer->GetJB()->GetDropped(); };
        ASSERT_TRUE(tqtest::WaitUntil([&] { return arrivals() > 5; }, 30s));
        const uint64_t from = recorder.MediaTime();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return recorder.MediaTime() >= from + 2'000'000'000u; }, 60s));
        ASSERT_TRUE(recorder.Stop());
        renderer->Stop();

        const auto samples = rtest::DecodeAudio(path, dir);
        ASSERT_GE(samples.size(), 2u * 48000u);
        const size_t tail = std::min<size_t>(samples.size(), 2u * 2u * 48000u);
        const std::string pcm(reinterpret_cast<const char*>(samples.data() + samples.size() - tail), tail * 2);
        if (c.recorded)
            EXPECT_GE(tqtest::ToneBlocks(pcm, PulseAudioServer::kSineFrequency), 10u) << "of 20";
        else
            EXPECT_EQ(tqtest::LoudBlocks(pcm), 0u);
    }
    capture->Stop();
}

// The bitrate and the complexity reach the running encoder at once, and the codec type only
// the next Start. Checked on what crosses the relay: packet for packet the bytes a reference
// encoder gives for the very sound the session captured (its local receiver gets every
// frame the encoder got), with each setting switched at the frame the call fell between;
// and with no codec chosen, nothing at all.
TEST_F(AudioSessionTest, WhileStartedBitrateAndComplexityReachTheEncoderAndTheCodecWaitsForTheNextStart)
{
    std::mutex sent_mutex;
    std::map<uint16_t, std::vector<uint8_t>> sent; // guarded by sent_mutex: the relay's payloads by sequence
    bool keep = true;                              // guarded by sent_mutex
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        Transport::RTPPacket packet;
        std::lock_guard lock(sent_mutex);
        if (keep && !p.rtcp && p.ssrc == kAudioAuthor &&
            packet.Parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), static_cast<uint32_t>(p.bytes.size())))
            sent[p.sequence].assign(packet.payload_, packet.payload_ + packet.payload_length_);
        return tqtest::RelayVerdict{};
    });

    // A receiver, so the relay passes the stream on (and the rule sees it).
    auto renderer = MakeRenderer();
    renderer->Start(kAudioReceiver, kAudioAuthor, 4, "");
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kAudioReceiver); }));
    FrameSink heard;
    auto capture = MakeCapture(PulseAudioServer::kSine);
    capture->SetLocalReceiver(&heard);
    capture->Start(kAudioAuthor, 4, "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return heard.Count() >= 50; }, 30s));
    // The frames between the counts before and after a call are those it may have fallen
    // between (one more may be inside the encoder while the call waits for it).
    const auto change = [&](const std::function<void()>& call) {
        const size_t before = heard.Count();
        call();
        const size_t after = heard.Count();
        EXPECT_TRUE(tqtest::WaitUntil([&] { return heard.Count() >= after + 50; }, 30s));
        return std::make_pair(before + 1, after + 2); // first and last sequence that may be the first changed
    };
    const auto bitrate_at = change([&] { capture->SetBitrate(64); });
    const auto quality_at = change([&] {
        capture->SetQuality(0);
        capture->SetEncoderType(Audio::CodecType::None);
    });
    capture->Stop();

    const auto frames = heard.Frames();
    std::map<uint16_t, std::vector<uint8_t>> got;
    {
        std::lock_guard lock(sent_mutex);
        got = sent;
        keep = false;
    }
    ASSERT_GT(got.size(), frames.size() / 2) << "the relay saw too little";
    constexpr size_t kNever = std::numeric_limits<size_t>::max();
    // Whether a reference encoder, switched to 64 kbit/s at sequence `bitrate` and to
    // complexity 0 at `quality`, gives every packet the relay saw up to sequence `last`.
    const auto matches = [&](size_t bitrate, size_t quality, size_t last) {
        atest::ReferenceEncoder reference(Audio::Encoder::kDefaultBitrate, 0, Audio::Encoder::kDefaultQuality);
        for (const auto& f : frames)
        {
            const size_t seq = f.header.sequence_number_;
            if (seq > last)
                break;
            if (seq == bitrate)
                opus_encoder_ctl(reference.enc, OPUS_SET_BITRATE(64000));
            if (seq == quality)
                opus_encoder_ctl(reference.enc, OPUS_SET_COMPLEXITY(0));
            std::vector<int16_t> pcm(f.payload.size() / 2);
            std::memcpy(pcm.data(), f.payload.data(), pcm.size() * 2);
            const auto bytes = reference.Encode(pcm);
            const auto it = got.find(static_cast<uint16_t>(seq));
            if (it != got.end() && it->second != bytes)
                return false;
        }
        return true;
    };
    const auto first_match = [&](std::pair<size_t, size_t> range, const std::function<bool(size_t)>& fits) {
        for (size_t seq = range.first; seq <= range.second; ++seq)
            if (fits(seq))
                return seq;
        return kNever;
    };
    const size_t before_quality = quality_at.first - 1;
    EXPECT_TRUE(matches(kNever, kNever, bitrate_at.first - 1)) << "the packets before any change";
    EXPECT_FALSE(matches(kNever, kNever, before_quality)) << "the bitrate changed nothing";
    const size_t bitrate = first_match(bitrate_at, [&](size_t seq) { return matches(seq, kNever, before_quality); });
    ASSERT_NE(bitrate, kNever) << "no switch between sequences " << bitrate_at.first << " and " << bitrate_at.second
                               << " gives the bytes sent";
    EXPECT_FALSE(matches(bitrate, kNever, kNever)) << "the complexity changed nothing";
    EXPECT_NE(first_match(quality_at, [&](size_t seq) { return matches(bitrate, seq, kNever); }), kNever)
        << "no switch between sequences " << quality_at.first << " and " << quality_at.second
        << " gives the bytes sent, nor did the codec change";
    // The larger budget shows in the packets' sizes.
    const auto mean_size = [&](size_t from, size_t to) {
        size_t bytes = 0, n = 0;
        for (const auto& [seq, payload] : got)
            if (seq >= from && seq < to)
                bytes += payload.size(), ++n;
        return n ? double(bytes) / double(n) : 0.0;
    };
    EXPECT_GT(mean_size(bitrate + 5, before_quality), 1.5 * mean_size(1, bitrate_at.first));

    // Started with no codec: the microphone runs, nothing goes out. Then Opus again.
    const auto received = [&] { return relay_.Counters(kAudioAuthor).received; };
    heard.Clear();
    capture->SetLocalReceiver(&heard);
    capture->Start(kAudioAuthor, 4, "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return heard.Count() >= 5; }, 30s));
    const auto silent_from = received();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return heard.Count() >= 55; }, 30s));
    EXPECT_EQ(received(), silent_from);
    capture->Stop();
    capture->SetEncoderType(Audio::CodecType::Opus);
    {
        std::lock_guard lock(sent_mutex);
        sent.clear();
        keep = true;
    }
    capture->Start(kAudioAuthor, 4, "");
    ASSERT_TRUE(relay_.WaitFor([&] { return received() > silent_from + 20; }));
    capture->Stop();
    renderer->Stop();
    relay_.SetRule({}); // the rule reads this test's locals
    std::map<uint16_t, std::vector<uint8_t>> again;
    {
        std::lock_guard lock(sent_mutex);
        again = sent;
    }
    // What goes out again is Opus: 20 ms of stereo decodes from every packet.
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> pcm(5760 * 2);
    ASSERT_FALSE(again.empty());
    for (const auto& [seq, payload] : again)
        EXPECT_EQ(opus_decode(decoder, payload.data(), static_cast<opus_int32>(payload.size()), pcm.data(), 5760, 0),
                  960)
            << "packet " << seq;
    opus_decoder_destroy(decoder);
}

// Deterministic noise for the loudspeaker: an echo canceller finds the echo of noise at
// any delay, where a pure tone repeats itself every period.
class EchoNoise
{
public:
    void operator()(Transport::OwnedRTPPacket& frame)
    {
        ++pulls;
        auto* s = reinterpret_cast<int16_t*>(frame.Data());
        for (uint32_t i = 0; i < frame.capacity_ / 4; ++i)
        {
            state_ = state_ * 1664525u + 1013904223u;
            const auto v = static_cast<int16_t>((static_cast<int32_t>(state_ >> 16) - 32768) / 8);
            s[2 * i] = v;
            s[2 * i + 1] = v;
        }
    }
    std::atomic<int> pulls{0};

private:
    uint32_t state_ = 2718;
};

// With echo cancellation on, a started capture session makes the loudspeaker's sound its
// echo reference: what the microphone hears of the loudspeaker (the sink's monitor here, a
// perfect echo) is taken out of what it sends, where a session without the loudspeaker
// sends it as heard. Stopped, the session takes the reference back: the loudspeaker plays
// on after the session is destroyed, touching nothing of it.
TEST_F(AudioSessionTest, EchoCancellationTakesTheLoudspeakerAsItsReferenceOnlyWhileStarted)
{
    EchoNoise noise;
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { noise(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.Start();
    ASSERT_TRUE(speaker.Started());
    // The mean power of the last two seconds of eight the session sends.
    const auto sent_power = [&](bool reference) {
        FrameSink sent;
        auto capture = MakeCapture(PulseAudioServer::kMonitor);
        capture->EnableAEC(true);
        capture->SetRenderLatency(speaker.GetLatency());
        if (reference)
            capture->SetAudioRenderer(&speaker);
        capture->SetLocalReceiver(&sent);
        capture->Start(kAudioAuthor, 4, "");
        EXPECT_TRUE(tqtest::WaitUntil([&] { return sent.Count() >= 400; }, 60s));
        capture->Stop();
        const int pulls = noise.pulls.load();
        capture.reset();
        EXPECT_TRUE(tqtest::WaitUntil([&] { return noise.pulls.load() > pulls + 25; }, 30s))
            << "the loudspeaker stopped playing";
        const auto frames = sent.Frames();
        double energy = 0;
        size_t count = 0;
        for (size_t i = frames.size() >= 100 ? frames.size() - 100 : 0; i < frames.size(); ++i)
        {
            const auto* samples = reinterpret_cast<const int16_t*>(frames[i].payload.data());
            for (size_t j = 0; j < frames[i].payload.size() / 4; ++j, ++count)
                energy += double(samples[2 * j]) * samples[2 * j];
        }
        return count ? energy / double(count) : 0.0;
    };
    const double heard = sent_power(false);
    const double cancelled = sent_power(true);
    EXPECT_GT(heard, 1e6) << "the monitor did not hear the loudspeaker";
    EXPECT_LT(10 * std::log10((cancelled + 1) / (heard + 1)), -10.0) << heard << " against " << cancelled;
    speaker.Stop();
}

} // namespace
