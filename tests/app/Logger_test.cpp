#include "app/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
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
