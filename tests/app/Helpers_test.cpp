/*
 * Checks the application's small stateless helpers: duration and date text, path splitting, user
 * lookups, the server-and-user code and conference links. Tables pair inputs with exact expected
 * text, and the input or the text doubles as the failure label. The date cases pass in their own
 * "now" and take locales built in memory, so their results don't depend on the day of the run.
 * They do depend on the process time zone, which a fixture sets to UTC before the test body runs.
 */
#include "app/Client.h"
#include "app/FSHelpers.h"
#include "app/HumanTime.h"
#include "app/SrvUsrCode.h"
#include "app/UserInfo.h"
#include "toolkit/locale_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

namespace
{

// A locale with the texts toHumanTime reads, under a chosen name.
std::shared_ptr<lyr::i_locale> MakeLocale(const std::string& name)
{
    // The locale type is the same in each case, so only the name can select the 12-hour,
    // month-first form. The tests get it with "en" but not with "English".
    auto locale = std::make_shared<lyr::locale_impl>(lyr::locale_type::eng, name);
    locale->set("date_time", "yesterday", "Yesterday");
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    // Must stay in step with months above, as the loop pairs the two arrays by index.
    const char* keys[] = {"january", "february", "march",     "april",   "may",      "june",
                          "july",    "august",   "september", "october", "november", "december"};
    for (int i = 0; i < 12; ++i)
        locale->set("date_time", keys[i], months[i]);
    return locale;
}

// Builds the UTC timestamp of a calendar date, with month counted from 1. timegm ignores TZ,
// unlike mktime, so the inputs stay fixed whatever zone the machine uses.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

// Pins local time to UTC, so that clock texts match the hours given to Utc. The setting is
// process-wide and is not restored afterwards.
class HumanTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        // Applies the new TZ at once; localtime_r is not required to reread the variable itself.
        tzset();
    }
};

} // namespace

TEST(HumanDuration, Table)
{
    // Hours neither wrap at 24 nor stop at two digits: 443045 is 123 * 3600 + 4 * 60 + 5, giving
    // "123:04:05".
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "00:00:00"},      {9, "00:00:09"},      {59, "00:00:59"},       {60, "00:01:00"},
        {599, "00:09:59"},    {3599, "00:59:59"},   {3600, "01:00:00"},     {36000, "10:00:00"},
        {360000, "100:00:00"}, {443045, "123:04:05"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Common::toHumanDuration(seconds), text) << seconds;
}

TEST_F(HumanTime, TodayYesterdayMonthStartAndEarlierYear)
{
    const auto ru = MakeLocale("Русский");
    const auto en = MakeLocale("en");
    const auto english = MakeLocale("English"); // no lower-case "en": 24-hour form

    struct Case
    {
        std::int64_t time;
        std::int64_t now;
        // Points at one of the locals above, which outlive the table.
        const std::shared_ptr<lyr::i_locale>* locale;
        std::string text;
    };
    const auto now = Utc(2024, 3, 15, 14, 30, 0);
    const std::vector<Case> cases = {
        {Utc(2024, 3, 15, 14, 20, 0), now, &ru, "14:20:00"},                     // ten minutes ago
        {Utc(2024, 3, 15, 7, 5, 9), now, &ru, "07:05:09"},
        {Utc(2024, 3, 15, 23, 59, 0), now, &ru, "23:59:00"},                     // later today
        {Utc(2024, 3, 15, 0, 0, 0), now, &en, "12:00:00 a.m."},                  // midnight
        {Utc(2024, 3, 15, 12, 0, 0), now, &en, "12:00:00 p.m."},                 // noon
        {Utc(2024, 3, 15, 0, 30, 0), now, &en, "12:30:00 a.m."},
        {Utc(2024, 3, 15, 13, 5, 0), now, &en, "01:05:00 p.m."},
        {Utc(2024, 3, 15, 0, 0, 0), now, &english, "00:00:00"},
        {Utc(2024, 3, 15, 12, 0, 0), now, &english, "12:00:00"},
        {Utc(2024, 3, 14, 9, 0, 0), now, &ru, "Yesterday 09:00:00"},
        {Utc(2024, 3, 14, 21, 0, 0), now, &en, "Yesterday 09:00:00 p.m."},
        {Utc(2024, 3, 13, 9, 0, 0), now, &ru, "13 March, 09:00:00"},
        {Utc(2024, 3, 13, 9, 0, 0), now, &en, "March 13, 09:00:00 a.m."},
        // On the 1st the last day of the month before is not "yesterday".
        {Utc(2024, 2, 29, 18, 0, 0), Utc(2024, 3, 1, 8, 0, 0), &ru, "29 February, 18:00:00"},
        {Utc(2024, 3, 1, 6, 0, 0), Utc(2024, 3, 1, 8, 0, 0), &ru, "06:00:00"},
        {Utc(2022, 12, 31, 23, 0, 0), now, &ru, "31 December 2022, 23:00:00"},
        {Utc(2022, 12, 31, 23, 0, 0), now, &en, "December 31, 2022, 11:00:00 p.m."},
        {Utc(2024, 3, 20, 10, 0, 0), now, &ru, "20 March, 10:00:00"},             // a later day
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::toHumanTime(c.time, *c.locale, c.now), c.text) << c.text;

    // Against the real clock: a moment ago is today's clock text alone (unless midnight passed
    // in between, which changes the day text, not the form).
    const auto recent = Common::toHumanTime(static_cast<std::int64_t>(std::time(nullptr)) - 1, ru);
    // The ru locale gives the 24-hour "HH:MM:SS", eight characters; a day prefix or an a.m. suffix
    // would make it longer.
    EXPECT_EQ(recent.size(), 8u) << recent;
}

