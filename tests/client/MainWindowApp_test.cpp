// The real program's main window on a desktop like a user's (Xvfb + openbox), driven with
// real X input and checked from outside: its place, caption and style, its saved size, full
// screen through Escape, hiding to the tray, quitting through the menu, starting minimised
// with the session and a second start handing over, how it looks in both themes, and the list
// panel at its left: pinned, resized, unpinned and pinned back, closed and brought back; the
// manual opened from the menu; the first picture drawn before the sound server is asked.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace client_main_window_app
{

namespace
{

// The English texts the caption is made of.
constexpr const char* kTitle = "Tessellink ";

// A sound server that takes connections and never answers: a client asking it for its devices
// waits until its own patience runs out.
class SilentSoundServer
{
public:
    explicit SilentSoundServer(std::string path) : path_(std::move(path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 16) == 0;
    }
    ~SilentSoundServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    std::string Address() const { return "unix:" + path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

class MainWindowApp : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(rig_.ok()); }

    // A unique login keeps each test's single-instance marker its own. A server address
    // (one that is not there unless the test names its own) keeps the sign-in form, which
    // takes the window's input while it is open, from opening.
    tqtest::Settings Unique(tqtest::Settings settings = {})
    {
        std::random_device rd;
        login_ = "mw" + std::to_string(getpid()) + "-" + std::to_string(rd());
        settings["Credentials"]["Login"] = login_;
        if (settings["Connection"]["Address"].empty())
            settings["Connection"]["Address"] = "localhost:1";
        address_ = settings["Connection"]["Address"];
        return settings;
    }
    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, login_);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    // Opens the main menu and picks its last item, exit; the question box then has the focus.
    void ChooseExit(xcb_window_t w, int width)
    {
        ASSERT_TRUE(rig_.Click(w, width - 26, 56));
        // The menu drops below its button, its right edge kept inside the window: five rows
        // of 30 pixels, exit last.
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        ASSERT_TRUE(rig_.Key(w, "End"));
        ASSERT_TRUE(rig_.Key(w, "Return"));
    }

    tqtest::AppRig rig_;
    std::string login_;
    std::string address_;
};

TEST_F(MainWindowApp, StartsCentredWithItsCaptionAndStyle)
{
    auto& app = rig_.Start("app", Unique());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("The application started")) << app.Log();

    // The window has its size from the start, but its place on the screen only once the window
    // manager has framed and placed it: it frames the window at the screen's corner first and
    // shows the frame after moving it.
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return rig_.Peer().Viewable(w) && rig_.Geometry(w, x, y, width, height) && width == 1200; }, 10s));
    EXPECT_EQ(height, 700);
    EXPECT_EQ(x, (1920 - 1200) / 2);
    EXPECT_EQ(y, (1080 - 700) / 2);
    // Borderless: the toolkit draws its own frame and caption.
    EXPECT_EQ(rig_.Peer().Property32(w, "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
    // Signed out, the session is being started: the caption says so after the title.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return rig_.Caption(w) == std::string(kTitle) + "2.5 :: connecting to the server…"; }, 10s))
        << rig_.Caption(w);
    EXPECT_NE(app.Log().find("MainFrame::ReceiveEvents :: window_created"), std::string::npos);
}

// The window's first picture needs no sound server, store or sign-in: with a sound server that
// never answers, the toolbar is drawn while the client still waits for it; the devices are
// asked for after, and the client gives up on that server in its own time and goes on.
TEST_F(MainWindowApp, TheFirstPictureIsDrawnBeforeTheSoundServerIsAsked)
{
    SilentSoundServer silent(rig_.Dir() + "/silent-sound");
    ASSERT_TRUE(silent.ok());
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}), {}, true,
                           {{"PULSE_SERVER", silent.Address()}});
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    // The toolbar's panel in the dark theme's colour: the first picture.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 900, 55) == 0x232428; }, 60s))
        << tqtest::ColorName(rig_.Pixel(w, 900, 55)) << "\n" << app.Log();
    EXPECT_EQ(app.Log().find("the sound server did not answer"), std::string::npos)
        << "the first picture waited for the sound server";
    EXPECT_TRUE(app.WaitForLog("the sound server did not answer", 60s)) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Controller :: Connect to: ", 60s)) << app.Log();
}

