// Microphone capture and loudspeaker playback against a private PulseAudio server: a tone
// played into the null sink is recorded from its monitor, latency, mute, the echo
// reference, restarts, another sink chosen while playing, failures of the server, and
// repeated start/stop.

#include "devices/AudioRenderer.h"
#include "devices/Microphone.h"

#include "app/TimeMeter.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/PulseDevices.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{

using namespace std::chrono_literals;
using Client::DeviceNotifyType;
using devtest::FrameSink;
using devtest::NotifyLog;
using tqtest::PulseAudioServer;

constexpr uint32_t kFrameBytes = 3840;

// A frame source that writes a continuous stereo sine.
class Tone
{
public:
    explicit Tone(double hz) : step_(2 * std::numbers::pi * hz / 48000) {}
    void operator()(Transport::OwnedRTPPacket& frame)
    {
        ++pulls;
        auto* s = reinterpret_cast<int16_t*>(frame.Data());
        for (uint32_t i = 0; i < frame.capacity_ / 4; ++i)
        {
            const auto v = static_cast<int16_t>(12000 * std::sin(phase_));
            s[2 * i] = v;
            s[2 * i + 1] = v;
            phase_ += step_;
        }
    }
    std::atomic<int> pulls{0};

private:
    double step_;
    double phase_ = 0;
};

using devtest::Power;

class SoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.ok()) << server_.Log();
        server_.UseAsDefault();
    }

    bool WaitFrames(const FrameSink& sink, size_t n) { return tqtest::WaitUntil([&] { return sink.Count() >= n; }, 30s); }

    PulseAudioServer server_;
    devtest::SettingsFile settings_{"[AudioRenderer]\nLatency=120\n[CaptureDevices]\nMicrophoneGain=70\n"};
    Common::TimeMeter clock_;
};

TEST_F(SoundTest, ALoudspeakerToneIsHeardByTheMicrophoneOnTheMonitorAt440Hz)
{
    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    FrameSink echo;
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    EXPECT_EQ(speaker.GetLatency(), 0);
    speaker.SetAECReceiver(&echo);
    speaker.Start();
    ASSERT_TRUE(speaker.Started());

    FrameSink heard;
    MicrophoneNS::Microphone mic(clock_, heard);
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
    mic.Start(4242, 8);
    ASSERT_TRUE(WaitFrames(heard, 100));
    const int latency = speaker.GetLatency();
    mic.Stop();
    speaker.SetAECReceiver(nullptr);
    speaker.Stop();
    EXPECT_EQ(speaker.GetLatency(), 0);
    EXPECT_GE(latency, 120) << "never below the configured floor";

    const auto frames = heard.Frames();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(frames[i].payload.size(), kFrameBytes);
        EXPECT_EQ(frames[i].header.payload_type_, Transport::PCM);
        EXPECT_EQ(frames[i].header.sequence_number_, i + 1);
        EXPECT_EQ(frames[i].header.ssrc_, 4242u);
    }
    // The last second: the tone dominates every other frequency by far.
    const std::vector<devtest::Frame> tail(frames.end() - 50, frames.end());
    const double at440 = Power(tail, 440);
    for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0})
        EXPECT_GT(at440, 100 * Power(tail, other)) << other << " Hz";

    // The echo reference got the very frames played, whole.
    ASSERT_GT(echo.Count(), 10u);
    for (const auto& f : echo.Frames())
        ASSERT_EQ(f.payload.size(), kFrameBytes);
}

TEST_F(SoundTest, SettingsGiveGainVolumeAndAMutedStart)
{
    devtest::SettingsFile settings("[AudioRenderer]\nVolume=55\nEnabled=0\n[CaptureDevices]\nMicrophoneGain=70\n");
    FrameSink sink;
    MicrophoneNS::Microphone mic(clock_, sink);
    EXPECT_EQ(mic.GetGain(), 70);

    Tone tone(440);
    FrameSink echo;
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    EXPECT_EQ(speaker.GetVolume(), 55);
    EXPECT_TRUE(speaker.GetMute());
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.SetAECReceiver(&echo);
    speaker.Start();
    // Muted, the source is still pulled (every 10 ms) but nothing goes to the echo reference.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return tone.pulls.load() >= 20; }, 30s));
    EXPECT_EQ(echo.Count(), 0u);
    speaker.SetMute(false);
    ASSERT_TRUE(WaitFrames(echo, 5));
    speaker.Stop();
}

