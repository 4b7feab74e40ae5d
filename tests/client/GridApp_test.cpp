// The renderer grid and the mini window of the real program in a conference of the test
// server, whose simulated members send plain-coloured camera streams through the relay: each
// tile is found by its member's colour read back from the X server where the positioner puts
// it (even grid of 1, 4, 9 and 16 members; the speaker grid, with the speaker put first), a
// member who leaves takes the tile along, the grid's repaint requests (seen by a client of
// our own) stop when the conference ends, and minimising the main window shows the mini
// window with the first tile, topmost at the screen's top right, until a right click brings
// the main window back.

#include "media/RendererPositioner.h"
#include "media/Resolution.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CommandType.h"
#include "tests/client/ColourStreams.h"
#include "tests/support/AppRig.h"
#include "tests/support/RepaintWatcher.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_grid_app
{

namespace
{

constexpr const char* kTag = "grid";
constexpr std::int64_t kAliceId = 101;
constexpr unsigned kTileResolution = Video::r640x360;
// The toolbar's bottom edge in normal mode: the grid starts below it.
constexpr int kToolbarBottom = 80;
// The toolbar's hang-up button and the caption's minimise button, in window coordinates.
constexpr int kHangupX = 128, kHangupY = 55;
constexpr int kMinimiseFromRight = 105, kCaptionY = 14;

// One colour per member, apart from each other, from the window's background and from an
// avatar's grey by more than the probes' tolerance.
// A tile in LaidOut's order that is Alice's own camera.
constexpr int kOwn = -1;
constexpr std::uint32_t kColours[16] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                        0xFFFFFF, 0xFF8000, 0x80FF00, 0x0080FF, 0xFF0080, 0x00FF80,
                                        0x8000FF, 0x808000, 0x800080, 0x008080};
constexpr int kTolerance = 40;

std::int64_t MemberId(int i)
{
    return 300 + i;
}
std::uint32_t MemberSsrc(int i)
{
    return 0x6100u + static_cast<std::uint32_t>(i);
}
std::uint32_t CameraId(int i)
{
    return 8000u + static_cast<std::uint32_t>(i);
}

class GridApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(alice_);
        Proto::Conference conference(kTag);
        conference.name = "Grid";
        conference.founder_id = kAliceId;
        conference.founder = "alice";
        rig_.Server().AddConference(conference);
        streams_ = std::make_unique<clienttest::ColourStreams>(rig_.Server().Relay(kTag).Port(), kTileResolution);
        ASSERT_TRUE(streams_->ok());
    }

    // Members `first` .. `first + count - 1` join with a camera sending their colour.
    void AddMembers(int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i)
        {
            Proto::Member member;
            member.id = MemberId(i);
            member.login = "member" + std::to_string(i);
            member.name = "Member " + std::to_string(i);
            member.has_camera = true;
            tqtest::TestRemoteDevice camera;
            camera.deviceId = CameraId(i);
            camera.deviceType = Proto::DeviceType::Camera;
            camera.authorSsrc = MemberSsrc(i);
            camera.name = "Camera " + std::to_string(i);
            camera.resolution = kTileResolution;
            rig_.Server().AddRemoteMember(kTag, member, {camera});
            streams_->Add(MemberSsrc(i), kColours[i]);
        }
    }

    // Alice joins from a link, without panels beside the grid and with her own devices off,
    // so that the grid holds the members' tiles alone.
    tqtest::AppRig::Client& Join(Video::GridType type, const tqtest::Settings& over = {})
    {
        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(alice_), {
                                                                           {"MainFrame", {{"HideToTray", "0"}}},
                                                                           {"ListPanel", {{"Enabled", "0"}}},
                                                                           {"ContentPanel", {{"Enabled", "0"}}},
                                                                           {"CaptureDevices",
                                                                            {{"CameraEnabled", "0"},
                                                                             {"MicrophoneEnabled", "0"}}},
                                                                           // Rates of its own, no speed test:
                                                                           // its report would re-lay the grid
                                                                           // at a time of its choosing.
                                                                           {"User",
                                                                            {{"OutputAvatar", "0"},
                                                                             {"AutoDetermineNetSpeed", "0"},
                                                                             {"MaxInputBitrate", "8192"},
                                                                             {"MaxOutputBitrate", "2048"}}},
                                                                           {"VideoRenderer",
                                                                            {{"GridType", std::to_string(type)}}},
                                                                       });
        settings = tqtest::Merge(settings, over);
        auto& app = rig_.Start("alice", settings, {std::string("tq://conference/") + kTag}, false);
        window_ = app.Window();
        EXPECT_NE(window_, 0u) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Conference connected", 60s)) << app.Log();
        session_ = rig_.Server().SessionOf(kAliceId).value_or(0);
        return app;
    }

    // The grid's area: the window below the toolbar, no panels beside it.
    lyr::rect Area()
    {
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(rig_.Geometry(window_, x, y, width, height));
        return {0, grid_top_, width, height};
    }
    std::vector<lyr::rect> Expected(Video::GridType type, std::size_t tiles)
    {
        Video::RendererPositioner positioner(Area(), type);
        positioner.Update(std::vector<unsigned>(tiles, kTileResolution));
        std::vector<lyr::rect> rects;
        for (unsigned i = 0; i < tiles; ++i)
            rects.push_back(positioner.GetRendererPos(i));
        return rects;
    }

    // The tile shows `colour` over its whole rectangle (its corners and middle, a few pixels
    // in, clear of the name in its lower left), and not beside its left and right edges.
    bool TileShows(lyr::rect r, std::uint32_t colour)
    {
        const int w = r.right - r.left, h = r.bottom - r.top;
        const std::pair<int, int> inside[] = {{r.left + 8, r.top + 8},         {r.right - 9, r.top + 8},
                                              {r.left + w / 2, r.top + h / 2}, {r.right - 9, r.bottom - 9},
                                              {r.left + w / 4, r.top + h / 4}, {r.right - w / 4, r.top + h / 2}};
        for (const auto& [x, y] : inside)
            if (!tqtest::ColorNear(rig_.Pixel(window_, x, y), colour, kTolerance))
                return false;
        const lyr::rect area = Area();
        const std::pair<int, int> outside[] = {{r.left - 8, r.top + h / 2}, {r.right + 8, r.top + h / 2}};
        for (const auto& [x, y] : outside)
            if (x > area.left && x < area.right && tqtest::ColorNear(rig_.Pixel(window_, x, y), colour, kTolerance))
                return false;
        return true;
    }
    // The members, in this order, fill the positioner's rectangles of that grid; kOwn stands
    // for Alice's own camera (the self view), whose tile is not probed.
    ::testing::AssertionResult LaidOut(Video::GridType type, const std::vector<int>& members)
    {
        const auto rects = Expected(type, members.size());
        std::size_t failing = 0;
        const bool ok = tqtest::WaitUntil(
            [&] {
                for (failing = 0; failing < members.size(); ++failing)
                    if (members[failing] != kOwn && !TileShows(rects[failing], kColours[members[failing]]))
                        return false;
                return true;
            },
            60s);
        if (ok)
            return ::testing::AssertionSuccess();
        const lyr::rect r = rects[failing];
        return ::testing::AssertionFailure()
               << "member " << members[failing] << " not in tile " << failing << " {" << r.left << ", " << r.top
               << ", " << r.right << ", " << r.bottom << "}: middle pixel "
               << std::hex << rig_.Pixel(window_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    void HangUp(tqtest::AppRig::Client& app)
    {
        ASSERT_TRUE(rig_.Click(window_, kHangupX, kHangupY));
        ASSERT_TRUE(rig_.Server().WaitForReceived(session_, CommandType::DisconnectFromConference, 1, 30s))
            << app.Log();
        EXPECT_TRUE(app.WaitForLog("Disconnected from conference")) << app.Log();
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    std::unique_ptr<clienttest::ColourStreams> streams_;
    xcb_window_t window_ = 0;
    std::size_t session_ = 0;
    // Where the grid starts: below the toolbar, or at the top in full screen.
    int grid_top_ = kToolbarBottom;
};

class EvenGridApp : public GridApp, public ::testing::WithParamInterface<int>
{
};

TEST_P(EvenGridApp, EveryMemberHasATileWhereThePositionerPutsIt)
{
    const int members = GetParam();
    AddMembers(members);
    auto& app = Join(Video::EvenGrid);
    std::vector<int> order;
    for (int i = 0; i < members; ++i)
        order.push_back(i);
    EXPECT_TRUE(LaidOut(Video::EvenGrid, order)) << app.Log();
    if (members == 4 || members == 9)
    {
        EXPECT_FALSE(rig_.Screenshot(window_, "grid-" + std::to_string(members) + ".png").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Members, EvenGridApp, ::testing::Values(1, 4, 9, 16),
                         [](const auto& info) { return std::to_string(info.param); });

// Full screen during a conference: the window covers the screen and the grid's tiles are laid
// out over all of it (the toolbar floats over the grid); restored, they go back below the
// toolbar in the window's former size.
TEST_F(GridApp, FullScreenInAConferenceLaysTheTilesOverTheWholeScreenAndRestoreBringsThemBack)
{
    AddMembers(4);
    auto& app = Join(Video::EvenGrid);
    ASSERT_TRUE(LaidOut(Video::EvenGrid, {0, 1, 2, 3})) << app.Log();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(rig_.Geometry(window_, x, y, width, height));
    const int normal_width = width;

    // Escape is the full-screen switch; the pointer rests on the grid, away from the toolbar,
    // which then hides.
    ASSERT_TRUE(rig_.MoveTo(window_, normal_width / 2, 400));
    ASSERT_TRUE(rig_.Key(window_, "Escape"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(window_, x, y, width, height) && width == 1920; }, 20s))
        << width;
    grid_top_ = 0;
    EXPECT_TRUE(LaidOut(Video::EvenGrid, {0, 1, 2, 3})) << app.Log();
    EXPECT_FALSE(rig_.Screenshot(window_, "grid-full-screen.png").empty());

    ASSERT_TRUE(rig_.Key(window_, "Escape"));
    ASSERT_TRUE(
        tqtest::WaitUntil([&] { return rig_.Geometry(window_, x, y, width, height) && width == normal_width; }, 20s))
        << width;
    grid_top_ = kToolbarBottom;
    EXPECT_TRUE(LaidOut(Video::EvenGrid, {0, 1, 2, 3})) << app.Log();
}

TEST_F(GridApp, TheSpeakerGridPutsTheSpeakerFirstAndALeavingMemberTakesTheTileAlong)
{
    AddMembers(4);
    // Avatars shown as the program shows them by default: a member who leaves must not leave
    // one behind.
    // Alice's own camera on: without one she would have an avatar tile of her own.
    // Her camera comes back as her own stream: its tile follows the members', as she joined
    // after them.
    auto& app = Join(Video::BigSpeakerGrid,
                     {{"User", {{"OutputAvatar", "1"}}}, {"CaptureDevices", {{"CameraEnabled", "1"}}}});
    ASSERT_TRUE(LaidOut(Video::BigSpeakerGrid, {0, 1, 2, 3, kOwn})) << app.Log();

    // Member 2 speaks: the tile changes places with the first.
    rig_.Server().SendText(session_, Proto::MICROPHONE_ACTIVE::Command(Proto::MICROPHONE_ACTIVE::ActiveType::Speaking,
                                                                         CameraId(2), MemberId(2))
                                         .Serialize());
    EXPECT_TRUE(LaidOut(Video::BigSpeakerGrid, {2, 1, 0, 3, kOwn})) << app.Log();
    EXPECT_FALSE(rig_.Screenshot(window_, "grid-speaker.png").empty());

    // Member 1 leaves: three tiles in the members' order, nothing of member 1 left.
    rig_.Server().RemoveRemoteMember(kTag, MemberId(1));
    streams_->Remove(MemberSsrc(1));
    EXPECT_TRUE(LaidOut(Video::BigSpeakerGrid, {0, 2, 3, kOwn})) << app.Log();
    const lyr::rect area = Area();
    // The self view shows the camera's test pattern, green among its colours: not counted.
    const lyr::rect own = Expected(Video::BigSpeakerGrid, 4)[3];
    tqtest::XReadBack reader(rig_.Desktop().name());
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            // The whole grid: no patch of the member's colour, nor of an avatar's grey (a tile
            // of either would be tens of thousands of pixels; the captions' smoothed edges
            // make a few of each).
            const auto pixels = reader.Pixels(window_, area.left, area.top, area.right - area.left,
                                              area.bottom - area.top);
            if (pixels.empty())
                return false;
            int member = 0, grey = 0;
            const int width = area.right - area.left;
            for (std::size_t i = 0; i < pixels.size(); ++i)
            {
                const int x = area.left + static_cast<int>(i) % width, y = area.top + static_cast<int>(i) / width;
                if (x >= own.left && x < own.right && y >= own.top && y < own.bottom)
                    continue;
                const std::uint32_t p = pixels[i];
                member += tqtest::ColorNear(p, kColours[1], 16) ? 1 : 0;
                grey += tqtest::ColorNear(p, 0x414141, 4) ? 1 : 0;
            }
            return member < 1000 && grey < 1000;
        },
        20s))
        << app.Log();
    EXPECT_FALSE(rig_.Screenshot(window_, "grid-member-left.png").empty());
}

