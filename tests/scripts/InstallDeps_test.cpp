// Setting up the build machine with scripts/install-deps, against stand-ins for the
// package tools on PATH: a dpkg-query that reports one package missing and an apt-get that
// finds the package system locked by another apt (two set-ups at once, or an unattended
// upgrade) unless it was told to wait for the lock.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

void Tool(const tqtest::TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir.file("bin/" + name);
    tqtest::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every apt-get run waits for the package system's lock rather than failing at once.
TEST(InstallDeps, AptWaitsForTheLockHeldByAnotherApt)
{
    tqtest::TempDir dir;
    ::mkdir(dir.file("bin").c_str(), 0755);
    const std::string calls = dir.file("apt-calls");
    Tool(dir, "id", "echo 0\n");
    Tool(dir, "dpkg-query", "[ \"$3\" = xclip ] || printf 'install ok installed'\n");
    // The lock is held: only a run that waits for it (a positive timeout) gets it.
    Tool(dir, "apt-get",
         "echo \"$*\" >> '" + calls + "'\n"
         "for a in \"$@\"; do case $a in DPkg::Lock::Timeout=[1-9]*) exit 0;; esac; done\n"
         "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2\n"
         "exit 100\n");

    tqtest::Subprocess::Options options;
    options.env["PATH"] = dir.file("bin") + ":/usr/bin:/bin";
    options.stderr_path = dir.file("stderr");
    tqtest::Subprocess child({tqtest::SourceDir() + "/scripts/install-deps"}, options);
    ASSERT_EQ(child.ExitCode(60s), 0) << tqtest::ReadFile(dir.file("stderr"));

    const auto runs = Lines(tqtest::ReadFile(calls));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find("update"), std::string::npos);
    EXPECT_NE(runs[1].find("install"), std::string::npos);
    EXPECT_NE(runs[1].find(" xclip"), std::string::npos);
}

} // namespace