TEST_F(MainWindowApp, ResizedSizeIsSavedAndEscapeTogglesFullScreenWithoutSavingIt)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    // Resized once the window manager has placed it, or its placing may undo the new size.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));

    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowsize", "--sync", std::to_string(w), "900", "600"}));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(w, x, y, width, height) && width == 900; }, 10s));

    // Escape, on its release, maximises the window (outside a conference it keeps its frame)...
    ASSERT_TRUE(rig_.Key(w, "Escape"));
    // Two requests, so the manager may show one state before the other.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(w, x, y, width, height) && width == 1920; }, 10s));
    // ... and a second one gives it back its size.
    ASSERT_TRUE(rig_.Key(w, "Escape"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(w, x, y, width, height) && width == 900; }, 10s));

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("MainFrame", "Width"), "900");
    EXPECT_EQ(app.Setting("MainFrame", "Height"), "600");
}

TEST_F(MainWindowApp, CloseHidesToTheTrayWhileHideToTrayIsOn)
{
    auto& app = rig_.Start("app", Unique());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));

    ASSERT_TRUE(app.WaitForLog("window_created"));
    // The close button of the window's own caption, at its right end.
    ASSERT_TRUE(rig_.Click(w, 1200 - 21, 14));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.Peer().Viewable(w); }, 10s));
    EXPECT_TRUE(rig_.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(rig_.HasState(w, "_NET_WM_STATE_HIDDEN"));
    EXPECT_TRUE(app.Running());
    EXPECT_EQ(app.Log().find("The application perform ending"), std::string::npos);
}

TEST_F(MainWindowApp, MenuExitAnsweredYesEndsTheProgram)
{
    auto& app = rig_.Start("app", Unique());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));

    ChooseExit(w, 1200);
    // The question box takes Return for its first button, yes.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(rig_.Key(w, "Return"));
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const std::string log = app.Log();
    const auto ending = log.find("The application perform ending");
    const auto ended = log.find("Application ended");
    ASSERT_NE(ending, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(ending, ended);
}

TEST_F(MainWindowApp, AutorunStartsMinimisedAndAHandedOverLinkBringsItForward)
{
    const auto settings = Unique();
    auto& first = rig_.Start("first", settings, {"/autorun"}, false);
    const xcb_window_t w = first.Window();
    ASSERT_NE(w, 0u) << first.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"); }, 10s));
    std::this_thread::sleep_for(300ms); // the window manager has had its chance to show it
    EXPECT_FALSE(rig_.Peer().Viewable(w));

    // A second start of the same account with a conference link hands it over.
    auto& second = rig_.Start("second", settings, {"tq://conference/abc"}, false);
    EXPECT_EQ(second.ExitCode(60s), 0) << second.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s)) << first.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.HasState(w, "_NET_WM_STATE_SKIP_TASKBAR"); }, 10s));
    EXPECT_TRUE(first.WaitForLog("ForceConnectToConference, tag: abc"));
}

TEST_F(MainWindowApp, ScreenshotsInBothThemes)
{
    for (const std::string theme : {"dark", "light"})
    {
        auto& app = rig_.Start(theme, Unique({{"User", {{"Theme", theme}}}, {"MainFrame", {{"HideToTray", "0"}}}}));
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("window_created"));
        // The toolbar's panel is painted in the theme's colour before the picture is taken.
        const std::uint32_t panel = theme == "dark" ? 0x232428 : 0xeceef1;
        EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 900, 55) == panel; }, 10s))
            << theme << " " << tqtest::ColorName(rig_.Pixel(w, 900, 55));
        EXPECT_FALSE(rig_.Screenshot(w, "main-window-" + theme + ".png").empty());
        rig_.Peer().SendDeleteRequest(w);
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    }
}

// The list panel, pinned: left of everything under the toolbar, its splitter on its right edge.
constexpr std::uint32_t kSplitter = 0x4a4e57;  // the splitter's bar (dark theme)
constexpr std::uint32_t kListArea = 0x2b2d31;  // the contact list's field
constexpr std::uint32_t kWindowBack = 0x1e1f22; // the main window's own background
// The panel's own caption buttons, in main-window coordinates while it is pinned.
constexpr int kPanelPinX = 235, kPanelCloseX = 277, kPanelCaptionY = 94;
// The toolbar's list button.
constexpr int kListButtonLeft = 539, kListButtonRight = 587;

