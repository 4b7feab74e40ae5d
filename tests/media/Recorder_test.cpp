#include "media/Recorder.h"
#include "media/Resolution.h"

#include "tests/media/AudioTestUtil.h"
#include "tests/media/RecorderTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

constexpr int64_t kTick = Recorder::Recorder::TickNs;

bool RecordingExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A decoded RGB32 picture of one colour (blue, green, red, alpha in memory), as an incoming
// video session hands it over.
struct RecordedPicture
{
    RecordedPicture(uint8_t r, uint8_t g, uint8_t b, int w = 1280, int h = 720) : bytes(static_cast<size_t>(w) * h * 4)
    {
        for (size_t i = 0; i < bytes.size(); i += 4)
        {
            bytes[i] = b;
            bytes[i + 1] = g;
            bytes[i + 2] = r;
            bytes[i + 3] = 255;
        }
    }
    Transport::RTPPacket Packet(uint32_t ssrc) const
    {
        Transport::RTPPacket::RTPHeader header;
        header.payload_type_ = Transport::RGB32;
        header.ssrc_ = ssrc;
        return Transport::RTPPacket(header, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<uint8_t> bytes;
};

// A 440 Hz stereo tone cut into 20 ms PCM frames of one SSRC, phase continuous.
class Tone
{
public:
    explicit Tone(uint32_t ssrc) : ssrc_(ssrc) {}
    void SendTo(Transport::ISocket& sink)
    {
        const auto mono = atest::Sine(440, 8000, atest::kFrameSamples, atest::kRate, next_ * atest::kFrameSamples);
        const auto stereo = atest::Interleave(mono, mono);
        Transport::RTPPacket packet = atest::PcmPacket(stereo, static_cast<uint16_t>(++next_));
        packet.header_.ssrc_ = ssrc_;
        sink.Send(packet, nullptr);
    }

private:
    uint32_t ssrc_;
    size_t next_ = 0;
};

struct Rgb
{
    int r;
    int g;
    int b;
};

Rgb PixelAt(const std::string& frame, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * 1280 + x) * 3;
    return {uint8_t(frame[at]), uint8_t(frame[at + 1]), uint8_t(frame[at + 2])};
}

void ExpectColour(const std::string& frame, int x, int y, Rgb expected)
{
    const Rgb got = PixelAt(frame, x, y);
    EXPECT_NEAR(got.r, expected.r, 40) << "at " << x << ", " << y;
    EXPECT_NEAR(got.g, expected.g, 40) << "at " << x << ", " << y;
    EXPECT_NEAR(got.b, expected.b, 40) << "at " << x << ", " << y;
}

std::string Field(const std::map<std::string, std::string>& probe, const std::string& key)
{
    auto it = probe.find(key);
    return it == probe.end() ? std::string() : it->second;
}

class RecorderTest : public testing::Test
{
protected:
    std::shared_ptr<rtest::ManualTickClock> clock = std::make_shared<rtest::ManualTickClock>();
    Recorder::Recorder recorder{clock};
    tqtest::TempDir dir;
};

// Two coloured cameras and one voice, two seconds: the file a user plays afterwards.
TEST_F(RecorderTest, RecordsTwoSecondsOfWebM)
{
    const std::string path = dir.file("2026.12.14-19.5.3.mkv");
    ASSERT_TRUE(recorder.Start(path, false));
    ASSERT_TRUE(recorder.IsStarted());
    EXPECT_EQ(recorder.FilePath(), path);
    recorder.AddVideo(1, 101, Video::rHD, false);
    recorder.AddVideo(2, 102, Video::rHD, false);
    recorder.AddAudio(3, 101);

    const RecordedPicture red(255, 0, 0);
    const RecordedPicture blue(0, 0, 255);
    Tone tone(3);
    // The sound jitter buffer hands frames out from its third; start it full.
    tone.SendTo(recorder);
    tone.SendTo(recorder);
    for (int tick = 1; tick <= 100; ++tick)
    {
        tone.SendTo(recorder);
        if (tick % 2 == 0)
        {
            recorder.Send(red.Packet(1), nullptr);
            recorder.Send(blue.Packet(2), nullptr);
        }
        ASSERT_TRUE(clock->Advance(kTick)) << "tick " << tick;
    }
    EXPECT_EQ(recorder.MediaTime(), 100u * kTick);
    ASSERT_TRUE(recorder.Stop());
    EXPECT_FALSE(recorder.IsStarted());

    const auto probe = rtest::Probe(path, dir);
    EXPECT_EQ(Field(probe, "0.codec_name"), "vp8");
    EXPECT_EQ(Field(probe, "0.width"), "1280");
    EXPECT_EQ(Field(probe, "0.height"), "720");
    EXPECT_EQ(Field(probe, "0.r_frame_rate"), "25/1");
    EXPECT_EQ(Field(probe, "1.codec_name"), "opus");
    EXPECT_EQ(Field(probe, "1.sample_rate"), "48000");
    EXPECT_EQ(Field(probe, "1.channels"), "2");
    ASSERT_FALSE(Field(probe, "format.duration").empty());
    EXPECT_NEAR(std::stod(Field(probe, "format.duration")), 2.0, 0.0005);

    const rtest::WebMContents webm = rtest::ReadWebM(path);
    ASSERT_TRUE(webm.parsed);
    EXPECT_EQ(webm.writingApp, "Tessellink Client");
    EXPECT_EQ(webm.timecodeScale, 1000000u);
    EXPECT_DOUBLE_EQ(webm.durationMs, 2000.0);
    EXPECT_GT(webm.cuePoints, 0u);
    const auto* video = webm.TrackWithCodec("V_VP8");
    const auto* audio = webm.TrackWithCodec("A_OPUS");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->width, 1280u);
    EXPECT_EQ(video->height, 720u);
    EXPECT_EQ(audio->samplingFrequency, 48000.0);
    EXPECT_EQ(audio->channels, 2u);
    // The video track was added first.
    EXPECT_LT(video->number, audio->number);

