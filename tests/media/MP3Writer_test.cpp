/*
 * Records audio to MP3 files in temporary folders and judges the result by probing, decoding or
 * comparing the files. The writer goes through Start, a Send per 20 ms frame, then Stop, which
 * completes the file and says whether the recording succeeded, so files are examined after it. The
 * naming tests cover the file creation step by itself: an occupied name gets a numbered suffix
 * instead of being replaced. A temporary limit on file size stands in for a full disk.
 */
#include "media/MP3Writer.h"
#include "media/RecordingFile.h"

#include "tests/media/AudioTestUtil.h"
#include "tests/media/RecorderTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// True for folders as well as files, which the check for a folder that must not appear relies on.
// A path that cannot be examined counts as absent.
bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Gives -1 when there is no such file, so that a missing file differs from an empty one.
off_t SizeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// `frames` 20 ms frames of a stereo 440 Hz tone, phase continuous across frames.
std::vector<std::vector<int16_t>> ToneFrames(size_t frames, double amplitude = 8000)
{
    std::vector<std::vector<int16_t>> out;
    for (size_t i = 0; i < frames; ++i)
    {
        // The last argument is the sample at which the frame begins, so frame 2 starts at 2 *
        // kFrameSamples. Starting each frame at 0 could cause a jump at the joins and spoil the
        // measured pitch.
        const auto mono = atest::Sine(440, amplitude, atest::kFrameSamples, atest::kRate, i * atest::kFrameSamples);
        out.push_back(atest::Interleave(mono, mono));
    }
    return out;
}

// Makes every file this process writes stop growing at `bytes` for the life of the
// object: the kernel then refuses writes with EFBIG, as a full disk refuses them.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. Ignored, the signal lets the write
        // return an error that the writer can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit keeps its value, so the destructor may
        // raise the soft one again without privileges.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal handler returns, so a write in between cannot kill
        // the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(RecordingFile, SuffixGoesBeforeTheExtension)
{
    struct Case
    {
        const char* path;
        int n;
        const char* expected;
    };
    // Only the last dot of the file name starts an extension. A dot in a folder name does not
    // count, nor does one that begins the name, so "/r/.mp3" gets its suffix at the end.
    for (const Case& c : {Case{"/r/2026.1.5-9.3.7.mkv", 1, "/r/2026.1.5-9.3.7_1.mkv"},
                          Case{"/r/a.b/name", 2, "/r/a.b/name_2"},
                          Case{"/r/.mp3", 3, "/r/.mp3_3"},
                          Case{"plain.mp3", 12, "plain_12.mp3"},
                          Case{"noext", 1, "noext_1"}})
        EXPECT_EQ(Recorder::SuffixedPath(c.path, c.n), c.expected) << c.path;
}

TEST(RecordingFile, NeverReplacesAFile)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("rec.mp3");
    tqtest::WriteFile(path, "keep");
    tqtest::WriteFile(dir.file("rec_1.mp3"), "keep too");

    std::string created;
    const int fd = Recorder::CreateRecordingFile(path, created);
    // Fatal, so that close is not called with -1.
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(created, dir.file("rec_2.mp3"));
    EXPECT_EQ(tqtest::ReadFile(path), "keep");
    EXPECT_EQ(tqtest::ReadFile(dir.file("rec_1.mp3")), "keep too");

    // A folder that does not exist, or a file standing where a folder should: no file.
    EXPECT_EQ(Recorder::CreateRecordingFile(dir.file("missing/rec.mp3"), created), -1);
    // These paths would fail with any suffix, so the search for a free name has to give up instead
    // of counting on.
    EXPECT_EQ(Recorder::CreateRecordingFile(dir.file("rec.mp3/inner.mp3"), created), -1);
    EXPECT_EQ(Recorder::CreateRecordingFile("", created), -1);
}

TEST(MP3Writer, WritesAToneThatDecodesToItsDurationAndPitch)
{
    tqtest::TempDir dir;
    Recorder::MP3Writer writer;
    ASSERT_TRUE(writer.Start(dir.file("tone.mp3")));
    EXPECT_TRUE(writer.IsWriting());
    // 50 frames of 20 ms make the one second expected below.
    const auto frames = ToneFrames(50);
    for (const auto& f : frames)
        writer.Send(atest::PcmPacket(f), nullptr);
    EXPECT_TRUE(writer.Stop());
    EXPECT_FALSE(writer.IsWriting());

    const auto probe = rtest::Probe(dir.file("tone.mp3"), dir);
    // Looking up a missing key with at would throw; the count check turns that into an ordinary
    // failed comparison.
    EXPECT_EQ(probe.count("0.codec_name") ? probe.at("0.codec_name") : "", "mp3");
    EXPECT_EQ(probe.count("0.sample_rate") ? probe.at("0.sample_rate") : "", "48000");
    EXPECT_EQ(probe.count("0.channels") ? probe.at("0.channels") : "", "2");

    const auto samples = rtest::DecodeAudio(dir.file("tone.mp3"), dir);
    // Decoded samples alternate left and right, so half their number is the length in sample
    // pairs.
    const double pairs = samples.size() / 2.0;
    // One second of sound, within one MP3 frame.
    EXPECT_NEAR(pairs, 48000, 1152);
    std::vector<double> left;
    // Begins at pair 2400, 50 ms in, to stay clear of the encoder's start, and takes at most 38400
    // left samples, 0.8 s, ending before the tail. Stepping by two from an even index stays on the
    // left channel.
    for (size_t i = 4800; i + 1 < samples.size() && left.size() < 38400; i += 2)
        left.push_back(samples[i]);
    EXPECT_NEAR(atest::ToneFrequency(left, atest::kRate), 440.0, 2.0);
}

