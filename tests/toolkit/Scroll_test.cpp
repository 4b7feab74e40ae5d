// The scroll bar: its scale and slider geometry, the report rule, steps, page presses and drags
// driven through its event handler, and on a real desktop the held arrow that repeats from its
// worker, the reveal on enter, the collapse on any release, and destruction while held.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/ToolkitEvents.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/listener.h"
#include "toolkit/scroll.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using State = lyr::scroll_state;

struct Report
{
    State state;
    int value;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << static_cast<int>(r.state) << ", " << r.value << "}";
}

// What a bar reported, in order and when; written on the event thread, read by the test.
class Reports
{
public:
    lyr::scroll_callback Callback()
    {
        return [this](State state, int value) {
            std::lock_guard lock(mutex_);
            reports_.push_back({state, value});
            times_.push_back(std::chrono::steady_clock::now());
        };
    }
    std::vector<Report> All()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::chrono::steady_clock::time_point> Times()
    {
        std::lock_guard lock(mutex_);
        return times_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        reports_.clear();
        times_.clear();
    }
    bool Has(State state)
    {
        for (const auto& r : All())
            if (r.state == state)
                return true;
        return false;
    }
    std::size_t Count(State state)
    {
        std::size_t n = 0;
        for (const auto& r : All())
            n += r.state == state ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;                          // guarded by mutex_
    std::vector<std::chrono::steady_clock::time_point> times_; // guarded by mutex_
};

// A vertical bar at {100, 100, 120, 100 + length} without a window: its position() is the
// stored rectangle and its worker never starts.
std::shared_ptr<lyr::scroll> DetachedBar(int area, int length, Reports* reports,
                                         lyr::orientation direction = lyr::orientation::vertical)
{
    auto bar = std::make_shared<lyr::scroll>(0, 0, direction, reports ? reports->Callback() : lyr::scroll_callback{},
                                             "scroll", nullptr);
    bar->set_position(direction == lyr::orientation::vertical ? lyr::rect{100, 100, 120, 100 + length}
                                                              : lyr::rect{100, 100, 100 + length, 120});
    bar->set_area(area);
    return bar;
}

TEST(ScrollGeometry, ScaleAndSliderFollowTheAreaAndTheLength)
{
    struct Case
    {
        const char* name;
        lyr::orientation direction;
        int area;
        int length;
        int position;
        bool full;
        double scale;
        lyr::rect slider;
    };
    using O = lyr::orientation;
    const Case cases[] = {
        // (200 + 128) / 100 = 3.28, a slider of rounded(100 / 3.28) = 30 pixels.
        {"area 200 on 128, thin, at 0", O::vertical, 200, 128, 0, false, 3.28, {117, 114, 120, 144}},
        {"area 200 on 128, full, at 0", O::vertical, 200, 128, 0, true, 3.28, {106, 114, 120, 144}},
        {"area 200 on 128, at 100", O::vertical, 200, 128, 100, false, 3.28, {117, 144, 120, 174}},
        {"at the area the slider ends on the lower arrow", O::vertical, 200, 128, 200, false, 3.28,
         {117, 184, 120, 214}},
        {"horizontal, at 0", O::horizontal, 200, 128, 0, true, 3.28, {114, 106, 144, 120}},
        {"horizontal, at the area", O::horizontal, 200, 128, 200, false, 3.28, {184, 117, 214, 120}},
        // A huge area: the slider keeps 5 pixels.
        {"slider never under 5 pixels", O::vertical, 100000, 128, 0, false, 1001.28, {117, 114, 120, 119}},
        // 28 pixels leave no track: the scale stays 1.
        {"28 pixels keep the first scale", O::vertical, 1000, 28, 0, false, 1.0, {117, 114, 120, 114 + 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reports reports;
        const auto bar = DetachedBar(c.area, c.length, &reports, c.direction);
        EXPECT_NEAR(bar->scale(), c.scale, 1e-9);
        bar->set_scroll_pos(c.position);
        if (c.full)
            bar->receive_control_events(tqtest::MouseEvent(lyr::mouse_event_type::enter, 0, 0));
        EXPECT_EQ(bar->get_scroll_view(), c.full ? 2 : 1);
        lyr::rect bar_rect{}, arrow1{}, arrow2{}, slider{};
        ASSERT_TRUE(bar->calc_scrollbar_params(&bar_rect, &arrow1, &arrow2, &slider));
        EXPECT_EQ(slider, c.slider) << slider.left << "," << slider.top << "," << slider.right << "," << slider.bottom;
        EXPECT_EQ(arrow1.is_null(), !c.full);
        EXPECT_EQ(arrow2.is_null(), !c.full);
    }
}

TEST(ScrollGeometry, EmptyRectangleOrZeroAreaKeepTheScaleAndANegativeAreaDrawsNothing)
{
    auto bar = std::make_shared<lyr::scroll>(0, 0, lyr::orientation::vertical, nullptr, "scroll", nullptr);
    bar->set_area(200); // no rectangle yet
    EXPECT_EQ(bar->scale(), 1.0);
    bar->set_position({0, 0, 20, 128});
    EXPECT_NEAR(bar->scale(), 3.28, 1e-9);
    bar->set_area(0);
    bar->set_position({0, 0, 20, 228});
    EXPECT_NEAR(bar->scale(), 3.28, 1e-9);
    bar->set_area(-1000); // (−1000 + 228) / 200 < 0
    EXPECT_LT(bar->scale(), 0);
    lyr::rect slider{};
    EXPECT_FALSE(bar->calc_scrollbar_params(nullptr, nullptr, nullptr, &slider));
    EXPECT_TRUE(slider.is_null());
    // Steps and drags stop at a negative scale.
    bar->scroll_down();
    EXPECT_EQ(bar->get_scroll_pos(), 0);
}

TEST(ScrollReports, PositionChangesAreReportedOnceWithTheirState)
{
    Reports reports;
    const auto bar = DetachedBar(200, 128, &reports);
    bar->set_scroll_pos(50);
    bar->set_scroll_pos(50); // the same value again: no second report
    bar->set_scroll_pos(-5);
    bar->set_scroll_pos(210);
    bar->set_scroll_pos(200); // already at the area
    EXPECT_EQ(bar->get_scroll_pos(), 200);
    bar->scroll_down(); // at the area: nothing
    bar->scroll_up();   // 200 − 32.8
    bar->scroll_down(); // back to the area
    bar->set_scroll_pos(0);
    bar->scroll_up(); // at 0: nothing
    EXPECT_EQ(reports.All(), (std::vector<Report>{{State::moved, 50},
                                                  {State::at_start, 0},
                                                  {State::at_end, 200},
                                                  {State::moved, 167},
                                                  {State::at_end, 200},
                                                  {State::at_start, 0}}));

    // Without a callback the value is kept as given, past the area too.
    const auto silent = DetachedBar(200, 128, nullptr);
    silent->set_scroll_pos(500);
    EXPECT_EQ(silent->get_scroll_pos(), 500);
    silent->set_scroll_pos(-3);
    EXPECT_EQ(silent->get_scroll_pos(), 0);
}

TEST(ScrollReports, WheelPagePressAndDragMoveByTheScale)
{
    using M = lyr::mouse_event_type;
    struct Case
    {
        const char* name;
        int start;
        std::vector<lyr::event> events;
        std::vector<Report> want;
    };
    // Area 200 on 128: scale 3.28, a step of 32.8; the slider at 100 spans 144 to 174.
    const Case cases[] = {
        {"wheel up, then zero and negative deltas step down", 100,
         {tqtest::MouseEvent(M::wheel, 110, 150, 120), tqtest::MouseEvent(M::wheel, 110, 150, 0), tqtest::MouseEvent(M::wheel, 110, 150, -120)},
         {{State::moved, 67}, {State::moved, 100}, {State::moved, 132}}},
        // Above the slider: steps until its start is no longer below the pointer, all in one press.
        {"page up stops once the slider reaches the pointer", 200,
         {tqtest::MouseEvent(M::left_down, 118, 130)},
         {{State::moved, 167}, {State::moved, 134}, {State::moved, 101}, {State::moved, 68}, {State::moved, 35}}},
        {"page up stops at 0", 50, {tqtest::MouseEvent(M::left_down, 118, 115)}, {{State::moved, 17}, {State::at_start, 0}}},
        {"page down stops at the area", 100, {tqtest::MouseEvent(M::left_down, 118, 213)},
         {{State::moved, 132}, {State::moved, 165}, {State::moved, 198}, {State::at_end, 200}}},
        // On the slider: a drag moves by the scale per pixel, clamped to the area.
        {"drag", 100,
         {tqtest::MouseEvent(M::left_down, 118, 150), tqtest::MouseEvent(M::move, 118, 160), tqtest::MouseEvent(M::move, 118, 160),
          tqtest::MouseEvent(M::move, 118, 155), tqtest::MouseEvent(M::move, 118, 400), tqtest::MouseEvent(M::left_up, 118, 400),
          tqtest::MouseEvent(M::move, 118, 100)},
         {{State::moved, 132}, {State::moved, 116}, {State::at_end, 200}}},
        {"right button and double click do nothing", 100,
         {tqtest::MouseEvent(M::right_down, 118, 120), tqtest::MouseEvent(M::right_up, 118, 120), tqtest::MouseEvent(M::left_double, 118, 120)}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reports reports;
        const auto bar = DetachedBar(200, 128, &reports);
        bar->set_scroll_pos(c.start);
        reports.Clear();
        for (const auto& e : c.events)
            bar->receive_control_events(e);
        EXPECT_EQ(reports.All(), c.want);
    }

    // Hidden or disabled, the bar's own events change nothing.
    Reports reports;
    const auto bar = DetachedBar(200, 128, &reports);
    bar->hide();
    bar->receive_control_events(tqtest::MouseEvent(M::wheel, 110, 150, -1));
    bar->show();
    bar->disable();
    bar->receive_control_events(tqtest::MouseEvent(M::wheel, 110, 150, -1));
    EXPECT_TRUE(reports.All().empty());
}

// ---------------------------------------------------------------------------------------------
// On a real desktop

constexpr const char* scroll_theme = R"({"controls": [
  {"type": "scroll", "background": "#101010", "slider": "#202020", "slider_active": "#303030"},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

class Scroll : public tqtest::DesktopWindowTest
{
protected:
    // A vertical bar whose stored rectangle is `r`, attached to the window.
    std::shared_ptr<lyr::scroll> AddBar(const std::shared_ptr<lyr::window>& w, lyr::rect r, int area, Reports& reports)
    {
        auto bar = std::make_shared<lyr::scroll>(0, 0, lyr::orientation::vertical, reports.Callback(), "scroll", theme_);
        RunOnEventThread(w, [&] {
            w->add_control(bar, r);
            bar->set_area(area);
        });
        return bar;
    }
    int View(const std::shared_ptr<lyr::window>& w, const std::shared_ptr<lyr::scroll>& bar)
    {
        return OnEventThread<int>(w, [&] { return bar->get_scroll_view(); });
    }
    bool Working(const std::shared_ptr<lyr::window>& w, const std::shared_ptr<lyr::scroll>& bar)
    {
        return OnEventThread<bool>(w, [&] { return bar->working(); });
    }

    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("scroll-probe", scroll_theme);
};

TEST_F(Scroll, SliderOfAnArea200BarOf128PixelsIs30PixelsLong)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Reports reports;
    const auto bar = AddBar(w, {100, 100, 120, 228}, 200, reports);
    w->redraw({0, 0, 600, 400}, true);
    // Thin view along the right edge: track x 117..119, the slider from 114 for 30 pixels.
    ASSERT_TRUE(PixelBecomes(w, 118, 120, 0x202020));
    auto& reader = *reader_;
    const auto column = reader.Pixels(w->context().wnd, 118, 100, 1, 128);
    ASSERT_EQ(column.size(), 128u);
    int first = -1, count = 0;
    for (int i = 0; i < 128; ++i)
        if (column[i] == 0x202020)
        {
            first = first < 0 ? i : first;
            ++count;
        }
    EXPECT_EQ(first, 14);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(column[0], 0x101010u);   // track under the (hidden) upper arrow
    EXPECT_EQ(column[127], 0x101010u); // and the lower one
    EXPECT_EQ(PixelAt(w, 116, 120), 0x000000u); // left of the thin strip: the window
}

TEST_F(Scroll, HeldArrowStepsFromItsWorkerUntilTheStartThenStops)
{
    struct Case
    {
        const char* name;
        int length;
        int area;
        std::vector<Report> want;
    };
    const Case cases[] = {
        // 28 pixels keep scale 1: steps of 10.
        {"scale 1", 28, 1000,
         {{State::moved, 90}, {State::moved, 80}, {State::moved, 70}, {State::moved, 60}, {State::moved, 50},
          {State::moved, 40}, {State::moved, 30}, {State::moved, 20}, {State::moved, 10}, {State::at_start, 0}}},
        {"area 200 on 128", 128, 200, {{State::moved, 67}, {State::moved, 34}, {State::moved, 1}, {State::at_start, 0}}},
    };
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    int left = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PointTo(w, 500, 350);
        Reports reports;
        const auto bar = AddBar(w, {left, 100, left + 20, 100 + c.length}, c.area, reports);
        // Never touched, hidden and disabled: it still reports the release.
        Reports quiet;
        const auto other = AddBar(w, {400, 100, 420, 228}, 200, quiet);
        RunOnEventThread(w, [&] {
            bar->set_scroll_pos(100);
            other->hide();
            other->disable();
        });
        reports.Clear();

        PointTo(w, left + 17, 105); // on the upper arrow's square
        ASSERT_EQ(View(w, bar), 2);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return reports.Has(State::expanded); }, 10s));
        reports.Clear();
        std::this_thread::sleep_for(400ms); // not the second half of a double click
        ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return reports.Has(State::at_start); }, 20s)) << ::testing::PrintToString(reports.All());
        // Each report comes from its own tick, paced 20 ms apart (the first may wait for the
        // event thread, so the span is checked against one period less).
        const auto times = reports.Times();
        ASSERT_EQ(times.size(), c.want.size());
        EXPECT_EQ(reports.All(), c.want);
        EXPECT_GE(times.back() - times.front(), static_cast<int>(c.want.size() - 2) * 20ms);
        // At 0 a step only ends the worker.
        EXPECT_TRUE(tqtest::WaitUntil([&] { return !Working(w, bar); }, 10s));

        std::this_thread::sleep_for(400ms); // a release soon after another is a double click's
        ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return reports.Has(State::collapsed); }, 10s));
        // The release joined the worker, so every tick it posted comes before this marker: no
        // step reported anything between the bound and the release.
        RunOnEventThread(w, [] {});
        auto held_then_released = c.want;
        held_then_released.push_back({State::collapsed, 0});
        EXPECT_EQ(reports.All(), held_then_released);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return quiet.All() == std::vector<Report>{{State::collapsed, 0}}; }, 10s))
            << ::testing::PrintToString(quiet.All());
        EXPECT_EQ(View(w, bar), 1);
        RunOnEventThread(w, [&] {
            w->remove_control(bar);
            w->remove_control(other);
        });
        left += 100;
    }
}