// How far right the caption's light letters reach in the tile's bottom band, counted from
// where the caption starts (10 pixels in); 0 when there are none. The tiles are plain colours
// without a light channel-triple, so every light pixel there is the caption's.
int CaptionReach(const std::string& display, xcb_window_t window, lyr::rect tile)
{
    tqtest::XReadBack reader(display);
    const int left = tile.left + 10, top = tile.bottom - 26, width = tile.right - left, height = 24;
    const std::vector<std::uint32_t> band = reader.Pixels(window, left, top, width, height);
    int reach = 0;
    for (int y = 0; y < height && !band.empty(); ++y)
        for (int x = 0; x < width; ++x)
            if (tqtest::ColorNear(band[static_cast<std::size_t>(y * width + x)], 0xFAFAFA, 0x30))
                reach = std::max(reach, x + 1);
    return reach;
}

TEST_F(GridApp, EachTileIsCaptionedWithItsMembersNameNotItsCamerasName)
{
    // Both members send from the same camera model, as a room of laptops does.
    const char* names[] = {"Ann", "Bartholomew Featherstonehaugh"};
    for (int i = 0; i < 2; ++i)
    {
        Proto::Member member;
        member.id = MemberId(i);
        member.login = "member" + std::to_string(i);
        member.name = names[i];
        member.has_camera = true;
        tqtest::TestRemoteDevice camera;
        camera.deviceId = CameraId(i);
        camera.deviceType = Proto::DeviceType::Camera;
        camera.authorSsrc = MemberSsrc(i);
        camera.name = "Integrated Webcam HD 1080p (Model 5M-2021)";
        camera.resolution = kTileResolution;
        rig_.Server().AddRemoteMember(kTag, member, {camera});
        streams_->Add(MemberSsrc(i), kColours[i]);
    }
    auto& app = Join(Video::EvenGrid);
    // Each member's colour in one of the two tiles, whichever order the grid gives them.
    const auto tiles = Expected(Video::EvenGrid, 2);
    int first = -1;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            first = TileShows(tiles[0], kColours[0]) && TileShows(tiles[1], kColours[1])   ? 0
                    : TileShows(tiles[0], kColours[1]) && TileShows(tiles[1], kColours[0]) ? 1
                                                                                           : -1;
            return first >= 0;
        },
        60s))
        << app.Log();
    const lyr::rect ann = tiles[first == 0 ? 0 : 1], bartholomew = tiles[first == 0 ? 1 : 0];
    // "Ann" is some 35 pixels wide at the caption's font, the long name over 250, the
    // camera's name over 350.
    int short_reach = 0, long_reach = 0;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            short_reach = CaptionReach(rig_.Desktop().name(), window_, ann);
            long_reach = CaptionReach(rig_.Desktop().name(), window_, bartholomew);
            return short_reach > 0 && short_reach < 60 && long_reach > 200;
        },
        20s))
        << "caption reaches " << short_reach << " and " << long_reach << " pixels";
    EXPECT_LT(long_reach, 330);
    EXPECT_FALSE(rig_.Screenshot(window_, "grid-captions.png").empty());
}