TEST(MP3Writer, OneSecondOfSilenceIsAValidStream)
{
    tqtest::TempDir dir;
    Recorder::MP3Writer writer;
    ASSERT_TRUE(writer.Start(dir.file("silence.mp3")));
    const std::vector<int16_t> silence(atest::kFrameSamples * 2, 0);
    for (int i = 0; i < 50; ++i)
        writer.Send(atest::PcmPacket(silence), nullptr);
    ASSERT_TRUE(writer.Stop());
    const auto probe = rtest::Probe(dir.file("silence.mp3"), dir);
    // Fatal because the next line reads this key with at.
    ASSERT_TRUE(probe.count("format.duration"));
    EXPECT_NEAR(std::stod(probe.at("format.duration")), 1.0, 0.05);
}

TEST(MP3Writer, WritesNothingWhenIdleOrForEmptyFrames)
{
    tqtest::TempDir dir;
    Recorder::MP3Writer writer;
    const auto frames = ToneFrames(3);
    // Before Start, after a failed Start: nothing happens and no file appears.
    writer.Send(atest::PcmPacket(frames[0]), nullptr);
    EXPECT_FALSE(writer.Start(dir.file("missing/a.mp3")));
    EXPECT_FALSE(writer.IsWriting());
    writer.Send(atest::PcmPacket(frames[0]), nullptr);
    // Stopping a writer that has nothing open counts as success, even after a failed Start.
    EXPECT_TRUE(writer.Stop());
    EXPECT_FALSE(Exists(dir.file("missing")));

    // Empty frames encode nothing; only the VBR header frame is in the file until Stop.
    ASSERT_TRUE(writer.Start(dir.file("empty.mp3")));
    // The refused Start must leave the first recording running; the frames and the Stop that
    // follow still go to it.
    EXPECT_FALSE(writer.Start(dir.file("second.mp3"))); // one file at a time
    EXPECT_FALSE(Exists(dir.file("second.mp3")));
    const std::vector<int16_t> none;
    for (int i = 0; i < 100; ++i)
        writer.Send(atest::PcmPacket(none), nullptr);
    EXPECT_TRUE(writer.Stop());
    const off_t afterFlush = SizeOf(dir.file("empty.mp3"));
    // A second Stop, and the destructor after it, close nothing again.
    EXPECT_TRUE(writer.Stop());
    // An unchanged size shows that the second Stop appended nothing to the finished file.
    EXPECT_EQ(SizeOf(dir.file("empty.mp3")), afterFlush);
}

TEST(MP3Writer, ANewStartNeverOverwritesAnEarlierRecording)
{
    tqtest::TempDir dir;
    const std::string path = dir.file("rec.mp3");
    Recorder::MP3Writer writer;
    const auto frames = ToneFrames(10);
    ASSERT_TRUE(writer.Start(path));
    for (const auto& f : frames)
        writer.Send(atest::PcmPacket(f), nullptr);
    ASSERT_TRUE(writer.Stop());
    const std::string first = tqtest::ReadFile(path);
    ASSERT_FALSE(first.empty());

    ASSERT_TRUE(writer.Start(path));
    // Path reports the name really taken, which can differ from the one passed to Start.
    EXPECT_EQ(writer.Path(), dir.file("rec_1.mp3"));
    ASSERT_TRUE(writer.Stop());
    // Compared byte for byte, so even a rewrite of the same length would be noticed.
    EXPECT_EQ(tqtest::ReadFile(path), first);
}

// Frames longer than the writer's buffers are cut, not written past them; odd trailing
// bytes are ignored.
TEST(MP3Writer, OversizedAndOddFramesStayWithinTheBuffers)
{
    tqtest::TempDir dir;
    Recorder::MP3Writer writer;
    ASSERT_TRUE(writer.Start(dir.file("big.mp3")));
    // Two samples per pair, times four: the frame holds four times as many pairs as the writer
    // takes.
    std::vector<int16_t> big(Recorder::MP3Writer::MaxPairs * 2 * 4, 1000);
    writer.Send(atest::PcmPacket(big), nullptr);
    // A pair is 4 bytes, two channels of 16 bits, so these 31 bytes hold 7 pairs and 3 bytes over.
    // The last packet, 3 bytes long, holds no pair at all.
    std::vector<uint8_t> odd(4 * 7 + 3, 0x11);
    writer.Send(Transport::RTPPacket(odd.data(), static_cast<uint32_t>(odd.size())), nullptr);
    writer.Send(Transport::RTPPacket(odd.data(), 3), nullptr);
    EXPECT_TRUE(writer.Stop());
    // Cutting a frame short is not a failure; the flag is for writes that did not succeed.
    EXPECT_FALSE(writer.Failed());
}

TEST(MP3Writer, AWriteFailureIsReported)
{
    tqtest::TempDir dir;
    Recorder::MP3Writer writer;
    ASSERT_TRUE(writer.Start(dir.file("full.mp3")));
    const auto frames = ToneFrames(50, 20000);
    {
        // Set after Start, so the file is already open and the failure happens during recording.
        FileSizeLimit limit(2048);
        // Encoded bytes may be held back before they reach the file, so the failing frame is not
        // known in advance. The bound of 500 frames, 10 s of sound, ends the loop even if no
        // failure is noticed.
        for (int i = 0; i < 500 && !writer.Failed(); ++i)
            writer.Send(atest::PcmPacket(frames[i % frames.size()]), nullptr);
        EXPECT_TRUE(writer.Failed());
        // Called with the limit still in force. Stop has to report the earlier failure, so the
        // caller learns that the recording is incomplete.
        EXPECT_FALSE(writer.Stop());
    }
    EXPECT_LE(SizeOf(dir.file("full.mp3")), 2048);
}

} // namespace
