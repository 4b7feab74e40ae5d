// The outgoing bitrates as the main window shares them out, and the steps a video stream
// takes down on overload reports: case tables over the plain computations.

#include "client/OutputBitrates.h"

#include "media/Resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace client_output_bitrates
{

namespace
{

using Client::BitrateInputs;
using Client::ComplexityStep;
using Client::VideoStreamState;

constexpr unsigned Packed(unsigned width, unsigned height)
{
    return height << 16 | width;
}

VideoStreamState Running(int current, bool paused = false)
{
    return {true, current, paused};
}

// What one video stream is expected to get: a bitrate (or none), paused, resumed.
struct VideoExpect
{
    std::optional<int> bitrate;
    bool pause = false;
    bool resume = false;
};

struct BudgetCase
{
    std::string name;
    BitrateInputs in;
    std::optional<int> microphone;
    VideoExpect camera;
    VideoExpect screen;
};

BitrateInputs Inputs(double maximumInput, double speakers, bool microphone, VideoStreamState camera,
                     VideoStreamState screen = {})
{
    BitrateInputs in;
    in.maximumInputBitrate = maximumInput;
    in.speakersCount = speakers;
    in.microphone = microphone;
    in.camera = camera;
    in.screen = screen;
    return in;
}

TEST(OutputBitrates, TheBudgetIsSharedAmongTheSendersAndNeverSetsAStreamToNothing)
{
    const std::vector<BudgetCase> cases = {
        // Nobody else: the upload rate caps the budget; the camera climbs to its ceiling.
        {"alone", Inputs(102400, 1, true, Running(1000)), 196, {2048}, {}},
        {"alone, already at the ceiling", Inputs(102400, 1, true, Running(2048)), 196, {}, {}},
        {"alone without sending members", Inputs(102400, 0, true, Running(500)), 196, {2048}, {}},
        // One other member taking 2048: it is not counted among the senders.
        {"2 members", Inputs(2048, 1, true, Running(2048)), 196, {1852}, {}},
        {"2 members, no microphone", Inputs(2048, 1, false, Running(2048)), std::nullopt, {}, {}},
        // Four others, the slowest at 2048; me and three others send a camera each.
        {"5 members", Inputs(2048, 4, true, Running(2048)), 196, {316}, {}},
        {"5 members, camera and screen share halve what is left", Inputs(2048, 4, true, Running(2048), Running(2048)),
         196, {158}, {158}},
        // A wished microphone rate above the budget becomes a quarter of it, not all of it.
        {"microphone above the budget", Inputs(400, 4, true, Running(2048)), 25, {75}, {}},
        {"a share below the current rate pulls it down", Inputs(1000, 1, false, Running(1500)), std::nullopt, {1000},
         {}},
        {"upload rate caps a generous member", Inputs(100000, 1, false, Running(100)), std::nullopt, {2048}, {}},
        // A member reporting 0: Opus keeps its floor, the videos pause instead of going out at 0.
        {"a report of 0", Inputs(0, 1, true, Running(2048), Running(2048)), Client::kMinMicrophoneBitrate,
         {std::nullopt, true}, {std::nullopt, true}},
        {"a report of 0, nothing but video", Inputs(0, 1, false, Running(300)), std::nullopt, {std::nullopt, true},
         {}},
        {"a report below the video floor", Inputs(60, 2, true, Running(2048)), 7, {std::nullopt, true}, {}},
        {"just at the video floor", Inputs(64, 2, false, Running(2048)), std::nullopt, {32}, {}},
        // Paused streams stay paused without a second notice and come back with the budget.
        {"still too little", Inputs(0, 1, false, Running(2048, true)), std::nullopt, {}, {}},
        {"the budget is back", Inputs(2048, 1, false, Running(2048, true)), std::nullopt, {std::nullopt, false, true},
         {}},
        {"the budget is back below the old rate", Inputs(500, 1, false, Running(2048, true)), std::nullopt,
         {500, false, true}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto plan = Client::PlanOutputBitrates(c.in);
        EXPECT_EQ(plan.microphone, c.microphone);
        EXPECT_EQ(plan.camera.bitrate, c.camera.bitrate);
        EXPECT_EQ(plan.camera.pause, c.camera.pause);
        EXPECT_EQ(plan.camera.resume, c.camera.resume);
        EXPECT_EQ(plan.screen.bitrate, c.screen.bitrate);
        EXPECT_EQ(plan.screen.pause, c.screen.pause);
        EXPECT_EQ(plan.screen.resume, c.screen.resume);
        for (const auto& video : {plan.camera, plan.screen})
            if (video.bitrate)
            {
                EXPECT_GE(*video.bitrate, Client::kMinVideoBitrate);
            }
    }
}

TEST(OutputBitrates, NothingIsPlannedForStreamsThatDoNotRun)
{
    const auto plan = Client::PlanOutputBitrates(Inputs(0, 0, false, {}, {}));
    EXPECT_FALSE(plan.microphone);
    EXPECT_FALSE(plan.camera.bitrate || plan.camera.pause || plan.camera.resume);
    EXPECT_FALSE(plan.screen.bitrate || plan.screen.pause || plan.screen.resume);
}

const std::vector<Video::VideoFormat> kFullRange = {
    {Packed(1920, 1080), {}}, {Packed(1280, 720), {}}, {Packed(640, 480), {}}, {Packed(848, 480), {}},
    {Packed(320, 240), {}},   {Packed(160, 120), {}},
};

TEST(OutputBitrates, OverloadReportsTakeAFifthOffThenStepTheCameraDown)
{
    // The ceiling's half is 1024: each report above it takes a fifth off.
    int current = 2048;
    std::vector<int> seen;
    for (;;)
    {
        const auto step = Client::NextComplexityStep(true, current, 2048, Packed(1280, 720), kFullRange);
        if (step.kind != ComplexityStep::Bitrate)
        {
            EXPECT_EQ(step.kind, ComplexityStep::Resolution);
            EXPECT_EQ(step.resolution, Packed(848, 480)) << "the wide format of 480 lines";
            break;
        }
        current = step.bitrate;
        seen.push_back(current);
        ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, (std::vector<int>{1639, 1312, 1050, 840}));

    // A screen share at or below half the ceiling has nothing more to give.
    EXPECT_EQ(Client::NextComplexityStep(false, 1024, 2048, Packed(1920, 1080), std::nullopt).kind,
              ComplexityStep::Nothing);
    const auto share = Client::NextComplexityStep(false, 1500, 2048, Packed(1920, 1080), std::nullopt);
    EXPECT_EQ(share.kind, ComplexityStep::Bitrate);
    EXPECT_EQ(share.bitrate, 1200);
}

TEST(OutputBitrates, ResolutionStepsFollowWhatTheCameraOffers)
{
    const std::vector<Video::VideoFormat> no720 = {{Packed(1920, 1080), {}}, {Packed(640, 480), {}}};
    const std::vector<Video::VideoFormat> no120 = {{Packed(640, 480), {}}, {Packed(320, 240), {}}};
    const std::vector<Video::VideoFormat> only240 = {{Packed(320, 240), {}}};
    struct Case
    {
        std::string name;
        unsigned resolution;
        std::optional<std::vector<Video::VideoFormat>> formats;
        ComplexityStep::Kind kind;
        unsigned next;
    };
    const std::vector<Case> cases = {
        {"1080 lines to 720", Packed(1920, 1080), kFullRange, ComplexityStep::Resolution, Packed(1280, 720)},
        {"1080 lines without 720 to 480", Packed(1920, 1080), no720, ComplexityStep::Resolution, Packed(640, 480)},
        {"720 lines to 480", Packed(1280, 720), kFullRange, ComplexityStep::Resolution, Packed(848, 480)},
        {"480 lines to 240", Packed(640, 480), kFullRange, ComplexityStep::Resolution, Packed(320, 240)},
        {"240 lines to 120", Packed(320, 240), kFullRange, ComplexityStep::Resolution, Packed(160, 120)},
        // An overload never raises the size: without a lower size offered the camera has
        // nothing lower to go to (stepping back up would swing between two sizes for as
        // long as the machine stays overloaded).
        {"240 lines without 120: nothing lower", Packed(320, 240), no120, ComplexityStep::StopCamera, 0},
        {"480 lines without 240: nothing lower", Packed(640, 480), no720, ComplexityStep::StopCamera, 0},
        {"120 lines: nothing lower", Packed(160, 120), kFullRange, ComplexityStep::StopCamera, 0},
        {"a camera no longer listed", Packed(640, 480), std::nullopt, ComplexityStep::StopCamera, 0},
        // The size to step to is not offered either: a resolution of 0 is never applied.
        {"no format of the target height", Packed(320, 240), only240, ComplexityStep::StopCamera, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto step = Client::NextComplexityStep(true, 1000, 2048, c.resolution, c.formats);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.resolution, c.next);
    }
}

} // namespace

} // namespace client_output_bitrates
