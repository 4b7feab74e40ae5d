// Windows opened, closed and opened again on a real desktop: controls attached before their
// window opens draw once it does, also after it was closed and opened again larger; a window
// opened as the last one closes, or after, gets its events; threads that post to a window
// never hold it.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/EventThread.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/Wait.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/menu.h"
#include "toolkit/select.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <atomic>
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

// One background colour per control, so the pixels in a rectangle name who painted them.
constexpr const char* lifecycle_theme = R"({"controls": [
  {"type": "window", "background": "#000000", "border": "#000000", "border_width": 0},
  {"type": "list", "background": "#2040a0", "border": "#0000f0", "border_width": 1, "round": 0},
  {"type": "menu", "background": "#40a020", "border": "#0000f0", "border_width": 1, "round": 0,
   "text": "#ffffff", "selected_item": "#40a020", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "select", "background": "#a04020", "border": "#0000f0", "border_width": 1, "round": 0,
   "text": "#ffffff", "active_item": "#a04020", "selected_item": "#a04020",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "input", "background": "#a020a0", "border": "#0000f0", "border_width": 1, "round": 0,
   "text": "#ffffff", "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}},
  {"type": "scroll", "background": "#000000"}
], "images": []})";

constexpr std::uint32_t list_background = 0x2040a0;
constexpr std::uint32_t menu_background = 0x40a020;
constexpr std::uint32_t select_background = 0xa04020;
constexpr std::uint32_t input_background = 0xa020a0;

class WindowLifecycle : public tqtest::DesktopWindowTest
{
protected:
    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        ASSERT_TRUE(lyr::set_default_theme_from_json("lifecycle-probe", lifecycle_theme));
    }

    // Waits until at least `count` pixels of `area` have the colour.
    ::testing::AssertionResult Painted(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb,
                                       int count)
    {
        int seen = 0;
        if (tqtest::WaitUntil([&] { return (seen = CountColour(w, area, rgb)) >= count; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << seen << " pixels of " << tqtest::ColorName(rgb) << ", wanted "
                                             << count;
    }
};

std::vector<lyr::menu_item> MenuItems()
{
    std::vector<lyr::menu_item> items(3);
    for (int i = 0; i < 3; ++i)
    {
        items[static_cast<std::size_t>(i)].id = i;
        items[static_cast<std::size_t>(i)].text = "Item " + std::to_string(i);
    }
    return items;
}

// A dialog is filled before it opens (the message box and the main window's dialogs are). The
// controls that draw on a surface of their own must make it on the X window that exists when
// they draw: attached, the window had none.
TEST_F(WindowLifecycle, ControlsAttachedBeforeTheWindowOpensDrawOnceItDoes)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    auto l = std::make_shared<lyr::list>("list", nullptr);
    auto m = std::make_shared<lyr::menu>("menu", nullptr);
    auto s = std::make_shared<lyr::select>("select", nullptr);
    auto single = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 0, "input",
                                               nullptr);
    auto multi = std::make_shared<lyr::input>("", lyr::input_view::multi_line, lyr::input_content::any, 0, "input",
                                              nullptr);
    // On this thread, before the window has an X window, as the main window fills itself.
    w->add_control(l, {20, 40, 220, 190});
    w->add_control(m, {});
    m->set_items(MenuItems());
    w->add_control(s, {240, 40, 440, 70});
    s->set_items({{1, "One"}, {2, "Two"}, {3, "Three"}});
    w->add_control(single, {20, 220, 220, 250});
    w->add_control(multi, {240, 220, 440, 370});
    ASSERT_TRUE(Map(w, {origin, origin, origin + 600, origin + 400}, lyr::window_style{}));
    Focus(w);

    // The select's list drops down from a click on its box; the menu pops up where it is asked.
    PointTo(w, 300, 55);
    Click(w);
    RunOnEventThread(w, [&] { m->show_on_point(470, 100); });

    struct Case
    {
        const char* name;
        lyr::rect area;
        std::uint32_t rgb;
    };
    for (const Case c : {Case{"list", {30, 50, 200, 180}, list_background},
                         Case{"select's drop-down", {245, 75, 435, 140}, select_background},
                         Case{"menu", {470, 100, 520, 150}, menu_background},
                         Case{"single-line input", {25, 222, 215, 248}, input_background},
                         Case{"multi-line input", {245, 225, 420, 350}, input_background}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Painted(w, c.area, c.rgb, c.area.width() * c.area.height() / 2));
    }
}

// A window closed by the window manager keeps its controls; opened again it has a new X window,
// and a control grown with it makes its surface again on that one.
TEST_F(WindowLifecycle, ControlsOfAWindowOpenedAgainDrawGrownOnTheNewWindow)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    auto l = std::make_shared<lyr::list>("list", nullptr);
    auto field = std::make_shared<lyr::input>("", lyr::input_view::multi_line, lyr::input_content::any, 0, "input",
                                              nullptr);
    const lyr::rect place{origin, origin, origin + 600, origin + 400};
    ASSERT_TRUE(Map(w, place, lyr::window_style{}));
    RunOnEventThread(w, [&] {
        w->add_control(l, {20, 20, 120, 120});
        w->add_control(field, {300, 20, 400, 120});
    });
    ASSERT_TRUE(Painted(w, {30, 30, 110, 110}, list_background, 80 * 80));
    ASSERT_TRUE(Painted(w, {305, 25, 385, 105}, input_background, 80 * 80));

    const xcb_window_t first = w->context().wnd;
    peer_->SendDeleteRequest(first);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !w->has_x_window(); }, 10s));
    lyr::get_listener()->start(); // it was the last window

    l->set_position({20, 20, 270, 370});
    field->set_position({300, 20, 580, 370});
    ASSERT_TRUE(Map(w, place, lyr::window_style{}));
    ASSERT_NE(w->context().wnd, first);
    EXPECT_TRUE(Painted(w, {30, 200, 260, 360}, list_background, 230 * 160));
    EXPECT_TRUE(Painted(w, {400, 200, 560, 350}, input_background, 160 * 150));
}

