// The renderer grid in a real window on the shared test desktop, fed by real renderer sessions:
// remote streams of a shared screen through the test media relay, and avatars. Tiles are found
// by their pictures read back from the X server: the even and speaker grids as the positioner
// lays them out, the own tile over the corner of two, the speaker put first, a member's tile
// closed when the member leaves, the first tile handed to the mini window, remote screen
// shares opened in viewers, the repaints that stop with the grid and leave the controls beside
// it alone.

#include "client/RenderersBox.h"

#include "client/MiniWindow.h"
#include "controller/Controller.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "transport/RTCPPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace client_renderers_box
{

namespace
{

using namespace std::chrono_literals;
using clienttest::kAvatarGrey;
using RendererSession::RendererVideoSession;

constexpr unsigned kAuthor = 4001;
constexpr lyr::rect kArea{0, 50, 1200, 700};
constexpr unsigned kTileSize = Video::r640x360;

class GridTest : public tqtest::DesktopWindowTest
{
protected:
    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        clienttest::UseTestTheme(images_.path());
        clienttest::UseTestLocale();
        main_ = Open({origin, origin, origin + 1200, origin + 700}, lyr::window_style{});
        ASSERT_TRUE(main_);
        ASSERT_TRUE(PixelBecomes(main_, 1190, 20, clienttest::kBackground));
        ASSERT_TRUE(source_.ok());
        source_.Paint(clienttest::kQuadrants);
        source_.Start(relay_.Port(), kAuthor, 1, "");
        OnUi([&] {
            mini_ = std::make_unique<Client::MiniWindow>(main_);
            box_ = std::make_unique<Client::RenderersBox>(main_, *mini_, controller_);
            box_->ShowSessions(sessions_);
        });
    }
    void TearDown() override
    {
        if (main_)
            OnUi([&] {
                box_.reset();
                mini_.reset();
                sessions_.clear();
            });
        DesktopWindowTest::TearDown();
    }

    void OnUi(std::function<void()> call) { ASSERT_TRUE(RunOnEventThread(main_, std::move(call))); }

    // A remote member's camera showing the shared screen.
    std::shared_ptr<RendererVideoSession> AddRemote(long client)
    {
        const unsigned receiver = 6000 + static_cast<unsigned>(sessions_.size());
        auto s = clienttest::Remote(clock_, relay_, client, "Member " + std::to_string(client),
                                    Proto::DeviceType::Camera, kTileSize);
        relay_.Route(receiver, kAuthor);
        OnUi([&] { s->Start(receiver, kAuthor, 100 + receiver, ""); });
        sessions_.push_back(s);
        return s;
    }
    std::shared_ptr<RendererVideoSession> AddAvatar(long client, bool own = false)
    {
        auto s = clienttest::Avatar(clock_, client, "Avatar " + std::to_string(client), own);
        OnUi([&] { s->Start(0, 0, 0xFFFFFF00u - static_cast<unsigned>(sessions_.size()), ""); });
        sessions_.push_back(s);
        return s;
    }

    // The rectangles the positioner gives these sessions in the grid's area.
    std::vector<lyr::rect> Expected(Video::GridType type, const Client::RendererSessions& order)
    {
        Video::RendererPositioner p(kArea, type);
        std::vector<unsigned> resolutions;
        for (const auto& s : order)
            resolutions.push_back(s->GetResolution());
        p.Update(resolutions);
        std::vector<lyr::rect> rects;
        for (unsigned i = 0; i < order.size(); ++i)
            rects.push_back(p.GetRendererPos(i));
        return rects;
    }
    ::testing::AssertionResult PictureAt(lyr::rect r)
    {
        if (tqtest::WaitUntil([&] { return clienttest::QuadrantsAt(*reader_, main_->context().wnd, r); }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no picture at {" << r.left << ", " << r.top << ", " << r.right << ", "
                                             << r.bottom << "}";
    }
    // An avatar is grey where its glyph and caption are not: near its top right corner.
    ::testing::AssertionResult AvatarAt(lyr::rect r) { return PixelBecomes(main_, r.right - 12, r.top + 12, kAvatarGrey); }
    lyr::rect TileOf(const std::shared_ptr<RendererVideoSession>& s)
    {
        lyr::rect r;
        OnUi([&] { r = s->GetControl()->position(); });
        return r;
    }

    tqtest::SettingsFile settings_;
    tqtest::TempDir images_;
    tqtest::TestMediaRelay relay_;
    clienttest::ScreenSource source_{"640x360", kTileSize};
    Common::TimeMeter clock_;
    Controller::Controller controller_;
    std::shared_ptr<lyr::window> main_;
    Client::RendererSessions sessions_;
    std::unique_ptr<Client::MiniWindow> mini_;
    std::unique_ptr<Client::RenderersBox> box_;
};

TEST_F(GridTest, EachTileIsDrawnInItsPositionerRectangleForOneToSixteenMembers)
{
    struct Case
    {
        Video::GridType type;
        int members;
    };
    for (const Case c : {Case{Video::EvenGrid, 1}, Case{Video::EvenGrid, 4}, Case{Video::EvenGrid, 9},
                         Case{Video::EvenGrid, 16}, Case{Video::BigSpeakerGrid, 5}})
    {
        SCOPED_TRACE(std::to_string(c.members) + (c.type == Video::EvenGrid ? " even" : " speaker"));
        for (int i = 0; i < c.members; ++i)
            AddRemote(100 + i);
        OnUi([&] {
            box_->SetGridType(c.type);
            box_->Run(kArea);
        });
        const auto rects = Expected(c.type, sessions_);
        for (std::size_t i = 0; i < sessions_.size(); ++i)
        {
            EXPECT_EQ(TileOf(sessions_[i]), rects[i]) << "tile " << i;
            EXPECT_TRUE(PictureAt(rects[i])) << "tile " << i;
        }
        OnUi([&] {
            box_->End();
            sessions_.clear();
        });
    }
}

TEST_F(GridTest, TheSpeakerComesFirstAndAMemberWhoLeavesTakesTheTileAlong)
{
    for (int i = 0; i < 3; ++i)
        AddRemote(100 + i);
    auto speaker = AddAvatar(77);
    OnUi([&] {
        box_->SetGridType(Video::BigSpeakerGrid);
        box_->Run(kArea);
    });
    auto rects = Expected(Video::BigSpeakerGrid, sessions_);
    ASSERT_TRUE(PictureAt(rects[0]));
    ASSERT_TRUE(AvatarAt(rects[3]));

    // Nothing for a member without a tile.
    OnUi([&] { box_->AccentuateSpeakerRenderer(55); });
    EXPECT_EQ(TileOf(speaker), rects[3]);
    // The speaker's tile and the first tile change places.
    OnUi([&] { box_->AccentuateSpeakerRenderer(77); });
    EXPECT_EQ(TileOf(speaker), rects[0]);
    EXPECT_TRUE(AvatarAt(rects[0]));
    EXPECT_TRUE(PictureAt(rects[3]));

    // The member leaves: the main window drops the session and updates the grid.
    std::weak_ptr<RendererVideoSession> gone = speaker;
    speaker.reset();
    OnUi([&] {
        sessions_.pop_back();
        box_->DeleteRenderer(0xFFFFFF00u - 3);
        box_->Update();
    });
    EXPECT_TRUE(gone.expired());
    rects = Expected(Video::BigSpeakerGrid, sessions_);
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        EXPECT_TRUE(PictureAt(rects[i])) << "tile " << i;
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountColour(main_, kArea, kAvatarGrey) == 0; }, 10s))
        << "nothing of the avatar is left";
}

TEST_F(GridTest, OfTwoTilesTheOwnLiesOverTheOthersCornerAndTheOtherGoesToTheMiniWindow)
{
    auto own = AddAvatar(11, true);
    auto other = AddRemote(12);
    for (const bool reversed : {false, true})
    {
        SCOPED_TRACE(reversed ? "other first" : "own first");
        if (reversed)
            std::swap(sessions_[0], sessions_[1]);
        OnUi([&] {
            box_->SetGridType(Video::BigSpeakerGrid);
            box_->Run(kArea);
        });
        const auto rects = Expected(Video::BigSpeakerGrid, {other, own});
        EXPECT_EQ(TileOf(other), rects[0]);
        EXPECT_EQ(TileOf(own), rects[1]);
        OnUi([&] { EXPECT_EQ(main_->controls().back(), own->GetControl()) << "on top"; });
        EXPECT_TRUE(AvatarAt(rects[1]));
        // The other's picture around the own tile: each quadrant where the own tile leaves it.
        const lyr::rect big = rects[0];
        const int w = big.width(), h = big.height();
        const std::pair<int, int> points[4] = {{big.left + w / 4, big.top + h / 4},
                                               {big.left + 3 * w / 4, big.top + h / 4},
                                               {big.left + w / 4, big.top + 3 * h / 4},
                                               {rects[1].left - 40, rects[1].bottom - 20}};
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(tqtest::WaitUntil(
                [&] {
                    return tqtest::ColorNear(PixelAt(main_, points[q].first, points[q].second),
                                             clienttest::kQuadrants[q], 48);
                },
                20s))
                << "quadrant " << q;
        OnUi([&] { box_->End(); });
    }

    // Minimised: the other member's tile moves into the mini window, and back at the next layout.
    OnUi([&] {
        box_->Run(kArea);
        mini_->Run();
        box_->Update();
    });
    std::vector<xcb_window_t> found;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (found = peer_->FindByName(clienttest::kMiniTitle)).size() == 1; }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clienttest::QuadrantsAt(*reader_, found[0], {0, 0, 266, 148}); }, 20s));
    OnUi([&] { EXPECT_NE(other->GetControl()->parent().lock(), main_); });
    OnUi([&] {
        mini_->End();
        box_->Update();
    });
    OnUi([&] { EXPECT_EQ(other->GetControl()->parent().lock(), main_); });
    EXPECT_TRUE(PictureAt(Expected(Video::BigSpeakerGrid, {other, own})[0]));
}