TEST(FSHelpers, PathParts)
{
    EXPECT_EQ(Common::DirNameOf("/a/b.txt"), "/a");
    EXPECT_EQ(Common::DirNameOf("b.txt"), ".");
    EXPECT_EQ(Common::DirNameOf("file"), ".");
    EXPECT_EQ(Common::FileNameOf("/a/b.txt"), "b.txt");
    // The name is what follows the last slash, so a trailing slash leaves it empty.
    EXPECT_EQ(Common::FileNameOf("/a/"), "");
    EXPECT_EQ(Common::FileNameOf("dir/"), "");
    EXPECT_EQ(Common::FullAppFileName(), "");
}

TEST(UserInfo, FixedAnswersAndUserName)
{
    EXPECT_TRUE(Common::IsForegroundProcess());
    EXPECT_TRUE(Common::Is64BitSystem());
    EXPECT_FALSE(Common::GetSystemUserName().empty()); // the test user has a password entry
    (void)Common::GetSystemLogin();                      // may be empty without a terminal
}

TEST(SrvUsrCode, LettersAndDigitsOnly)
{
    // The expected text is the Base64 of address and login joined without a separator,
    // "c3J2Ojg3Nzhhbm4=", with the padding sign turned into "d".
    EXPECT_EQ(Common::SrvUsrCode("srv:8778", "ann"), "c3J2Ojg3Nzhhbm4d");
    EXPECT_EQ(Common::SrvUsrCode("", ""), "");
    EXPECT_EQ(Common::SrvUsrCode("a", ""), "YQdd"); // "YQ==" ends in "dd"
    // Covers the other two non-alphanumeric Base64 signs: "+" becomes "a" and "/" becomes "c".
    EXPECT_EQ(Common::SrvUsrCode("\xfb\xff", ""), "ac8d"); // "+/8="
    // A fixed seed gives the same addresses on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i)
    {
        // Lengths run from 0 to 39, which covers all three Base64 padding cases.
        std::string address(static_cast<size_t>(rng() % 40), '\0');
        for (auto& c : address)
            c = static_cast<char>(rng());
        const auto code = Common::SrvUsrCode(address, "login");
        // The cast matters because isalnum is undefined for negative char values.
        for (char c : code)
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << code;
    }
}

TEST(ConferenceTag, SplitsIntoExactlyFourPieces)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tq://conference/abc", "abc"},
        {"tq://conference/abc/", ""}, // five pieces
        {"tq://conference", ""},
        {"tq://conference/", ""}, // four pieces, the last empty
        {"tq://other/xyz", "xyz"},
        {"", ""},
        {"/reset", ""},
    };
    for (const auto& [link, tag] : cases)
        EXPECT_EQ(Client::GetConferenceTag(link), tag) << link;
}
