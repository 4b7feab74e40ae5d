// The check at the end of scripts/test (scripts/leftovers): it names what a test run left
// behind (its programs still running, with the bus sockets they hold in /tmp, what remains in
// its temporary folder, what it made in the homes it gave its programs, the single-instance
// markers of its programs in /dev/shm, and the sockets its X servers left in /tmp/.X11-unix),
// ends it and removes it, and fails the run for it, while leaving alone programs, markers and
// sockets without the run's mark.

#include "tests/support/OwnHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

struct CheckResult
{
    int exit_code = -1;
    std::string output;
};

CheckResult Leftovers(const tqtest::TempDir& dir, const std::vector<std::string>& args)
{
    tqtest::Subprocess::Options options;
    options.stdout_path = dir.file("check.out");
    options.stderr_path = dir.file("check.err");
    std::vector<std::string> argv{tqtest::SourceDir() + "/scripts/leftovers"};
    argv.insert(argv.end(), args.begin(), args.end());
    tqtest::Subprocess check(argv, options);
    CheckResult run;
    run.exit_code = check.ExitCode(60s);
    run.output = tqtest::ReadFile(dir.file("check.out")) + tqtest::ReadFile(dir.file("check.err"));
    return run;
}

// Makes the run's folder as scripts/test does before its tests.
// The run folders started by the test now running.
std::vector<std::string>& StartedRuns()
{
    static std::vector<std::string> runs;
    return runs;
}

// Ends, when the test ends, the marker watchers of the runs it started that its checks did
// not end (a check removes its run's folder): a test that stopped at a failed assertion
// leaves no watcher running.
struct WatchersEndWithTheTest
{
    WatchersEndWithTheTest() { StartedRuns().clear(); }
    ~WatchersEndWithTheTest()
    {
        for (const std::string& folder : StartedRuns())
        {
            const std::string pid = tqtest::ReadFile(folder + "/watcher.pid");
            if (!pid.empty() && std::atoi(pid.c_str()) > 1)
                ::kill(-std::atoi(pid.c_str()), SIGTERM);
        }
        StartedRuns().clear();
    }
};

// Removes, when the test ends, the files a test made in /dev/shm, also after a failed
// assertion.
struct ShmFilesEndWithTheTest
{
    std::vector<std::string> names;
    ~ShmFilesEndWithTheTest()
    {
        for (const std::string& name : names)
            std::filesystem::remove("/dev/shm/" + name);
    }
};

void Start(const tqtest::TempDir& dir, const std::string& mark, const std::string& run_folder)
{
    StartedRuns().push_back(run_folder);
    const CheckResult started = Leftovers(dir, {"start", mark, run_folder});
    ASSERT_EQ(started.exit_code, 0) << started.output;
}

CheckResult Check(const tqtest::TempDir& dir, const std::string& mark, const std::string& run_folder)
{
    return Leftovers(dir, {mark, run_folder});
}

TEST(Leftovers, ARunThatLeftNothingPassesAndItsFolderGoes)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    const std::string mark = "TQ_TEST_RUN=nothing-" + std::to_string(::getpid());
    const std::string run_folder = dir.file("run");
    ASSERT_NO_FATAL_FAILURE(Start(dir, mark, run_folder));
    // The run's programs find their user's home in the run's password database.
    EXPECT_NE(tqtest::ReadFile(run_folder + "/passwd").find(":" + run_folder + "/passwd-home:"), std::string::npos);
    const CheckResult run = Check(dir, mark, run_folder);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(std::filesystem::exists(run_folder));
}