TEST_F(SoundTest, MutingTheMicrophoneSendsNothingAndKeepsTheSequenceWithoutGap)
{
    FrameSink sink;
    MicrophoneNS::Microphone mic(clock_, sink);
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
    mic.Start(1, 1);
    ASSERT_TRUE(WaitFrames(sink, 10));
    mic.SetMute(true);
    const auto muted_from = clock_.Measure();
    // The span under test: the microphone keeps reading while muted.
    std::this_thread::sleep_for(300ms);
    const auto muted_until = clock_.Measure();
    const size_t before_unmute = sink.Count();
    mic.SetMute(false);
    ASSERT_TRUE(WaitFrames(sink, before_unmute + 5));
    mic.Stop();

    // Frames are stamped (on this clock) before the mute is looked at, so none stamped inside
    // the muted span went out; one captured just before SetMute may still have been sent.
    const auto f = sink.Frames();
    size_t resumed = 0;
    for (size_t i = 0; i < f.size(); ++i)
    {
        const auto at = f[i].header.timestamp_;
        EXPECT_FALSE(at > muted_from && at < muted_until) << "frame " << i << " stamped " << at << " ms";
        if (i > 0)
        {
            ASSERT_EQ(f[i].header.sequence_number_, f[i - 1].header.sequence_number_ + 1);
        }
        if (resumed == 0 && at >= muted_until)
            resumed = i;
    }
    ASSERT_GT(resumed, 0u);
    EXPECT_GE(f[resumed].header.timestamp_ - f[resumed - 1].header.timestamp_, muted_until - muted_from);
}

TEST_F(SoundTest, ANewSourceWhileRunningRestartsFromSequenceOne)
{
    FrameSink sink;
    MicrophoneNS::Microphone mic(clock_, sink);
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kSine));
    mic.Start(99, 1);
    ASSERT_TRUE(WaitFrames(sink, 3));
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
    const size_t before = sink.Count();
    ASSERT_TRUE(WaitFrames(sink, before + 3));
    mic.Stop();
    const auto f = sink.Frames();
    EXPECT_EQ(f[before].header.sequence_number_, 1);
    EXPECT_EQ(f[before].header.ssrc_, 99u);
}

// Another loudspeaker chosen while playing takes the sound at once and the one before falls
// silent; back again, the same. Heard from outside, by a recorder of each sink's monitor.
TEST_F(SoundTest, AnotherSinkChosenWhilePlayingTakesTheSoundAndTheFormerFallsSilent)
{
    ASSERT_TRUE(server_.AddNullSink("tq_second_sink", "Second_Sink"));
    const Client::Device second_sink{Proto::DeviceType::AudioRenderer, "Second_Sink", "tq_second_sink", {}};
    tqtest::TempDir dir;
    tqtest::SinkMonitor first(server_, PulseAudioServer::kMonitor, dir.file("first.raw"));
    tqtest::SinkMonitor second(server_, "tq_second_sink.monitor", dir.file("second.raw"));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());

    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.Start();
    struct Case
    {
        Client::Device device;
        tqtest::SinkMonitor& playing;
        tqtest::SinkMonitor& silent;
    };
    const Case cases[] = {{tqtest::PulseLoudspeaker(), first, second}, {second_sink, second, first}, {tqtest::PulseLoudspeaker(), first, second}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.device.system_id);
        speaker.SetDevice(c.device);
        ASSERT_TRUE(speaker.Started());
        EXPECT_EQ(speaker.GetDevice().system_id, c.device.system_id);
        // What the monitors still held from before the change goes by first.
        c.playing.Next(0.5);
        // Half a second of the tone: within the first second on a quiet machine; a loaded one
        // lets the stream run dry now and then, so a few more seconds are listened to.
        std::size_t heard = 0;
        for (int second = 0; second < 5 && heard < 5; ++second)
            heard += tqtest::ToneBlocks(c.playing.Next(1.0), 440);
        EXPECT_GE(heard, 5u) << "blocks of 100 ms within five seconds";
        EXPECT_EQ(tqtest::LoudBlocks(c.silent.Next(1.0)), 0u);
    }
    speaker.Stop();
}

