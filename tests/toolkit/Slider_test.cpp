// The slider under real X input on an Xvfb desktop: clicks on the track, drags of the thumb
// (inside and outside the slider's rectangle), wheel notches and keys, on tracks of 200 and
// 300 pixels, checked through the value, the change callback and the pixels on the server.

#include "tests/support/ControlWindow.h"
#include "toolkit/slider.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// One colour per theme value, so a pixel names the part and the state it is drawn in.
constexpr std::uint32_t perform = 0xC03010;
constexpr std::uint32_t remain = 0x1030C0;
constexpr std::uint32_t active = 0x30C010;
constexpr const char* slider_theme = R"({"controls": [
  {"type": "slider", "slider_width": 10, "slider_height": 16, "slider_round": 0,
   "perform": "#c03010", "remain": "#1030c0", "active": "#30c010"}
], "images": []})";

class Slider : public tqtest::ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(OpenWindow(600, 400));
    }

    // A slider added to the 600 x 400 window; every value the callback saw is kept.
    std::shared_ptr<lyr::slider> Add(int from, int to, int value, lyr::slider_orientation direction, lyr::rect place)
    {
        auto s = std::make_shared<lyr::slider>(
            from, to, value, [this](int v) { seen_.push_back(v); }, direction, "slider", theme_);
        OnUi([&] { window_->add_control(s, place); });
        return s;
    }
    // What the callback saw, read on the event thread that writes it.
    std::vector<int> Seen()
    {
        std::vector<int> copy;
        OnUi([&] { copy = seen_; });
        return copy;
    }
    int Value(const std::shared_ptr<lyr::slider>& s)
    {
        int v = 0;
        OnUi([&] { v = s->get_value(); });
        return v;
    }
    // The left button goes down where the pointer is and the window has the press.
    void PressAndWait(const std::shared_ptr<lyr::slider>& s, bool on_thumb)
    {
        ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
        // The press reaches the window once the window manager has let its click grab go.
        if (on_thumb)
            ASSERT_TRUE(tqtest::WaitUntil(
                [&] {
                    bool dragging = false;
                    OnUi([&] { dragging = s->dragging(); });
                    return dragging;
                },
                10s));
        else
            OnUi([] {});
    }

    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("slider-probe", slider_theme);
    std::vector<int> seen_; // event thread
};

struct Track
{
    const char* name;
    int from;
    int to;
    int length;
};

TEST_F(Slider, ClickOnTheTrackMovesTheThumbThereAndHoverLightsIt)
{
    // A click 120 pixels along: the value there (whole units passed, from the range's start),
    // and the thumb's centre, (value - from) / units x (length - 5) pixels along, at least 5.
    struct Case
    {
        Track t;
        int value;
        int thumb;
    };
    for (const auto& [t, want, o] : {Case{{"200 pixels, 0.5 units each", 0, 100, 200}, 60, 117},
                                     Case{{"300 pixels, a third each", 0, 100, 300}, 40, 118},
                                     Case{{"range from 50", 50, 150, 200}, 110, 117}})
    {
        SCOPED_TRACE(t.name);
        const int L = 50;
        PointTo(590, 390);
        const auto s = Add(t.from, t.to, t.from, lyr::slider_orientation::horizontal, {L, 100, L + t.length, 120});
        // At rest: played part, thumb in "perform", the rest in "remain". Track rows 108, 109.
        EXPECT_TRUE(WaitPixel(L + 100, 108, remain)) << tqtest::ColorName(PixelAt(L + 100, 108));
        EXPECT_EQ(PixelAt(L + 5, 104), perform);
        EXPECT_EQ(PixelAt(L + 5, 125), PixelAt(590, 390)); // nothing below the thumb

        PointTo(L + 120, 110);
        EXPECT_TRUE(WaitPixel(L + 100, 108, active)) << tqtest::ColorName(PixelAt(L + 100, 108));
        Click();
        EXPECT_EQ(Value(s), want);
        EXPECT_EQ(Seen(), std::vector<int>{want});
        EXPECT_TRUE(WaitPixel(L + o, 104, active)) << tqtest::ColorName(PixelAt(L + o, 104));
        EXPECT_EQ(PixelAt(L + o - 20, 108), perform);
        EXPECT_EQ(PixelAt(L + o + 20, 108), active);
        EXPECT_EQ(PixelAt(L + o - 20, 104), PixelAt(590, 390)); // the old thumb was cleared

        OnUi([&] { window_->remove_control(s); });
        OnUi([&] { seen_.clear(); });
    }
}