// The toolbar's list button as pixels: its image changes with its state.
std::vector<std::uint32_t> ListButtonLook(tqtest::AppRig& rig, xcb_window_t w)
{
    std::vector<std::uint32_t> pixels;
    for (int x = kListButtonLeft + 4; x < kListButtonRight - 4; x += 4)
        for (int y = 36; y < 78; y += 4)
            pixels.push_back(rig.Pixel(w, x, y));
    return pixels;
}

// A drag with the first button, in window coordinates. The window takes a press within
// 200 ms of the last release for the second half of a double click and swallows it, so a
// drag that follows a click or another drag first lets that time pass.
void Drag(tqtest::AppRig& rig, xcb_window_t w, int x0, int y0, int x1, int y1)
{
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(rig.MoveTo(w, x0, y0));
    ASSERT_TRUE(rig.Desktop().XDoTool({"mousedown", "1"}));
    ASSERT_TRUE(rig.MoveTo(w, (x0 + x1) / 2, (y0 + y1) / 2));
    ASSERT_TRUE(rig.MoveTo(w, x1, y1));
    ASSERT_TRUE(rig.Desktop().XDoTool({"mouseup", "1"}));
}

TEST_F(MainWindowApp, ListPanelIsPinnedUnderTheToolbarAndItsSplitterStaysInItsLimits)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));

    // The splitter stands at the stored width's default, 300, from the toolbar's bottom down;
    // left of it the contact list, right of it the window's own background.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kSplitter; }, 10s))
        << tqtest::ColorName(rig_.Pixel(w, 300, 400));
    EXPECT_EQ(rig_.Pixel(w, 300, 85), kSplitter);
    EXPECT_EQ(rig_.Pixel(w, 300, 695), kSplitter);
    EXPECT_NE(rig_.Pixel(w, 300, 75), kSplitter); // the toolbar above is not covered
    EXPECT_EQ(rig_.Pixel(w, 100, 400), kListArea);
    EXPECT_EQ(rig_.Pixel(w, 600, 400), kWindowBack);
    EXPECT_EQ(tqtest::ViewableWindowsByPid(rig_.Peer(), app.Pid()).size(), 1u);
    EXPECT_FALSE(rig_.Screenshot(w, "main-window-list-panel.png").empty());

    // Outside a conference the members tab is disabled: clicking it leaves the contacts shown
    // (their first row, the conferences group, is highlighted).
    const std::uint32_t group_row = rig_.Pixel(w, 150, 175);
    ASSERT_TRUE(rig_.Click(w, 160, kPanelCaptionY));
    std::this_thread::sleep_for(300ms); // a switch would be drawn by now; nothing must change
    EXPECT_EQ(rig_.Pixel(w, 150, 175), group_row);
    EXPECT_EQ(rig_.Pixel(w, 100, 400), kListArea);

    // Dragged far left the splitter stops at 290; far right its right edge stops at the
    // window's width less 290.
    Drag(rig_, w, 300, 400, 40, 400);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 290, 400) == kSplitter; }, 10s))
        << tqtest::ColorName(rig_.Pixel(w, 290, 400));
    EXPECT_NE(rig_.Pixel(w, 280, 400), kSplitter);
    Drag(rig_, w, 290, 400, 1190, 400);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 906, 400) == kSplitter; }, 10s))
        << tqtest::ColorName(rig_.Pixel(w, 906, 400));
    EXPECT_NE(rig_.Pixel(w, 915, 400), kSplitter);
    EXPECT_EQ(rig_.Pixel(w, 700, 400), kListArea);

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("ListPanel", "Width"), "905");
    EXPECT_NE(app.Setting("ListPanel", "Enabled"), "0");
}

TEST_F(MainWindowApp, ListPanelUnpinsToAWindowOfItsOwnAndPinsBack)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kSplitter; }, 10s));

    ASSERT_TRUE(rig_.Click(w, kPanelPinX, kPanelCaptionY));
    std::vector<xcb_window_t> tops;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (tops = tqtest::ViewableWindowsByPid(rig_.Peer(), app.Pid())).size() == 2; }, 10s));
    const xcb_window_t floating = tops[0] == w ? tops[1] : tops[0];
    // The main window gave its left side back: no splitter, no list.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kWindowBack; }, 10s));
    EXPECT_EQ(rig_.Pixel(w, 100, 400), kWindowBack);
    EXPECT_FALSE(rig_.Screenshot(0, "list-panel-floating.png").empty());

    // The floating window's own pin button (left of its close button) takes it back.
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(rig_.Geometry(floating, x, y, width, height));
    ASSERT_TRUE(rig_.Click(floating, width - 42 - 21, 14));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return tqtest::ViewableWindowsByPid(rig_.Peer(), app.Pid()).size() == 1; }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kSplitter; }, 10s))
        << tqtest::ColorName(rig_.Pixel(w, 300, 400));
    EXPECT_EQ(rig_.Pixel(w, 100, 400), kListArea);

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_NE(app.Setting("ListPanel", "Enabled"), "0");
}

