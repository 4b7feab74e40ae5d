// Shared main of every test program: the loggers exist before any test runs, as
// they do after start-up in the real program.
#include "app/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnHome.h"
#include "tests/support/ProgramEnd.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace
{

// Every test runs with a home of its own, both ways the program finds "~" (HOME and the
// password database), in a folder of the test's that goes when it ends: what a test's windows
// and programs keep in "their" home (stores, settings, sound cookies, recordings) lands there,
// not in the home of whoever runs the tests, and no test finds another's.
class HomePerTest : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        dir_.emplace();
        home_.emplace(dir_->file("home"));
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        home_.reset();
        dir_.reset();
    }

    std::optional<tqtest::TempDir> dir_;
    std::optional<tqtest::ScopedHome> home_;
};

// Starts the program again with libnss_wrapper preloaded, once; false when it cannot.
bool RestartWrapped(char** argv)
{
    if (std::getenv("TQ_TEST_WRAPPED") != nullptr)
        return false;
    for (const auto& [name, value] : tqtest::WrapperEnv())
        ::setenv(name.c_str(), value->c_str(), 1);
    ::setenv("TQ_TEST_WRAPPED", "1", 1);
    ::execv("/proc/self/exe", argv);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything looks a user up: the wrapper reads its variables at the first look-up.
    if (!tqtest::PasswordDatabaseWrapped())
    {
        RestartWrapped(argv);
        std::fprintf(stderr, "The tests need libnss_wrapper.so preloaded (scripts/install-deps installs "
                             "libnss-wrapper): it could not be.\n");
        return 1;
    }
    // Whatever ends the program, what it started ends with it; SIGINT, SIGTERM and SIGHUP end it
    // in order, removing what it made. Before any thread starts and anything is started.
    tqtest::EndOnSignals();

    // The program's own home while no test runs (a suite's set-up, the exit handlers), and
    // each test's inside it. Static, so that it outlasts the exit handlers that the shared
    // desktop and sound servers register while the tests run.
    static std::optional<tqtest::TempDir> own;
    static std::optional<tqtest::ScopedHome> home;
    own.emplace();
    if (!tqtest::UseOwnPasswordDatabase(own->path()))
    {
        std::fprintf(stderr, "Could not write a password database into %s.\n", own->path().c_str());
        return 1;
    }
    home.emplace(own->file("home"));

    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new HomePerTest);

    // TQ_TEST_LOG_LEVEL shows the program's own log lines on the console (0 trace .. 6 off).
    int console_level = 6;
    if (const char* env = std::getenv("TQ_TEST_LOG_LEVEL"))
        console_level = std::atoi(env);

    Common::CreateLogger("", 0);
    for (const char* name : {"System", "Error"})
    {
        auto logger = spdlog::get(name);
        for (auto& sink : logger->sinks())
            sink->set_level(static_cast<spdlog::level::level_enum>(console_level));
    }
    tqtest::InstallLogCaptureHubs();

    // A PulseAudio client keeps a runtime folder; without one named it makes it in TMPDIR,
    // behind a link in ~/.config/pulse, and nothing removes it (a test that points HOME at a
    // folder of its own makes one more each time). The program's own clients, and those of
    // the programs it starts, use a folder of the program's instead, removed at its end.
    std::optional<tqtest::TempDir> pulse_runtime;
    if (std::getenv("PULSE_RUNTIME_PATH") == nullptr)
    {
        pulse_runtime.emplace();
        ::setenv("PULSE_RUNTIME_PATH", pulse_runtime->path().c_str(), 1);
    }
    const int result = RUN_ALL_TESTS();
    tqtest::AwaitAnOrderlyEnd();
    return result;
}

// Fontconfig, under cairo's font selection (every test that draws text), keeps patterns it never frees for the life of
// the process; they are not ours to release.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
