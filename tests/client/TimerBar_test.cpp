// The conference timer over a real window on the shared test desktop, on a media clock the
// test moves: the texts it shows, where and in which colours, the limit that asks once to leave,
// and the end of its ticks.

#include "client/TimerBar.h"

#include "app/TimeMeter.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/PlainWindowTheme.h"
#include "tests/support/Wait.h"
#include "toolkit/graphic.h"
#include "toolkit/text.h"
#include "toolkit/tools.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <memory>
#include <thread>

namespace client_timer_bar
{

namespace
{

using namespace std::chrono_literals;

constexpr std::uint32_t kBackground = 0x203040;
constexpr std::uint32_t kFront = 0x33CC66;
constexpr std::uint32_t kBack = 0xFFFFFF - kFront;
constexpr int kLeft = 40;
constexpr int kTop = 30;

// The media clock's time source, moved by the test.
std::atomic<std::int64_t> now_us{1'000'000'000};
std::int64_t Now()
{
    return now_us.load();
}

class TimerBarTest : public tqtest::DesktopWindowTest
{
protected:
    static void SetUpTestSuite()
    {
        lyr::set_default_theme_from_json(
            "timer-probe",
            tqtest::PlainWindowTheme(
                kBackground,
                R"({"type": "text", "font": {"name": "DejaVu Sans", "size": 14, "decorations": "bold"}, "color": "#33cc66"})"));
    }

    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        window_ = Open({origin, origin, origin + 800, origin + 400});
        ASSERT_TRUE(window_);
        ASSERT_TRUE(PixelBecomes(window_, 700, 300, kBackground));
        clock_.Reset(); // the conference starts now
        OnUi([&] { bar_ = std::make_unique<Client::TimerBar>(window_, clock_, [&] { ++ends_; }); });
    }
    void TearDown() override
    {
        OnUi([&] { bar_.reset(); });
        DesktopWindowTest::TearDown();
    }

    void OnUi(std::function<void()> call) { ASSERT_TRUE(RunOnEventThread(window_, std::move(call))); }

    // The two texts the bar put in the window: the back one first, then the front one.
    std::vector<std::shared_ptr<lyr::text>> Texts()
    {
        std::vector<std::shared_ptr<lyr::text>> texts;
        OnUi([&] {
            for (const auto& c : window_->controls())
                if (auto t = std::dynamic_pointer_cast<lyr::text>(c))
                    texts.push_back(t);
        });
        return texts;
    }
    std::string Shown()
    {
        std::string front, back;
        const auto texts = Texts();
        OnUi([&] {
            if (texts.size() == 2)
            {
                back = texts[0]->get_text();
                front = texts[1]->get_text();
            }
        });
        return front == back ? front : "front " + front + " / back " + back;
    }
    ::testing::AssertionResult Shows(const std::string& expected)
    {
        std::string seen;
        if (tqtest::WaitUntil([&] { return (seen = Shown()) == expected; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shows \"" << seen << "\", not \"" << expected << "\"";
    }
    void ElapsedSinceStart(std::chrono::seconds s)
    {
        clock_.Reset();
        now_us += std::chrono::microseconds(s).count();
    }

    std::shared_ptr<lyr::window> window_;
    Common::TimeMeter clock_{&Now};
    std::unique_ptr<Client::TimerBar> bar_;
    std::atomic<int> ends_{0};
};

TEST_F(TimerBarTest, ShowsTheTimeLeftBesideTheDurationAndAsksToLeaveOnceWhenItRunsOut)
{
    ElapsedSinceStart(65s);
    OnUi([&] { bar_->Run(600, kLeft, kTop); });
    EXPECT_TRUE(Shows("00:01:05 / 00:08:55"));

    // The digits over the corner, the front text above its complement one pixel further.
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    lyr::rect front, back;
    OnUi([&] {
        front = texts[1]->position();
        back = texts[0]->position();
    });
    EXPECT_EQ(front.left, kLeft + 15);
    EXPECT_EQ(front.top, kTop + 15);
    EXPECT_EQ(back.left, front.left + 1);
    EXPECT_EQ(back.top, front.top + 1);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountColour(window_, front, kFront) > 30; }, 10s));
    EXPECT_GT(CountColour(window_, back, kBack), 10);
    // The whole text fits: the time left is drawn as far as the last digit, not cut off.
    EXPECT_GT(CountColour(window_, {front.right - 40, front.top, front.right, front.bottom}, kFront), 5);
    EXPECT_EQ(ends_.load(), 0);

    now_us += std::chrono::microseconds(600s - 65s).count();
    EXPECT_TRUE(Shows("00:10:00 / 00:00:00"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ends_.load() == 1; }, 5s));
    // The limit is spent: the time left is gone and the owner is not asked again.
    now_us += std::chrono::microseconds(5s).count();
    EXPECT_TRUE(Shows("00:10:05"));
    EXPECT_EQ(ends_.load(), 1);
    // The narrower text leaves nothing of the wider one behind.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return CountColour(window_, {front.right - 40, front.top - 8, front.right, front.bottom + 8}, kFront) == 0; },
        5s));
}

// The bar in a pane narrower than its digits (the grid, narrowed by the chat's splitter): the
// time left goes first, then the whole bar, which comes back once the pane is wide enough;
// whatever it shows lies inside the pane, its shadow included.
TEST_F(TimerBarTest, StaysInsideItsPaneShortenedOrHidden)
{
    ElapsedSinceStart(65s);
    OnUi([&] { bar_->Run(600, kLeft, kTop); });
    ASSERT_TRUE(Shows("00:01:05 / 00:08:55"));
    // What each text needs, as the bar measures it: the digits and four pixels.
    int whole = 0, elapsed = 0;
    OnUi([&] {
        const lyr::font f = lyr::theme_font("text", "font", Client::MakeTimeTextTheme(false));
        whole = lyr::measure_text("00:01:05 / 00:08:55", f, lyr::measuring_surface(window_)).width() + 4;
        elapsed = lyr::measure_text("00:01:05", f, lyr::measuring_surface(window_)).width() + 4;
    });
    // The pane's edge from its left: the inset of 15, the text, and the shadow's pixel.
    const auto edge = [](int text) { return kLeft + 15 + text + 1; };
    struct Case
    {
        int right;
        const char* shows; // nullptr: hidden
    };
    const Case cases[] = {
        {edge(whole), "00:01:05 / 00:08:55"},
        {edge(whole) - 1, "00:01:05"},
        {edge(elapsed), "00:01:05"},
        {edge(elapsed) - 1, nullptr},
        {kLeft, nullptr},
        {edge(whole) + 200, "00:01:05 / 00:08:55"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("pane's right edge " + std::to_string(c.right));
        OnUi([&] { bar_->UpdatePosition(kLeft, kTop, c.right); });
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 2u);
        bool shown = false;
        lyr::rect front, back;
        OnUi([&] {
            shown = texts[0]->showed() && texts[1]->showed();
            back = texts[0]->position();
            front = texts[1]->position();
        });
        if (!c.shows)
        {
            EXPECT_FALSE(shown);
            continue;
        }
        EXPECT_TRUE(shown);
        EXPECT_TRUE(Shows(c.shows));
        EXPECT_LE(front.right, c.right);
        EXPECT_LE(back.right, c.right);
        // Drawn whole, its last digit where the measure puts it, and nothing past the pane.
        const int end = front.left + (std::string(c.shows).size() > 8 ? whole : elapsed) - 4;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return CountColour(window_, {end - 20, front.top, end, front.bottom}, kFront) > 5; }, 5s));
        EXPECT_EQ(CountColour(window_, {c.right, kTop, 800, kTop + 80}, kFront), 0);
    }
    // Hidden, the pane too narrow: the pixels of the digits went with it.
    OnUi([&] { bar_->UpdatePosition(kLeft, kTop, kLeft); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountColour(window_, {kLeft, kTop, 800, kTop + 80}, kFront) == 0; }, 5s));
}