TEST(Leftovers, WhatTheRunLeftIsNamedEndedAndRemovedAndNothingElseIsTouched)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    const std::string mark = "TQ_TEST_RUN=left-" + std::to_string(::getpid());
    const std::string run_folder = dir.file("run");
    ASSERT_NO_FATAL_FAILURE(Start(dir, mark, run_folder));
    std::filesystem::create_directories(run_folder + "/tmp/tqtest-abc123");
    tqtest::WriteFile(run_folder + "/tmp/tqtest-abc123/xvfb.log", "");

    // A session bus of the run, as an autolaunch starts it: its socket in /tmp, its process
    // carrying the mark. And a program of someone else's: the same, without the mark.
    tqtest::Subprocess::Options marked;
    marked.env["TQ_TEST_RUN"] = mark.substr(std::strlen("TQ_TEST_RUN="));
    marked.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    marked.stdout_path = dir.file("bus-address");
    tqtest::Subprocess bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                            "--address=unix:tmpdir=/tmp"},
                           marked);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !tqtest::ReadFile(dir.file("bus-address")).empty(); }, 20s));
    const std::string address = tqtest::ReadFile(dir.file("bus-address"));
    const auto from = address.find("path=") + 5;
    const std::string socket_path = address.substr(from, address.find_first_of(",\n", from) - from);
    ASSERT_EQ(socket_path.rfind("/tmp/dbus-", 0), 0u) << address;
    tqtest::Subprocess::Options other;
    other.env["TQ_TEST_RUN"] = "another-run";
    tqtest::Subprocess bystander({"sleep", "600"}, other);

    const CheckResult run = Check(dir, mark, run_folder);

    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("process " + std::to_string(bus.pid()) + " still running: dbus-daemon --session"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(socket_path + " remains"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(run_folder + "/tmp/tqtest-abc123 remains"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(std::to_string(bystander.pid())), std::string::npos) << run.output;

    EXPECT_TRUE(bus.Wait(10s));
    EXPECT_TRUE(bystander.Running());
    EXPECT_FALSE(std::filesystem::exists(run_folder));
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    std::filesystem::remove(socket_path);
}

// Keeps an ended X server's display number from being taken while the check runs: a server
// that starts takes the lowest number whose lock names no live process, and makes its socket
// anew on that path, so on a busy machine the left socket could be replaced before the check
// looks. The lock is made to name this process, as the server's own does; removed by the
// returned guard.
struct DisplayNumberHeld
{
    explicit DisplayNumberHeld(const std::string& display) : lock("/tmp/.X" + display.substr(1) + "-lock")
    {
        const std::string next = lock + ".tq-" + std::to_string(::getpid());
        {
            std::ofstream out(next);
            out << std::string(10 - std::min<std::size_t>(10, std::to_string(::getpid()).size()), ' ') << ::getpid()
                << '\n';
        }
        std::filesystem::rename(next, lock);
    }
    ~DisplayNumberHeld()
    {
        std::error_code ignored;
        std::filesystem::remove(lock, ignored);
    }
    DisplayNumberHeld(const DisplayNumberHeld&) = delete;
    DisplayNumberHeld& operator=(const DisplayNumberHeld&) = delete;
    std::string lock;
};

// X servers killed at a test's end, one of the run's and one of no run's: each leaves its
// socket in /tmp/.X11-unix with nobody listening. The check names and removes the run's, and
// leaves the other's alone (it removes only what it names; another server may take that
// number meanwhile).
TEST(Leftovers, AnXSocketThatTheRunsServerLeftIsNamedAndRemovedAndNoOtherOne)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    const std::string mark = "TQ_TEST_RUN=xsocket-" + std::to_string(::getpid());
    const std::string run_folder = dir.file("run");
    ASSERT_NO_FATAL_FAILURE(Start(dir, mark, run_folder));

    struct Server
    {
        std::string run, display;
        std::unique_ptr<tqtest::Subprocess> process;
        tqtest::XServerSocket socket;
    };
    std::vector<Server> servers(2);
    servers[0].run = mark.substr(std::strlen("TQ_TEST_RUN="));
    servers[1].run = "another-run";
    // Display numbers far above those the suite's other displays take (the lowest free ones).
    // A server that ends removes its socket by its path: one of the lowest numbers, freed by a
    // server on its way out and taken at once by one of these, can lose its socket to that late
    // removal, and the check then rightly finds nothing left (seen twice in full runs).
    int next_number = 600 + static_cast<int>(::getpid() % 300);
    const auto taken = [](int n) {
        return std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
               std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
    };
    for (std::size_t i = 0; i < servers.size(); ++i)
    {
        while (taken(next_number))
            ++next_number;
        tqtest::Subprocess::Options options;
        options.env["TQ_TEST_RUN"] = servers[i].run;
        options.stdout_path = dir.file("display-" + std::to_string(i));
        servers[i].process = std::make_unique<tqtest::Subprocess>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(next_number++), "-displayfd", "1", "-nolisten", "tcp",
                                     "-noreset"},
            options);
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return tqtest::ReadFile(options.stdout_path).find('\n') != std::string::npos; }, 120s));
        const std::string number = tqtest::ReadFile(options.stdout_path);
        servers[i].display = ":" + number.substr(0, number.find('\n'));
        servers[i].socket = tqtest::XServerSocket::Of(servers[i].display);
        ASSERT_NE(servers[i].socket.inode, 0u) << servers[i].socket.path;
    }
    const std::string& own = servers[0].socket.path;
    const std::string& other = servers[1].socket.path;
    // The watcher notes the run's server once it listens. Its look goes through every
    // process's descriptors, which on a loaded machine, with other runs' looks beside it,
    // has taken more than 20 s: the wait is the suite's limit for what never comes.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return tqtest::ReadFile(run_folder + "/xsockets").find(own.substr(own.rfind('/') + 1) + " ") != std::string::npos; },
        60s))
        << tqtest::ReadFile(run_folder + "/xsockets");
    std::vector<std::unique_ptr<DisplayNumberHeld>> held;
    for (Server& server : servers)
    {
        held.push_back(std::make_unique<DisplayNumberHeld>(server.display));
        server.process->KillGroup();
    }

    const CheckResult run = Check(dir, mark, run_folder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(own + " remains"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(other), std::string::npos) << run.output;
    EXPECT_FALSE(servers[0].socket.LeftBehind()) << own;
    // What this test's servers left.
    for (const Server& server : servers)
        if (server.socket.LeftBehind())
            std::filesystem::remove(server.socket.path);
}