    const auto audioBlocks = webm.BlocksOf(audio->number);
    const auto videoBlocks = webm.BlocksOf(video->number);
    ASSERT_EQ(audioBlocks.size(), 100u);
    ASSERT_EQ(videoBlocks.size(), 50u);
    for (size_t i = 0; i < audioBlocks.size(); ++i)
        EXPECT_EQ(audioBlocks[i].timeMs, static_cast<int64_t>(20 * (i + 1))) << "audio block " << i;
    for (size_t i = 0; i < videoBlocks.size(); ++i)
        EXPECT_EQ(videoBlocks[i].timeMs, static_cast<int64_t>(40 * (i + 1))) << "video block " << i;
    EXPECT_TRUE(videoBlocks.front().key);

    // Two tiles of the even grid, one column and two rows: 640 x 360 each, centred.
    const std::string frame = rtest::DecodeVideoFrame(path, 30, dir);
    ASSERT_EQ(frame.size(), 1280u * 720u * 3u);
    ExpectColour(frame, 640, 180, {255, 0, 0});
    ExpectColour(frame, 340, 20, {255, 0, 0});
    ExpectColour(frame, 640, 540, {0, 0, 255});
    ExpectColour(frame, 940, 700, {0, 0, 255});
    ExpectColour(frame, 100, 360, {0, 0, 0});
    ExpectColour(frame, 1200, 100, {0, 0, 0});

    const auto samples = rtest::DecodeAudio(path, dir);
    ASSERT_GT(samples.size(), 2u * 48000u);
    std::vector<double> left;
    for (size_t i = 2 * 9600; i + 1 < samples.size() && left.size() < 48000; i += 2)
        left.push_back(samples[i]);
    EXPECT_NEAR(atest::ToneFrequency(left, atest::kRate), 440.0, 2.0);
}

// Runs of time stamps, first to last every `step` ms, as the blocks of a track should have.
std::vector<int64_t> Runs(std::initializer_list<std::pair<int64_t, int64_t>> runs, int64_t step)
{
    std::vector<int64_t> times;
    for (const auto& [first, last] : runs)
        for (int64_t t = first; t <= last; t += step)
            times.push_back(t);
    return times;
}

std::vector<int64_t> TimesOf(const std::vector<rtest::WebMContents::Block>& blocks)
{
    std::vector<int64_t> times;
    for (const auto& b : blocks)
        times.push_back(b.timeMs);
    return times;
}

