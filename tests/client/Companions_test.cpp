// The main window's companions in a real toolkit window on the shared desktop, driven with
// real pointer and key input and read back from the server's pixels: the conference
// toolbar in both layouts with its idle hiding, the volume popup, the busy box and the
// dialing dialog.

#include "client/common/BusyBox.h"
#include "client/DialingDialog.h"
#include "client/MainToolBar.h"
#include "client/VolumeBox.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/LayoutWalk.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace client_companions
{

namespace
{

// Writes down which action each click reached.
class RecordedActions : public Client::IControlActions
{
public:
    std::vector<std::string> calls;

    void ActionCall() override { calls.push_back("call"); }
    void ActionConference() override { calls.push_back("conference"); }
    void ActionHangup() override { calls.push_back("hangup"); }
    void ActionDevices() override { calls.push_back("devices"); }
    void ActionTurnCamera(bool own, std::int64_t id, std::string_view) override { Turn("camera", own, id); }
    void ActionTurnMicrophone(bool own, std::int64_t id, std::string_view) override { Turn("microphone", own, id); }
    void ActionVolumeMicrophone() override { calls.push_back("gain"); }
    void ActionTurnLoudspeaker() override { calls.push_back("loudspeaker"); }
    void ActionVolumeLoudspeaker() override { calls.push_back("volume"); }
    void ActionTurnRendererGrid() override { calls.push_back("grid"); }
    void ActionTurnDemonstration(bool own, std::int64_t id, std::string_view) override { Turn("screen", own, id); }
    void ActionTurnRemoteControl(bool, std::int64_t, std::string_view, bool) override { calls.push_back("rc"); }
    void ActionHand(bool own) override { calls.push_back(own ? "hand" : "hand?"); }
    void ActionTurnListPanel() override { calls.push_back("list"); }
    void ActionTurnContentPanel() override { calls.push_back("content"); }
    void ActionTurnRecord() override { calls.push_back("record"); }
    void ActionFullScreen() override { calls.push_back("fullscreen"); }
    void ActionMenu() override { calls.push_back("menu"); }

private:
    void Turn(const std::string& what, bool own, std::int64_t id)
    {
        calls.push_back(what + (own && id == -1 ? "" : "?"));
    }
};

class Companions : public clienttest::ClientFixture
{
};

TEST_F(Companions, ToolbarButtonsCallTheirActions)
{
    auto w = OpenFocused(1000, 700);
    RecordedActions actions;
    Client::MainToolBar toolbar(w, actions);
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.Run(); }));
    EXPECT_EQ(OnEventThread<int>(w, [&] { return toolbar.Bottom(); }), 80);

    const std::vector<std::pair<int, std::string>> buttons = {
        {26, "call"},       {77, "conference"}, {128, "hangup"},   {187, "camera"},     {238, "microphone"},
        {273, "gain"},      {308, "loudspeaker"}, {343, "volume"}, {386, "screen"},     {445, "grid"},
        {504, "hand"},      {563, "list"},      {614, "content"},  {673, "fullscreen"}, {1000 - 26, "menu"},
    };
    std::vector<std::string> expected;
    for (const auto& [x, name] : buttons)
    {
        PointTo(w, x, 56);
        Click(w);
        expected.push_back(name);
    }
    EXPECT_EQ(OnEventThread<std::vector<std::string>>(w, [&] { return actions.calls; }), expected);
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.End(); }));
}

