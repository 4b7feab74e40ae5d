#include "app/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(Logger, BothLoggersExistAfterStartUp)
{
    EXPECT_NE(spdlog::get("System"), nullptr);
    EXPECT_NE(spdlog::get("Error"), nullptr);
}

TEST(Logger, CaptureSeesFormattedText)
{
    tqtest::LogCapture capture("Error");
    spdlog::get("Error")->error("Test :: Step, value: {0}", 42);
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Test :: Step, value: 42");
}

TEST(Logger, CheckAllowFileWrite)
{
    tqtest::TempDir dir;
    EXPECT_TRUE(Common::CheckAllowFileWrite(dir.file("new.log")));
    EXPECT_FALSE(Common::CheckAllowFileWrite(dir.file("missing/new.log")));
    tqtest::WriteFile(dir.file("ro.log"), "x");
    chmod(dir.file("ro.log").c_str(), 0444);
    if (geteuid() != 0) // root may write anything
    {
        EXPECT_FALSE(Common::CheckAllowFileWrite(dir.file("ro.log")));
    }
}

namespace
{

// Replaces the test program's loggers with ones made by CreateLogger for the test's length,
// then puts the console-only test loggers back.
class FreshLoggers
{
public:
    FreshLoggers(const std::string& path, int level)
    {
        spdlog::drop("System");
        spdlog::drop("Error");
        Common::CreateLogger(path, level);
    }
    ~FreshLoggers()
    {
        // As the test main makes them: every level passes the loggers, the console shows nothing.
        spdlog::drop("System");
        spdlog::drop("Error");
        Common::CreateLogger("", 0);
        for (const char* name : {"System", "Error"})
            for (auto& sink : spdlog::get(name)->sinks())
                sink->set_level(spdlog::level::off);
    }
};

size_t FileSize(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(Logger, DefaultFileNameIsInTheHiddenProgramFolder)
{
    const auto name = Common::GetLogFileName("tqclient");
    EXPECT_EQ(name.find('~'), std::string::npos);
    EXPECT_NE(name.find("/.tqclient/tqclient.log"), std::string::npos);
}

TEST(Logger, LevelFiltersAndBothLoggersShareTheFile)
{
    tqtest::TempDir dir;
    const auto path = dir.file("tqclient.log");
    {
        FreshLoggers loggers(path, 2);
        spdlog::get("System")->info("Application started, config file: {0}", "~/x.conf");
        spdlog::get("System")->debug("hidden debug line");
        spdlog::get("Error")->critical("Can't open theme file {0}", "x");
        spdlog::get("System")->flush();
    }
    const auto text = tqtest::ReadFile(path);
    EXPECT_NE(text.find("[System] [info] Application started, config file: ~/x.conf"), std::string::npos) << text;
    EXPECT_NE(text.find("[Error] [critical] Can't open theme file x"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden debug line"), std::string::npos);

    {
        FreshLoggers loggers(path, 6); // off: nothing at all
        spdlog::get("Error")->critical("silenced");
        spdlog::get("Error")->flush();
    }
    EXPECT_EQ(tqtest::ReadFile(path).find("silenced"), std::string::npos);
}

TEST(Logger, RotatesAtFiveMebibytesKeepingThreeOldFiles)
{
    tqtest::TempDir dir;
    const auto path = dir.file("tqclient.log");
    {
        FreshLoggers loggers(path, 0);
        const std::string payload(1000, 'x');
        // About 21 MB: enough for the current file and more than three rotations.
        for (int i = 0; i < 21000; ++i)
            spdlog::get(i % 2 ? "System" : "Error")->info("line {0} {1}", i, payload);
        spdlog::get("System")->flush();
    }
    for (const char* name : {"tqclient.log", "tqclient.1.log", "tqclient.2.log", "tqclient.3.log"})
    {
        ASSERT_TRUE(Exists(dir.file(name))) << name;
        EXPECT_LE(FileSize(dir.file(name)), 5242880u) << name;
    }
    EXPECT_GT(FileSize(dir.file("tqclient.1.log")), 5242880u - 2000);
    EXPECT_FALSE(Exists(dir.file("tqclient.4.log")));
    // The newest line is in the current file, older ones moved up.
    EXPECT_NE(tqtest::ReadFile(path).find("line 20999 "), std::string::npos);
}

TEST(Logger, FallsBackToTheConsoleAlone)
{
    tqtest::TempDir dir;
    // The folder does not exist: no file, no message, both loggers still there.
    {
        testing::internal::CaptureStderr();
        FreshLoggers loggers(dir.file("missing/tqclient.log"), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(spdlog::get("System"), nullptr);
        ASSERT_NE(spdlog::get("Error"), nullptr);
        EXPECT_EQ(spdlog::get("System")->sinks().size(), 1u);
        spdlog::get("System")->info("to the console");
    }
    EXPECT_FALSE(Exists(dir.file("missing")));

    // The path passes the check but names a folder: the library refuses it, which is reported.
    {
        testing::internal::CaptureStderr();
        FreshLoggers loggers(dir.path(), 2);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Log initialization failed: ", 0), 0u) << err;
        ASSERT_NE(spdlog::get("Error"), nullptr);
        EXPECT_EQ(spdlog::get("Error")->sinks().size(), 1u);
    }

    // An empty path means console only ([User] LogOnlyConsole).
    {
        FreshLoggers loggers("", 2);
        EXPECT_EQ(spdlog::get("System")->sinks().size(), 1u);
    }
}

TEST(Logger, SecondCreationKeepsTheFirstLoggers)
{
    auto before = spdlog::get("System");
    testing::internal::CaptureStderr();
    Common::CreateLogger("", 0);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Log initialization failed: ", 0), 0u) << err;
    EXPECT_EQ(spdlog::get("System"), before);
}