TEST_F(GridApp, TheRepaintsRunWhileTheConferenceDoesAndStopWhenItEnds)
{
    AddMembers(1);
    auto& app = Join(Video::EvenGrid);
    tqtest::RepaintWatcher repaints(rig_.Desktop().name(), window_);
    ASSERT_TRUE(repaints.ok());
    ASSERT_TRUE(LaidOut(Video::EvenGrid, {0})) << app.Log();

    // The grid asks for its area, 5 pixels wider on each side, to be drawn again and again.
    const lyr::rect area = Area();
    const int x = std::max(area.left - 5, 0);
    const int w = area.right - area.left + 10; // the window clips the left edge, not the width
    const int h = area.bottom - area.top;
    std::uint64_t seen = 0;
    EXPECT_TRUE(tqtest::WaitUntil([&] { return (seen += repaints.Take(x, area.top, w, h)) >= 10; }, 20s))
        << "last request {" << repaints.Last().x << ", " << repaints.Last().y << ", " << repaints.Last().width
        << ", " << repaints.Last().height << "}";

    HangUp(app);
    // The grid ends a moment after the log line: requests made until then are taken first,
    // until a spell of five repaint periods passes without one.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            repaints.Take(x, area.top, w, h);
            std::this_thread::sleep_for(200ms);
            return repaints.Take(x, area.top, w, h) == 0;
        },
        20s));
    std::this_thread::sleep_for(1s); // twenty-five repaint periods: any running timer would show
    EXPECT_EQ(repaints.Take(x, area.top, w, h), 0u);
}