TEST_F(MainWindowApp, ClosingTheListPanelTurnsItsToolbarButtonOffAndIsRemembered)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kSplitter; }, 10s));
    const auto button_on = ListButtonLook(rig_, w);

    ASSERT_TRUE(rig_.Click(w, kPanelCloseX, kPanelCaptionY));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 300, 400) == kWindowBack; }, 10s));
    EXPECT_EQ(rig_.Pixel(w, 100, 400), kWindowBack);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ListButtonLook(rig_, w) != button_on; }, 10s));
    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("ListPanel", "Enabled"), "0");

    // The next start leaves it closed, and the toolbar button brings it back.
    auto& again = rig_.Start("again", Unique({{"MainFrame", {{"HideToTray", "0"}}}, {"ListPanel", {{"Enabled", "0"}}}}));
    const xcb_window_t w2 = again.Window();
    ASSERT_NE(w2, 0u) << again.Log();
    ASSERT_TRUE(again.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w2, 300, 400) == kWindowBack; }, 10s))
        << tqtest::ColorName(rig_.Pixel(w2, 300, 400)); // the body drawn without the panel
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w2, 900, 55) == 0x232428; }, 10s)); // toolbar drawn
    ASSERT_TRUE(rig_.Click(w2, (kListButtonLeft + kListButtonRight) / 2, 56));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w2, 300, 400) == kSplitter; }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ListButtonLook(rig_, w2) == button_on; }, 10s));
    rig_.Peer().SendDeleteRequest(w2);
    EXPECT_EQ(again.ExitCode(60s), 0) << again.Log();
    EXPECT_EQ(again.Setting("ListPanel", "Enabled"), "1");
}

TEST_F(MainWindowApp, HelpOpensTheServersManualInTheDesktopsHandler)
{
    // A standard port is left out of the manual's address; TLS by default.
    auto& app = rig_.Start("app", Unique({{"Connection", {{"Address", "localhost:443"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));

    ASSERT_TRUE(rig_.Click(w, 1200 - 26, 56));
    std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
    // Settings, recording, help.
    ASSERT_TRUE(rig_.Key(w, "Home"));
    ASSERT_TRUE(rig_.Key(w, "Down"));
    ASSERT_TRUE(rig_.Key(w, "Down"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.OpenedUris().empty(); }, 20s)) << app.Log();
    EXPECT_EQ(rig_.OpenedUris(), std::vector<std::string>{"https://localhost/doc/client_manual_eng.pdf"});
}

// How often the program logged `fragment`.
std::size_t Count(const std::string& log, const std::string& fragment)
{
    std::size_t n = 0;
    for (auto at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1))
        ++n;
    return n;
}

TEST_F(MainWindowApp, EscapeClosesAnOpenPopupFirstAndTheMenuOpensAgainFolded)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 900, 55) == 0x232428; }, 10s)); // toolbar drawn

    // Each popup is opened, then Escape: it closes the popup and leaves the window as it is.
    struct Popup
    {
        const char* name;
        std::function<void()> open;
    };
    const Popup popups[] = {
        // The main menu with its settings sub-list unfolded (its first item).
        {"main menu",
         [&] {
             ASSERT_TRUE(rig_.Click(w, 1200 - 26, 56));
             std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
             ASSERT_TRUE(rig_.Key(w, "Home"));
             ASSERT_TRUE(rig_.Key(w, "Return"));
         }},
        // The loudspeaker's volume, the small button right of the loudspeaker.
        {"volume box", [&] { ASSERT_TRUE(rig_.Click(w, 343, 56)); }},
    };
    for (const Popup& popup : popups)
    {
        SCOPED_TRACE(popup.name);
        popup.open();
        std::this_thread::sleep_for(300ms);
        const std::string shot = std::string("escape-") + (popup.name[0] == 'm' ? "menu" : "volume") + ".png";
        EXPECT_FALSE(rig_.Screenshot(w, shot).empty());
        ASSERT_TRUE(rig_.Key(w, "Escape"));
        EXPECT_TRUE(app.WaitForLog("Esc closes a popup", 10s)) << app.Log();
    }

    // The menu opens folded again: its third row is help, as it was before the sub-list was
    // unfolded, and a click there opens the manual. The rows are 32 pixels high, the first
    // under the menu button's bottom (80) and its 4 pixels of indent.
    ASSERT_TRUE(rig_.Click(w, 1200 - 26, 56));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(rig_.Screenshot(w, "menu-again.png").empty());
    ASSERT_TRUE(rig_.Click(w, 1200 - 80, 84 + 2 * 32 + 16));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.OpenedUris().empty(); }, 20s)) << app.Log();
    EXPECT_EQ(rig_.OpenedUris(), std::vector<std::string>{"https://localhost:1/doc/client_manual_eng.pdf"});

    // With nothing open, Escape toggles full screen: once, for this press alone.
    ASSERT_TRUE(rig_.Key(w, "Escape"));
    EXPECT_TRUE(app.WaitForLog("FullScreen by Esc", 10s)) << app.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
    EXPECT_EQ(Count(app.Log(), "FullScreen by Esc"), 1u) << app.Log();
    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