// The writer thread held up at its eleventh tick: the file still lasts as long as the
// recording did. A short delay is caught up, the sound tick by tick and the pictures from
// the first one it is on time for; one longer than the sound buffers reach leaves a gap.
TEST_F(RecorderTest, AStalledWriterKeepsTheRecordingsLength)
{
    struct Case
    {
        int64_t stallMs;
        std::vector<int64_t> audioMs;
        std::vector<int64_t> videoMs;
        int64_t lengthMs;
    };
    const Case cases[] = {
        {100, Runs({{20, 520}}, 20), Runs({{40, 200}, {320, 520}}, 40), 520},
        {2000, Runs({{20, 220}, {2240, 2420}}, 20), Runs({{40, 200}, {2240, 2400}}, 40), 2420},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stallMs);
        const std::string path = dir.file("stall-" + std::to_string(c.stallMs) + ".mkv");
        ASSERT_TRUE(recorder.Start(path, false));
        recorder.AddVideo(1, 101, Video::rHD, false);
        recorder.AddAudio(3, 101);
        const RecordedPicture red(255, 0, 0);
        Tone tone(3);
        for (int tick = 1; tick <= 21; ++tick)
        {
            tone.SendTo(recorder);
            recorder.Send(red.Packet(1), nullptr);
            ASSERT_TRUE(clock->Advance(tick == 11 ? kTick + c.stallMs * 1000000 : kTick)) << "tick " << tick;
        }
        EXPECT_EQ(recorder.MediaTime(), static_cast<uint64_t>(c.lengthMs) * 1000000);
        ASSERT_TRUE(recorder.Stop());

        const rtest::WebMContents webm = rtest::ReadWebM(path);
        ASSERT_TRUE(webm.parsed);
        const auto* audio = webm.TrackWithCodec("A_OPUS");
        const auto* video = webm.TrackWithCodec("V_VP8");
        ASSERT_TRUE(audio && video);
        EXPECT_EQ(TimesOf(webm.BlocksOf(audio->number)), c.audioMs);
        EXPECT_EQ(TimesOf(webm.BlocksOf(video->number)), c.videoMs);
        EXPECT_DOUBLE_EQ(webm.durationMs, static_cast<double>(c.lengthMs));
        const auto probe = rtest::Probe(path, dir);
        ASSERT_FALSE(Field(probe, "format.duration").empty());
        EXPECT_NEAR(std::stod(Field(probe, "format.duration")), c.lengthMs / 1000.0, 0.0005);
    }
}

// Stopped while the writer is behind, by less than the sound buffers hold or by more: the
// file still lasts until the Stop, whether the Stop comes at once (the time jumps on without
// waiting for the writer) or after the writer has caught up as far as it does by itself.
TEST_F(RecorderTest, AWriterBehindWhenStoppedStillEndsTheFileAtTheStop)
{
    struct Case
    {
        int64_t behindMs;
        bool writerFirst;
        // With `writerFirst`: the media time the writer reaches before the Stop.
        int64_t caughtUpMs;
        int64_t lengthMs;
        // The sound blocks the file ends with, whichever of the writer and the Stop came first.
        std::vector<int64_t> audioTailMs;
    };
    const Case cases[] = {
        {300, false, 0, 500, Runs({{20, 500}}, 20)},
        {300, true, 500, 500, Runs({{20, 500}}, 20)},
        // By itself the writer writes the tick it is late for, then leaves a gap.
        {2000, false, 0, 2200, Runs({{1720, 2200}}, 20)},
        {2000, true, 220, 2200, Runs({{1720, 2200}}, 20)},
    };
    for (const Case& c : cases)
    {
        const std::string name = "behind-" + std::to_string(c.behindMs) + (c.writerFirst ? "-writer-first" : "");
        SCOPED_TRACE(name);
        const std::string path = dir.file(name + ".mkv");
        ASSERT_TRUE(recorder.Start(path, false));
        recorder.AddVideo(1, 101, Video::rHD, false);
        recorder.AddAudio(3, 101);
        const RecordedPicture red(255, 0, 0);
        Tone tone(3);
        for (int tick = 1; tick <= 10; ++tick)
        {
            tone.SendTo(recorder);
            recorder.Send(red.Packet(1), nullptr);
            ASSERT_TRUE(clock->Advance(kTick)) << "tick " << tick;
        }
        clock->Jump(c.behindMs * 1000000);
        if (c.writerFirst)
        {
            ASSERT_TRUE(tqtest::WaitUntil(
                [&] { return recorder.MediaTime() == static_cast<uint64_t>(c.caughtUpMs) * 1000000; }));
        }
        ASSERT_TRUE(recorder.Stop());
        EXPECT_EQ(recorder.MediaTime(), static_cast<uint64_t>(c.lengthMs) * 1000000);

        const rtest::WebMContents webm = rtest::ReadWebM(path);
        ASSERT_TRUE(webm.parsed);
        const auto* audio = webm.TrackWithCodec("A_OPUS");
        ASSERT_TRUE(audio);
        const std::vector<int64_t> times = TimesOf(webm.BlocksOf(audio->number));
        ASSERT_GE(times.size(), c.audioTailMs.size());
        EXPECT_EQ(std::vector<int64_t>(times.end() - static_cast<std::ptrdiff_t>(c.audioTailMs.size()), times.end()),
                  c.audioTailMs);
        EXPECT_EQ(std::vector<int64_t>(times.begin(), times.begin() + 10), Runs({{20, 200}}, 20));
        EXPECT_DOUBLE_EQ(webm.durationMs, static_cast<double>(c.lengthMs));
        const auto probe = rtest::Probe(path, dir);
        ASSERT_FALSE(Field(probe, "format.duration").empty());
        EXPECT_NEAR(std::stod(Field(probe, "format.duration")), c.lengthMs / 1000.0, 0.0005);
    }
}

