// A test program of the real client leaves the machine as it found it: when it has ended,
// nothing it started runs on (the desktop, the window manager, PulseAudio and anything they
// started, a bus a library autolaunched among them) and no folder it made remains in the
// temporary folder, the desktop it kept for its whole run included. The same when a signal
// ends it in the middle of a test, and an X server leaves nothing of its own in /tmp.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/InstanceMarkers.h"
#include "tests/support/LiveProcesses.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbDisplay.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace client_clean_exit
{

namespace
{

// Set for the program under watch: its temporary folder, which marks it and everything it
// starts.
constexpr const char* kMark = "TQ_CLEAN_EXIT_MARK";

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// What the program under watch does: a user signed in with the shared desktop, a private
// PulseAudio, keyring and server; the rig ends the client, the desktop is left to the exit.
TEST(CleanExitChild, DISABLED_SignsInOnTheSharedDesktop)
{
    if (std::getenv(kMark) == nullptr)
        GTEST_SKIP() << "run by CleanExit only";
    const tqtest::TestAccount ann = tqtest::AnnAccount();
    {
        tqtest::AppRig rig({.server = true, .pulse = true, .keyring = true, .env = {}});
        ASSERT_TRUE(rig.ok());
        rig.Server().AddAccount(ann);
        auto& app = rig.Start("ann", tqtest::Merge(rig.SignIn(ann), {{"MainFrame", {{"HideToTray", "0"}}}}));
        ASSERT_NE(app.Window(), 0u) << app.Log();
        ASSERT_TRUE(rig.Server().WaitFor([&] { return rig.Server().SessionOf(ann.id).has_value(); }, 60s)) << app.Log();
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode("localhost:" + std::to_string(rig.Server().Port()), ann.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }
}

// Each case runs one test of this program in a process of its own, as CTest does: the real
// client signed in through the rig, and the main window in the test's own process, signed in
// with its HOME in the test's folder (its sound devices use PulseAudio from that process).
TEST(CleanExit, ProgramsOfTheRealClientsTestsLeaveNoProcessAndNoFolder)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* test : {"CleanExitChild.DISABLED_SignsInOnTheSharedDesktop",
                             "MainFrameSignedIn.TheCallersBoxSaysHowTheCallEnded"})
    {
        SCOPED_TRACE(test);
        tqtest::TempDir tmp;
        tqtest::TempDir logs;
        tqtest::Subprocess::Options options;
        options.env["TMPDIR"] = tmp.path();
        options.env[kMark] = tmp.path();
        options.stdout_path = logs.file("out");
        options.stderr_path = logs.file("err");
        tqtest::Subprocess child({self, "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + test},
                                 options);
        ASSERT_EQ(child.ExitCode(240s), 0) << tqtest::ReadFile(logs.file("out")) << tqtest::ReadFile(logs.file("err"));
        ASSERT_NE(tqtest::ReadFile(logs.file("out")).find("[  PASSED  ] 1 test"), std::string::npos)
            << tqtest::ReadFile(logs.file("out"));

        // A process killed a moment ago may still be on its way out.
        const std::string mark = std::string(kMark) + "=" + tmp.path();
        tqtest::WaitUntil([&] { return tqtest::ProcessesWithEnvironment(mark).empty(); }, 10s);
        const auto left = tqtest::ProcessesWithEnvironment(mark);
        EXPECT_EQ(Joined(left), "");
        EXPECT_EQ(Joined(Entries(tmp.path())), "");
        // This test ends what was left all the same.
        for (const auto& line : left)
            ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
    }
}

// An X server ended by its test, at a stop or with its object, removes its socket in
// /tmp/.X11-unix: a killed one leaves it to every later run.
TEST(CleanExit, AnXServerEndedByItsTestRemovesItsSocket)
{
    for (const bool stop : {true, false})
    {
        SCOPED_TRACE(stop ? "Stop" : "the object's end");
        auto display = std::make_unique<tqtest::XvfbDisplay>();
        const std::string name = display->name();
        ASSERT_FALSE(name.empty()) << tqtest::ReadFile(display->log());
        const auto running = tqtest::XServerSocket::Of(name);
        ASSERT_NE(running.inode, 0u) << running.path;
        if (stop)
            display->Stop();
        display.reset();
        EXPECT_FALSE(running.LeftBehind()) << running.path << " remains";
    }
}

// The program ended by a signal below: the shared desktop, a private PulseAudio and keyring,
// the test server and the real client signed in. It writes the desktop's name and the
// client's single-instance marker to the file named by TQ_CLEAN_EXIT_READY once all is up,
// then waits to be ended.
TEST(CleanExitChild, DISABLED_WaitsForASignalWithEverythingStarted)
{
    const char* ready = std::getenv("TQ_CLEAN_EXIT_READY");
    if (std::getenv(kMark) == nullptr || ready == nullptr)
        GTEST_SKIP() << "run by CleanExit only";
    const tqtest::TestAccount ann = tqtest::AnnAccount();
    tqtest::AppRig rig({.server = true, .pulse = true, .keyring = true, .env = {}});
    ASSERT_TRUE(rig.ok());
    rig.Server().AddAccount(ann);
    auto& app = rig.Start("ann", tqtest::Merge(rig.SignIn(ann), {{"MainFrame", {{"HideToTray", "0"}}}}));
    ASSERT_NE(app.Window(), 0u) << app.Log();
    ASSERT_TRUE(rig.Server().WaitFor([&] { return rig.Server().SessionOf(ann.id).has_value(); }, 60s)) << app.Log();
    const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                               Common::SrvUsrCode("localhost:" + std::to_string(rig.Server().Port()), ann.login);
    tqtest::WriteFile(std::string(ready) + ".part", rig.Desktop().name() + "\n" + marker + "\n");
    std::filesystem::rename(std::string(ready) + ".part", ready);
    // The limit only keeps a parent that never sends the signal from leaving this running.
    tqtest::WaitUntil([] { return false; }, 300s);
    FAIL() << "no signal came";
}

// A test program ended by a signal in the middle of a test, with a desktop, a sound server, a
// keyring and the client running: SIGTERM (a time limit, CI's cancel) and SIGINT (Ctrl-C) end
// it in order, so that within seconds nothing it started runs and nothing it made is left
// (its folders, the client's marker, the X server's socket); SIGKILL leaves it no say, and
// still nothing it started runs on. The three run side by side.
TEST(CleanExit, ATestProgramEndedByASignalLeavesNothingRunningAndInOrderNothingMade)
{
    struct Case
    {
        int signal;
        bool in_order;
        std::unique_ptr<tqtest::TempDir> tmp, logs;
        std::unique_ptr<tqtest::Subprocess> program;
        std::string mark, display, marker;
        tqtest::XServerSocket x_server;
    };
    std::vector<Case> cases;
    cases.push_back({SIGTERM, true, {}, {}, {}, {}, {}, {}, {}});
    cases.push_back({SIGINT, true, {}, {}, {}, {}, {}, {}, {}});
    cases.push_back({SIGKILL, false, {}, {}, {}, {}, {}, {}, {}});
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (Case& c : cases)
    {
        c.tmp = std::make_unique<tqtest::TempDir>();
        c.logs = std::make_unique<tqtest::TempDir>();
        c.mark = std::string(kMark) + "=" + c.tmp->path();
        tqtest::Subprocess::Options options;
        options.env["TMPDIR"] = c.tmp->path();
        options.env[kMark] = c.tmp->path();
        options.env["TQ_CLEAN_EXIT_READY"] = c.logs->file("ready");
        options.stdout_path = c.logs->file("out");
        options.stderr_path = c.logs->file("err");
        c.program = std::make_unique<tqtest::Subprocess>(
            std::vector<std::string>{self, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=CleanExitChild.DISABLED_WaitsForASignalWithEverythingStarted"},
            options);
    }
    const auto output = [](const Case& c) {
        return tqtest::ReadFile(c.logs->file("out")) + tqtest::ReadFile(c.logs->file("err"));
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(strsignal(c.signal));
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return std::filesystem::exists(c.logs->file("ready")) || !c.program->Running(); }, 240s))
            << output(c);
        const std::string ready = tqtest::ReadFile(c.logs->file("ready"));
        ASSERT_FALSE(ready.empty()) << output(c);
        c.display = ready.substr(0, ready.find('\n'));
        c.marker = ready.substr(ready.find('\n') + 1);
        c.marker.pop_back();
        c.x_server = tqtest::XServerSocket::Of(c.display);
        ASSERT_NE(c.x_server.inode, 0u) << c.x_server.path;
    }

    for (Case& c : cases)
        c.program->Signal(c.signal);
    for (Case& c : cases)
    {
        SCOPED_TRACE(strsignal(c.signal));
        // Generous for two loaded cores: a quiet machine takes about a second.
        EXPECT_EQ(c.program->ExitCode(60s), -1000 - c.signal) << output(c);
        tqtest::WaitUntil([&] { return tqtest::ProcessesWithEnvironment(c.mark).empty(); }, 30s);
        const auto left = tqtest::ProcessesWithEnvironment(c.mark);
        EXPECT_EQ(Joined(left), "") << output(c);
        EXPECT_FALSE(c.x_server.LeftBehind()) << c.x_server.path << " remains";
        if (c.in_order)
        {
            EXPECT_EQ(Joined(Entries(c.tmp->path())), "") << output(c);
            EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + c.marker)) << c.marker << "\n" << output(c);
        }
        // This test ends what was left all the same (asked first: an X server removes its
        // socket then), and removes the marker.
        for (const auto& line : left)
            ::kill(static_cast<pid_t>(std::stol(line)), SIGTERM);
        tqtest::WaitUntil([&] { return tqtest::ProcessesWithEnvironment(c.mark).empty(); }, 10s);
        for (const auto& line : tqtest::ProcessesWithEnvironment(c.mark))
            ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
        tqtest::WaitUntil([&] { return tqtest::ProcessesWithEnvironment(c.mark).empty(); }, 10s);
        tqtest::RemoveAbandonedMarkers({c.marker});
    }
}

} // namespace

} // namespace client_clean_exit
