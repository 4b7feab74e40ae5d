// The ring-tone player against a private PulseAudio server: what reaches the null sink's
// monitor frame by frame, the passes of each ring type, which ring replaces which, one end per
// ring with its id, and rings that nobody plays (no sound server, a missing or short file, a
// server that dies mid-ring) still lasting their whole time on a clock of the test's own.

#include "client/common/Ringer.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ManualMicroseconds.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/PulseDevices.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace client_ringer
{

namespace
{

using namespace std::chrono_literals;
using Client::Ringer;
using tqtest::PulseAudioServer;

constexpr std::size_t kFrame = Ringer::FrameBytes;
constexpr int kLevelStep = 400;

// A sound file as the ringer reads it: 48 bytes it skips, then `frames` frames of 20 ms,
// frame k holding the constant sample (k + 1) * 400 on both channels, so the monitor tells
// which frame it heard.
std::string Sound(std::size_t frames)
{
    std::string bytes(Ringer::HeaderBytes, 'h');
    bytes.reserve(Ringer::HeaderBytes + frames * kFrame);
    for (std::size_t k = 0; k < frames; ++k)
    {
        const auto level = static_cast<int16_t>((k + 1) * kLevelStep);
        for (std::size_t i = 0; i < kFrame / 2; ++i)
            bytes.append(reinterpret_cast<const char*>(&level), 2);
    }
    return bytes;
}

// The sound files, each of its own length so that an end time tells which file was played:
// a file of 48 + n frames plays n - 1 frames a pass.
struct SoundFile
{
    const char* name;
    std::size_t frames;
};
constexpr SoundFile kSounds[] = {
    {"CallIn", 50},         // 49 frames a pass, 980 ms
    {"CallOut", 21},        // 20
    {"ScheduleConnect", 8}, // 7
    {"Dial", 6},            // 5
    {"Hangup", 4},          // 3
    {"NewMessage", 3},      // 2: 11568 bytes
};

using tqtest::ManualMicroseconds;

// The end callback's calls, from the watch thread.
class Ends
{
public:
    Ringer::EndCallback Callback()
    {
        return [this](Ringer::RingType type, std::uint32_t id) {
            std::lock_guard lock(mutex_);
            types_.push_back(type);
            ids_.push_back(id);
        };
    }
    std::vector<Ringer::RingType> Types() const
    {
        std::lock_guard lock(mutex_);
        return types_;
    }
    std::vector<std::uint32_t> Ids() const
    {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    bool Came() const
    {
        return tqtest::WaitUntil([&] { return !Types().empty(); }, 20s);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Ringer::RingType> types_;
    std::vector<std::uint32_t> ids_;
};

class RingerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.ok()) << server_.Log();
        server_.UseAsDefault();
        std::filesystem::create_directories(resources_.file("sounds"));
        for (const auto& s : kSounds)
            WriteSound(s.name, Sound(s.frames));
    }

    void WriteSound(const std::string& name, const std::string& bytes)
    {
        tqtest::WriteFile(resources_.file("sounds/" + name + ".wav"), bytes);
    }
    // A settings file naming the test's resources folder, with more [User] lines.
    std::unique_ptr<tqtest::SettingsFile> Settings(const std::string& user = "")
    {
        return std::make_unique<tqtest::SettingsFile>("[Application]\nResources=" + resources_.path() + "\n[User]\n" +
                                                      user + "\n");
    }

    // Rings `type` on the test's clock and checks that the end comes exactly when `frames`
    // steps of 20 ms have gone by, once, reporting the ring's type and id.
    void ExpectEndAfter(Ringer::RingType type, int frames, const std::string& what)
    {
        ExpectEndAfterMs(type, 20 * frames, what);
    }
    // The same for a ring of `ms` milliseconds: no end 20 ms before, the end at `ms`.
    void ExpectEndAfterMs(Ringer::RingType type, int ms, const std::string& what)
    {
        SCOPED_TRACE(what);
        ManualMicroseconds clock;
        Ends ends;
        Ringer ringer(ends.Callback(), clock.Fn());
        ringer.SetDevice(tqtest::PulseLoudspeaker());
        const std::uint32_t id = ringer.Ring(type);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(ringer.Started());
        EXPECT_EQ(ringer.Playing(id), type);
        clock.Advance(std::chrono::milliseconds(ms - 20));
        ASSERT_TRUE(clock.Looked());
        EXPECT_TRUE(ends.Types().empty()) << "ended a frame early";
        clock.Advance(20ms);
        ASSERT_TRUE(ends.Came());
        EXPECT_EQ(ends.Types().front(), type);
        EXPECT_EQ(ends.Ids().front(), id);
        // Not stopped yet: the end is not told again, however long the ring goes on.
        clock.Advance(2s);
        ASSERT_TRUE(clock.Looked());
        EXPECT_EQ(ends.Types().size(), 1u) << "the end was reported again";
        ringer.Stop();
        EXPECT_FALSE(ringer.Started());
        EXPECT_FALSE(ringer.Playing(id));
    }

    PulseAudioServer server_;
    tqtest::TempDir resources_;
};

// Levels heard on the monitor, one entry per run of equal non-silent samples, with the number
// of sample pairs each level was heard for in total.
struct Heard
{
    std::vector<int> sequence;
    std::vector<std::size_t> pairs = std::vector<std::size_t>(64, 0);
    std::size_t inexact = 0; // samples that are no level of the sound
};

// The monitor's recording as it grows, read a piece at a time: a look reads only what was
// added since the last one, so that watching a long ring costs the test no more than the
// ring's own pace (a test that parsed the whole file every few milliseconds would take the
// cores the sound needs on a loaded machine).
class Recording
{
public:
    explicit Recording(std::string path) : path_(std::move(path)) {}

    // Reads what was added; the levels heard so far.
    const Heard& Look()
    {
        // As much as the file held when looked at, in one read: the recorder goes on writing.
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        std::ifstream in(path_, std::ios::binary);
        if (error || !in || size <= read_)
            return heard_;
        std::string added(static_cast<std::size_t>(size - read_), '\0');
        in.seekg(static_cast<std::streamoff>(read_));
        in.read(added.data(), static_cast<std::streamsize>(added.size()));
        added.resize(static_cast<std::size_t>(in.gcount()));
        read_ += added.size();
        pending_ += added;
        const std::size_t n = pending_.size() / 4;
        for (std::size_t i = 0; i < n; ++i)
            Take(pending_.data() + i * 4);
        pending_.erase(0, n * 4);
        return heard_;
    }
    // Bytes recorded as of the last look.
    std::size_t Size() const { return read_; }
    // Bytes of silence at the end of what was read.
    std::size_t SilentTail() const { return silent_tail_ * 4; }

private:
    void Take(const char* pair)
    {
        int16_t left = 0, right = 0;
        std::memcpy(&left, pair, 2);
        std::memcpy(&right, pair + 2, 2);
        if (left == 0 && right == 0)
        {
            ++silent_tail_; // silence between frames (an underrun) or around the ring
            return;
        }
        silent_tail_ = 0;
        const int level = left / kLevelStep;
        if (left % kLevelStep != 0 || right != left || level <= 0 || level >= 64)
        {
            ++heard_.inexact;
            return;
        }
        ++heard_.pairs[static_cast<std::size_t>(level)];
        if (level != last_)
            heard_.sequence.push_back(level);
        last_ = level;
    }

    std::string path_;
    std::size_t read_ = 0;
    std::string pending_; // a sample pair cut by the last look
    Heard heard_;
    int last_ = -1;
    std::size_t silent_tail_ = 0;
};

// The frames 1 to 49 of the ring's sound, pass after pass: a pass for each time `sequence`
// (levels heard) goes back to a lower level, and two more.
std::vector<int> Passes(const std::vector<int>& sequence)
{
    std::size_t count = 2;
    for (std::size_t i = 1; i < sequence.size(); ++i)
        count += sequence[i] < sequence[i - 1] ? 1 : 0;
    std::vector<int> passes;
    for (std::size_t pass = 0; pass < count; ++pass)
        for (int level = 1; level <= 49; ++level)
            passes.push_back(level);
    return passes;
}

// The frames of `passes` that `sequence` (levels in the order heard) follows, as far as it
// goes; false in `inOrder` when a level comes that the passes have no place for. A level
// heard again among the last few frames followed is the sink playing them again after an
// underrun (it rewinds and renders anew, which its monitor records twice), not a new frame.
std::vector<bool> Follow(const std::vector<int>& sequence, const std::vector<int>& passes, bool& inOrder)
{
    constexpr std::size_t kRewind = 10;
    std::size_t at = 0;
    std::vector<bool> matched(passes.size(), false);
    inOrder = true;
    for (const int level : sequence)
    {
        bool again = false;
        for (std::size_t back = 1; back <= kRewind && back <= at && !again; ++back)
            again = matched[at - back] && passes[at - back] == level;
        if (again)
            continue;
        while (at < passes.size() && passes[at] != level)
            ++at;
        if (at >= passes.size())
        {
            inOrder = false;
            break;
        }
        matched[at++] = true;
    }
    return matched;
}

// A second of the monitor's recording, in bytes.
constexpr std::size_t kSilentTail = 192000;

// The levels in the order heard, for a failure's message.
std::string Sequence(const std::vector<int>& sequence)
{
    std::string out;
    for (const int level : sequence)
        out += std::to_string(level) + " ";
    return out;
}

TEST_F(RingerTest, ASecondOfSoundPlaysFortyNineWholeFramesAPassUntilThePassesAreDone)
{
    auto settings = Settings();
    // What the loudspeaker plays, recorded from the sink's monitor by another client.
    tqtest::TempDir out;
    tqtest::Subprocess::Options options;
    options.env = server_.ClientEnv();
    options.stdout_path = out.file("heard.raw");
    tqtest::Subprocess recorder({"parec", "-d", PulseAudioServer::kMonitor, "--format=s16le", "--rate=48000",
                                 "--channels=2", "--latency-msec=20"},
                                options);
    ASSERT_TRUE(recorder.started());
    Recording recording(out.file("heard.raw"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return recording.Look(), recording.Size() > 0; }, 20s)) << "the monitor records";

    // What is heard follows frames 1 to 49, twice, then more of the same until the stop: the
    // ring goes on until it is stopped, for as long as the test takes to see the end (on a
    // loaded machine, a second or more). The sound's last frame is never played.
    //
    // A conference invitation joined at the end: two passes of ScheduleConnect. The ring's
    // time is kept on a clock of the test's own, which goes 20 ms forward for each frame the
    // monitor has heard whole (the frames before the last one heard): the ring's time runs
    // from its first frame whether the loudspeaker keeps pace or not, and on a loaded machine
    // a loudspeaker that fell behind would have played only part of the second pass by the
    // end on the real clock.
    WriteSound("ScheduleConnect", Sound(50));
    ManualMicroseconds clock;
    Ends ends;
    Ringer ringer(ends.Callback(), clock.Fn());
    ringer.SetDevice(tqtest::PulseLoudspeaker());
    ringer.Ring(Ringer::ScheduleJoin);
    std::size_t whole = 0;
    const bool ended = tqtest::WaitUntil(
        [&] {
            const std::vector<int>& sequence = recording.Look().sequence;
            bool inOrder = true;
            const auto matched = Follow(sequence, Passes(sequence), inOrder);
            const auto last = std::find(matched.rbegin(), matched.rend(), true);
            const std::size_t heard = last == matched.rend() ? 0 : static_cast<std::size_t>(matched.rend() - last) - 1;
            if (heard > whole)
            {
                clock.Advance(std::chrono::milliseconds(20) * static_cast<int>(heard - whole));
                whole = heard;
            }
            return !ends.Types().empty();
        },
        60s);
    ringer.Stop();
    ASSERT_TRUE(ended) << whole << " frames heard whole";
    EXPECT_EQ(ends.Types().front(), Ringer::ScheduleJoin);
    // After Stop the loudspeaker falls silent: what the stream held plays out, then the
    // monitor records a second of silence. A ringer that went on after Stop never gives one;
    // a monitor that lags a loaded machine gives it later.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return recording.Look(), recording.SilentTail() >= kSilentTail; }, 30s))
        << "the ring went on after Stop";
    recorder.Signal(SIGINT);
    recorder.Wait(10s);

    const Heard& heard = recording.Look();
    EXPECT_EQ(heard.inexact, 0u) << "frames reach the sink unchanged";
    // A loaded machine may lose a little of what the monitor records (the sink re-renders
    // after an underrun, the monitor does not): a few frames may be missing, never out of
    // order.
    bool inOrder = true;
    const std::vector<int> passes = Passes(heard.sequence);
    const std::vector<bool> matched = Follow(heard.sequence, passes, inOrder);
    ASSERT_TRUE(inOrder) << "a frame out of order; heard: " << Sequence(heard.sequence);
    EXPECT_GE(std::count(matched.begin(), matched.begin() + 98, true), 92) << "two whole passes";
    EXPECT_EQ(heard.pairs[50], 0u);
    // 3840 bytes a frame: never more than that each time it is played.
    for (int level = 1; level <= 49; ++level)
    {
        std::size_t plays = 0;
        for (std::size_t pass = 0; pass < passes.size() / 49; ++pass)
            plays += matched[pass * 49 + static_cast<std::size_t>(level) - 1] ? 1 : 0;
        EXPECT_LE(heard.pairs[static_cast<std::size_t>(level)], plays * 960) << "frame " << level;
    }
}

