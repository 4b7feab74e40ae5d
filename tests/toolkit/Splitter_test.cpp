// The splitter dragged with the real pointer on a desktop: it follows the pointer on its axis,
// stops at its margins, reports each new place once, goes on when the pointer leaves the bar,
// and paints its dragging colour until the release.

#include "tests/support/ControlWindow.h"
#include "toolkit/splitter.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// One colour per theme value, so a pixel names the state the splitter is drawn in.
constexpr const char* splitter_theme = R"({"controls": [
  {"type": "splitter", "calm": "#10a010", "active": "#a01010"},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

constexpr std::uint32_t calm = 0x10a010;
constexpr std::uint32_t splitter_active = 0xa01010;
constexpr std::uint32_t splitter_background = 0x000000;

class Splitter : public tqtest::ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(lyr::set_default_theme_from_json("splitter-probe", splitter_theme));
    }

    // A splitter whose owner, as a real one does, repaints the window after each step.
    std::shared_ptr<lyr::splitter> Add(std::shared_ptr<lyr::window> holder, lyr::splitter_orientation orientation,
                                       lyr::rect place, int first, int second)
    {
        auto s = std::make_shared<lyr::splitter>(
            orientation,
            [this](int x, int y) {
                {
                    std::lock_guard lock(mutex_);
                    reports_.emplace_back(x, y);
                }
                window_->redraw({0, 0, 700, 600}, true);
            },
            "splitter", nullptr);
        OnUi([&] {
            holder->add_control(s, place);
            s->set_margins(first, second);
        });
        return s;
    }

    std::vector<std::pair<int, int>> Reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    lyr::rect Place(const std::shared_ptr<lyr::splitter>& s)
    {
        lyr::rect r{};
        OnUi([&] { r = s->position(); });
        return r;
    }

    std::mutex mutex_;
    std::vector<std::pair<int, int>> reports_; // guarded by mutex_
};

using SplitReport = std::pair<int, int>;

TEST_F(Splitter, DragStopsAtItsMarginsAndReportsEachNewPlaceOnce)
{
    ASSERT_TRUE(OpenWindow(700, 600));
    PointTo(650, 550);
    const auto s = Add(window_, lyr::splitter_orientation::vertical, {200, 0, 205, 600}, 150, 400);
    ASSERT_TRUE(WaitPixel(202, 300, calm)) << tqtest::ColorName(PixelAt(202, 300));

    PointTo(202, 300);
    Do({"mousedown", "1"});
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            bool dragging = false;
            OnUi([&] { dragging = s->dragging(); });
            return dragging;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(WaitPixel(202, 300, splitter_active)) << tqtest::ColorName(PixelAt(202, 300));

    // Past the first margin: the near edge sits on it.
    PointTo(100, 300);
    EXPECT_EQ(Place(s), (lyr::rect{150, 0, 155, 600}));
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{150, 0}}));
    // Further left still, and down: the same place is not reported again.
    PointTo(60, 320);
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{150, 0}}));
    // Near the second margin: the far edge sits on it.
    PointTo(398, 300);
    EXPECT_EQ(Place(s), (lyr::rect{395, 0, 400, 600}));
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{150, 0}, {395, 0}}));
    EXPECT_TRUE(WaitPixel(397, 300, splitter_active)) << tqtest::ColorName(PixelAt(397, 300));
    EXPECT_TRUE(WaitPixel(202, 300, splitter_background)) << tqtest::ColorName(PixelAt(202, 300));

    // Between the margins it follows the pointer; the release ends the drag and the calm
    // colour comes back.
    PointTo(300, 100);
    EXPECT_EQ(Place(s), (lyr::rect{300, 0, 305, 600}));
    Do({"mouseup", "1"});
    bool dragging = true;
    OnUi([&] { dragging = s->dragging(); });
    EXPECT_FALSE(dragging);
    EXPECT_TRUE(WaitPixel(302, 300, calm)) << tqtest::ColorName(PixelAt(302, 300));

    // Moves after the release leave it where it is.
    PointTo(500, 300);
    EXPECT_EQ(Place(s), (lyr::rect{300, 0, 305, 600}));
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{150, 0}, {395, 0}, {300, 0}}));
}

TEST_F(Splitter, WithoutMarginsALyingBarFollowsThePointerAnywhere)
{
    ASSERT_TRUE(OpenWindow(700, 600));
    PointTo(650, 550);
    const auto s = Add(window_, lyr::splitter_orientation::horizontal, {0, 300, 700, 306}, -1, -1);
    PointTo(350, 303);
    Do({"mousedown", "1"});
    // Upwards past where any margin would be, then below the window's bottom edge.
    PointTo(100, 10);
    EXPECT_EQ(Place(s), (lyr::rect{0, 10, 700, 16}));
    PointTo(100, 650);
    EXPECT_EQ(Place(s), (lyr::rect{0, 650, 700, 656}));
    PointTo(100, 200);
    Do({"mouseup", "1"});
    EXPECT_EQ(Place(s), (lyr::rect{0, 200, 700, 206}));
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{0, 10}, {0, 650}, {0, 200}}));
}

TEST_F(Splitter, PressOutsideTheBarOrOnADisabledOneMovesNothing)
{
    ASSERT_TRUE(OpenWindow(700, 600));
    PointTo(650, 550);
    const auto s = Add(window_, lyr::splitter_orientation::vertical, {200, 0, 205, 600}, -1, -1);
    const auto other = Add(window_, lyr::splitter_orientation::vertical, {500, 100, 505, 200}, -1, -1);
    // A press on the second bar drags only that one.
    PointTo(502, 150);
    Do({"mousedown", "1"});
    PointTo(450, 150);
    Do({"mouseup", "1"});
    EXPECT_EQ(Place(s), (lyr::rect{200, 0, 205, 600}));
    EXPECT_EQ(Place(other), (lyr::rect{450, 100, 455, 200}));

    OnUi([&] { s->disable(); });
    PointTo(202, 300);
    std::this_thread::sleep_for(400ms); // past the double-click time, or the press is swallowed anyway
    Do({"mousedown", "1"});
    PointTo(100, 300);
    Do({"mouseup", "1"});
    EXPECT_EQ(Place(s), (lyr::rect{200, 0, 205, 600}));
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{450, 100}}));
}

TEST_F(Splitter, InAnEmbeddedWindowItFollowsThePointerInThatWindowsCoordinates)
{
    ASSERT_TRUE(OpenWindow(700, 600));
    PointTo(650, 550);
    auto inner = std::make_shared<lyr::window>("window", nullptr);
    OnUi([&] { window_->add_control(inner, {100, 50, 600, 550}); });
    // Kept in the inner window's coordinates: on the surface it stands at x = 300.
    const auto s = Add(inner, lyr::splitter_orientation::vertical, {200, 0, 205, 500}, 50, 450);
    EXPECT_EQ(Place(s), (lyr::rect{300, 50, 305, 550}));
    // The inner window's enter carries no point, so the bar is entered on the next move.
    PointTo(302, 300);
    PointTo(303, 300);
    Do({"mousedown", "1"});
    PointTo(400, 300);
    PointTo(120, 300); // 20 in the inner window: held at its margin of 50
    Do({"mouseup", "1"});
    EXPECT_EQ(Reports(), (std::vector<SplitReport>{{300, 0}, {50, 0}}));
    EXPECT_EQ(Place(s), (lyr::rect{150, 50, 155, 550}));
    OnUi([&] {
        inner->remove_control(s);
        window_->remove_control(inner);
    });
}

} // namespace
