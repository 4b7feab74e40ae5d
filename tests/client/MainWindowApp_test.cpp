// The real program's main window on a desktop like a user's (Xvfb + openbox), driven with
// real X input and checked from outside: its place, caption and style, its saved size, full
// screen through Escape, hiding to the tray, quitting through the menu, starting minimised
// with the session and a second start handing over, and how it looks in both themes.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// The English texts the caption is made of.
constexpr const char* kTitle = "Tessellink ";

class MainWindowApp : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(rig_.ok()); }

    // A unique login keeps each test's single-instance marker its own.
    tqtest::Settings Unique(tqtest::Settings settings = {})
    {
        std::random_device rd;
        login_ = "mw" + std::to_string(getpid()) + "-" + std::to_string(rd());
        settings["Credentials"]["Login"] = login_;
        return settings;
    }
    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode("", login_);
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
};

TEST_F(MainWindowApp, StartsCentredWithItsCaptionAndStyle)
{
    auto& app = rig_.Start("app", Unique());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("The application started")) << app.Log();

    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(w, x, y, width, height) && width == 1200; }, 10s));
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

TEST_F(MainWindowApp, ResizedSizeIsSavedAndEscapeTogglesFullScreenWithoutSavingIt)
{
    auto& app = rig_.Start("app", Unique({{"MainFrame", {{"HideToTray", "0"}}}}));
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));

    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowsize", "--sync", std::to_string(w), "900", "600"}));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Geometry(w, x, y, width, height) && width == 900; }, 10s));

    // Escape, on its release, maximises the window (outside a conference it keeps its frame)...
    ASSERT_TRUE(rig_.Key(w, "Escape"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 10s));
    EXPECT_TRUE(rig_.HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ"));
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

TEST(AppRigSetUp, SignInSettingsPutThePasswordIntoThePrivateKeyring)
{
    tqtest::AppRig::Options options;
    options.server = true;
    options.keyring = true;
    tqtest::AppRig rig(options);
    ASSERT_TRUE(rig.ok());
    const tqtest::TestAccount account("alice", "s3cret-pw", 101, "Alice");
    rig.Server().AddAccount(account);

    auto& app = rig.Start("alice", rig.SignIn(account));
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