TEST_F(GridTest, TheRepaintsKeepThePictureMovingUntilTheGridEnds)
{
    auto probe = std::make_shared<tqtest::ProbeControl>(false, clienttest::kBackground);
    OnUi([&] { main_->add_control(probe, {2, 52, 6, 56}); });
    AddAvatar(11);
    EXPECT_FALSE(box_->IsShowed());
    OnUi([&] { box_->Run(kArea); });
    EXPECT_TRUE(box_->IsShowed());
    EXPECT_EQ(lyr::config::get_int("RenderersBox", "Showed", -1), 1);
    const int at_start = probe->draws.load();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() >= at_start + 10; }, 10s)) << "repainted every 40 ms";

    // A window busy for a second finds one repaint waiting for it, not one per 40 ms. Both
    // counts are taken on the event thread, the second by an event the busy handler sends at
    // its end: it queues behind the repaints the second left waiting and before later ones,
    // however late this thread runs on a loaded machine.
    constexpr int kAfterBusy = 1999999; // a tag of this test's own
    std::atomic<int> busyStart{0};
    std::atomic<int> afterBusy{-1};
    const std::string marker = main_->subscribe(
        [&](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == kAfterBusy)
                afterBusy = probe->draws.load();
        },
        lyr::event_type::internal);
    OnUi([&] {
        busyStart = probe->draws.load();
        std::this_thread::sleep_for(1s);
        main_->emit_event(kAfterBusy, 0);
    });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return afterBusy.load() >= 0; }, 60s));
    main_->unsubscribe(marker);
    EXPECT_LE(afterBusy.load() - busyStart.load(), 3);
    int before = probe->draws.load();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() >= before + 10; }, 10s)) << "and moves on";

    OnUi([&] { box_->SetPosition({0, 60, 1100, 700}); });
    EXPECT_EQ(lyr::config::get_int("RenderersBox", "Width", -1), 1100);

    OnUi([&] { box_->End(); });
    EXPECT_FALSE(box_->IsShowed());
    EXPECT_EQ(lyr::config::get_int("RenderersBox", "Showed", -1), 0);
    OnUi([&] { EXPECT_TRUE(sessions_[0]->GetControl()->parent().expired()) << "the tile is taken out"; });
    const int at_end = probe->draws.load();
    std::this_thread::sleep_for(400ms); // ten repaint periods
    EXPECT_EQ(probe->draws.load(), at_end);
    OnUi([&] { main_->remove_control(probe); });
}