TEST_F(Slider, KeysAndWheelStepByUnitsPerPixelRounded)
{
    struct Case
    {
        Track track;
        int step;
        int start; // the value at 150 pixels
    };
    for (const Case c : {Case{{"200 pixels", 0, 100, 200}, 1, 75}, Case{{"300 pixels", 0, 100, 300}, 0, 50}})
    {
        SCOPED_TRACE(c.track.name);
        const int L = 50;
        PointTo(590, 390);
        const auto s = Add(0, 100, 0, lyr::slider_orientation::horizontal, {L, 100, L + c.track.length, 120});
        PointTo(L + 150, 110);
        Click(); // focuses it and sets the value
        const int start = c.start;
        ASSERT_EQ(Value(s), start);
        OnUi([&] { seen_.clear(); });

        struct Input
        {
            std::vector<std::string> xdotool;
            int delta;
        };
        int expected = start;
        std::vector<int> calls;
        for (const Input& in : {Input{{"key", "Up"}, 1}, Input{{"key", "Right"}, 1}, Input{{"key", "Down"}, -1},
                                Input{{"key", "Left"}, -1}, Input{{"key", "Left"}, -1}, Input{{"click", "4"}, 1},
                                Input{{"click", "4"}, 1}, Input{{"click", "5"}, -1}})
        {
            SCOPED_TRACE(in.xdotool[1]);
            Do(in.xdotool);
            if (c.step != 0)
            {
                expected += in.delta * c.step;
                calls.push_back(expected);
            }
            EXPECT_EQ(Value(s), expected);
        }
        // Where the step rounds to nothing the keys and the wheel change nothing and call nobody.
        EXPECT_EQ(Seen(), calls);

        // The paging keys jump to the ends and report even when the value is there already.
        OnUi([&] { seen_.clear(); });
        Do({"key", "End"});
        EXPECT_EQ(Value(s), 100);
        Do({"key", "Prior"});
        Do({"key", "Home"});
        EXPECT_EQ(Value(s), 0);
        Do({"key", "Next"});
        EXPECT_EQ(Seen(), (std::vector<int>{100, 100, 0, 0}));
        // A step at the limit does nothing.
        Do({"key", "Down"});
        Do({"click", "5"});
        EXPECT_EQ(Seen().size(), 4u);
        EXPECT_EQ(Value(s), 0);

        OnUi([&] { window_->remove_control(s); });
        OnUi([&] { seen_.clear(); });
    }
}

TEST_F(Slider, DragFollowsThePointerInsideAndOutsideAndClampsAtTheEnd)
{
    // Values at 77 and at 100 pixels along (whole units passed), and the thumb's centre at the
    // latter.
    struct Case
    {
        Track t;
        int at77;
        int at100;
        int thumb_at100;
    };
    for (const auto& [t, at77, at100, thumb] :
         {Case{{"200 pixels", 0, 100, 200}, 38, 50, 97}, Case{{"300 pixels", 0, 100, 300}, 25, 33, 97}})
    {
        SCOPED_TRACE(t.name);
        const int L = 50;
        PointTo(590, 390);
        const auto s = Add(0, 100, 0, lyr::slider_orientation::horizontal, {L, 100, L + t.length, 120});
        PointTo(L + 5, 110); // the thumb's centre
        PointTo(L + 6, 110);
        PressAndWait(s, true);
        ASSERT_TRUE(Seen().empty()); // grabbing the thumb moves nothing

        PointTo(L + 77, 110);
        EXPECT_EQ(Value(s), at77);
        // Past the end, outside the rectangle: clamped, and reported at every move.
        PointTo(L + t.length + 40, 110);
        PointTo(L + t.length + 60, 112);
        EXPECT_EQ(Value(s), 100);
        // Far below the slider the drag still follows along the track.
        PointTo(L + 100, 300);
        EXPECT_EQ(Value(s), at100);
        EXPECT_EQ(Seen(), (std::vector<int>{at77, 100, 100, at100}));
        EXPECT_TRUE(WaitPixel(L + thumb, 104, active));

        // Released outside: the drag is over and later moves change nothing.
        Do({"mouseup", "1"});
        PointTo(L + 150, 300);
        PointTo(L + 150, 110);
        PointTo(L + 160, 110);
        EXPECT_EQ(Value(s), at100);
        EXPECT_EQ(Seen().size(), 4u);

        std::this_thread::sleep_for(400ms);
        OnUi([&] { window_->remove_control(s); });
        OnUi([&] { seen_.clear(); });
    }
}

