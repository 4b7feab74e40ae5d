// scripts/run on a fresh clone: it installs the resources where the client it starts reads
// them. The client takes "~" from the password database, not from HOME, so a run whose HOME
// points elsewhere (a sandbox, a test, sudo keeping the caller's) still finds them.
//
// The checkout is a copy of the two scripts that matter beside stand-ins for the set-up
// (install-deps and build do nothing: the suite's own client and resources stand in for
// what they would build); the password database is replaced for the run by one whose entry
// for the tester names a home in the test's folder.

#include "app/SrvUsrCode.h"
#include "tests/support/AppRig.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/OwnHome.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace
{

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RunScript, TheClientFindsItsResourcesWhateverHomeHolds)
{
    tqtest::DesktopDisplay& desktop = tqtest::SharedDesktop();
    ASSERT_TRUE(desktop.ok()) << desktop.why();
    tqtest::TempDir dir;
    const std::string checkout = dir.file("checkout");
    fs::create_directories(checkout + "/scripts");
    fs::create_directories(checkout + "/build");
    for (const char* script : {"run", "install-resources"})
        fs::copy_file(tqtest::SourceDir() + "/scripts/" + script, checkout + "/scripts/" + script);
    for (const char* stand_in : {"install-deps", "build"})
    {
        tqtest::WriteFile(checkout + "/scripts/" + stand_in, "#!/bin/sh\nexit 0\n");
        ::chmod((checkout + "/scripts/" + stand_in).c_str(), 0755);
    }
    fs::create_symlink(tqtest::ResourcesDir(), checkout + "/build/resources");
    fs::create_symlink(tqtest::BinaryDir() + "/tqclient", checkout + "/build/tqclient");

    // The tester's entry, with a home of the test's; HOME says somewhere else.
    const std::string home = dir.file("home");
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(home + "/.tqclient");
    fs::create_directories(elsewhere);
    const std::string uid = std::to_string(::getuid());
    // A server that is not there: the window stays up trying, no sign-in form hides it.
    std::random_device rd;
    const std::string login = "run" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    const std::string address = "localhost:1";
    tqtest::WriteFile(home + "/.tqclient/tqclient.conf",
                      "[Connection]\nAddress = " + address + "\n[Credentials]\nLogin = " + login +
                          "\n[User]\nLogOnlyConsole = 1\n[MainFrame]\nHideToTray = 0\n");

    tqtest::Subprocess::Options options;
    options.cwd = dir.path();
    options.env = tqtest::HomeEnv(home);
    options.env["HOME"] = elsewhere;
    options.env["DISPLAY"] = desktop.name();
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.stdout_path = dir.file("out");
    options.stderr_path = dir.file("err");
    const auto log = [&] { return tqtest::ReadFile(dir.file("out")) + tqtest::ReadFile(dir.file("err")); };
    {
        // The script ends by exec'ing the client: its process is the client's.
        tqtest::Subprocess run({checkout + "/scripts/run"}, options);
        tqtest::XPeer peer(desktop.name());
        xcb_window_t window = 0;
        tqtest::WaitUntil(
            [&] { return (window = tqtest::FindWindowByPid(peer, run.pid())) != 0 || !run.Running(); }, 120s);
        EXPECT_NE(window, 0u) << log();
        EXPECT_EQ(log().find("Can't open locale file"), std::string::npos) << log();
    }
    EXPECT_TRUE(fs::is_regular_file(home + "/.tqclient/res/en_locale.json"));
    boost::interprocess::shared_memory_object::remove(
        ("TessellinkClientRunned" + uid + "_" + Common::SrvUsrCode(address, login)).c_str());
}

} // namespace
