// Windows inside windows on a real desktop: a control whose window joins a parent stays
// subscribed exactly once, the pointer coming straight onto a control of an embedded window
// reaches that control at once, and a tooltip there measures its text where it is drawn.

#include "tests/support/ControlWindow.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/ToolkitEvents.h"
#include "toolkit/button.h"
#include "toolkit/graphic.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/menu.h"
#include "toolkit/panel.h"
#include "toolkit/progress.h"
#include "toolkit/scroll.h"
#include "toolkit/select.h"
#include "toolkit/slider.h"
#include "toolkit/splitter.h"
#include "toolkit/text.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tooltip.h"
#include "toolkit/tray_icon.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using M = lyr::mouse_event_type;
using namespace std::chrono_literals;

class WindowFaults : public tqtest::ControlWindow
{
};

struct control_case
{
    const char* name;
    std::function<std::shared_ptr<lyr::i_control>()> make;
};

std::vector<control_case> all_controls()
{
    return {
        {"button", [] { return std::make_shared<lyr::button>("OK", [] {}, "button", nullptr); }},
        {"image button",
         [] { return std::make_shared<lyr::button>("Tip", [] {}, lyr::button_view::image, "button", nullptr); }},
        {"slider",
         [] {
             return std::make_shared<lyr::slider>(0, 100, 50, [](int) {}, lyr::slider_orientation::horizontal,
                                                  "slider", nullptr);
         }},
        {"scroll",
         [] {
             return std::make_shared<lyr::scroll>(100, 0, lyr::orientation::vertical, [](lyr::scroll_state, int) {},
                                                  "scroll", nullptr);
         }},
        {"list", [] { return std::make_shared<lyr::list>("list", nullptr); }},
        {"menu", [] { return std::make_shared<lyr::menu>("menu", nullptr); }},
        {"select", [] { return std::make_shared<lyr::select>("select", nullptr); }},
        {"input",
         [] {
             return std::make_shared<lyr::input>("text", lyr::input_view::single_line, lyr::input_content::any, 0,
                                                 "input", nullptr);
         }},
        {"multi-line input",
         [] {
             return std::make_shared<lyr::input>("text", lyr::input_view::multi_line, lyr::input_content::any, 0,
                                                 "input", nullptr);
         }},
        {"splitter",
         [] {
             return std::make_shared<lyr::splitter>(lyr::splitter_orientation::vertical, [](int, int) {}, "splitter",
                                                    nullptr);
         }},
        {"tooltip", [] { return std::make_shared<lyr::tooltip>("tip", "tooltip", nullptr); }},
        {"panel", [] { return std::make_shared<lyr::panel>("panel", nullptr); }},
        {"progress",
         [] { return std::make_shared<lyr::progress>(0, 100, 10, lyr::orientation::horizontal, "progress", nullptr); }},
        {"image", [] { return std::make_shared<lyr::image>(std::vector<std::uint8_t>{}); }},
        {"text",
         [] {
             return std::make_shared<lyr::text>("label", lyr::hori_alignment::left, lyr::vert_alignment::top, "text",
                                                nullptr);
         }},
        {"window", [] { return std::make_shared<lyr::window>("window", nullptr); }},
    };
}

// A window joining a parent hands each of its controls the window again (so a docked box does
// on every show). Each control must then hold one subscription: a second one, left behind when
// the control goes, keeps the control alive in the window's list and, for a plain subscriber,
// calls a control that is gone.
TEST_F(WindowFaults, ControlsOfAWindowJoiningItsParentAgainHoldOneSubscription)
{
    const auto top = OpenWindow(600, 400);
    ASSERT_TRUE(top);
    for (const auto& c : all_controls())
    {
        SCOPED_TRACE(c.name);
        auto inner = std::make_shared<lyr::window>("window", nullptr);
        std::shared_ptr<lyr::i_control> control;
        std::weak_ptr<lyr::i_control> gone;
        OnUi([&] {
            control = c.make();
            top->add_control(inner, {50, 50, 350, 250});
            inner->add_control(control, {10, 30, 110, 60});
            // Shown three times, as a box that is closed and opened again.
            for (int i = 0; i < 3; ++i)
            {
                top->remove_control(inner);
                top->add_control(inner, {50, 50, 350, 250});
            }
            inner->remove_control(control);
            gone = control;
            control.reset();
        });
        EXPECT_TRUE(gone.expired()) << "a subscription left behind still holds the control";

        // The window's plain subscribers still run: none of them may reach the control.
        OnUi([&] {
            inner->send_event_to_plains(tqtest::MouseEvent(M::left_up, 60, 60));
            inner->send_event_to_plains(tqtest::KeyEvent(9, lyr::keyboard_event_type::up));
            top->remove_control(inner);
        });
        std::weak_ptr<lyr::window> inner_gone = inner;
        inner.reset();
        EXPECT_TRUE(inner_gone.expired()) << "the parent still holds the embedded window";
    }
}