class SilentRingerTest : public RingerTest
{
protected:
    void SetUp() override
    {
        RingerTest::SetUp();
        server_.Kill(); // no sound server: the renderer opens nothing and asks for no frames
    }
};

TEST_F(SilentRingerTest, WithoutASoundServerEachRingTypeEndsAfterItsPassesOfItsOwnSound)
{
    tqtest::LogCapture errors("Error");
    struct Case
    {
        Ringer::RingType type;
        std::string user;
        int frames; // passes x frames a pass of the type's sound
    };
    const Case cases[] = {
        {Ringer::CallIn, "", 10 * 49},
        {Ringer::CallIn, "CallAutoAnswer=1\nAutoAnswerRinging=3", 3 * 49},
        {Ringer::CallIn, "CallAutoAnswer=1\nAutoAnswerRinging=0", 1},
        {Ringer::CallIn, "CallAutoAnswer=0\nAutoAnswerRinging=3", 10 * 49},
        {Ringer::CallOut, "", 10 * 20},
        {Ringer::ScheduleJoin, "", 2 * 7},
        {Ringer::ScheduleAsk, "", 10 * 7},
        {Ringer::ConferenceConnected, "", 5},
        {Ringer::ConferenceLeft, "", 3},
        {Ringer::NewMessage, "", 2},
        {Ringer::LoudspeakerTest, "", 7},
    };
    for (const auto& c : cases)
    {
        auto settings = Settings(c.user);
        ExpectEndAfter(c.type, c.frames, "type " + std::to_string(c.type) + " " + c.user);
    }
    EXPECT_TRUE(errors.Contains("AudioRendererImpl :: pa_simple_new() failed: "));
}

