// The names of new recordings: the local date and time without leading zeros, the extension
// of the mode, the folder from the settings; and two recordings started in the same second,
// which get the same name, both kept in files of their own.

#include "client/RecordName.h"

#include "media/Recorder.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace client_record_name
{

namespace
{

using namespace std::chrono_literals;

std::tm Local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(RecordName, IsTheLocalTimeWithoutLeadingZerosAndTheModesExtension)
{
    struct Case
    {
        std::tm local;
        bool mp3;
        const char* name;
    };
    const Case cases[] = {
        {Local(2024, 3, 5, 9, 7, 3), true, "/rec/2024.3.5-9.7.3.mp3"},
        {Local(2024, 3, 5, 9, 7, 3), false, "/rec/2024.3.5-9.7.3.mkv"},
        {Local(2026, 12, 31, 23, 59, 59), false, "/rec/2026.12.31-23.59.59.mkv"},
        {Local(2030, 1, 1, 0, 0, 0), false, "/rec/2030.1.1-0.0.0.mkv"},
        {Local(2025, 10, 10, 10, 10, 10), true, "/rec/2025.10.10-10.10.10.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Client::RecordName("/rec", c.local, c.mp3), c.name);
}

TEST(RecordName, TakesFolderAndModeFromTheSettings)
{
    tqtest::SettingsFile settings("[Record]\nPath=/srv/recordings\nMP3Mode=1\n");
    const std::time_t before = std::time(nullptr);
    const std::string name = Client::GetRecordName();
    const std::time_t after = std::time(nullptr);
    // One of the seconds the call ran in.
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t)
    {
        std::tm local{};
        localtime_r(&t, &local);
        matched = matched || name == Client::RecordName("/srv/recordings", local, true);
    }
    EXPECT_TRUE(matched) << name;

    // No folder set: the user's home folder, whatever HOME says.
    lyr::config::set_string("Record", "Path", "");
    lyr::config::set_int("Record", "MP3Mode", 0);
    const std::string home = Client::GetRecordName();
    EXPECT_EQ(home.substr(home.size() - 4), ".mkv");
    EXPECT_EQ(home.front(), '/') << home;
    EXPECT_NE(home.find('/', 1), std::string::npos) << home;
}

TEST(RecordName, TwoRecordingsOfTheSameSecondAreKeptInTwoFiles)
{
    tqtest::TempDir dir;
    const std::string name = Client::RecordName(dir.path(), Local(2024, 3, 5, 9, 7, 3), false);
    // A recording ended before its first frame keeps no file: each runs until it has some.
    const auto record = [&](Recorder::Recorder& recorder) {
        ASSERT_TRUE(recorder.Start(name, false));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return recorder.MediaTime() >= 200000000u; }, 20s));
        EXPECT_TRUE(recorder.Stop());
    };
    Recorder::Recorder first;
    record(first);
    EXPECT_EQ(first.FilePath(), name);
    Recorder::Recorder second;
    record(second);
    EXPECT_NE(second.FilePath(), name);

    struct stat a{}, b{};
    ASSERT_EQ(::stat(first.FilePath().c_str(), &a), 0);
    ASSERT_EQ(::stat(second.FilePath().c_str(), &b), 0);
    EXPECT_GT(a.st_size, 0) << "the first recording is still there";
    EXPECT_GT(b.st_size, 0);
}

} // namespace

} // namespace client_record_name
