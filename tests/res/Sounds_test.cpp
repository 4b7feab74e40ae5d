// The ring and notice sounds as the ringer reads them: whole files whose PCM, from byte 48
// on, is 48 kHz 16-bit stereo, each as long as its recipe says, audible where it should be
// and ending in silence that covers the part the ringer never plays.

#include "tests/support/PulseAudioNullSink.h"
#include "tests/support/ResourceFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace
{

using namespace std::chrono_literals;

constexpr std::size_t kSkipped = 48;        // the ringer starts reading here
constexpr std::size_t kFrame = 3840;        // 20 ms of 48 kHz 16-bit stereo
constexpr std::size_t kBytesPerSecond = 192000;

struct Piece
{
    bool tone;
    double seconds;
};

// The recipes the build turns into sounds: "<name> tone <s> <hz>, rest <s>, ...".
std::map<std::string, std::vector<Piece>> Recipes()
{
    std::map<std::string, std::vector<Piece>> recipes;
    for (const auto& row : tqtest::ReadManifest(tqtest::SourceDir() + "/res/sounds/sounds.txt"))
    {
        auto& pieces = recipes[row.at(0)];
        for (std::size_t i = 1; i < row.size();)
        {
            const bool tone = row[i] == "tone";
            pieces.push_back({tone, std::stod(row.at(i + 1))});
            i += tone ? 3 : 2;
        }
    }
    return recipes;
}

std::uint32_t U32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Root mean square of the samples in [from, to) bytes, in full-scale units.
double Rms(const std::string& b, std::size_t from, std::size_t to)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t at = from; at + 1 < to; at += 2, ++n)
    {
        const double s = static_cast<std::int16_t>(U16(b, at)) / 32768.0;
        sum += s * s;
    }
    return n ? std::sqrt(sum / n) : 0;
}

const char* const kRings[] = {"CallIn", "CallOut", "ScheduleConnect", "Dial", "Hangup", "NewMessage"};

TEST(Sounds, EveryRingHasItsFileInThePlaybackFormatAndLength)
{
    const auto recipes = Recipes();
    EXPECT_EQ(recipes.size(), std::size(kRings));
    for (const char* name : kRings)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(recipes.count(name));
        const auto wav = tqtest::ReadFile(tqtest::ResourcesDir() + "/sounds/" + name + ".wav");
        ASSERT_GE(wav.size(), 44u);
        ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
        ASSERT_EQ(wav.compare(8, 4, "WAVE"), 0);
        EXPECT_EQ(U32(wav, 4), wav.size() - 8);

        // Walk the chunks to the format and the samples.
        std::size_t at = 12, data = 0, data_size = 0;
        bool format_seen = false;
        while (at + 8 <= wav.size())
        {
            const auto id = wav.substr(at, 4);
            const std::size_t size = U32(wav, at + 4);
            if (id == "fmt ")
            {
                format_seen = true;
                EXPECT_EQ(U16(wav, at + 8), 1) << "plain PCM";
                EXPECT_EQ(U16(wav, at + 10), 2) << "channels";
                EXPECT_EQ(U32(wav, at + 12), 48000u) << "sample rate";
                EXPECT_EQ(U32(wav, at + 16), kBytesPerSecond) << "byte rate";
                EXPECT_EQ(U16(wav, at + 20), 4) << "block align";
                EXPECT_EQ(U16(wav, at + 22), 16) << "bits";
            }
            if (id == "data")
            {
                data = at + 8;
                data_size = size;
                break;
            }
            at += 8 + size + (size & 1);
        }
        ASSERT_TRUE(format_seen);
        ASSERT_NE(data, 0u);
        EXPECT_EQ(data + data_size, wav.size());
        // The ringer skips 48 bytes unread: the samples must have begun by then, on a whole
        // stereo sample, or header bytes would be played as sound and the channels swapped.
        EXPECT_LE(data, kSkipped);
        EXPECT_EQ((kSkipped - data) % 4, 0u);

        double seconds = 0, first_tone = -1;
        for (const auto& piece : recipes.at(name))
        {
            if (piece.tone && first_tone < 0)
                first_tone = seconds;
            seconds += piece.seconds;
        }
        EXPECT_EQ(data_size, static_cast<std::size_t>(std::lround(seconds * 48000)) * 4);
        EXPECT_GE(wav.size(), kSkipped + kFrame) << "shorter than one frame: the ring would be silent and never end";

        // Audible in its first tone, silent in the tail the ringer never plays.
        ASSERT_GE(first_tone, 0);
        const std::size_t tone_at = data + static_cast<std::size_t>(first_tone * kBytesPerSecond) + 960;  // past the fade-in
        EXPECT_GT(Rms(wav, tone_at, tone_at + kFrame), 0.1);
        EXPECT_EQ(Rms(wav, wav.size() - 2 * kFrame, wav.size()), 0.0);
    }
}

// Each sound played by a real sound server into a null sink, recorded from the sink's
// monitor: it plays at least as long as its recipe, and its tones arrive at the sink.
TEST(Sounds, EachPlaysForItsLengthThroughANullSink)
{
    tqtest::PulseAudioNullSink pulse;
    ASSERT_FALSE(pulse.server().empty()) << "pulseaudio did not come up";
    tqtest::TempDir dir;
    const auto recipes = Recipes();
    for (const char* name : kRings)
    {
        SCOPED_TRACE(name);
        double length = 0, audible_from = -1, audible_to = 0;
        for (const auto& piece : recipes.at(name))
        {
            if (piece.tone && audible_from < 0)
                audible_from = length;
            length += piece.seconds;
            if (piece.tone)
                audible_to = length;
        }

        tqtest::Subprocess::Options recording;
        recording.env = pulse.ClientEnv();
        recording.stdout_path = dir.file(std::string(name) + ".raw");
        tqtest::Subprocess recorder({"parec", "--device=null.monitor", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=2", "--latency-msec=20"},
                                    recording);
        // The monitor streams silence as soon as the recorder is attached.
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(recording.stdout_path, ec) > 0;
            },
            30s));

        tqtest::Subprocess::Options playing;
        playing.env = pulse.ClientEnv();
        const auto started = std::chrono::steady_clock::now();
        tqtest::Subprocess player({"paplay", "--device=null", tqtest::ResourcesDir() + "/sounds/" + name + ".wav"}, playing);
        ASSERT_EQ(player.ExitCode(60s), 0);
        const auto played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_GE(played, length - 0.02);
        recorder.Signal(SIGTERM);
        recorder.Wait(30s);

        // From the first to the last sample that is not silence: at least the tones' span.
        const auto pcm = tqtest::ReadFile(recording.stdout_path);
        std::size_t first = std::string::npos, last = 0;
        for (std::size_t at = 0; at + 1 < pcm.size(); at += 2)
        {
            if (std::abs(static_cast<std::int16_t>(U16(pcm, at))) > 300)
            {
                first = std::min(first, at);
                last = at;
            }
        }
        ASSERT_NE(first, std::string::npos) << "nothing reached the sink";
        EXPECT_GE(static_cast<double>(last - first) / kBytesPerSecond, audible_to - audible_from - 0.03);
    }
}

} // namespace