// The repaints clear what no tile covers: a speaker's frame drawn on its tile's edge leaves
// nothing behind in the gap once the member stops speaking.
TEST_F(GridTest, WhatATileDrewPastItsEdgeIsGoneAtTheNextRepaint)
{
    auto speaker = AddAvatar(12);
    OnUi([&] { box_->Run(kArea); });
    const lyr::rect r = TileOf(speaker);
    ASSERT_LT(r.right, kArea.right) << "a gap right of the tile";
    const int y = (r.top + r.bottom) / 2;
    OnUi([&] { speaker->SetSpeak(true); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(main_, r.right, y) != clienttest::kBackground; }, 10s))
        << "the frame reaches past the tile";
    OnUi([&] { speaker->SetSpeak(false); });
    EXPECT_TRUE(PixelBecomes(main_, r.right, y, clienttest::kBackground))
        << tqtest::ColorName(PixelAt(main_, r.right, y));
    OnUi([&] { box_->End(); });
}

// The controls in the strips the grid's repaint takes in beside it (the list panel's and the
// chat pane's splitters in the main window, there before the grid) stay drawn through the
// repaints, and the pointer over them still reaches them: only what is the grid's is cleared.
TEST_F(GridTest, ControlsBesideTheGridStayDrawnAndUnderThePointerThroughItsRepaints)
{
    constexpr lyr::rect kMiddle{305, 50, 895, 700};
    constexpr std::uint32_t kLeftColour = 0x00C000, kRightColour = 0xC06000;
    auto left = std::make_shared<tqtest::ProbeControl>(false, kLeftColour);
    auto right = std::make_shared<tqtest::ProbeControl>(false, kRightColour);
    OnUi([&] {
        main_->add_control(left, {kMiddle.left - 5, kMiddle.top, kMiddle.left, kMiddle.bottom});
        main_->add_control(right, {kMiddle.right, kMiddle.top, kMiddle.right + 5, kMiddle.bottom});
    });
    ASSERT_TRUE(PixelBecomes(main_, kMiddle.left - 3, 400, kLeftColour));
    AddAvatar(13);
    OnUi([&] { box_->Run(kMiddle); });
    ASSERT_TRUE(AvatarAt(TileOf(sessions_[0])));
    const int start = left->draws.load();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return left->draws.load() >= start + 10; }, 10s)) << "ten repaints";
    Drawn(main_);
    EXPECT_EQ(PixelAt(main_, kMiddle.left - 3, 400), kLeftColour)
        << tqtest::ColorName(PixelAt(main_, kMiddle.left - 3, 400));
    EXPECT_EQ(PixelAt(main_, kMiddle.right + 2, 400), kRightColour)
        << tqtest::ColorName(PixelAt(main_, kMiddle.right + 2, 400));

    PointTo(main_, kMiddle.left - 3, 400);
    PointTo(main_, kMiddle.left - 2, 410);
    const auto mouse = left->mouse();
    EXPECT_NE(std::find(mouse.begin(), mouse.end(), lyr::mouse_event_type::enter), mouse.end())
        << "the pointer reached the control beside the grid";
    OnUi([&] {
        box_->End();
        main_->remove_control(left);
        main_->remove_control(right);
    });
}