TEST_F(Companions, FullScreenToolbarSitsCentredAtTheBottomAndHidesWhenIdle)
{
    auto w = OpenFocused(1000, 700);
    RecordedActions actions;
    // Longer idle ticks than the default keep the toolbar up while a loaded machine draws it
    // and the checks below read it back; it still hides after its idle ticks.
    Client::MainToolBar toolbar(w, actions, 600);
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.Run(); }));
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.FullScreen(); }));
    EXPECT_EQ(OnEventThread<int>(w, [&] { return toolbar.Bottom(); }), 0);

    // e = (1000 - 731) / 2 = 134: the panel covers x 134 to 865 and y 648 to 700; the row
    // above the buttons (y 648, 649) is panel alone.
    const std::uint32_t panel = ThemeColor("toolbar_panel", "background");
    const std::uint32_t back = ThemeColor("window", "background");
    ASSERT_TRUE(PixelBecomes(w, 134, 649, panel));
    EXPECT_EQ(PixelAt(w, 864, 649), panel);
    EXPECT_EQ(PixelAt(w, 133, 649), back);
    EXPECT_EQ(PixelAt(w, 865, 649), back);
    EXPECT_EQ(PixelAt(w, 500, 647), back);
    // The call button's green receiver is at x 136 to 184; the menu button (834 to 882) ends
    // 17 pixels past the panel, its bars reaching over the panel's right edge.
    EXPECT_GT(Count(w, {136, 650, 184, 700}, Greenish), 0);
    EXPECT_EQ(Count(w, {0, 600, 134, 700}, Greenish), 0);
    EXPECT_GT(Count(w, {866, 650, 882, 700}, Bright), 0);
    // Nothing is left in the normal strip under the caption.
    EXPECT_EQ(Count(w, {0, 32, 1000, 80}, Greenish), 0);

    // Without mouse activity it hides after its idle ticks, and a mouse move brings it back.
    EXPECT_TRUE(PixelBecomes(w, 134, 649, back));
    EXPECT_EQ(Count(w, {136, 650, 184, 700}, Greenish), 0);
    PointTo(w, 500, 300);
    EXPECT_TRUE(PixelBecomes(w, 134, 649, panel));

    // Back to normal: the strip under the caption again, 80 pixels down.
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.Normalize(); }));
    EXPECT_TRUE(PixelBecomes(w, 900, 55, panel));
    EXPECT_EQ(OnEventThread<int>(w, [&] { return toolbar.Bottom(); }), 80);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, {136, 650, 184, 700}, Greenish) == 0; }, 5s));
    ASSERT_TRUE(RunOnEventThread(w, [&] { toolbar.End(); }));
}

TEST_F(Companions, ToolbarStateButtonsFollowTheSettings)
{
    struct Case
    {
        const char* key;
        int value;
        Client::Button button;
        std::pair<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"CameraEnabled", 0, Client::Button::Camera, {"camera_on", "MainToolbar/camera_disabled.png"}},
        {"CameraEnabled", 1, Client::Button::Camera, {"camera_off", "MainToolbar/camera.png"}},
        {"MicrophoneEnabled", 0, Client::Button::Microphone, {"microphone_on", "MainToolbar/microphone_disabled.png"}},
    };
    for (const auto& c : cases)
    {
        lyr::config::set_int("CaptureDevices", c.key, c.value);
        EXPECT_EQ(Client::Params(c.button), c.expected) << c.key << "=" << c.value;
    }
    lyr::config::delete_value("ListPanel", "Enabled");
    EXPECT_EQ(Client::Params(Client::Button::ListPanel),
              (std::pair<std::string, std::string>{"list_off", "MainToolbar/listpanel.png"}));
    EXPECT_EQ(Client::Params(static_cast<Client::Button>(9)), (std::pair<std::string, std::string>{}));
}

