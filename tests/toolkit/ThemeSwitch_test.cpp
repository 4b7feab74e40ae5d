// A live theme switch as the application does it (the window handed a new theme while its
// controls are shown): each kind of control is painted again in the new theme's colours,
// with nothing of the old left where it was probed. And the radio button's picture following
// `turn`. Checked through the pixels the server shows.

#include "tests/support/ControlWindow.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/menu.h"
#include "toolkit/progress.h"
#include "toolkit/scroll.h"
#include "toolkit/select.h"
#include "toolkit/slider.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// The quotes are part of the result, so it can be spliced into the theme text as a complete JSON
// string. Padding to six digits keeps the leading zeros: 0x002080 gives "#002080". The nine
// characters and the terminator fit in the buffer.
std::string SwitchHex(std::uint32_t rgb)
{
    char out[16];
    std::snprintf(out, sizeof(out), "\"#%06x\"", rgb);
    return out;
}

// The probed value of every control kind has a colour of its own in each theme: `base` + one
// step per kind, so a pixel names both the kind and the theme it was painted in.
struct SwitchColours
{
    // All fields share one type, so a probe can name its field with a single kind of member
    // pointer. The two constants below are filled by position, so reordering the fields would
    // silently swap the colours between controls.
    std::uint32_t window, list, input, select, menu, slider_remain, scroll, progress;
};

// From `list` on, each field adds 0x100010 here and 0x001010 in the second set. No value occurs in
// both sets or among the fixed colours in SwitchTheme, so a border, a slider or a stale pixel
// cannot pass for a probed background.
constexpr SwitchColours switch_first{0x101010, 0x200020, 0x300030, 0x400040, 0x500050, 0x600060, 0x700070, 0x800080};
constexpr SwitchColours switch_second{0x102010, 0x002080, 0x003090, 0x0040a0, 0x0050b0, 0x0060c0, 0x0070d0, 0x0080e0};

// Only the colours taken from `c` differ between two themes built here; borders, fonts and texts
// are the same in both. The empty "images" array has to stay, because the loader refuses a theme
// without one.
std::string SwitchTheme(const SwitchColours& c)
{
    // A bare key and value without braces, pasted as the last member of the four control objects
    // that draw text.
    const std::string font = R"("font": {"name": "DejaVu Sans", "size": 12, "decorations": ""})";
    return R"({"controls": [
  {"type": "window", "background": )" + SwitchHex(c.window) + R"(, "border_width": 0},
  {"type": "list", "background": )" + SwitchHex(c.list) + R"(, "border": "#010101", "hover_border": "#010101",
   "focused_border": "#010101", "border_width": 2, "round": 0, "title": "#0000a0", "title_text": "#ffffff", )" + font + R"(},
  {"type": "input", "background": )" + SwitchHex(c.input) + R"(, "border": "#010101", "border_width": 1, "round": 0,
   "text": "#ffffff", )" + font + R"(},
  {"type": "select", "background": )" + SwitchHex(c.select) + R"(, "border": "#010101", "hover_border": "#010101",
   "focused_border": "#010101", "border_width": 2, "round": 0, "scrollbar": "#000010", "scrollbar_slider": "#000020",
   "scrollbar_slider_active": "#000030", "text": "#e0e0e0", "active_item": "#505050", "selected_item": "#3050a0", )" + font + R"(},
  {"type": "menu", "background": )" + SwitchHex(c.menu) + R"(, "border": "#010101", "border_width": 1, "round": 0,
   "scrollbar": "#000010", "scrollbar_slider": "#000020", "scrollbar_slider_active": "#f0f000", "text": "#e0e0e0",
   "disabled_text": "#808080", "selected_item": "#3050a0", )" + font + R"(},
  {"type": "slider", "slider_width": 10, "slider_height": 16, "slider_round": 0, "perform": "#c03010",
   "remain": )" + SwitchHex(c.slider_remain) + R"(, "active": "#30c010"},
  {"type": "scroll", "background": )" + SwitchHex(c.scroll) + R"(, "slider": "#202020", "slider_active": "#303030"},
  {"type": "progress", "background": )" + SwitchHex(c.progress) + R"(, "meter": "#20c060", "border": "#e0e0e0",
   "border_width": 2, "round": 0}
], "images": []})";
}