// The server's "no limit" (UINT64_MAX) and any limit of 2^63 s or more: no time left is shown
// and the conference is never ended; the largest limit the timer counts is still one.
TEST_F(TimerBarTest, ALimitBeyondWhatTheTimerCountsIsNoLimit)
{
    ElapsedSinceStart(65s);
    struct Case
    {
        std::uint64_t limit;
        std::string text;
    };
    const std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const Case cases[] = {
        {std::numeric_limits<std::uint64_t>::max(), "00:01:05"},
        {largest + 1, "00:01:05"},
        {largest + 5, "00:01:05"},
        {largest, "00:01:05 / " + Client::FormatDuration(static_cast<std::int64_t>(largest) - 65)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        OnUi([&] { bar_->Run(c.limit, kLeft, kTop); });
        EXPECT_TRUE(Shows(c.text));
        // Ticks later the conference still runs.
        now_us += std::chrono::microseconds(2s).count();
        EXPECT_TRUE(tqtest::WaitUntil([&] { return Shown() != c.text; }, 10s));
        EXPECT_EQ(ends_.load(), 0);
        OnUi([&] { bar_->End(); });
        ElapsedSinceStart(65s);
    }
}

TEST_F(TimerBarTest, HoursGoOnPastADay)
{
    struct Case
    {
        std::int64_t seconds;
        const char* text;
    };
    for (const Case c : {Case{0, "00:00:00"}, Case{65, "00:01:05"}, Case{3599, "00:59:59"}, Case{90000, "25:00:00"},
                         Case{360000, "100:00:00"}, Case{-5, "00:00:00"}})
        EXPECT_EQ(Client::FormatDuration(c.seconds), c.text) << c.seconds;

    ElapsedSinceStart(25h);
    OnUi([&] { bar_->Run(0, kLeft, kTop); });
    EXPECT_TRUE(Shows("25:00:00"));
}

TEST_F(TimerBarTest, EndHidesTheTextsAndStopsTheTicksUntilTheNextRunStartsFromTheClock)
{
    ElapsedSinceStart(10s);
    OnUi([&] { bar_->Run(0, kLeft, kTop); });
    EXPECT_TRUE(Shows("00:00:10"));
    // A second Run while ticking takes the new limit.
    OnUi([&] { bar_->Run(30, kLeft, kTop); });
    EXPECT_TRUE(Shows("00:00:10 / 00:00:20"));

    OnUi([&] { bar_->End(); });
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    lyr::rect front;
    OnUi([&] {
        EXPECT_FALSE(texts[0]->showed());
        EXPECT_FALSE(texts[1]->showed());
        front = texts[1]->position();
    });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountColour(window_, front, kFront) == 0; }, 5s));
    // Past the limit with the bar ended: no tick comes to show it or to end the conference.
    now_us += std::chrono::microseconds(60s).count();
    std::this_thread::sleep_for(1500ms); // longer than a tick: any tick would have come
    EXPECT_EQ(Shown(), "00:00:10 / 00:00:20");
    EXPECT_EQ(ends_.load(), 0);

    clock_.Reset();
    OnUi([&] { bar_->Run(0, kLeft + 100, kTop); });
    EXPECT_TRUE(Shows("00:00:00"));
    OnUi([&] { EXPECT_EQ(texts[1]->position().left, kLeft + 115); });
}

TEST_F(TimerBarTest, TheTimeThemesCopyTheDefaultThemeWithBigDigitsInTheColourOrItsComplement)
{
    const auto plain = Client::MakeTimeTextTheme(false);
    const auto inverted = Client::MakeTimeTextTheme(true);
    EXPECT_EQ(plain->get_color("text", "color"), kFront);
    EXPECT_EQ(inverted->get_color("text", "color"), kBack);
    for (const auto& theme : {plain, inverted})
    {
        EXPECT_EQ(theme->get_font("text", "font").size, 36);
        EXPECT_EQ(theme->get_font("text", "font").name, "DejaVu Sans");
        EXPECT_EQ(theme->get_font("text", "font").decorations, lyr::bold);
        EXPECT_EQ(theme->get_color("window", "background"), kBackground);
        EXPECT_EQ(theme->get_name(), "");
    }
    EXPECT_EQ(lyr::get_default_theme()->get_font("text", "font").size, 14) << "the default theme is left alone";
}

} // namespace

} // namespace client_timer_bar