TEST_F(Companions, VolumeBoxSetsTheVolumeTogglesTheDeviceAndSavesOnClosing)
{
    auto w = OpenFocused(1000, 700);
    std::vector<std::tuple<int, int, bool>> reports;
    auto box = std::make_shared<Client::VolumeBox>([&](int value, Client::VolumeBoxMode mode, bool enabled) {
        reports.emplace_back(value, static_cast<int>(mode), enabled);
    });
    ASSERT_TRUE(RunOnEventThread(w, [&] { w->add_control(box, {0, 0, 0, 0}); }));
    lyr::config::delete_value("AudioRenderer", "Volume");

    // Under the volume button {335, 32, 351, 80}: the popup opens 2 pixels below, 90 x 250.
    ASSERT_TRUE(RunOnEventThread(w, [&] {
        box->Acivate({335, 32, 351, 80}, 35, Client::VolumeBoxMode::Loudspeaker, false);
    }));
    EXPECT_EQ(OnEventThread<lyr::rect>(w, [&] { return box->position(); }), (lyr::rect{337, 82, 427, 332}));
    const lyr::rect icon{366, 92, 398, 124};
    // The loudspeaker is off: its picture is the struck-through one.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, icon, Reddish) > 0; }, 5s));

    // A press on the icon turns it on, a second one off again.
    PointTo(w, 382, 108);
    Click(w);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, icon, Reddish) == 0; }, 5s));
    Click(w);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, icon, Reddish) > 0; }, 5s));
    ASSERT_EQ(OnEventThread<std::size_t>(w, [&] { return reports.size(); }), 2u);
    EXPECT_EQ(reports[0], std::make_tuple(35, 1, true));
    EXPECT_EQ(reports[1], std::make_tuple(35, 1, false));

    // A press on the slider's track moves it there: the value is reported at once, but not
    // saved while the box is open.
    PointTo(w, 382, 212);
    Click(w);
    ASSERT_EQ(OnEventThread<std::size_t>(w, [&] { return reports.size(); }), 3u);
    const int moved = std::get<0>(reports[2]);
    EXPECT_GT(moved, 35);
    EXPECT_LT(moved, 65);
    EXPECT_EQ(lyr::config::get_int("AudioRenderer", "Volume", -7), -7);

    // A press outside closes the box and saves the value.
    PointTo(w, 700, 500);
    Click(w);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return lyr::config::get_int("AudioRenderer", "Volume", -7) == moved; }, 5s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return box->showed(); }));

    // Opened for the microphone, Escape closes it and saves the gain there.
    ASSERT_TRUE(RunOnEventThread(w, [&] {
        box->Acivate({265, 32, 281, 80}, 60, Client::VolumeBoxMode::Microphone, true);
    }));
    Do(w, {"key", "Escape"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return lyr::config::get_int("CaptureDevices", "MicrophoneGain", -7) == 60; }, 5s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return box->showed(); }));
    // Closed, it ignores presses: nothing more reported, nothing saved.
    const std::size_t before = OnEventThread<std::size_t>(w, [&] { return reports.size(); });
    PointTo(w, 382, 108);
    Click(w);
    EXPECT_EQ(OnEventThread<std::size_t>(w, [&] { return reports.size(); }), before);
    ASSERT_TRUE(RunOnEventThread(w, [&] { w->remove_control(box); }));
}

TEST_F(Companions, BusyBoxAnimatesAndShowsItsProgress)
{
    auto w = OpenFocused(1000, 700);
    Client::BusyBox busy(w);
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.Run("Waiting for the conference"); }));
    // Docked in the middle of its owner: 240 x 320 at (380, 190); the picture at 56..184, 20..148.
    const lyr::rect picture{380 + 56, 190 + 20, 380 + 184, 190 + 148};
    auto snapshot = [&] {
        return reader_->Pixels(w->context().wnd, picture.left, picture.top, picture.width(), picture.height());
    };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(w, picture, Bluish) > 0; }, 5s));
    const auto first = snapshot();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return snapshot() != first; }, 5s)) << "the animation did not move";
    // Four ticks make a round: the frame counter comes back to where it was.
    const int frame = OnEventThread<int>(w, [&] { return busy.Frame(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<int>(w, [&] { return busy.Frame(); }) != frame; }, 5s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<int>(w, [&] { return busy.Frame(); }) == frame; }, 5s));

    // No progress yet: the bar's place shows the box's background; with 50 half of it fills.
    const lyr::rect bar{380 + 1, 190 + 302, 380 + 239, 190 + 318};
    const std::uint32_t back = ThemeColor("window", "background");
    const int empty = Count(w, bar, [&](std::uint32_t p) { return p != back; });
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.SetProgress("Half way", 0); }));
    EXPECT_EQ(Count(w, bar, [&](std::uint32_t p) { return p != back; }), empty);
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.SetProgress("Half way", 50); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, bar, [&](std::uint32_t p) { return p != back; }) > empty + 500; },
                                  5s));

    // Ended, it stops; opened again, it animates again.
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.End(); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, picture, Bluish) == 0; }, 5s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return busy.IsOpen(); }));
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.End(); }));
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.Run("Again"); }));
    const int again = OnEventThread<int>(w, [&] { return busy.Frame(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<int>(w, [&] { return busy.Frame(); }) != again; }, 5s));
    ASSERT_TRUE(RunOnEventThread(w, [&] { busy.End(); }));
}