// The check ends the run's marker watcher by its process id, and only while that process is
// still the watcher: one that ended early leaves its id to whichever program gets it next.
TEST(Leftovers, AWatcherThatEndedEarlyLeavesTheProgramNowUnderItsIdAlone)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    const std::string mark = "TQ_TEST_RUN=watcher-" + std::to_string(::getpid());
    const std::string run_folder = dir.file("run");
    ASSERT_NO_FATAL_FAILURE(Start(dir, mark, run_folder));
    const pid_t watcher = std::stoi(tqtest::ReadFile(run_folder + "/watcher.pid"));
    ASSERT_EQ(::kill(-watcher, SIGTERM), 0);
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return tqtest::ReadFile("/proc/" + std::to_string(watcher) + "/cmdline").empty(); }, 20s));

    // A program of its own process group, as the watcher was, under the id the file names.
    tqtest::Subprocess other(std::vector<std::string>{"sleep", "600"}, {});
    tqtest::WriteFile(run_folder + "/watcher.pid", std::to_string(other.pid()) + "\n");
    const CheckResult run = Check(dir, mark, run_folder);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("the marker watcher ended before the check"), std::string::npos) << run.output;
    EXPECT_TRUE(other.Running());
}

// Two runs side by side, as two checkouts' runs on one machine: each one's program writes into
// the homes it was given and makes a single-instance marker; the first run's is killed, as a
// test's end kills it, and leaves the marker behind, the second's still runs at both checks.
// Each check names and removes what its own run made (ending the program that holds a marker),
// and neither blames the other run, nor a marker a program without a run's mark made.
TEST(Leftovers, WhatARunMadeInItsHomesAndItsProgramsMarkersFailItAndOnlyIt)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    struct Run
    {
        std::string mark, folder, marker;
        std::unique_ptr<tqtest::Subprocess> program;
    };
    const std::string prefix = "TessellinkClientRunned" + std::to_string(::getuid()) + "_";
    const std::string tag = std::to_string(::getpid());
    std::vector<Run> runs(2);
    runs[0] = {"TQ_TEST_RUN=homes-a-" + tag, dir.file("a"), prefix + "leftovers-a-" + tag, nullptr};
    runs[1] = {"TQ_TEST_RUN=homes-b-" + tag, dir.file("b"), prefix + "leftovers-b-" + tag, nullptr};
    for (Run& run : runs)
    {
        ASSERT_NO_FATAL_FAILURE(Start(dir, run.mark, run.folder));
        // A program of the run: its store in HOME, a cookie in its password-database home, and
        // its marker held open for as long as it runs.
        tqtest::Subprocess::Options options;
        options.env["TQ_TEST_RUN"] = run.mark.substr(std::strlen("TQ_TEST_RUN="));
        options.env["HOME"] = run.folder + "/home";
        options.env["PASSWD_HOME"] = run.folder + "/passwd-home";
        options.env["MARKER"] = "/dev/shm/" + run.marker;
        run.program = std::make_unique<tqtest::Subprocess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec 3>\"$MARKER\"; mkdir -p \"$HOME/.tqclient/bG9jYWxob3N0OjE\" "
                                     "\"$PASSWD_HOME/.config/pulse\" && touch \"$PASSWD_HOME/.config/pulse/cookie\" "
                                     "&& exec sleep 600"},
            options);
    }
    // A marker of a program that carries no run's mark, left behind too.
    const std::string stranger = prefix + "leftovers-none-" + tag;
    const ShmFilesEndWithTheTest shm{{runs[0].marker, runs[1].marker, stranger}};
    tqtest::WriteFile("/dev/shm/" + stranger, "");
    // The watcher notes a marker once it has seen the program of the run that holds it (the
    // same look as for the X socket above, and the same limit).
    for (const Run& run : runs)
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return tqtest::ReadFile(run.folder + "/markers").find(run.marker) != std::string::npos; }, 60s))
            << tqtest::ReadFile(run.folder + "/markers");
    runs[0].program.reset();

    const CheckResult a = Check(dir, runs[0].mark, runs[0].folder);
    EXPECT_EQ(a.exit_code, 1) << a.output;
    EXPECT_NE(a.output.find("/dev/shm/" + runs[0].marker + " remains"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find(runs[0].folder + "/home/.tqclient was made in the home the run's programs were given as HOME"),
              std::string::npos)
        << a.output;
    EXPECT_NE(a.output.find(runs[0].folder + "/passwd-home/.config/pulse/cookie was made in the home the run's "
                                             "password database names"),
              std::string::npos)
        << a.output;
    EXPECT_EQ(a.output.find(runs[1].marker), std::string::npos) << a.output;
    EXPECT_EQ(a.output.find(runs[1].folder), std::string::npos) << a.output;
    EXPECT_EQ(a.output.find(stranger), std::string::npos) << a.output;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + runs[0].marker));
    EXPECT_FALSE(std::filesystem::exists(runs[0].folder));
    // The other run's program, marker and folder are still there for its own check.
    EXPECT_TRUE(runs[1].program->Running());
    EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + runs[1].marker));
    EXPECT_TRUE(std::filesystem::exists(runs[1].folder + "/home/.tqclient"));

    const CheckResult b = Check(dir, runs[1].mark, runs[1].folder);
    EXPECT_EQ(b.exit_code, 1) << b.output;
    EXPECT_NE(b.output.find("process " + std::to_string(runs[1].program->pid()) + " still running"),
              std::string::npos)
        << b.output;
    EXPECT_NE(b.output.find("/dev/shm/" + runs[1].marker + " remains"), std::string::npos) << b.output;
    EXPECT_EQ(b.output.find(stranger), std::string::npos) << b.output;
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + runs[1].marker));
    EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + stranger));

}

