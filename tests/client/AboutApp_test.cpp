// The about window of the real program, opened from the main menu: it shows in the middle of
// the main window, and its vendor link opens the vendor's site in the desktop's handler.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace client_about_app
{

namespace
{

TEST(AboutApp, TheMenuOpensTheAboutWindowWhoseLinkOpensTheVendorsSite)
{
    tqtest::AppRig rig;
    ASSERT_TRUE(rig.ok());
    std::random_device rd;
    const std::string login = "about" + std::to_string(getpid()) + "-" + std::to_string(rd());
    // A server that is not there: the session keeps trying, no sign-in form covers the window.
    const std::string address = "localhost:1";
    auto& app = rig.Start("app", {{"Connection", {{"Address", address}}},
                                  {"Credentials", {{"Login", login}}},
                                  {"MainFrame", {{"HideToTray", "0"}}}});
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("window_created"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig.Peer().Viewable(w); }, 10s));

    // The window (400 x 600) docks in the middle of the 1200 x 700 main window, its close
    // button at its bottom right and its link centred 500 to 525 pixels below its top.
    const int left = (1200 - 400) / 2;
    const int top = (700 - 600) / 2;
    const std::uint32_t before = rig.Pixel(w, left + 340, top + 575);

    ASSERT_TRUE(rig.Click(w, 1200 - 26, 56));
    std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
    // Settings, recording, help, about.
    ASSERT_TRUE(rig.Key(w, "Home"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.Key(w, "Down"));
    ASSERT_TRUE(rig.Key(w, "Return"));

    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig.Pixel(w, left + 340, top + 575) != before; }, 10s));
    EXPECT_FALSE(rig.Screenshot(w, "about-window.png").empty());
    ASSERT_TRUE(rig.MoveTo(w, left + 197, top + 511));
    ASSERT_TRUE(rig.Click(w, left + 200, top + 512));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig.OpenedUris().empty(); }, 20s)) << app.Log();
    EXPECT_EQ(rig.OpenedUris(), std::vector<std::string>{"https://tessellink.example"});

    rig.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const std::string marker =
        "TessellinkClientRunned" + std::to_string(getuid()) + "_" + Common::SrvUsrCode(address, login);
    boost::interprocess::shared_memory_object::remove(marker.c_str());
}

} // namespace

} // namespace client_about_app