TEST_F(Companions, DialingDialogIsDockedAndEnterCancelsOnce)
{
    auto w = OpenFocused(1000, 700);
    int cancelled = 0;
    Client::DialingDialog dialing(w, [&] { ++cancelled; });
    ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.End(); })); // closed: nothing happens
    ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.Run("Bob Builder"); }));

    // 300 x 150 in the middle of its owner: (350, 275) to (650, 425), framed by border lines
    // (drawn on the edge, so they spread over the pixels on both sides of it).
    const std::uint32_t back = ThemeColor("window", "background");
    auto lined = [&](lyr::rect strip) { return Count(w, strip, [&](std::uint32_t p) { return p != back; }) > 50; };
    EXPECT_TRUE(tqtest::WaitUntil([&] { return lined({348, 300, 352, 400}); }, 5s));
    EXPECT_TRUE(lined({648, 290, 652, 370}));
    EXPECT_TRUE(lined({400, 273, 600, 277}));
    EXPECT_TRUE(lined({400, 423, 520, 427}));
    EXPECT_FALSE(lined({300, 300, 346, 400}));
    // The outgoing-call picture is green, at (360, 285) to (424, 349).
    EXPECT_GT(Count(w, {360, 285, 424, 349}, Greenish), 0);

    Do(w, {"key", "Return"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<int>(w, [&] { return cancelled; }) == 1; }, 5s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return dialing.IsOpen(); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !lined({348, 300, 352, 400}); }, 5s));
    Do(w, {"key", "Return"});
    EXPECT_EQ(OnEventThread<int>(w, [&] { return cancelled; }), 1);

    // Opened again for the next call, and closed by its owner without a report.
    ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.Run("Carol"); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return lined({348, 300, 352, 400}); }, 5s));
    ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.End(); }));
    EXPECT_EQ(OnEventThread<int>(w, [&] { return cancelled; }), 1);
}

// The dialing window names whom it calls: in each language "Calling" and a long name show
// whole, the window grown past its 300 x 150 as far as its owner allows.
TEST_F(Companions, DialingDialogShowsALongNameWholeInEachLanguage)
{
    auto w = OpenFocused(1000, 700);
    Client::DialingDialog dialing(w, [] {});
    for (const lyr::locale_type language : {lyr::locale_type::eng, lyr::locale_type::rus, lyr::locale_type::kaz})
    {
        SCOPED_TRACE(std::string(lyr::str(language)));
        lyr::error loaded;
        ASSERT_TRUE(OnEventThread<bool>(w, [&] { return lyr::set_locale_from_type(language, loaded); }));
        ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.Run("Aleksandra Konstantinopolskaya-Vasilyeva"); }));
        std::shared_ptr<lyr::window> box;
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                box = OnEventThread<std::shared_ptr<lyr::window>>(w, [&]() -> std::shared_ptr<lyr::window> {
                    for (const auto& c : w->controls())
                        if (auto docked = std::dynamic_pointer_cast<lyr::window>(c); docked && docked->showed())
                            return docked;
                    return nullptr;
                });
                return box != nullptr;
            },
            5s));
        Drawn(w);
        tqtest::LayoutFaults found;
        lyr::rect at{};
        ASSERT_TRUE(RunOnEventThread(w, [&] {
            tqtest::WalkLayout(box, found);
            at = box->position();
        }));
        SaveScreenshot(w, "dialing-" + std::string(lyr::str(language)) + ".png");
        EXPECT_EQ(found.labels_drawn, 1);
        for (const auto& fault : found.faults)
            ADD_FAILURE() << fault;
        EXPECT_GE(at.left, 0);
        EXPECT_LE(at.right, 1000);
        ASSERT_TRUE(RunOnEventThread(w, [&] { dialing.End(); }));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !OnEventThread<bool>(w, [&] { return dialing.IsOpen(); }); }, 5s));
    }
    lyr::error english;
    EXPECT_TRUE(OnEventThread<bool>(w, [&] { return lyr::set_locale_from_type(lyr::locale_type::eng, english); }));
}

} // namespace

} // namespace client_companions
