// The mini self-view window on the shared test desktop, seen from outside: where the window
// manager shows it and how, the tile it takes from the main window with the device icons over
// it, the icons' blink, and the clicks that bring the main window back.

#include "client/MiniWindow.h"

#include "client/common/UserEvents.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace client_mini_window
{

namespace
{

using namespace std::chrono_literals;
using clienttest::kAvatarGrey;
using clienttest::kMiniTitle;

// These tests drive a real mini window on the UI event thread and judge it by what an X client can
// observe: window names, geometry, states and pixel colours. Each icon is a flat square of its own
// colour, so one pixel read at its middle tells which icon is drawn, or that none is. Calls into
// the window go through OnUi, while results are mostly polled from the test thread with a time
// limit, because mapping, placement and painting happen later. Requests to the main window come
// back as user events, which the fixture collects in a list that both threads share under a mutex.
constexpr std::uint32_t kCameraOn = 0xE02020;
constexpr std::uint32_t kCameraOff = 0x702020;
constexpr std::uint32_t kMicrophoneOn = 0x20E020;
constexpr std::uint32_t kMicrophoneOff = 0x207020;
// Middles of the 24 x 24 icons: the microphone at {232, 10, 256, 34}, the camera 10 pixels to its left.
constexpr int kMicrophoneX = 244, kCameraX = 210, kIconY = 22;

class MiniWindowTest : public tqtest::DesktopWindowTest
{
protected:
    static void SetUpTestSuite()
    {
        images_ = new tqtest::TempDir();
        std::filesystem::create_directories(images_->file("MiniWindow"));
        const std::pair<const char*, std::uint32_t> icons[] = {
            {"camera_on", kCameraOn}, {"camera_off", kCameraOff}, {"microphone_on", kMicrophoneOn},
            {"microphone_off", kMicrophoneOff}};
        for (const auto& [name, colour] : icons)
        {
            // A single flat colour makes the exact position of a probe within the icon
            // unimportant. The string is built from iterators because PNG data contains zero
            // bytes, at which a C string would end.
            const auto png = tqtest::SolidPng(24, 24, colour);
            tqtest::WriteFile(images_->file(std::string("MiniWindow/") + name + ".png"), std::string(png.begin(), png.end()));
        }
    }
    static void TearDownTestSuite()
    {
        delete images_;
        images_ = nullptr;
    }

    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        // The theme has to point at the generated icons before the mini window is created at the
        // end of this method.
        clienttest::UseTestTheme(images_->path());
        clienttest::UseTestLocale();
        main_ = Open({origin, origin, origin + 600, origin + 400});
        ASSERT_TRUE(main_);
        // The handler is in place before the mini window exists, so no request can be missed. It
        // keeps only the code carried in x of user-emitted events; other internal events are
        // ignored.
        main_->subscribe(
            [this](const lyr::event& e) {
                if (e.internal_event.type == lyr::internal_event_type::user_emitted)
                {
                    std::lock_guard lock(mutex_);
                    posted_.push_back(e.internal_event.x);
                }
            },
            lyr::event_type::internal);
        OnUi([&] { mini_ = std::make_unique<Client::MiniWindow>(main_); });
    }
    void TearDown() override
    {
        // The mini window goes first and the tile stops next, both on the event thread and while
        // the main window that runs it still exists. The tile is null in tests that never called
        // TileInMain.
        OnUi([&] {
            mini_.reset();
            if (tile_)
                tile_->Stop();
        });
        tile_.reset();
        DesktopWindowTest::TearDown();
    }

    // A failed assertion here returns from this helper only, so the test that called it carries on
    // with the failure recorded.
    void OnUi(std::function<void()> call) { ASSERT_TRUE(RunOnEventThread(main_, std::move(call))); }

    // The mini window's X window, once the window manager shows it.
    xcb_window_t Shown()
    {
        xcb_window_t id = 0;
        tqtest::WaitUntil(
            [&] {
                const auto found = peer_->FindByName(kMiniTitle);
                // Exactly one window may carry the title: none or two both count as not shown yet,
                // and the polling goes on.
                id = found.size() == 1 ? found.front() : 0;
                return id != 0 && peer_->Viewable(id);
            },
            10s);
        return id;
    }
    std::uint32_t At(xcb_window_t id, int x, int y) { return reader_->Pixel(id, x, y); }
    bool Becomes(xcb_window_t id, int x, int y, std::uint32_t colour)
    {
        // Polling also bridges a blink: an icon that is hidden at one reading is caught at a later
        // one, which a single read could miss.
        return tqtest::WaitUntil([&] { return At(id, x, y) == colour; }, 10s);
    }
    // A tile in the main window, as the grid leaves it.
    void TileInMain()
    {
        tile_ = clienttest::Avatar(clock_, 21, "Ann");
        OnUi([&] {
            main_->add_control(tile_->GetControl(), {10, 10, 310, 180});
            tile_->Start(0, 0, 0xFFFFFFFE, "");
        });
    }
    std::vector<int> Posted()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers can count in it without holding the lock.
        return posted_;
    }
    // Right click, left click or double click in the mini window, at its (x, y).
    void ClickIn(xcb_window_t id, const std::vector<std::string>& click)
    {
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(peer_->Geometry(id, x, y, w, h));
        std::this_thread::sleep_for(400ms); // not the second half of an earlier click
        // 100 pixels down is well below the icons, which end at y = 34, so the click lands on the
        // window's body.
        PointAtScreen(main_, x + 120, y + 100);
        Do(main_, click);
        std::this_thread::sleep_for(400ms);
    }

    static inline tqtest::TempDir* images_ = nullptr;
    std::shared_ptr<lyr::window> main_;
    std::unique_ptr<Client::MiniWindow> mini_;
    Common::TimeMeter clock_;
    std::shared_ptr<RendererSession::RendererVideoSession> tile_;
    std::mutex mutex_;
    std::vector<int> posted_;
};

