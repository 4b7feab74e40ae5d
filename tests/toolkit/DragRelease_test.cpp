// Drags under real X input on a desktop: a drag ends with the release of the button however
// the window hands that release on, also as the second half of a quick double click.

#include "tests/support/ControlWindow.h"
#include "toolkit/scroll.h"
#include "toolkit/slider.h"
#include "toolkit/splitter.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using M = lyr::mouse_event_type;

constexpr const char* drag_theme = R"({"controls": [
  {"type": "slider", "slider_width": 10, "slider_height": 16, "slider_round": 0,
   "perform": "#c03010", "remain": "#1030c0", "active": "#30c010"},
  {"type": "splitter", "calm": "#10a010", "active": "#a01010"},
  {"type": "scroll", "background": "#101010", "slider": "#202020", "slider_active": "#303030"}
], "images": []})";

class DragRelease : public tqtest::ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(OpenWindow(600, 400));
        // Every mouse event the window hands its subscribers, to see how it read the clicks.
        recorder_ = window_->subscribe(
            [this](const lyr::event& e) {
                std::lock_guard lock(mutex_);
                seen_.push_back(e.mouse_event.type);
            },
            lyr::event_type::mouse);
    }
    void TearDown() override
    {
        if (window_)
            window_->unsubscribe(recorder_);
        ControlWindow::TearDown();
    }

    // True when the last two clicks came as press, release, press and left_double: the second
    // press started a drag that the left_double has to end.
    bool SawPressThenDouble()
    {
        std::vector<M> buttons;
        {
            std::lock_guard lock(mutex_);
            for (const M m : seen_)
                if (m == M::left_down || m == M::left_up || m == M::left_double)
                    buttons.push_back(m);
        }
        return buttons == std::vector<M>{M::left_down, M::left_up, M::left_down, M::left_double};
    }
    void ForgetSeen()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    const std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("drag-probe", drag_theme);
    std::string recorder_;
    std::mutex mutex_;
    std::vector<M> seen_; // guarded by mutex_
};

// A quick second click on the thumb: its press starts a drag, and its release comes as
// left_double. The drag ends there: the thumb does not follow the bare pointer afterwards.
TEST_F(DragRelease, QuickSecondClickOnTheThumbEndsTheDrag)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<lyr::i_control>()> add; // on the event thread
        int thumb_x, thumb_y;                                 // a point on the thumb
        int away_x, away_y;                                   // where the bare pointer goes after
        std::function<int(const std::shared_ptr<lyr::i_control>&)> value;
    };
    const std::vector<Case> cases = {
        {"slider",
         [&] {
             auto s = std::make_shared<lyr::slider>(0, 100, 50, [](int) {}, lyr::slider_orientation::horizontal,
                                                    "slider", theme_);
             // Value 50 on a 200-pixel track: the thumb spans x 142 to 152 of the window.
             window_->add_control(s, {50, 100, 250, 120});
             return s;
         },
         147, 110, 220, 300,
         [](const std::shared_ptr<lyr::i_control>& c) { return std::static_pointer_cast<lyr::slider>(c)->get_value(); }},
        {"splitter",
         [&] {
             auto s = std::make_shared<lyr::splitter>(lyr::splitter_orientation::vertical, [](int, int) {}, "splitter",
                                                      theme_);
             window_->add_control(s, {300, 20, 305, 380});
             return s;
         },
         302, 200, 450, 300,
         [](const std::shared_ptr<lyr::i_control>& c) { return c->position().left; }},
        {"scroll bar",
         [&] {
             // Area 200 on a 128-pixel bar: the slider at 0 spans y 114 to 144 of the window.
             auto s = std::make_shared<lyr::scroll>(0, 0, lyr::orientation::vertical,
                                                    [](lyr::scroll_state, int) {}, "scroll", theme_);
             window_->add_control(s, {400, 100, 420, 228});
             s->set_area(200);
             return s;
         },
         417, 120, 417, 220,
         [](const std::shared_ptr<lyr::i_control>& c) { return std::static_pointer_cast<lyr::scroll>(c)->get_scroll_pos(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PointTo(590, 390);
        std::shared_ptr<lyr::i_control> control;
        OnUi([&] { control = c.add(); });
        const auto value = [&] {
            int v = 0;
            OnUi([&] { v = c.value(control); });
            return v;
        };
        const int before = value();
        PointTo(c.thumb_x, c.thumb_y);
        // The window reads a release within 300 ms of the previous one as left_double, and a
        // press within 200 ms as part of it; a loaded machine may stretch the gap past either,
        // so the clicks are tried again until the window saw the release as left_double.
        bool doubled = false;
        for (int attempt = 0; attempt < 5 && !doubled; ++attempt)
        {
            std::this_thread::sleep_for(400ms);
            ForgetSeen();
            Do({"click", "--repeat", "2", "--delay", "240", "1"});
            doubled = SawPressThenDouble();
        }
        ASSERT_TRUE(doubled) << "the window never read the clicks as a press and a double click";
        PointTo(c.away_x, c.away_y);
        PointTo(c.away_x - 10, c.away_y + 10);
        EXPECT_EQ(value(), before) << "the drag went on after its release";
        OnUi([&] { window_->remove_control(control); });
    }
}

} // namespace