// Every run's watcher sees every marker made on the machine. Forty markers of another run's
// programs, made just before this run's program makes its own, do not hold up the noting of
// this run's marker: a marker held by a program without the mark is passed over at once.
TEST(Leftovers, OtherRunsMarkersDoNotHoldUpTheNotingOfTheRunsOwn)
{
    tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
    const std::string prefix = "TessellinkClientRunned" + std::to_string(::getuid()) + "_";
    const std::string tag = std::to_string(::getpid());
    const std::string mark = "TQ_TEST_RUN=busy-" + tag;
    const std::string folder = dir.file("run");
    ASSERT_NO_FATAL_FAILURE(Start(dir, mark, folder));

    const std::string own = prefix + "busy-own-" + tag;
    ShmFilesEndWithTheTest shm{{own}};
    for (int i = 1; i <= 40; ++i)
        shm.names.push_back(prefix + "others-" + tag + "-" + std::to_string(i));
    const std::string others_prefix = "/dev/shm/" + prefix + "others-" + tag + "-";
    tqtest::Subprocess::Options others;
    others.env["PREFIX"] = others_prefix;
    tqtest::Subprocess other({"bash", "-c", "for i in $(seq 40); do exec {fd}>\"$PREFIX$i\"; done; exec sleep 600"},
                             others);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return std::filesystem::exists(others_prefix + "40"); }));

    tqtest::Subprocess::Options options;
    options.env["TQ_TEST_RUN"] = mark.substr(std::strlen("TQ_TEST_RUN="));
    options.env["MARKER"] = "/dev/shm/" + own;
    tqtest::Subprocess program({"sh", "-c", "exec 3>\"$MARKER\"; exec sleep 600"}, options);
    // Each of the others' markers is looked at for a second: one after another, the forty
    // held the run's own back for forty seconds.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return tqtest::ReadFile(folder + "/markers").find(own) != std::string::npos; }, 20s))
        << tqtest::ReadFile(folder + "/markers");
    EXPECT_EQ(tqtest::ReadFile(folder + "/markers").find("others-"), std::string::npos);

    other.KillGroup();
    program.KillGroup();
    const CheckResult check = Check(dir, mark, folder);
    EXPECT_NE(check.output.find("/dev/shm/" + own + " remains"), std::string::npos) << check.output;
}

