// The check at the end of scripts/test (scripts/leftovers): it names what a test run left
// behind (its programs still running, with the bus sockets they hold in /tmp, and what remains
// in its temporary folder), ends it and removes it, and fails the run for it, while leaving
// alone programs without the run's mark.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace
{

using namespace std::chrono_literals;

struct CheckResult
{
    int exit_code = -1;
    std::string output;
};

CheckResult Check(const tqtest::TempDir& dir, const std::string& mark, const std::string& run_folder)
{
    tqtest::Subprocess::Options options;
    options.stdout_path = dir.file("check.out");
    options.stderr_path = dir.file("check.err");
    tqtest::Subprocess check({tqtest::SourceDir() + "/scripts/leftovers", mark, run_folder}, options);
    CheckResult run;
    run.exit_code = check.ExitCode(60s);
    run.output = tqtest::ReadFile(dir.file("check.out")) + tqtest::ReadFile(dir.file("check.err"));
    return run;
}

TEST(Leftovers, ARunThatLeftNothingPassesAndItsFolderGoes)
{
    tqtest::TempDir dir;
    const std::string run_folder = dir.file("run");
    std::filesystem::create_directories(run_folder);
    const CheckResult run = Check(dir, "TQ_TEST_RUN=nothing-" + std::to_string(::getpid()), run_folder);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(std::filesystem::exists(run_folder));
}

TEST(Leftovers, WhatTheRunLeftIsNamedEndedAndRemovedAndNothingElseIsTouched)
{
    tqtest::TempDir dir;
    const std::string mark = "TQ_TEST_RUN=left-" + std::to_string(::getpid());
    const std::string run_folder = dir.file("run");
    std::filesystem::create_directories(run_folder + "/tqtest-abc123");
    tqtest::WriteFile(run_folder + "/tqtest-abc123/xvfb.log", "");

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
    EXPECT_NE(run.output.find(run_folder + "/tqtest-abc123 remains"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(std::to_string(bystander.pid())), std::string::npos) << run.output;

    EXPECT_TRUE(bus.Wait(10s));
    EXPECT_TRUE(bystander.Running());
    EXPECT_FALSE(std::filesystem::exists(run_folder));
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    std::filesystem::remove(socket_path);
}

} // namespace