class ThemeSwitch : public tqtest::ControlWindow
{
protected:
    // The probe coordinates in the tests assume this 600 by 400 window. The base class is set up
    // before the window is opened, and a failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(OpenWindow(600, 400));
    }
};

TEST_F(ThemeSwitch, EveryKindOfControlIsPaintedAgainInTheNewThemesColours)
{
    // make_custom_theme hands back a theme even when its text is refused, so a mistake in
    // SwitchTheme shows up only as a pixel that does not get its colour.
    const auto first = lyr::make_custom_theme("switch-probe-first", SwitchTheme(switch_first));
    const auto second = lyr::make_custom_theme("switch-probe-second", SwitchTheme(switch_second));
    OnUi([&] { window_->update_theme(first); });
    // Waiting for the first theme's window colour proves that it was painted, so the second
    // theme's colour at the same point later has to come from the switch.
    ASSERT_TRUE(WaitPixel(590, 390, switch_first.window));

    // Each control made with the first theme as its own, as the application's dialogs make
    // them, then the window handed the second.
    auto list = std::make_shared<lyr::list>("list", first);
    auto input = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 100, "input", first);
    auto select = std::make_shared<lyr::select>("select", first);
    // The slider and the progress bar stay at 0, so their probes meet the remaining track and the
    // empty background, not the "perform" or "meter" colour. The scroll's large area keeps its
    // slider small and away from the probe near the bottom.
    auto slider = std::make_shared<lyr::slider>(0, 100, 0, [](int) {}, lyr::slider_orientation::horizontal, "slider", first);
    auto scroll = std::make_shared<lyr::scroll>(10000, 0, lyr::orientation::vertical, lyr::scroll_callback{}, "scroll", first);
    auto progress = std::make_shared<lyr::progress>(0, 100, 0, lyr::orientation::horizontal, "progress", first);
    auto anchor = std::make_shared<tqtest::ProbeControl>(false);
    auto menu = std::make_shared<lyr::menu>("menu", first);
    OnUi([&] {
        window_->add_control(list, {20, 20, 200, 120});
        window_->add_control(input, {220, 20, 400, 60});
        window_->add_control(select, {420, 20, 580, 60});
        window_->add_control(slider, {20, 150, 200, 170});
        window_->add_control(scroll, {220, 150, 236, 350});
        scroll->set_area(10000);
        window_->add_control(progress, {260, 150, 400, 180});
        window_->add_control(anchor, {420, 150, 520, 180});
        // The menu gets an empty rectangle because its popup is placed by show_on_control. Its
        // real position is read back below.
        window_->add_control(menu, {});
        lyr::menu_item a;
        a.id = 1;
        a.text = "A";
        lyr::menu_item b;
        b.id = 2;
        b.text = "B";
        menu->set_items({a, b});
        menu->show_on_control(anchor, 4, -1, -1);
    });
    // The menu probe is computed from the popup's position, so the probe table cannot be built
    // until the popup is up. An empty rectangle stands for "not shown yet", and a positive width
    // ends the wait.
    lyr::rect popup{};
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            OnUi([&] { popup = menu->get_list()->showed() ? menu->get_list()->position() : lyr::rect{}; });
            return popup.width() > 0;
        },
        10s));

    // The member pointer names a field, not a colour, so the same table is checked against
    // `switch_first` and then against `switch_second`.
    struct Probe
    {
        const char* name;
        int x, y;
        std::uint32_t SwitchColours::*colour;
    };
    // Points are in window coordinates and keep clear of borders. The input spans 220 to 400 by 20
    // to 60, so (390, 50) lies 10 pixels inside its right and bottom edges, past the 1 pixel
    // border.
    const std::vector<Probe> probes = {
        {"list", 100, 90, &SwitchColours::list},
        {"input", 390, 50, &SwitchColours::input},
        {"select", 430, 52, &SwitchColours::select},
        {"slider", 190, 158, &SwitchColours::slider_remain}, // the track's rows are 8 and 9 of the 20
        {"scroll", 234, 340, &SwitchColours::scroll}, // the thin track along the right edge
        {"progress", 330, 165, &SwitchColours::progress},
        {"menu", popup.left + 6, popup.top + 32 + 6, &SwitchColours::menu},
        {"window", 590, 390, &SwitchColours::window},
    };
    // This pass shows that each point really hits the surface it is named after. Without it, a
    // match after the switch would say less. EXPECT lets the remaining controls be checked after
    // one fails.
    for (const auto& p : probes)
    {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(WaitPixel(p.x, p.y, switch_first.*p.colour));
    }

    // Only the window is given the new theme. The controls were built with `first`, so their new
    // colours show that the window passed the theme on to them.
    OnUi([&] { window_->update_theme(second); });
    for (const auto& p : probes)
    {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(WaitPixel(p.x, p.y, switch_second.*p.colour));
    }
    OnUi([&] { menu->hide(); });
}