TEST_F(GridApp, MinimisedInAConferenceTheMiniWindowShowsTheFirstTileUntilARightClick)
{
    AddMembers(1);
    auto& app = Join(Video::EvenGrid, {{"CaptureDevices", {{"MicrophoneEnabled", "1"}}}});
    ASSERT_TRUE(LaidOut(Video::EvenGrid, {0})) << app.Log();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(rig_.Geometry(window_, x, y, width, height));

    ASSERT_TRUE(rig_.Click(window_, width - kMinimiseFromRight, kCaptionY));
    ASSERT_TRUE(app.WaitForLog("window_minimized")) << app.Log();
    // The one other window of the program: 266 x 148 at 10 pixels from the screen's top right.
    xcb_window_t mini = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            for (const xcb_window_t w : tqtest::ViewableWindowsByPid(rig_.Peer(), app.Pid()))
                if (w != window_)
                    mini = w;
            return mini != 0;
        },
        20s))
        << app.Log();
    int mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(rig_.Geometry(mini, mx, my, mw, mh));
    EXPECT_EQ(mw, 266);
    EXPECT_EQ(mh, 148);
    EXPECT_EQ(mx, 1920 - 276);
    EXPECT_EQ(my, 10);
    EXPECT_TRUE(rig_.HasState(mini, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(rig_.HasState(window_, "_NET_WM_STATE_HIDDEN"));

    // The member's picture fills it, under the own microphone's icon, which blinks.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return tqtest::ColorNear(rig_.Pixel(mini, 133, 100), kColours[0], kTolerance); },
                                  20s));
    EXPECT_TRUE(tqtest::ColorNear(rig_.Pixel(mini, 20, 74), kColours[0], kTolerance));
    EXPECT_FALSE(rig_.Screenshot(0, "mini-window.png").empty());
    // The microphone's icon (24 x 24, 10 pixels from the top and right edges, the camera's
    // to its left): drawn over the picture, then gone with the blink, then back.
    tqtest::XReadBack reader(rig_.Desktop().name());
    const auto icon_shown = [&] {
        for (const std::uint32_t p : reader.Pixels(mini, 232, 10, 24, 24))
            if (!tqtest::ColorNear(p, kColours[0], kTolerance))
                return true;
        return false;
    };
    EXPECT_TRUE(tqtest::WaitUntil(icon_shown, 10s)) << "the microphone icon is shown";
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !icon_shown(); }, 10s)) << "and hidden by its blink";
    EXPECT_TRUE(tqtest::WaitUntil(icon_shown, 10s)) << "and shown again";

    // A left click does nothing; a right click brings the main window back and closes this one.
    ASSERT_TRUE(rig_.Click(mini, 133, 74));
    std::this_thread::sleep_for(500ms); // a restore would have begun by now
    EXPECT_TRUE(rig_.Peer().Viewable(mini));
    ASSERT_TRUE(rig_.Click(mini, 133, 74, 3));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.Peer().Viewable(mini); }, 20s)) << app.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(window_); }, 20s)) << app.Log();
    EXPECT_TRUE(LaidOut(Video::EvenGrid, {0})) << "the tile is back in the grid\n" << app.Log();
}

} // namespace

} // namespace client_grid_app