// A recorder started again writes a second, separate file beside the first, which stays as
// it was; one stopped before its first tick keeps no file.
TEST_F(RecorderTest, AStartAfterAStopWritesASecondFile)
{
    const std::string path = dir.file("meeting.mkv");
    ASSERT_TRUE(recorder.Start(path, false));
    recorder.AddAudio(3, 101);
    Tone tone(3);
    for (int tick = 1; tick <= 3; ++tick)
    {
        tone.SendTo(recorder);
        ASSERT_TRUE(clock->Advance(kTick)) << "tick " << tick;
    }
    ASSERT_TRUE(recorder.Stop());

    const std::string first = tqtest::ReadFile(path);
    ASSERT_TRUE(recorder.Start(path, false));
    EXPECT_EQ(recorder.FilePath(), dir.file("meeting_1.mkv"));
    ASSERT_TRUE(clock->Advance(kTick));
    ASSERT_TRUE(recorder.Stop());
    EXPECT_EQ(tqtest::ReadFile(path), first);
    const rtest::WebMContents second = rtest::ReadWebM(dir.file("meeting_1.mkv"));
    ASSERT_TRUE(second.parsed);
    EXPECT_DOUBLE_EQ(second.durationMs, 20.0);

    // Stopped before the first tick: nothing to play, so no file is kept.
    ASSERT_TRUE(recorder.Start(path, false));
    EXPECT_EQ(recorder.FilePath(), dir.file("meeting_2.mkv"));
    EXPECT_TRUE(recorder.Stop());
    EXPECT_FALSE(RecordingExists(dir.file("meeting_2.mkv")));
}

TEST_F(RecorderTest, MP3OnlyRecordsTheMixAndIgnoresPictures)
{
    const std::string path = dir.file("call.mp3");
    ASSERT_TRUE(recorder.Start(path, true));
    recorder.AddAudio(3, 101);
    // Pictures have no place in an MP3 recording.
    recorder.AddVideo(1, 101, Video::rHD, false);
    EXPECT_TRUE(recorder.GetTiles().empty());
    const RecordedPicture red(255, 0, 0);
    recorder.Send(red.Packet(1), nullptr);

    Tone tone(3);
    tone.SendTo(recorder);
    tone.SendTo(recorder);
    for (int tick = 1; tick <= 50; ++tick)
    {
        tone.SendTo(recorder);
        // Sound of an unregistered SSRC is dropped.
        Tone(99).SendTo(recorder);
        ASSERT_TRUE(clock->Advance(kTick));
    }
    ASSERT_TRUE(recorder.Stop());

    const auto samples = rtest::DecodeAudio(path, dir);
    // The recorded second, within one MP3 frame.
    EXPECT_NEAR(samples.size() / 2.0, 48000.0, 1152.0);
    std::vector<double> left;
    for (size_t i = 2 * 4800; i + 1 < samples.size() && left.size() < 38400; i += 2)
        left.push_back(samples[i]);
    EXPECT_NEAR(atest::ToneFrequency(left, atest::kRate), 440.0, 2.0);
}