// A call's ring keeps its time whatever the new-message sound does: a message while it rings
// is skipped, a call asked for while a message plays takes its place. Each ring's end names
// that ring, and an end is never told for a ring that was replaced or stopped.
TEST_F(SilentRingerTest, ACallsRingIsNeitherReplacedNorDroppedForTheMessageSound)
{
    auto settings = Settings();
    ManualMicroseconds clock;
    Ends ends;
    Ringer ringer(ends.Callback(), clock.Fn());
    const std::uint32_t call = ringer.Ring(Ringer::CallIn);
    clock.Advance(100ms);
    EXPECT_EQ(ringer.Ring(Ringer::NewMessage), 0u) << "a message sound replaced the call's ring";
    EXPECT_EQ(ringer.Playing(call), Ringer::CallIn);
    // Ten passes of 49 frames from the call's Ring, not from the message.
    clock.Advance(std::chrono::milliseconds(20 * 10 * 49 - 100 - 20));
    ASSERT_TRUE(clock.Looked());
    EXPECT_TRUE(ends.Types().empty());
    clock.Advance(20ms);
    ASSERT_TRUE(ends.Came());
    EXPECT_EQ(ends.Types(), std::vector<Ringer::RingType>{Ringer::CallIn});
    EXPECT_EQ(ends.Ids(), std::vector<std::uint32_t>{call});
    ringer.Stop();

    // The message sound plays; a call's ring takes over and lasts its own time, and the
    // message's end is never told.
    const std::uint32_t message = ringer.Ring(Ringer::NewMessage);
    EXPECT_NE(message, 0u);
    clock.Advance(20ms);
    EXPECT_EQ(ringer.Ring(Ringer::ConferenceLeft), 0u) << "a notice cut the message sound off";
    const std::uint32_t out = ringer.Ring(Ringer::CallOut);
    EXPECT_NE(out, 0u) << "a call's ring was dropped for the message sound";
    EXPECT_FALSE(ringer.Playing(message));
    EXPECT_EQ(ringer.Playing(out), Ringer::CallOut);
    clock.Advance(std::chrono::milliseconds(20 * 10 * 20 - 20));
    ASSERT_TRUE(clock.Looked());
    EXPECT_EQ(ends.Types().size(), 1u);
    clock.Advance(20ms);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ends.Types().size() == 2; }, 10s));
    EXPECT_EQ(ends.Types().back(), Ringer::CallOut);
    EXPECT_EQ(ends.Ids().back(), out);

    // Stopped, any ring plays again under an id of its own, also right after a message.
    ringer.Stop();
    EXPECT_FALSE(ringer.Started());
    EXPECT_FALSE(ringer.Playing(out));
    const std::uint32_t again = ringer.Ring(Ringer::CallOut);
    EXPECT_TRUE(ringer.Started());
    EXPECT_NE(again, out);
    ringer.Stop();
}

