// The rules of signing in that need no window: the waits between reconnections and the timer
// that keeps one of them pending, the provisioning lists, the manual's address, the service
// name single sign-on imports, and locale texts filled with values only when their
// placeholders match.

#include "client/MainFrame.h"
#include "client/ReconnectBackoff.h"
#include "client/ReconnectTimer.h"
#include "client/common/LocaleFormat.h"
#include "tests/support/CallRecorder.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

namespace client_session_rules
{

namespace
{

TEST(ReconnectBackoff, DoublesFromOneSecondToThirtyAndStartsOverAfterALogon)
{
    Client::ReconnectBackoff backoff;
    std::vector<long long> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(backoff.Next().count());
    EXPECT_EQ(waits, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), 1000ms);
    EXPECT_EQ(backoff.Next(), 2000ms);
}

TEST(ReconnectTimer, OneArmedWaitAtATimeEachCalledOnce)
{
    tqtest::CallRecorder calls;
    Client::ReconnectTimer timer(calls.Callback());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timer.Arm(100ms));
    // The second report of the same loss does not add a second reconnection.
    EXPECT_FALSE(timer.Arm(10ms));
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(timer.Armed());
    // Once it ran, the next loss arms again.
    ASSERT_TRUE(timer.Arm(10ms));
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.Count(), 2u);
}

TEST(ReconnectTimer, ACancelledWaitIsNeverCalled)
{
    tqtest::CallRecorder calls;
    Client::ReconnectTimer timer(calls.Callback());
    ASSERT_TRUE(timer.Arm(50ms));
    timer.Cancel();
    EXPECT_FALSE(timer.Armed());
    // A later, longer wait runs out after the cancelled one would have: only it is called.
    ASSERT_TRUE(timer.Arm(300ms));
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Count(), 1u);
}

TEST(ReconnectTimer, StopEndsAWaitAtOnceAndRefusesMore)
{
    tqtest::CallRecorder calls;
    Client::ReconnectTimer timer(calls.Callback());
    ASSERT_TRUE(timer.Arm(std::chrono::hours(1)));
    const auto start = std::chrono::steady_clock::now();
    timer.Stop();
    // The window closing does not wait out a long pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(timer.Arm(1ms));
    EXPECT_EQ(calls.Count(), 0u);
}

TEST(JoinList, PiecesAreTrimmedPairedByPositionAndEmptyTagsLeftOut)
{
    using List = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        const char* tags;
        const char* passwords;
        List expected;
    };
    const Case cases[] = {
        // Blanks around the tags and a run of commas between the second and third tag.
        {" a ,b,,c", "", {{"a", ""}, {"b", ""}, {"c", ""}}},
        {" g1 , g2 ,, g3 ", " pw ", {{"g1", "pw"}, {"g2", ""}, {"g3", ""}}},
        {"a,b", "p1,p2,p3", {{"a", "p1"}, {"b", "p2"}}},
        // Nothing configured: no request with an empty tag.
        {"", "", {}},
        {" , ,", "x", {}},
        // A piece left empty keeps its place, so the passwords stay with their tags.
        {"a, ,c", "pa,pb,pc", {{"a", "pa"}, {"c", "pc"}}},
        {",a", ",pa", {{"a", "pa"}}},
        {"\ta\t", "", {{"a", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::JoinList(c.tags, c.passwords), c.expected) << "\"" << c.tags << "\" \"" << c.passwords << "\"";
}

TEST(ManualUrl, AStandardPortIsLeftOutAndEveryOtherAddressKeptWhole)
{
    struct Case
    {
        const char* address;
        bool secure;
        const char* expected;
    };
    const Case cases[] = {
        {"host:443", true, "https://host/doc/client_manual_eng.pdf"},
        {"host:80", false, "http://host/doc/client_manual_eng.pdf"},
        {"host:5060", true, "https://host/doc/client_manual_eng.pdf"},
        {"host:8778", true, "https://host:8778/doc/client_manual_eng.pdf"},
        {"host", false, "http://host/doc/client_manual_eng.pdf"},
        // Three parts, as an IPv6 address: whole, even though it ends in 80.
        {"fe80::1:80", true, "https://fe80::1:80/doc/client_manual_eng.pdf"},
        {"", true, "https:///doc/client_manual_eng.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::ManualUrl(c.address, c.secure, "eng"), c.expected) << c.address;
    EXPECT_EQ(Client::ManualUrl("host:443", true, "rus"), "https://host/doc/client_manual_rus.pdf");
}

TEST(HostBasedServiceName, TheSettingsServiceSlashHostBecomesServiceAtHost)
{
    EXPECT_EQ(Client::HostBasedServiceName("TQSRV/conf.example"), "TQSRV@conf.example");
    EXPECT_EQ(Client::HostBasedServiceName("tqconf/localhost"), "tqconf@localhost");
    EXPECT_EQ(Client::HostBasedServiceName("tqconf@localhost"), "tqconf@localhost");
    EXPECT_EQ(Client::HostBasedServiceName(""), "");
}

TEST(FormatLocaleText, PlaceholdersAreFilledOnlyWhenTheyMatchTheValues)
{
    using Client::FormatLocaleText;
    struct Case
    {
        const char* text;
        const char* expected;
        bool refused;
    };
    const Case cases[] = {
        {"Single sign-on failed: %s (code %u).", "Single sign-on failed: gss_init_sec_context (code 851968).", false},
        {"%s: 100%% (%d)", "gss_init_sec_context: 100% (851968)", false},
        // The values go by position: a translation that swapped the order is not filled.
        {"%u: %s", "%u: %s", true},
        // A translation that swapped the kinds, lost one, added one, or asks for something
        // printf would read from nowhere: shown as it stands.
        {"code %u: %u", "code %u: %u", true},
        {"failed: %s", "failed: %s", true},
        {"failed: %s %u %s", "failed: %s %u %s", true},
        {"%n%s%u", "%n%s%u", true},
        {"%x %s", "%x %s", true},
        {"%.99999s %u", "%.99999s %u", true},
        {"ends in %", "ends in %", true},
    };
    for (const auto& c : cases)
    {
        tqtest::LogCapture errors("Error");
        std::string why;
        EXPECT_EQ(FormatLocaleText(c.text, {std::string_view("gss_init_sec_context"), std::int64_t{851968}}, 1023, &why),
                  c.expected)
            << c.text;
        EXPECT_EQ(!why.empty(), c.refused) << c.text;
        EXPECT_EQ(errors.Contains("shown as it stands"), c.refused) << c.text;
    }
}

TEST(FormatLocaleText, LongResultsAreCutOnACharacterBoundary)
{
    // A server's error text of any length: the result stays within the limit and never ends in
    // half a character.
    const std::string error(2000, 'x');
    const std::string out = Client::FormatLocaleText("ошибка: %s", {std::string_view(error)});
    EXPECT_EQ(out.size(), 1023u);
    EXPECT_EQ(out.substr(0, 14), "ошибка: ");

    const std::string cyrillic = Client::CutUtf8("жжж", 5); // 2 bytes each
    EXPECT_EQ(cyrillic, "жж");
    EXPECT_EQ(Client::CutUtf8("abc", 10), "abc");
}

} // namespace

} // namespace client_session_rules