// A file that cannot be created starts nothing, reports false and names the path; the next
// start with a usable path records there.
TEST_F(RecorderTest, AnUnwritablePathReportsFailureAndWritesNothing)
{
    for (bool mp3 : {false, true})
    {
        SCOPED_TRACE(mp3 ? "mp3" : "webm");
        tqtest::LogCapture errors("Error");
        const std::string bad = dir.file(std::string("no-such-folder/rec.") + (mp3 ? "mp3" : "mkv"));
        EXPECT_FALSE(recorder.Start(bad, mp3));
        EXPECT_FALSE(recorder.IsStarted());
        EXPECT_TRUE(errors.Contains("Recorder start error opening file " + bad));
        EXPECT_FALSE(RecordingExists(dir.file("no-such-folder")));
        // Nothing is taken while stopped.
        recorder.AddAudio(3, 101);
        recorder.AddVideo(1, 101, Video::rHD, false);
        EXPECT_TRUE(recorder.GetTiles().empty());
        EXPECT_TRUE(recorder.Stop());

        const std::string good = dir.file(std::string("good.") + (mp3 ? "mp3" : "mkv"));
        ASSERT_TRUE(recorder.Start(good, mp3));
        // Start while started opens no second file.
        EXPECT_FALSE(recorder.Start(dir.file("other.mkv"), false));
        EXPECT_FALSE(RecordingExists(dir.file("other.mkv")));
        ASSERT_TRUE(clock->Advance(kTick));
        ASSERT_TRUE(recorder.Stop());
        EXPECT_TRUE(recorder.Stop()); // stopping twice does nothing
        EXPECT_TRUE(RecordingExists(good));
    }
}

TEST_F(RecorderTest, LaysOutScreenSharesAndTheSpeakerFirst)
{
    ASSERT_TRUE(recorder.Start(dir.file("layout.mkv"), false));
    auto order = [&] {
        std::vector<unsigned> ssrcs;
        for (const auto& tile : recorder.GetTiles())
            ssrcs.push_back(tile.ssrc);
        return ssrcs;
    };

    recorder.AddVideo(1, 101, Video::rHD, false);
    recorder.AddVideo(2, 102, Video::rHD, false);
    // Two streams: the even grid's one column and two rows.
    auto tiles = recorder.GetTiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].position, (lyr::rect{320, 0, 960, 360}));
    EXPECT_EQ(tiles[1].position, (lyr::rect{320, 360, 960, 720}));

    // A second AddVideo for one SSRC keeps the first.
    recorder.AddVideo(2, 555, Video::GetResolution({640, 480}), true);
    EXPECT_EQ(order(), (std::vector<unsigned>{1, 2}));

    // Three streams, the third a screen share: it is the big picture.
    recorder.AddVideo(3, 103, Video::rHD, true);
    EXPECT_EQ(order(), (std::vector<unsigned>{3, 1, 2}));
    EXPECT_EQ(recorder.GetTiles()[0].position, (lyr::rect{160, 0, 1120, 540}));

    // The speaker comes right after the screen share.
    recorder.SpeakerChanged(102);
    EXPECT_EQ(order(), (std::vector<unsigned>{3, 2, 1}));
    // A client that shares its screen and sends its camera: the screen stays first, its
    // camera comes second.
    recorder.AddVideo(4, 103, Video::rHD, false);
    recorder.SpeakerChanged(103);
    EXPECT_EQ(order(), (std::vector<unsigned>{3, 4, 2, 1}));

    recorder.DeleteVideo(3);
    recorder.DeleteVideo(77);
    EXPECT_EQ(order(), (std::vector<unsigned>{4, 2, 1}));
    recorder.ChangeVideoResolution(4, Video::GetResolution({640, 480}));
    // A 4:3 big picture is boxed wider than it is, then narrowed until the strip fits.
    const lyr::rect big = recorder.GetTiles()[0].position;
    EXPECT_EQ(big.width(), 960);
    EXPECT_EQ(big.height(), 537);
    EXPECT_TRUE(recorder.Stop());
    EXPECT_TRUE(recorder.GetTiles().empty());
}