TEST_F(SilentRingerTest, PassesOfALongSoundCountTheFramesItWouldPlay)
{
    // 48 + 3 frames - 1 byte: one frame a pass; a byte more: two.
    struct Case
    {
        std::size_t bytes;
        int frames_a_pass;
    };
    for (const Case c : {Case{11567, 1}, Case{11568, 2}, Case{48 + 50 * kFrame, 49}})
    {
        auto settings = Settings();
        WriteSound("Hangup", Sound(3 + 50).substr(0, c.bytes));
        ExpectEndAfter(Ringer::ConferenceLeft, c.frames_a_pass, std::to_string(c.bytes) + " bytes");
    }
}

// Without its sound a ring is silent but lasts as long as the shipped sound would: a call rings
// its whole time-out before it counts as unanswered, and the missing file is logged once.
TEST_F(RingerTest, ASoundWithNothingToPlayLastsItsPassesOfTheNominalLength)
{
    tqtest::LogCapture errors("Error");
    struct Case
    {
        const char* what;
        bool present;
        std::size_t bytes;
    };
    for (const Case c : {Case{"missing", false, 0}, Case{"empty", true, 0}, Case{"short", true, 3887}})
    {
        auto settings = Settings();
        std::filesystem::remove(resources_.file("sounds/CallOut.wav"));
        if (c.present)
            WriteSound("CallOut", Sound(2).substr(0, c.bytes));
        ExpectEndAfter(Ringer::CallOut, 10 * 4000 / 20, c.what);
    }
    const std::string missing = "Ringer :: can't open the sound file " + resources_.file("sounds/CallOut.wav");
    const auto lines = errors.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(missing) != std::string::npos; }),
              1);

    // A resources folder without any sound: each type rings its passes of its nominal length.
    std::filesystem::remove_all(resources_.file("sounds"));
    struct Nominal
    {
        Ringer::RingType type;
        int ms;
    };
    for (const Nominal n : {Nominal{Ringer::CallIn, 10 * 2550}, Nominal{Ringer::ScheduleJoin, 2 * 1600},
                            Nominal{Ringer::ScheduleAsk, 10 * 1600}, Nominal{Ringer::ConferenceConnected, 750},
                            Nominal{Ringer::ConferenceLeft, 750}, Nominal{Ringer::NewMessage, 500},
                            Nominal{Ringer::LoudspeakerTest, 1600}})
    {
        auto settings = Settings();
        ExpectEndAfterMs(n.type, n.ms, "no sounds, type " + std::to_string(n.type));
    }
}

TEST_F(RingerTest, ARingWhoseSoundServerDiesEndsOnTime)
{
    auto settings = Settings();
    WriteSound("Dial", Sound(501)); // ten seconds a pass
    ManualMicroseconds clock;
    Ends ends;
    Ringer ringer(ends.Callback(), clock.Fn());
    ringer.SetDevice(tqtest::PulseLoudspeaker());
    ringer.Ring(Ringer::ConferenceConnected);
    server_.Kill();

    clock.Advance(400ms);
    ASSERT_TRUE(clock.Looked());
    EXPECT_TRUE(ends.Types().empty());
    // The pass is kept by time, whether the loudspeaker took its frames or not.
    clock.Advance(12s);
    ASSERT_TRUE(ends.Came());
    EXPECT_EQ(ends.Types().front(), Ringer::ConferenceConnected);
    ringer.Stop();
}

} // namespace

} // namespace client_ringer