// A docked window (a message box, say) sits over its owner; the pointer moves in one step from
// outside it onto a control inside it.
TEST_F(WindowFaults, PointerComingStraightOntoAControlOfADockedWindowEntersIt)
{
    const auto owner = OpenWindow(600, 400);
    ASSERT_TRUE(owner);
    PointTo(20, 380);
    auto docked = std::make_shared<lyr::window>("window", nullptr);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    bool ok = false;
    OnUi([&] {
        docked->set_transient_for(owner, true);
        ok = docked->init("Docked", {0, 0, 300, 200}, lyr::frame);
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(docked->position(), (lyr::rect{150, 100, 450, 300}));
    OnUi([&] { docked->add_control(probe, {50, 50, 250, 150}); }); // {200, 150, 400, 250} on the owner

    PointTo(300, 200);
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter}));
    // The control is hovered already: the press is the control's, as in a top-level window.
    Click();
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter, M::left_down, M::left_up}));

    // Out of the docked window again, in one step: the control is left.
    PointTo(20, 380);
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter, M::left_down, M::left_up, M::leave}));
    OnUi([&] { docked->destroy(); });
}

// Another window comes over the pointer resting on a control, and the control's window comes
// back on top without the pointer moving: the next press is the control's, not a mere entering
// of it (a button clicked there did nothing).
TEST_F(WindowFaults, APressAfterTheWindowComesBackUnderAStillPointerReachesTheControl)
{
    const auto owner = OpenWindow(600, 400);
    ASSERT_TRUE(owner);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    OnUi([&] { owner->add_control(probe, {50, 50, 250, 150}); });
    struct Case
    {
        const char* name;
        std::function<void(const std::shared_ptr<lyr::window>& cover)> uncover;
    };
    const Case cases[] = {
        {"the window over it is hidden", [&](const auto& cover) { RunOnEventThread(cover, [&] { cover->hide(); }); }},
        {"the window is raised above it", [&](const auto&) { Focus(owner); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PointTo(20, 380);
        PointTo(100, 100);
        const auto entered = [&] { return !probe->mouse().empty() && probe->mouse().back() == M::enter; };
        ASSERT_TRUE(tqtest::WaitUntil(entered, 10s));
        const auto cover = Open({0, 0, 1000, 800}, lyr::window_style{});
        ASSERT_TRUE(cover);
        desktop_->XDoTool({"windowactivate", "--sync", std::to_string(cover->context().wnd)});
        ASSERT_TRUE(tqtest::WaitUntil([&] { return probe->mouse().back() == M::leave; }, 10s))
            << "the covered control was not left";

        c.uncover(cover);
        ASSERT_TRUE(WaitPixel(100, 100, 0x00FF00)) << "the control's window is not on top again";
        probe->clear();
        Click();
        const auto got = probe->mouse();
        EXPECT_NE(std::find(got.begin(), got.end(), M::left_down), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), M::left_up), got.end());
        RunOnEventThread(cover, [&] { cover->destroy(); });
        windows_.erase(std::find(windows_.begin(), windows_.end(), cover));
    }
}