// A file that stops growing mid-recording (a full disk) ends the recording with a logged
// error: no more frames are taken and Stop reports that the file is incomplete.
// The test ticks the writer itself: the muxer keeps a cluster in memory until the next key
// frame (two seconds of media), so the file first grows after some hundred ticks, and a
// real-time writer starved of the CPU skips ticks and may not get there for minutes.
TEST(RecorderFailure, AWriteFailureStopsTheRecording)
{
    for (bool mp3 : {false, true})
    {
        SCOPED_TRACE(mp3 ? "mp3" : "webm");
        tqtest::TempDir dir;
        auto clock = std::make_shared<rtest::ManualTickClock>();
        Recorder::Recorder recorder{clock};
        tqtest::LogCapture errors("Error");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = mp3 ? 4096 : 32768;
        setrlimit(RLIMIT_FSIZE, &limit);

        // The owner hears of the failure when it happens, not at Stop.
        std::mutex told_mutex;
        std::vector<std::string> told;
        recorder.SetFailureCallback([&](const std::string& file) {
            std::lock_guard lock(told_mutex);
            told.push_back(file);
        });
        const std::string path = dir.file(mp3 ? "full.mp3" : "full.mkv");
        const bool started = recorder.Start(path, mp3);
        recorder.AddAudio(3, 101);
        recorder.AddVideo(1, 101, Video::rHD, false);
        Tone tone(3);
        tone.SendTo(recorder);
        tone.SendTo(recorder);
        // Fresh grain in every picture keeps the encoder at its full bitrate.
        RecordedPicture noise(0, 0, 0);
        uint32_t seed = 1;
        const auto ended = [&] { return !recorder.IsStarted(); };
        bool stuck = false;
        // Far more media than either limit holds: thirty seconds.
        for (int tick = 1; started && tick <= 1500 && !ended(); ++tick)
        {
            tone.SendTo(recorder);
            // The picture for the video tick, which is every second one.
            if (tick % 2 == 0)
            {
                for (size_t i = 0; i < noise.bytes.size(); i += 4)
                {
                    seed = seed * 1664525u + 1013904223u;
                    noise.bytes[i] = static_cast<uint8_t>(seed >> 24);
                    noise.bytes[i + 1] = static_cast<uint8_t>(seed >> 16);
                }
                recorder.Send(noise.Packet(1), nullptr);
            }
            if (!clock->Advance(kTick, ended))
            {
                stuck = true;
                break;
            }
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        ASSERT_TRUE(started);
        EXPECT_FALSE(stuck) << "the writer thread neither ticked nor ended";
        EXPECT_TRUE(ended());
        EXPECT_TRUE(errors.Contains(mp3 ? "Recorder::Write mp3 error writing file" : "Recorder::Write"));
        {
            std::lock_guard lock(told_mutex);
            EXPECT_EQ(told, std::vector<std::string>{recorder.FilePath()}) << "once, before any Stop";
        }
        // Frames are no longer taken.
        recorder.AddAudio(4, 102);
        EXPECT_FALSE(recorder.Stop());
        EXPECT_TRUE(RecordingExists(path));
    }
}

TEST(RecorderKeyFrame, ReadsOnlyFramesThatHoldATag)
{
    const uint8_t key[] = {0x50, 0x42, 0x00, 0x9d};
    const uint8_t inter[] = {0x51, 0x42, 0x00};
    EXPECT_TRUE(Recorder::IsKeyFrame(key, sizeof key));
    EXPECT_FALSE(Recorder::IsKeyFrame(inter, sizeof inter));
    EXPECT_FALSE(Recorder::IsKeyFrame(key, 2));
    EXPECT_FALSE(Recorder::IsKeyFrame(key, 0));
    EXPECT_FALSE(Recorder::IsKeyFrame(nullptr, 3));
}

} // namespace