TEST_F(Scroll, EnteringRevealsInFourStripsThenReportsExpandedOnce)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Reports reports;
    const auto bar = AddBar(w, {100, 100, 120, 228}, 200, reports);
    w->redraw({0, 0, 600, 400}, true);
    ASSERT_TRUE(PixelBecomes(w, 118, 120, 0x202020));
    PointTo(w, 118, 180);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return reports.Has(State::expanded); }, 10s));
    EXPECT_EQ(reports.All(), (std::vector<Report>{{State::expanded, 0}}));
    EXPECT_FALSE(Working(w, bar));
    // The full view: the slider in "slider_active" across 14 pixels, the arrows in "slider".
    EXPECT_TRUE(PixelBecomes(w, 107, 120, 0x303030));
    EXPECT_TRUE(PixelBecomes(w, 107, 102, 0x202020));
    EXPECT_TRUE(PixelBecomes(w, 109, 108, 0x303030)); // the up glyph's widest row (x0 + 3, y0 + 8)

    // Moving on the bar, already full: nothing starts (a reveal would have its worker running
    // once the motion is handled).
    PointTo(w, 115, 170);
    EXPECT_FALSE(Working(w, bar));
    EXPECT_EQ(reports.Count(State::expanded), 1u);
    // Leaving thins it without a repaint; the next entry reveals again.
    PointTo(w, 500, 350);
    EXPECT_EQ(View(w, bar), 1);
    PointTo(w, 118, 180);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return reports.Count(State::expanded) == 2; }, 10s));
}

