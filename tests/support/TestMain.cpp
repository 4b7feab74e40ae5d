// Shared main of every test program: the loggers exist before any test runs, as
// they do after start-up in the real program.
#include "app/Logger.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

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
    return RUN_ALL_TESTS();
}

// Fontconfig, under cairo's font selection (every test that draws text), keeps patterns it never frees for the life of
// the process; they are not ours to release.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