// Pixels of the window's area {left, top, right, bottom} within `tolerance` of `colour`.
int CountNear(tqtest::AppRig& rig, xcb_window_t w, int left, int top, int right, int bottom, std::uint32_t colour,
              int tolerance)
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            count += tqtest::ColorNear(rig.Pixel(w, x, y), colour, tolerance);
    return count;
}

TEST_F(MainWindowApp, SwitchedToTheLightThemeTheListsPicturesAreDrawnInItsInk)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 900, 55) == 0x232428; }, 10s)); // dark toolbar
    // The list's first row, the conferences' heading: its chevron at the row's left, in the
    // dark theme's light ink.
    constexpr int kRowTop = 159, kIconRight = 48;
    constexpr std::uint32_t kDarkInk = 0xe6e7ea, kLightInk = 0x1d1f23;
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountNear(rig_, w, 0, kRowTop, kIconRight, kRowTop + 32, kDarkInk, 40) > 10; }, 10s));

    // The caption's theme switch, left of the minimise, maximise and close buttons.
    ASSERT_TRUE(rig_.Click(w, 1200 - 147, 14));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, 900, 55) == 0xeceef1; }, 10s)) // light toolbar
        << tqtest::ColorName(rig_.Pixel(w, 900, 55));
    // The list is repainted in the light theme with the chevron in the light theme's dark ink.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountNear(rig_, w, 0, kRowTop, kIconRight, kRowTop + 32, kLightInk, 60) > 10; }, 10s))
        << rig_.Screenshot(w, "theme-switched-light.png");
    EXPECT_FALSE(rig_.Screenshot(w, "theme-switched-light.png").empty());
    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("User", "Theme"), "light");
}

TEST(AppRigSetUp, SignInSettingsPutThePasswordIntoThePrivateKeyring)
{
    tqtest::AppRig::Options options;
    options.server = true;
    options.keyring = true;
    tqtest::AppRig rig(options);
    ASSERT_TRUE(rig.ok());
    const tqtest::TestAccount account("alice", "s3cret-pw", 101, "Alice");
    rig.Server().AddAccount(account);

    // HideToTray 0: the window manager's close below ends the program.
    auto settings = rig.SignIn(account);
    settings["MainFrame"]["HideToTray"] = "0";
    auto& app = rig.Start("alice", settings);
    ASSERT_NE(app.Window(), 0u) << app.Log();
    // The settings store moved the clear password into the desktop's secret store: the rig's
    // own keyring, never the tester's.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            return rig.Keyring()->Lookup({{"file", app.SettingsPath()}, {"section", "Credentials"}, {"key", "Password"}}) ==
                   "s3cret-pw";
        },
        20s));
    rig.Peer().SendDeleteRequest(app.Window());
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("Credentials", "Login"), "alice");
    EXPECT_EQ(app.Setting("Credentials", "Password"), "");
    EXPECT_EQ(app.Setting("Connection", "Address"), "localhost:" + std::to_string(rig.Server().Port()));
    EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()).find("s3cret-pw"), std::string::npos);
    // The per-account folder was made under the client's own HOME.
    EXPECT_TRUE(std::filesystem::is_directory(app.Home() + "/.tqclient"));
}

} // namespace

} // namespace client_main_window_app
