// Shared main of every test program: the loggers exist before any test runs, as
// they do after start-up in the real program.
#include "app/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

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
    return RUN_ALL_TESTS();
}

// Fontconfig, under cairo's font selection (every test that draws text), keeps patterns it never frees for the life of
// the process; they are not ours to release.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
