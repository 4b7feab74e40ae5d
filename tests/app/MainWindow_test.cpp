// The program's main window on a desktop like a user's (Xvfb + openbox): started with the
// session it comes up minimised and out of the taskbar, a second start with a conference link
// brings it forward, and the window manager's close ends the program.

#include "app/SrvUsrCode.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

using namespace std::chrono_literals;

namespace
{

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop_ = &tqtest::SharedDesktop();
        ASSERT_TRUE(desktop_->ok());
        peer_ = std::make_unique<tqtest::XPeer>(desktop_->name());
        ASSERT_TRUE(peer_->ok());
        std::random_device rd;
        address_ = "mainwindow" + std::to_string(getpid()) + "-" + std::to_string(rd());
        marker_ = "TessellinkClientRunned" + std::to_string(getuid()) + "_" + Common::SrvUsrCode(address_, "");
        // "/autorun" takes the first argument, so the settings are found where a user's are:
        // "~/.tqclient/tqclient.conf", which a child without HOME reads below its working folder.
        std::filesystem::create_directories(dir_.path() + "/~/.tqclient");
        tqtest::WriteFile(dir_.path() + "/~/.tqclient/tqclient.conf",
                          "[Application]\nResources = " + tqtest::SourceDir() + "/res\n\n[Connection]\nAddress = " +
                              address_ + "\n\n[User]\nLogLevel = 2\nLogOnlyConsole = 1\n\n[MainFrame]\nWidth = 640\nHeight = 480\n");
    }
    void TearDown() override { boost::interprocess::shared_memory_object::remove(marker_.c_str()); }

    std::unique_ptr<tqtest::Subprocess> Start(const std::vector<std::string>& args, const std::string& tag)
    {
        std::vector<std::string> argv{tqtest::BinaryDir() + "/tqclient"};
        argv.insert(argv.end(), args.begin(), args.end());
        tqtest::Subprocess::Options options;
        options.cwd = dir_.path();
        options.env = {{"HOME", std::nullopt}, {"DISPLAY", desktop_->name()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        options.stdout_path = dir_.file(tag + ".out");
        options.stderr_path = dir_.file(tag + ".err");
        return std::make_unique<tqtest::Subprocess>(argv, options);
    }
    std::string Out(const std::string& tag) { return tqtest::ReadFile(dir_.file(tag + ".out")); }

    // The window whose _NET_WM_PID is `pid`, searched below the root (openbox frames windows).
    xcb_window_t FindByPid(pid_t pid) { return Search(peer_->root(), static_cast<std::uint32_t>(pid), 0); }
    xcb_window_t Search(xcb_window_t parent, std::uint32_t pid, int depth)
    {
        auto* tree = xcb_query_tree_reply(peer_->connection(), xcb_query_tree(peer_->connection(), parent), nullptr);
        if (tree == nullptr)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i)
        {
            if (peer_->Property32(children[i], "_NET_WM_PID") == std::vector<std::uint32_t>{pid})
                found = children[i];
            else if (depth < 2)
                found = Search(children[i], pid, depth + 1);
        }
        std::free(tree);
        return found;
    }
    bool SkipsTaskbar(xcb_window_t id)
    {
        const auto states = peer_->States(id);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") != states.end();
    }

    tqtest::DesktopDisplay* desktop_ = nullptr;
    std::unique_ptr<tqtest::XPeer> peer_;
    tqtest::TempDir dir_;
    std::string address_;
    std::string marker_;
};

TEST_F(MainWindow, AutorunStartsMinimisedAndAHandedOverLinkBringsItForward)
{
    auto first = Start({"/autorun"}, "first");
    xcb_window_t id = 0;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (id = FindByPid(first->pid())) != 0; }, 30s)) << Out("first");
    // A borderless toolkit window: decorations off through _MOTIF_WM_HINTS.
    EXPECT_EQ(peer_->Property32(id, "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return SkipsTaskbar(id); }, 10s));
    std::this_thread::sleep_for(300ms); // the window manager has had its chance to show it
    EXPECT_FALSE(peer_->Viewable(id));

    // A second start with a conference link hands it over and brings the window forward.
    auto second = Start({"tq://conference/abc"}, "second");
    EXPECT_EQ(second->ExitCode(60s), 0) << Out("second");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return peer_->Viewable(id); }, 10s)) << Out("first");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !SkipsTaskbar(id); }, 10s));

    // Closed as a window manager would: the program ends.
    peer_->SendDeleteRequest(id);
    EXPECT_EQ(first->ExitCode(30s), 0) << Out("first");
    EXPECT_NE(Out("first").find("The application perform ending"), std::string::npos) << Out("first");
}

} // namespace
