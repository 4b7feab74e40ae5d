// The program end to end: start with "/config <file>" on a virtual display, the log lines
// of a run, closing the window, and the exits when a language or theme file is missing.

#include "app/Client.h"
#include "app/SrvUsrCode.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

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

// The top-level window whose title starts with "Tessellink" (the title goes on with
// the connection state), or 0.
xcb_window_t FindWindow(xcb_connection_t* conn, xcb_window_t root)
{
    xcb_window_t found = 0;
    auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
    if (tree == nullptr)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i)
    {
        auto* prop = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
        if (prop != nullptr)
        {
            const std::string name(static_cast<const char*>(xcb_get_property_value(prop)),
                                   static_cast<size_t>(xcb_get_property_value_length(prop)));
            if (name.rfind("Tessellink", 0) == 0)
                found = children[i];
            std::free(prop);
        }
    }
    std::free(tree);
    return found;
}

xcb_atom_t Atom(xcb_connection_t* conn, const char* name)
{
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

TEST_F(Startup, RunsOnAVirtualDisplayUntilItsWindowIsClosed)
{
    tqtest::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    WriteConfig(tqtest::SourceDir() + "/res", "Locale = 135\n\n[MainFrame]\nWidth = 640\nHeight = 480\n");

    auto client = Start(display.name());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Out().find("The application started") != std::string::npos; }, 30s))
        << Out() << tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(Out().find("[System] [info] Application started, config file: " + config_), std::string::npos);

    // Close the window as a window manager would.
    xcb_connection_t* conn = xcb_connect(display.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    xcb_window_t window = 0;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (window = FindWindow(conn, screen->root)) != 0; }, 30s));
    auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 640);
    EXPECT_EQ(geometry->height, 480);
    std::free(geometry);

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(conn, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(conn, "WM_DELETE_WINDOW");
    xcb_send_event(conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(conn);

    EXPECT_EQ(client->ExitCode(30s), 0) << Out();
    xcb_disconnect(conn);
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
    display.reset(); // the X server goes away under the running program
    EXPECT_EQ(client->ExitCode(30s), 1) << Out();
    const std::string err = tqtest::ReadFile(dir_.file("err"));
    EXPECT_NE(err.find("tqclient: the X display went away: LYR error :: type: system_error, component: "
                       "listener::process_events(), message: The connection to the X server was lost"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + marker_));
}