TEST_F(Scroll, DestroyedWhileItsArrowIsHeldItsWorkerEndsCleanly)
{
    struct Case
    {
        const char* name;
        bool whole_window;
    };
    for (const Case c : {Case{"window destroyed under it", true}, Case{"bar removed and dropped", false}})
    {
        SCOPED_TRACE(c.name);
        const auto w = OpenFocused();
        ASSERT_TRUE(w);
        PointTo(w, 500, 350);
        auto reports = std::make_shared<Reports>();
        // Scale 1 over a huge area: the held arrow would repeat for a very long time.
        auto bar = AddBar(w, {100, 100, 120, 128}, 1000000000, *reports);
        PointTo(w, 117, 122); // the lower arrow's square
        ASSERT_TRUE(tqtest::WaitUntil([&] { return reports->Has(State::expanded); }, 10s));
        reports->Clear();
        ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return reports->All().size() >= 3; }, 20s));
        if (c.whole_window)
        {
            const xcb_window_t id = w->context().wnd;
            RunOnEventThread(w, [&] { w->destroy(); });
            EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
            windows_.clear();
            // The window let go of the bar and stopped its worker before it went.
            EXPECT_FALSE(bar->working());
            EXPECT_TRUE(bar->parent().expired());
            bar.reset();
        }
        else
        {
            RunOnEventThread(w, [&] {
                w->remove_control(bar);
                bar.reset(); // the last reference: the destructor joins the worker here
            });
        }
        const auto seen = reports->All().size();
        if (c.whole_window)
        {
            // With its last window gone the event loop ends: nothing is handed to anyone after.
            EXPECT_TRUE(tqtest::WaitUntil([] { return !lyr::get_listener()->running(); }, 10s));
        }
        else
        {
            // The dropped bar joined its worker: every tick it posted comes before this marker.
            RunOnEventThread(w, [] {});
        }
        EXPECT_EQ(reports->All().size(), seen);
        ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));
        for (const auto& r : reports->All())
            if (r.state != State::moved)
                ADD_FAILURE() << "unexpected report " << r;
        CloseAll();
    }
}

} // namespace

