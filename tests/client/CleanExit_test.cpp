// A test program of the real client leaves the machine as it found it: when it has ended,
// nothing it started runs on (the desktop, the window manager, PulseAudio and anything they
// started, a bus a library autolaunched among them) and no folder it made remains in the
// temporary folder, the desktop it kept for its whole run included.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/LiveProcesses.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;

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

} // namespace