// Test programs run as scripts/test runs them leave the homes they find, and /dev/shm, alone:
// each case runs tests of another test program with the run's mark, a run folder of its own
// as scripts/test makes it (its HOME and, through libnss_wrapper, its user's home in the
// password database), then the run's leftovers check. The cases are the ways the suite used to
// reach the tester's home: real programs started without HOME (their store goes to the home the
// password database names), the main window built inside the test program (its store goes to
// HOME), an in-process sound client (its cookie goes to HOME) and real programs killed at the
// test's end (their single-instance markers stayed in /dev/shm).
TEST(TestHomes, TestProgramsLeaveTheHomesTheyFindAndDevShmAlone)
{
    struct Case
    {
        const char* program;
        const char* filter;
    };
    for (const Case& c : {
             Case{"client_tests", "Members/EvenGridApp.EveryMemberHasATileWhereThePositionerPutsIt/1"},
             Case{"client_tests", "MainFrameInProcess.HotPlugReportsReachTheWindowAfterTheirDelays"},
             Case{"devices_tests", "SoundTest.SettingsGiveGainVolumeAndAMutedStart"},
         })
    {
        SCOPED_TRACE(std::string(c.program) + " " + c.filter);
        tqtest::TempDir dir;
    const WatchersEndWithTheTest watchers;
        const std::string run = dir.file("run");
        const std::string mark = "TQ_TEST_RUN=homes-" + std::to_string(::getpid());
        ASSERT_NO_FATAL_FAILURE(Start(dir, mark, run));

        tqtest::Subprocess::Options options;
        options.env = tqtest::WrapperEnv();
        options.env["TQ_TEST_RUN"] = mark.substr(mark.find('=') + 1);
        options.env["TMPDIR"] = run + "/tmp";
        options.env["HOME"] = run + "/home";
        options.env["NSS_WRAPPER_PASSWD"] = run + "/passwd";
        options.env["NSS_WRAPPER_GROUP"] = run + "/group";
        for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            options.env[xdg] = std::nullopt;
        options.stdout_path = dir.file("tests.out");
        options.stderr_path = dir.file("tests.err");
        const auto output = [&] { return tqtest::ReadFile(dir.file("tests.out")) + tqtest::ReadFile(dir.file("tests.err")); };
        {
            tqtest::Subprocess tests({tqtest::BinaryDir() + "/tests/" + c.program, std::string("--gtest_filter=") + c.filter},
                                     options);
            EXPECT_EQ(tests.ExitCode(600s), 0) << output();
        }
        EXPECT_NE(output().find("[  PASSED  ] 1 test"), std::string::npos) << output();

        const CheckResult check = Check(dir, mark, run);
        EXPECT_EQ(check.exit_code, 0) << check.output;
        EXPECT_EQ(check.output, "");
    }
}

} // namespace