// The pictures are solid and in colours the radio test's theme does not use, so counting exact
// matches tells which picture is showing.
constexpr std::uint32_t radio_on_colour = 0x20e040;
constexpr std::uint32_t radio_off_colour = 0xe04020;

// The radio view's picture comes from the application's default theme and follows `turn`
// both ways; the window's background shows around it.
TEST_F(ThemeSwitch, TheRadioPictureFollowsTurn)
{
    const std::string images = R"("images": [{"button_radio_on": ")" +
                               tqtest::ThemeImageText(tqtest::SolidPng(16, 16, radio_on_colour)) +
                               R"("}, {"button_radio_off": ")" +
                               tqtest::ThemeImageText(tqtest::SolidPng(16, 16, radio_off_colour)) + R"("}])";
    // The button below is made with a null theme, which means lookups go to the default theme.
    // That theme is shared by the whole process, hence the reset at the end of the test.
    ASSERT_TRUE(lyr::set_default_theme_from_json(
        "switch-radio", R"({"controls": [{"type": "window", "background": "#000000", "border_width": 0},
  {"type": "button", "focusing": 1, "border_width": 0, "round": 0, "calm": "#000000", "text": "#ffffff",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}}], )" + images + "}"));
    auto radio = std::make_shared<lyr::button>("Option", [] {}, lyr::button_view::radio, "button", nullptr);
    OnUi([&] { window_->add_control(radio, {40, 40, 240, 80}); });
    const lyr::rect area{40, 40, 240, 80};
    // A 16 by 16 picture has 256 pixels, and 224 matches are enough, which leaves room for 32 that
    // differ. The count is polled because painting follows the call with a delay.
    const auto shows = [&](std::uint32_t rgb) {
        return tqtest::WaitUntil([&] { return CountColour(window_, area, rgb) >= 16 * 16 - 32; }, 10s);
    };
    EXPECT_TRUE(shows(radio_off_colour));
    // Checked only after the wait above has seen the current picture; otherwise the count could
    // come from an earlier frame. Zero means nothing of the other picture is left.
    EXPECT_EQ(CountColour(window_, area, radio_on_colour), 0);

    OnUi([&] { radio->turn(true); });
    EXPECT_TRUE(shows(radio_on_colour));
    EXPECT_EQ(CountColour(window_, area, radio_off_colour), 0);
    EXPECT_TRUE(OnEventThread<bool>(window_, [&] { return radio->turned(); }));

    OnUi([&] { radio->turn(false); });
    EXPECT_TRUE(shows(radio_off_colour));
    EXPECT_EQ(CountColour(window_, area, radio_on_colour), 0);
    // Leaves an empty default theme, so later tests in the same process do not pick up these
    // pictures. The checks after the theme is set are EXPECTs, so a failing one still reaches this
    // line.
    lyr::set_default_theme_empty("default");
}

} // namespace