// The event loop ends with the last window. A window opened as the last one closes (a "session
// ended" notice shown from its close callback), or opened after the loop ended, must get its
// events all the same, and closing it ends the loop in turn.
TEST_F(WindowLifecycle, WindowOpenedAsTheLastOneClosesGetsItsEvents)
{
    using M = lyr::mouse_event_type;
    struct Case
    {
        const char* name;
        bool from_close_callback;
    };
    for (const Case c : {Case{"from the close callback", true}, Case{"after the loop ended", false}})
    {
        SCOPED_TRACE(c.name);
        auto notice = std::make_shared<lyr::window>("window", nullptr);
        auto probe = std::make_shared<tqtest::ProbeControl>();
        notice->add_control(probe, {20, 20, 120, 120});
        const lyr::rect place{origin, origin, origin + 300, origin + 200};
        std::atomic<bool> notice_closed{false};
        const auto open_notice = [&] {
            return notice->init("Notice", place, lyr::window_style{}, [&] { notice_closed = true; });
        };
        std::atomic<bool> loop_was_ending{false};
        std::atomic<bool> opened{false};
        std::atomic<bool> last_closed{false};
        auto last = Open({700, 100, 1000, 300}, lyr::window_style{}, [&] {
            if (c.from_close_callback)
            {
                loop_was_ending = !lyr::get_listener()->running();
                opened = open_notice();
            }
            last_closed = true;
        });
        ASSERT_TRUE(last);
        peer_->SendDeleteRequest(last->context().wnd);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return last_closed.load(); }, 10s));
        if (c.from_close_callback)
            EXPECT_TRUE(loop_was_ending) << "the closing window was not the last one";
        else
        {
            ASSERT_TRUE(tqtest::WaitUntil([] { return !lyr::get_listener()->running(); }, 10s));
            opened = open_notice();
        }
        ASSERT_TRUE(opened);
        windows_.push_back(notice);
        const xcb_window_t id = notice->context().wnd;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Mapped(id); }, 10s));

        EXPECT_TRUE(tqtest::RunOnEventThread(notice, [] {}, 10s)) << "no event thread serves the window";
        Focus(notice);
        PointTo(notice, 250, 150); // beside the control first: the move onto it is a real one
        // (a window that comes up under the pointer resting on its control enters it at once)
        probe->clear();
        PointTo(notice, 70, 70);
        EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter}));

        peer_->SendDeleteRequest(id);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return notice_closed.load(); }, 10s));
        EXPECT_TRUE(tqtest::WaitUntil([] { return !lyr::get_listener()->running(); }, 10s))
            << "the loop goes on without a window";
        windows_.clear();
        lyr::get_listener()->start();
    }
}

// Threads that only pace something (the input's caret blink and auto-scroll) post through the
// window's poster. The posts reach the window, from an embedded window through its top-level
// one, and the poster never keeps a window alive: a window let go while its input's caret
// blinks goes at once on the thread that let it go, never later on a timer's thread.
TEST_F(WindowLifecycle, PostersReachTheWindowWithoutHoldingIt)
{
    constexpr std::int32_t tag = 0x706F7374;
    const auto top = OpenFocused(400, 300);
    ASSERT_TRUE(top);
    std::mutex mutex;
    std::vector<std::int32_t> seen;
    top->subscribe(
        [&](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == tag)
            {
                std::lock_guard lock(mutex);
                seen.push_back(e.internal_event.y);
            }
        },
        lyr::event_type::internal);
    const auto seen_now = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };

    auto inner = std::make_shared<lyr::window>("window", nullptr);
    auto field = std::make_shared<lyr::input>("text", lyr::input_view::single_line, lyr::input_content::any, 0,
                                              "input", nullptr);
    RunOnEventThread(top, [&] {
        top->add_control(inner, {20, 20, 320, 220});
        inner->add_control(field, {10, 40, 210, 70});
        inner->set_focused(field); // the caret blinks on its timer's thread from here
    });
    std::thread([own = top->poster(), embedded = inner->poster()] {
        own->post(tag, 1);
        embedded->post(tag, 2);
    }).join();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return seen_now() == std::vector<std::int32_t>{1, 2}; }, 10s));

    const std::weak_ptr<lyr::window> inner_gone = inner;
    const std::weak_ptr<lyr::input> field_gone = field;
    const auto kept = inner->poster();
    field.reset();
    RunOnEventThread(top, [&] { top->remove_control(inner); });
    inner.reset();
    EXPECT_TRUE(inner_gone.expired()) << "something still holds the window";
    EXPECT_TRUE(field_gone.expired()) << "something still holds the input";
    std::thread([kept] { kept->post(tag, 3); }).join(); // the window is gone: dropped
    top->poster()->post(tag, 4);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return seen_now().size() >= 3; }, 10s));
    EXPECT_EQ(seen_now(), (std::vector<std::int32_t>{1, 2, 4}));
}

} // namespace