TEST_F(MiniWindowTest, OpensOnceAtTheScreensTopRightCornerAboveOtherWindows)
{
    OnUi([&] { mini_->Run(); });
    const xcb_window_t id = Shown();
    ASSERT_NE(id, 0u);
    OnUi([&] { mini_->Run(); });
    int x = 0, y = 0, w = 0, h = 0;
    // 1644 + 266 = 1910, which leaves a 10 pixel margin to the right edge of a screen 1920 wide,
    // the same as at the top. Placement may follow mapping, hence the wait.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return peer_->Geometry(id, x, y, w, h) && x == 1920 - 276 && y == 10; }, 10s))
        << x << "," << y;
    EXPECT_EQ(w, 266);
    EXPECT_EQ(h, 148);
    const auto states = peer_->States(id);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_EQ(peer_->FindByName(kMiniTitle).size(), 1u) << "a second Run opens no second window";

    OnUi([&] { mini_->End(); });
    // The old window must be gone before the next Run, or Shown could pick it up instead of the
    // new one.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return peer_->FindByName(kMiniTitle).empty(); }, 10s));
    // Opens again, the icons where they were.
    OnUi([&] { mini_->Run(); });
    const xcb_window_t again = Shown();
    ASSERT_NE(again, 0u);
    // No device state was set in this test, so both icons start out as switched on.
    EXPECT_TRUE(Becomes(again, kMicrophoneX, kIconY, kMicrophoneOn));
    EXPECT_TRUE(Becomes(again, kCameraX, kIconY, kCameraOn));
}

TEST_F(MiniWindowTest, TakesTheTileFromTheMainWindowUnderTheIconsOnlyWhileOpen)
{
    TileInMain();
    const auto tile = tile_->GetControl();
    OnUi([&] { mini_->ShowRenderer(tile); });
    OnUi([&] { EXPECT_EQ(tile->parent().lock(), main_) << "closed: the tile stays"; });

    OnUi([&] { mini_->Run(); });
    const xcb_window_t id = Shown();
    ASSERT_NE(id, 0u);
    OnUi([&] {
        mini_->SetMicrophoneState(true);
        mini_->ShowRenderer(tile);
    });
    OnUi([&] {
        EXPECT_NE(tile->parent().lock(), main_);
        const auto& in_main = main_->controls();
        EXPECT_EQ(std::count(in_main.begin(), in_main.end(), tile), 0);
        // The tile was 300 x 170 at {10, 10} in the main window; here it is resized to fill the
        // mini window from its own origin.
        EXPECT_EQ(tile->position(), (lyr::rect{0, 0, 266, 148}));
    });
    // Near the bottom right corner of 266 x 148; the next probe is near the top left one.
    EXPECT_TRUE(Becomes(id, 250, 140, kAvatarGrey)) << "the whole window is the tile";
    EXPECT_TRUE(Becomes(id, 5, 5, kAvatarGrey));
    EXPECT_TRUE(Becomes(id, kMicrophoneX, kIconY, kMicrophoneOn)) << "the icons stay above the picture";
    EXPECT_TRUE(Becomes(id, kCameraX, kIconY, kCameraOn));
    EXPECT_TRUE(Becomes(id, kCameraX, kIconY + 20, kAvatarGrey)) << "below the icons, the picture";

    // Taken back into the main window by the grid, then shown again: one place at a time.
    OnUi([&] {
        // The main window takes the tile back without telling the mini window, so ShowRenderer has
        // to move a tile it has already shown once.
        main_->add_control(tile, {10, 10, 310, 180});
        mini_->ShowRenderer(tile);
    });
    OnUi([&] {
        EXPECT_EQ(std::count(main_->controls().begin(), main_->controls().end(), tile), 0);
        EXPECT_NE(tile->parent().lock(), nullptr);
    });
}

