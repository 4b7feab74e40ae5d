// Voice activity verdicts every 3 s from the sum of loud positive samples.

#include "media/SilentDetector.h"
#include "tests/media/AudioTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace atest;

namespace
{

struct VerdictRecorder : Audio::SilentDetectorCallback
{
    void SilentChanged(Audio::SilentMode mode) override { calls.push_back(mode); }
    std::vector<Audio::SilentMode> calls;
};

using Frame = std::vector<int16_t>;

Frame Constant(int16_t value)
{
    return Frame(kFrameSamples * 2, value);
}

// The first frame of a window holds `count` samples of `value` and one of `last`
// (when not 0); the rest of the window is silent.
std::vector<Frame> WindowWithSum(int count, int16_t value, int16_t last)
{
    std::vector<Frame> window(150, Constant(0));
    for (int i = 0; i < count; ++i)
        window[i / 1920][i % 1920] = value;
    window[149][0] = last;
    return window;
}

void Feed(Audio::SilentDetector& detector, const std::vector<Frame>& frames)
{
    uint16_t seq = 0;
    for (const auto& f : frames)
        detector.Send(PcmPacket(f, ++seq), nullptr);
}

} // namespace

TEST(SilentDetector, WindowVerdicts)
{
    using Audio::SilentMode;
    struct Case
    {
        std::string name;
        std::function<std::vector<Frame>()> window;
        std::vector<SilentMode> expected; // callbacks after one window, from silent
    };
    const Case cases[] = {
        {"silence keeps the initial mode quiet", [] { return std::vector<Frame>(150, Constant(0)); }, {}},
        // 1500 x 1300 = 1950000: exactly the threshold.
        {"sum exactly at the threshold is sound", [] { return WindowWithSum(1500, 1300, 0); }, {SilentMode::Sound}},
        // 1499 x 1300 + 1299 = 1949999: one below.
        {"sum one below the threshold is silent", [] { return WindowWithSum(1499, 1300, 1299); }, {}},
        {"1000 never counts", [] { return std::vector<Frame>(150, Constant(1000)); }, {}},
        {"1001 counts", [] { return std::vector<Frame>(150, Constant(1001)); }, {SilentMode::Sound}},
        {"loud negative excursions are silence",
         [] { return std::vector<Frame>(150, Constant(-30000)); }, {}},
        {"full-scale square wave counts only its positive half",
         [] {
             Frame f(kFrameSamples * 2);
             for (size_t i = 0; i < f.size(); ++i)
                 f[i] = (i / 48) % 2 ? 32767 : -32768;
             return std::vector<Frame>(150, f);
         },
         {SilentMode::Sound}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VerdictRecorder recorder;
        Audio::SilentDetector detector(recorder);
        Feed(detector, c.window());
        EXPECT_EQ(recorder.calls, c.expected);
    }
}

TEST(SilentDetector, VerdictComesAtTheEndOfTheWindowOnly)
{
    VerdictRecorder recorder;
    Audio::SilentDetector detector(recorder);
    const Frame loud = Constant(5000);
    const Frame quiet = Constant(0);

    Feed(detector, std::vector<Frame>(149, loud));
    EXPECT_TRUE(recorder.calls.empty());
    Feed(detector, {loud});
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], Audio::SilentMode::Sound);

    // Speech stops in the first frame of the next window: reported only at its end.
    Feed(detector, std::vector<Frame>(149, quiet));
    EXPECT_EQ(recorder.calls.size(), 1u);
    Feed(detector, {quiet});
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1], Audio::SilentMode::Silent);

    // An unchanged verdict calls nothing; the sum starts afresh with each window.
    Feed(detector, std::vector<Frame>(150, quiet));
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(SilentDetector, EmptyFramesAdvanceTheWindow)
{
    VerdictRecorder recorder;
    Audio::SilentDetector detector(recorder);
    // One loud frame holds 1920 x 2000 = 3840000, enough for a window on its own.
    Feed(detector, {Constant(2000)});
    const std::vector<int16_t> none;
    for (int i = 0; i < 148; ++i)
        detector.Send(PcmPacket(none), nullptr);
    EXPECT_TRUE(recorder.calls.empty());
    detector.Send(PcmPacket(none), nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], Audio::SilentMode::Sound);
    EXPECT_EQ(detector.Mode(), Audio::SilentMode::Sound);
}