TEST_F(Slider, VerticalSliderGrowsFromTheBottom)
{
    PointTo(590, 390);
    const int B = 250;
    const auto s = Add(0, 100, 0, lyr::slider_orientation::vertical, {300, 50, 320, B});
    PointTo(310, B - 60);
    Click();
    EXPECT_EQ(Value(s), 30);
    EXPECT_EQ(Seen(), std::vector<int>{30});
    const int o = static_cast<int>(30 * 195 / 100.0);
    // Track columns 308 and 309; the thumb is 16 across, centred on the column at 310.
    EXPECT_TRUE(WaitPixel(306, B - o, active)) << tqtest::ColorName(PixelAt(306, B - o));
    EXPECT_EQ(PixelAt(308, B - 20), perform);
    EXPECT_EQ(PixelAt(308, 80), active);
    Do({"key", "Up"});
    EXPECT_EQ(Value(s), 31);
}

TEST_F(Slider, DisabledSliderLooksTheSameAndIgnoresEveryInput)
{
    PointTo(590, 390);
    const int L = 50;
    const auto s = Add(0, 100, 40, lyr::slider_orientation::horizontal, {L, 100, L + 200, 120});
    PointTo(L + 150, 110);
    Click();
    ASSERT_EQ(Value(s), 75);
    PointTo(590, 390);
    ASSERT_TRUE(WaitPixel(L + 180, 108, active)); // focused
    OnUi([&] { seen_.clear(); });
    auto& reader = *reader_;
    const auto before = reader.Pixels(window_->context().wnd, L - 10, 90, 220, 40);
    OnUi([&] { s->disable(); });
    Drawn(window_); // its repaint has reached the server
    const auto after = reader.Pixels(window_->context().wnd, L - 10, 90, 220, 40);
    ASSERT_EQ(after.size(), before.size());
    // The thumb's smoothed outline darkens a little at each repaint without clearing; a change
    // of look would swap whole theme colours.
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_TRUE(tqtest::ColorNear(after[i], before[i], 0x40)) << "at " << L - 10 + static_cast<int>(i % 220) << "," << 90 + i / 220 << ": "
                                       << tqtest::ColorName(after[i]) << " was " << tqtest::ColorName(before[i]);

    PointTo(L + 40, 110);
    Click();
    Do({"key", "Home"});
    Do({"key", "Up"});
    Do({"click", "4"});
    EXPECT_EQ(Value(s), 75);
    EXPECT_TRUE(Seen().empty());
}

using SliderAlone = ::testing::Test;

TEST_F(SliderAlone, UnplacedSliderMapsEverythingToTheStartAndDoesNotStep)
{
    std::vector<int> seen;
    lyr::slider s(0, 100, 10, [&](int v) { seen.push_back(v); }, lyr::slider_orientation::horizontal, "slider",
                   lyr::make_custom_theme("slider-alone", slider_theme));
    EXPECT_EQ(s.units_per_pixel(), 0.0);
    s.scroll_up();
    s.scroll_down();
    EXPECT_EQ(s.get_value(), 10);
    EXPECT_TRUE(seen.empty());
    // A value outside the range is kept as given; a track of no length is no division by zero.
    s.set_value(250);
    EXPECT_EQ(s.get_value(), 250);
    s.set_position({10, 10, 10, 30});
    EXPECT_EQ(s.units_per_pixel(), 0.0);
    s.set_position({10, 10, 210, 30});
    EXPECT_EQ(s.units_per_pixel(), 0.5);
    s.set_range(0, 300);
    EXPECT_EQ(s.units_per_pixel(), 1.5);
    s.scroll_up(); // 250 + 2 rounded from 1.5
    EXPECT_EQ(s.get_value(), 252);
    EXPECT_EQ(seen, std::vector<int>{252});
}

} // namespace