TEST_F(SoundTest, ASourceOrSinkThatCannotBeOpenedIsLoggedAndNothingRuns)
{
    tqtest::LogCapture errors("Error");
    FrameSink sink;
    NotifyLog notes;
    MicrophoneNS::Microphone mic(clock_, sink);
    mic.SetDevice(tqtest::PulseMicrophone("no_such_source"));
    mic.SetDeviceNotifyCallback(notes.Callback());
    mic.Start(1, 8);
    EXPECT_TRUE(errors.Contains("MicrophoneImpl :: pa_simple_new() failed: "));
    // The owner hears of it, with the sound server's error as its box shows it.
    ASSERT_EQ(notes.All().size(), 1u);
    EXPECT_EQ(notes.All()[0].code, DeviceNotifyType::MicrophoneError);
    EXPECT_EQ(notes.All()[0].type, Proto::DeviceType::Microphone);
    EXPECT_EQ(notes.All()[0].device_id, 8u);
    EXPECT_EQ(notes.All()[0].value, PA_ERR_NOENTITY);
    EXPECT_EQ(notes.All()[0].message, std::string("opening the microphone: ") + pa_strerror(PA_ERR_NOENTITY));

    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    speaker.SetDevice(Client::Device{Proto::DeviceType::AudioRenderer, "x", "no_such_sink", {}});
    speaker.Start();
    EXPECT_FALSE(speaker.Started());
    EXPECT_TRUE(errors.Contains("AudioRendererImpl :: pa_simple_new() failed: "));
    // Not started means no playback thread: nobody pulls the source, now or later.
    EXPECT_EQ(tone.pulls.load(), 0);
    EXPECT_EQ(sink.Count(), 0u);
    mic.Stop();
    speaker.Stop();
}

TEST_F(SoundTest, AServerThatDiesMidStreamIsReportedByBothDevices)
{
    NotifyLog notes;
    FrameSink sink;
    MicrophoneNS::Microphone mic(clock_, sink);
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kSine));
    mic.SetDeviceNotifyCallback(notes.Callback());
    mic.Start(1, 6);
    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.SetDeviceNotifyCallback(notes.Callback());
    speaker.Start();
    ASSERT_TRUE(WaitFrames(sink, 5));

    tqtest::LogCapture errors("Error");
    server_.Kill();
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            return notes.Count(DeviceNotifyType::MicrophoneError) == 1 &&
                   notes.Count(DeviceNotifyType::LoudspeakerError) == 1;
        },
        30s));
    mic.Stop();
    speaker.Stop();
    EXPECT_EQ(notes.All().size(), 2u);
    for (const auto& n : notes.All())
    {
        // The sound server's error code and its text, as the owner's boxes show them.
        EXPECT_NE(n.value, 0);
        EXPECT_NE(n.message.find(pa_strerror(n.value)), std::string::npos) << n.message;
        if (n.code == DeviceNotifyType::MicrophoneError)
        {
            EXPECT_EQ(n.type, Proto::DeviceType::Microphone);
            EXPECT_EQ(n.device_id, 6u);
            EXPECT_EQ(n.message.rfind("reading the microphone: ", 0), 0u) << n.message;
        }
        else
        {
            EXPECT_EQ(n.type, Proto::DeviceType::AudioRenderer);
            EXPECT_EQ(n.message.rfind("playing on the loudspeaker: ", 0), 0u) << n.message;
        }
    }
    EXPECT_TRUE(errors.Contains("MicrophoneImpl :: pa_simple_read() failed: "));
    EXPECT_TRUE(errors.Contains("AudioRendererImpl :: pa_simple_write() failed: "));
}

TEST_F(SoundTest, AnEchoReferenceDetachedIsNeverUsedAgain)
{
    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    speaker.Start();
    for (int round = 0; round < 20; ++round)
    {
        auto echo = std::make_unique<FrameSink>(false);
        speaker.SetAECReceiver(echo.get());
        ASSERT_TRUE(WaitFrames(*echo, 1));
        speaker.SetAECReceiver(nullptr);
        echo.reset(); // gone at once: the playback thread must not touch it any more
    }
    speaker.Stop();
}

TEST_F(SoundTest, FiftyStartStopCyclesOfEachDevice)
{
    FrameSink sink(false);
    MicrophoneNS::Microphone mic(clock_, sink);
    mic.SetDevice(tqtest::PulseMicrophone(PulseAudioServer::kMonitor));
    Tone tone(440);
    AudioRenderer::AudioRenderer speaker([&](Transport::OwnedRTPPacket& f) { tone(f); });
    speaker.SetDevice(tqtest::PulseLoudspeaker());
    for (int i = 0; i < 50; ++i)
    {
        const size_t frames = sink.Count();
        const int pulls = tone.pulls.load();
        mic.Start(1, 1);
        speaker.Start();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return sink.Count() > frames && tone.pulls.load() > pulls; }, 30s));
        mic.Stop();
        speaker.Stop();
        ASSERT_FALSE(speaker.Started());
    }
}

} // namespace
