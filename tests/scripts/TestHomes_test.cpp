// Test programs run as scripts/test runs them leave the homes they find, and /dev/shm, alone:
// each case runs tests of another test program with the run's mark, a run folder of its own
// as scripts/test makes it (its HOME and, through libnss_wrapper, its user's home in the
// password database), then the run's leftovers check. The cases are the ways the suite used to
// reach the tester's home: real programs started without HOME (their store goes to the home the
// password database names), the main window built inside the test program (its store goes to
// HOME), an in-process sound client (its cookie goes to HOME) and real programs killed at the
// test's end (their single-instance markers stayed in /dev/shm).

#include "tests/support/OwnHome.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

struct ScriptResult
{
    int exit_code = -1;
    std::string output;
};

ScriptResult Script(const tqtest::TempDir& dir, const std::vector<std::string>& args)
{
    tqtest::Subprocess::Options options;
    options.stdout_path = dir.file("script.out");
    options.stderr_path = dir.file("script.err");
    std::vector<std::string> argv{tqtest::SourceDir() + "/scripts/leftovers"};
    argv.insert(argv.end(), args.begin(), args.end());
    tqtest::Subprocess script(argv, options);
    ScriptResult result;
    result.exit_code = script.ExitCode(120s);
    result.output = tqtest::ReadFile(dir.file("script.out")) + tqtest::ReadFile(dir.file("script.err"));
    return result;
}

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
        const std::string run = dir.file("run");
        const std::string mark = "TQ_TEST_RUN=homes-" + std::to_string(::getpid());
        const ScriptResult started = Script(dir, {"start", mark, run});
        ASSERT_EQ(started.exit_code, 0) << started.output;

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

        const ScriptResult check = Script(dir, {mark, run});
        EXPECT_EQ(check.exit_code, 0) << check.output;
        EXPECT_EQ(check.output, "");
    }
}

} // namespace