class ScreenShareTest : public GridTest
{
protected:
    // Another member's screen share (client 200, device 40), rendering the shared screen.
    std::shared_ptr<RendererVideoSession> AddScreenShare()
    {
        auto s = clienttest::Remote(clock_, relay_, 200, "Bob", Proto::DeviceType::Demonstration, kTileSize);
        relay_.Route(kShareReceiver, kAuthor);
        OnUi([&] { s->Start(kShareReceiver, kAuthor, 40, ""); });
        sessions_.push_back(s);
        return s;
    }
    static constexpr unsigned kShareReceiver = 7000;
    const std::string viewer_name_ = "Bob - Screen";
};

TEST_F(ScreenShareTest, AnotherMembersScreenOpensOneViewerInsteadOfATile)
{
    auto camera = AddRemote(100);
    auto share = AddScreenShare();
    // The user's own screen share stays in the grid.
    auto own_share = clienttest::Avatar(clock_, 11, "Me", true);
    own_share->SetDeviceType(Proto::DeviceType::Demonstration);
    own_share->SetResolution(kTileSize);
    OnUi([&] { own_share->Start(0, 0, 41, ""); });
    sessions_.push_back(own_share);
    OnUi([&] {
        box_->SetGridType(Video::BigSpeakerGrid);
        box_->Run(kArea);
        box_->Update();
    });
    std::vector<xcb_window_t> viewers;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (viewers = peer_->FindByName(viewer_name_)).size() == 1; }, 10s));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return peer_->Viewable(viewers[0]); }, 10s));
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(peer_->Geometry(viewers[0], x, y, w, h));
    EXPECT_EQ(w, 640) << "the stream's size, within nine tenths of the screen";
    EXPECT_EQ(h, 360);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clienttest::QuadrantsAt(*reader_, viewers[0], {0, 0, 640, 360}); }, 20s));
    OnUi([&] { EXPECT_NE(share->GetControl()->parent().lock(), main_) << "not a tile of the grid"; });
    const auto rects = Expected(Video::BigSpeakerGrid, {camera, own_share});
    EXPECT_EQ(TileOf(camera), rects[0]);
    EXPECT_EQ(TileOf(own_share), rects[1]);

    // The sharer's grant reaches the viewer of that member only: then its clicks go out.
    std::atomic<int> remote_input{0};
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        Transport::RTCPPacket rtcp;
        if (p.rtcp && p.ssrc == kShareReceiver &&
            rtcp.Parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), static_cast<uint32_t>(p.bytes.size())) &&
            rtcp.record_.code_ == 6)
            ++remote_input;
        return tqtest::RelayVerdict{};
    });
    OnUi([&] { box_->EnableRC(100, true); });
    const auto click = [&] {
        PointAtScreen(main_, x + 100, y + 200);
        Click(main_);
    };
    click();
    EXPECT_EQ(remote_input.load(), 0);
    // The viewer's control button asks the sharer; the grant answers it.
    PointAtScreen(main_, x + 304, y + 16);
    Click(main_);
    OnUi([&] { box_->EnableRC(200, true); });
    click();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return remote_input.load() >= 2; }, 10s));

    // Updated again: still one viewer. The stream ends: the viewer closes and lets the session go.
    OnUi([&] { box_->Update(); });
    EXPECT_EQ(peer_->FindByName(viewer_name_).size(), 1u);
    std::weak_ptr<RendererVideoSession> gone = share;
    share.reset();
    OnUi([&] {
        sessions_.erase(std::find(sessions_.begin(), sessions_.end(), gone.lock()));
        box_->DeleteRenderer(40);
        box_->Update();
    });
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return peer_->FindByName(viewer_name_).empty(); }, 10s));
}

TEST_F(ScreenShareTest, WithoutViewersAScreenShareIsATileOfTheGrid)
{
    lyr::config::set_int("User", "UseDemonstrationWindow", 0);
    AddRemote(100);
    AddScreenShare();
    AddRemote(101);
    OnUi([&] {
        box_->SetGridType(Video::EvenGrid);
        box_->Run(kArea);
    });
    const auto rects = Expected(Video::EvenGrid, sessions_);
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        EXPECT_TRUE(PictureAt(rects[i])) << "tile " << i;
    std::this_thread::sleep_for(300ms); // a viewer would have been mapped by now
    EXPECT_TRUE(peer_->FindByName(viewer_name_).empty());
}

} // namespace

} // namespace client_renderers_box