TEST_F(MiniWindowTest, WithoutItsMainWindowItOpensNothingAndTakesNothing)
{
    auto gone = std::make_shared<lyr::window>("window", nullptr);
    auto orphan = std::make_unique<Client::MiniWindow>(gone);
    // Drops the test's own reference, so Run and ShowRenderer are called after the owner has let
    // the main window go.
    gone.reset();
    TileInMain();
    OnUi([&] {
        orphan->Run();
        orphan->ShowRenderer(tile_->GetControl());
    });
    OnUi([&] { EXPECT_EQ(tile_->GetControl()->parent().lock(), main_); });
    std::this_thread::sleep_for(300ms); // a window would have been mapped by now
    EXPECT_TRUE(peer_->FindByName(kMiniTitle).empty());
    OnUi([&] { orphan.reset(); });
}

TEST_F(MiniWindowTest, TheIconsOfSwitchedOnDevicesBlinkAndSwitchedOffOnesStayInView)
{
    OnUi([&] {
        // Both states are set before the window opens and must still hold once it does.
        mini_->SetCameraState(true);
        mini_->SetMicrophoneState(false);
        mini_->Run();
    });
    const xcb_window_t id = Shown();
    ASSERT_NE(id, 0u);
    // Over four seconds (three blinks), sampled: the camera comes and goes, the microphone stays.
    std::set<std::uint32_t> camera, microphone;
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until)
    {
        camera.insert(At(id, kCameraX, kIconY));
        microphone.insert(At(id, kMicrophoneX, kIconY));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(camera.count(kCameraOn) && camera.count(clienttest::kBackground)) << "the camera blinks";
    // The set must hold this one colour and nothing else, so a single reading of the background or
    // of the on icon fails the test.
    EXPECT_EQ(microphone, std::set<std::uint32_t>{kMicrophoneOff}) << "the switched-off microphone does not";

    // Switched off while blinked away, the camera's off icon is there to see, and stays.
    ASSERT_TRUE(Becomes(id, kCameraX, kIconY, clienttest::kBackground));
    // The wait above has just seen the camera icon hidden, so this call lands in the blinked-away
    // phase, where merely stopping the blink would leave the icon invisible.
    OnUi([&] { mini_->SetCameraState(false); });
    EXPECT_TRUE(Becomes(id, kCameraX, kIconY, kCameraOff));
    // Longer than one blink at the rate seen above, so a blink still running would show up as a
    // wrong colour.
    const auto later = std::chrono::steady_clock::now() + 2600ms;
    while (std::chrono::steady_clock::now() < later)
    {
        ASSERT_EQ(At(id, kCameraX, kIconY), kCameraOff);
        ASSERT_EQ(At(id, kMicrophoneX, kIconY), kMicrophoneOff);
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(MiniWindowTest, ARightClickOrADoubleClickBringsTheMainWindowBackAndALeftClickDoesNot)
{
    OnUi([&] { mini_->Run(); });
    const xcb_window_t id = Shown();
    ASSERT_NE(id, 0u);
    // Counts over the whole test, so the totals add up: one after the right click, two after the
    // double click.
    const auto restores = [&] {
        const auto p = Posted();
        return std::count(p.begin(), p.end(), static_cast<int>(Client::Normalize));
    };

    // The left click goes first: had it asked for the main window too, the count after the right
    // click would be 2 instead of 1.
    ClickIn(id, {"click", "1"});
    ClickIn(id, {"click", "3"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return restores() >= 1; }, 10s));
    EXPECT_EQ(restores(), 1) << "the left click asked for nothing";

    // Two presses 60 ms apart make the double click, while the 400 ms pauses in ClickIn keep
    // separate clicks from pairing up. It must add one request, not one for each press.
    ClickIn(id, {"click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return restores() == 2; }, 10s));
}

} // namespace

} // namespace client_mini_window