// An embedded window draws on its top-level window's surface and has none of its own: a
// tooltip there measures its text on that surface, as it draws it.
TEST_F(WindowFaults, TooltipInAnEmbeddedWindowIsAsWideAsItsText)
{
    const auto top = OpenWindow(600, 400);
    ASSERT_TRUE(top);
    auto inner = std::make_shared<lyr::window>("window", nullptr);
    auto anchor = std::make_shared<tqtest::ProbeControl>();
    // Measured sizes are cached by text: this one is measured here first.
    const std::string words = "A tooltip text measured once in an embedded window";
    const auto theme = lyr::make_custom_theme("faults-tooltip", R"({"controls": [
      {"type": "tooltip", "text_indent": 4, "border_width": 1, "round": 0, "border": "#405060",
       "background": "#203040", "text": "#ffffff", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}}
    ], "images": []})");
    auto tip = std::make_shared<lyr::tooltip>("", "tooltip", theme);
    lyr::rect box;
    int text_width = 0;
    OnUi([&] {
        top->add_control(inner, {50, 50, 550, 350});
        inner->add_control(anchor, {20, 40, 120, 70});
        inner->add_control(tip, {});
        tip->set_text(words);
        tip->show_on_control(*anchor, 0);
        box = tip->position();
        text_width = lyr::measure_text(words, lyr::theme_font("tooltip", "font", theme), &top->get_graphic()).width();
    });
    const int indent = lyr::theme_dimension("tooltip", "text_indent", theme);
    ASSERT_GT(text_width, 100);
    EXPECT_EQ(box.width(), text_width + 2 * indent);
    OnUi([&] { top->remove_control(inner); });
}

// A window calls its plain receivers from a copy of its list. A receiver before the menu's (or
// the tray icon's) in the same broadcast may take it away and drop it: the copy must not call
// into it after that.
TEST_F(WindowFaults, ReceiverDroppedEarlierInTheSameBroadcastIsNotCalled)
{
    const auto top = OpenWindow(600, 400);
    ASSERT_TRUE(top);
    // Attaches the object on the event thread and gives back the call that drops it for good.
    using Attach = std::function<std::pair<std::function<void()>, std::weak_ptr<void>>()>;
    struct Case
    {
        const char* name;
        lyr::event event;
        Attach attach;
    };
    const lyr::event move = tqtest::MouseEvent(M::move, 10, 10);
    lyr::event user{};
    user.type = lyr::event_type::internal;
    user.internal_event = {lyr::internal_event_type::user_emitted, 1, 2};
    const std::vector<Case> cases = {
        {"menu", move,
         [&] {
             // Made apart from its control block, so its memory goes with it (a sanitized
             // build then catches any call into it).
             auto held = std::make_shared<std::shared_ptr<lyr::menu>>(new lyr::menu("menu", nullptr));
             top->add_control(*held, {});
             const std::weak_ptr<void> gone = *held;
             return std::make_pair(std::function<void()>([&, held] {
                                       top->remove_control(*held);
                                       held->reset();
                                   }),
                                   gone);
         }},
        {"tray icon", user,
         [&] {
             auto held = std::make_shared<std::shared_ptr<lyr::tray_icon>>(
                 new lyr::tray_icon(top, "tray", "Tessellink", [](lyr::tray_icon_action) {}));
             const std::weak_ptr<void> gone = *held;
             return std::make_pair(std::function<void()>([held] { held->reset(); }), gone);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::function<void()> drop;
        std::weak_ptr<void> gone;
        std::string dropper;
        OnUi([&] {
            // Only at the case's own event: the calls run here arrive as user events too.
            dropper = top->subscribe(
                [&](const lyr::event& e) {
                    const bool ours = e.type == c.event.type &&
                                      (e.type == lyr::event_type::mouse ? e.mouse_event.type == c.event.mouse_event.type
                                                                        : e.internal_event.x == c.event.internal_event.x);
                    if (!ours)
                        return;
                    if (const auto d = std::exchange(drop, nullptr))
                        d();
                },
                static_cast<lyr::event_type>(15));
            std::tie(drop, gone) = c.attach();
        });
        OnUi([&] { top->send_event_to_plains(c.event); });
        EXPECT_TRUE(gone.expired());
        OnUi([&] { top->unsubscribe(dropper); });
    }
}

} // namespace
