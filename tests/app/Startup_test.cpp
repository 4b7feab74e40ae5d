// The program end to end: start with "/config <file>" on a virtual display, the log lines
// of a run, closing the window, and the exits when a language or theme file is missing.

#include "app/Client.h"
#include "app/SrvUsrCode.h"
#include "tests/support/DesktopDisplay.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

using namespace std::chrono_literals;

namespace
{

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device rd;
        address_ = "startup" + std::to_string(getpid()) + "-" + std::to_string(rd());
        marker_ = "TessellinkClientRunned" + std::to_string(getuid()) + "_" + Common::SrvUsrCode(address_, "");
        config_ = dir_.file("my.conf");
    }
    void TearDown() override { boost::interprocess::shared_memory_object::remove(marker_.c_str()); }

    void WriteConfig(const std::string& resources, const std::string& extra = "")
    {
        tqtest::WriteFile(config_, "[Application]\nResources = " + resources + "\n\n[Connection]\nAddress = " +
                                       address_ + "\n\n[User]\nLogFilePath = " + dir_.file("tqclient.log") +
                                       "\nLogLevel = 2\n" + extra);
    }

    std::unique_ptr<tqtest::Subprocess> Start(const std::string& display)
    {
        const std::string binary = tqtest::BinaryDir() + "/tqclient";
        EXPECT_EQ(access(binary.c_str(), X_OK), 0) << "build the tqclient target first: " << binary;
        tqtest::Subprocess::Options options;
        options.cwd = dir_.path();
        options.env = {{"DISPLAY", display.empty() ? std::optional<std::string>() : display},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        options.stdout_path = dir_.file("out");
        options.stderr_path = dir_.file("err");
        return std::make_unique<tqtest::Subprocess>(std::vector<std::string>{binary, "/config", config_}, options);
    }

    std::string Out() { return tqtest::ReadFile(dir_.file("out")); }

    tqtest::TempDir dir_;
    std::string address_;
    std::string marker_;
    std::string config_;
};

} // namespace

TEST_F(Startup, RunsOnAVirtualDisplayUntilItsWindowIsClosed)
{
    tqtest::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // HideToTray 0: the window manager's close ends the program instead of hiding its window.
    WriteConfig(tqtest::SourceDir() + "/res", "Locale = 135\n\n[MainFrame]\nWidth = 640\nHeight = 480\nHideToTray = 0\n");

    auto client = Start(display.name());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Out().find("The application started") != std::string::npos; }, 30s))
        << Out() << tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(Out().find("[System] [info] Application started, config file: " + config_), std::string::npos);

    // Close the window as a window manager would; its title starts with "Tessellink" and goes
    // on with the connection state.
    tqtest::XPeer peer(display.name());
    ASSERT_TRUE(peer.ok());
    xcb_window_t window = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto found = peer.FindByNamePrefix("Tessellink");
            window = found.empty() ? 0 : found.front();
            return window != 0;
        },
        30s));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(peer.Geometry(window, x, y, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    peer.SendDeleteRequest(window);
    EXPECT_EQ(client->ExitCode(30s), 0) << Out();
    const auto out = Out();
    EXPECT_NE(out.find("The application perform ending"), std::string::npos) << out;
    EXPECT_NE(out.find("Application ended"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_)); // released at the end
    // The file log holds the same lines once the program has ended.
    EXPECT_NE(tqtest::ReadFile(dir_.file("tqclient.log")).find("Application started, config file: " + config_),
              std::string::npos);
    // The main window writes its settings back when it closes: every value it was started with
    // survives, the size it was given included.
    const auto settings_after = tqtest::ReadFile(config_);
    for (const char* line : {"Width = 640\n", "Height = 480\n", "Locale = 135\n", "LogLevel = 2\n"})
        EXPECT_NE(settings_after.find(line), std::string::npos) << line << " lost from:\n" << settings_after;
}

TEST_F(Startup, MissingLanguageOrThemeFileEndsWithMinusOne)
{
    // No language files at all.
    tqtest::TempDir empty;
    WriteConfig(empty.path());
    auto client = Start("");
    EXPECT_EQ(client->ExitCode(60s), 255);
    EXPECT_NE(Out().find("[Error] [critical] Can't open locale file LYR error :: type: file_not_found, component: "
                         "locale_impl::load_file(), message: Unable to open locale file: " +
                         empty.path() + "/en_locale.json"),
              std::string::npos)
        << Out();
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));

    // Only the Russian language file, themes missing: an unknown language number falls back
    // to Russian, which loads, so the start gets as far as the theme.
    std::filesystem::copy_file(tqtest::SourceDir() + "/res/ru_locale.json", empty.file("ru_locale.json"));
    WriteConfig(empty.path(), "Locale = 7\nTheme = blue\n");
    client = Start("");
    EXPECT_EQ(client->ExitCode(60s), 255);
    EXPECT_EQ(Out().find("Can't open locale file"), std::string::npos) << Out();
    EXPECT_NE(Out().find("Can't open theme file LYR error :: type: file_not_found, component: "
                         "theme_impl::load_file(), message: Unable to open theme file: " +
                         empty.path() + "/dark.json"),
              std::string::npos)
        << Out();
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));
}

TEST_F(Startup, WithoutADisplayEndsWithAMessageAndGivesTheMarkerBack)
{
    WriteConfig(tqtest::SourceDir() + "/res");
    auto client = Start("");
    EXPECT_EQ(client->ExitCode(30s), 1) << Out();
    const std::string err = tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(err.find("tqclient: cannot open the X display: LYR error :: type: system_error, component: "
                       "listener::start(), message: Can't make the connection to X server"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));
}

TEST_F(Startup, LosingTheDisplayEndsTheProgramWithAMessage)
{
    auto display = std::make_unique<tqtest::XvfbDisplay>();
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    WriteConfig(tqtest::SourceDir() + "/res");
    auto client = Start(display->name());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Out().find("The application started") != std::string::npos; }, 30s))
        << Out() << tqtest::ReadFile(dir_.file("err"));
    // A thread that writes into the lost connection before the event thread reads its end
    // gets SIGPIPE (under load, now and then): sent here, so that it comes every time. The
    // program outlives it and reports the loss.
    ASSERT_EQ(::kill(client->pid(), SIGPIPE), 0);
    display.reset(); // the X server goes away under the running program
    EXPECT_EQ(client->ExitCode(30s), 1) << Out();
    const std::string err = tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(err.find("tqclient: the X display went away: LYR error :: type: system_error, component: "
                       "listener::process_events(), message: The connection to the X server was lost"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));
}

TEST_F(Startup, MainWindowThatCannotOpenEndsWithAMessageAndGivesTheMarkerBack)
{
    tqtest::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // No X window is wider than 65535 pixels: the server refuses to create this one.
    WriteConfig(tqtest::SourceDir() + "/res", "\n[MainFrame]\nWidth = 65536\nHeight = 480\n");
    auto client = Start(display.name());
    EXPECT_EQ(client->ExitCode(30s), 1) << Out();
    const std::string err = tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(err.find("tqclient: the main window did not open"), std::string::npos) << err;
    const std::string out = Out();
    EXPECT_NE(out.find("[Error] [error] MainFrame :: Run, the window is not shown: LYR error :: type: system_error, "
                       "component: window::init() xcb_create_window"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Error] [critical] The main window did not open"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));
}