namespace
{

// A quick second click reaches the window's subscribers as left_double instead of left_up: it
// releases a held arrow all the same.
TEST_F(Scroll, ReleaseThatEndsADoubleClickStopsTheHeldArrow)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Reports reports;
    // Scale 1 over a huge area: a held arrow that is not released repeats for a very long time.
    const auto bar = AddBar(w, {100, 100, 120, 128}, 1000000000, reports);
    PointTo(w, 117, 122); // the lower arrow's square
    ASSERT_TRUE(tqtest::WaitUntil([&] { return reports.Has(State::expanded); }, 10s));

    // The release as the window hands it on after a quick second click.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return reports.Count(State::moved) >= 2; }, 20s));
    RunOnEventThread(w, [&] {
        bar->receive_plain_events(tqtest::MouseEvent(lyr::mouse_event_type::left_double, 117, 122));
    });
    EXPECT_FALSE(Working(w, bar));
    EXPECT_TRUE(reports.Has(State::collapsed));
    ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));

    // Two real clicks on the arrow, the second one quick: however the window reads them (a
    // swallowed press, or a release turned into left_double), the arrow stops repeating.
    std::this_thread::sleep_for(400ms);
    PointTo(w, 117, 123);
    ASSERT_TRUE(desktop_->XDoTool({"click", "--repeat", "2", "--delay", "250", "1"}));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Working(w, bar); }, 10s));
    const auto seen = reports.All().size();
    // The release that stopped it joined the worker: every tick it posted comes before this marker.
    RunOnEventThread(w, [] {});
    EXPECT_EQ(reports.All().size(), seen);
}

} // namespace
