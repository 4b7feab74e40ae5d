#pragma once

// Text inputs on a real desktop: a window with one-colour-per-value theme for the input, its
// scroll bars and its context menu, inputs added and read on the event thread, and typing and
// clicking through xdotool.

#include "tests/support/ControlWindow.h"
#include "toolkit/graphic.h"
#include "toolkit/input.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

// One colour per theme value, so a pixel names what was drawn there.
inline constexpr const char* input_theme = R"({"controls": [
  {"type": "input", "background": "#101010", "text": "#f0f0f0", "selection": "#2050a0", "cursor": "#ff00ff",
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303", "border_width": 1, "round": 0,
   "font": {"name": "DejaVu Sans", "size": 16, "decorations": ""}},
  {"type": "mono_input", "background": "#101010", "text": "#f0f0f0", "selection": "#2050a0", "cursor": "#ff00ff",
   "border": "#010101", "hover_border": "#010101", "focused_border": "#010101", "border_width": 1, "round": 0,
   "font": {"name": "monospace", "size": 16, "decorations": ""}},
  {"type": "small_input", "background": "#101010", "text": "#f0f0f0", "selection": "#2050a0", "cursor": "#ff00ff",
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303", "border_width": 1, "round": 0,
   "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}},
  {"type": "big_input", "background": "#101010", "text": "#f0f0f0", "selection": "#2050a0", "cursor": "#ff00ff",
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303", "border_width": 1, "round": 0,
   "font": {"name": "DejaVu Sans", "size": 40, "decorations": ""}},
  {"type": "scroll", "background": "#202020", "slider": "#404040", "slider_active": "#606060"},
  {"type": "menu", "background": "#303030", "border": "#050505", "border_width": 1, "round": 0,
   "scrollbar": "#202020", "scrollbar_slider": "#404040", "scrollbar_slider_active": "#606060",
   "text": "#e0e0e0", "disabled_text": "#707070", "selected_item": "#505050",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "list", "background": "#303030", "border": "#050505", "border_width": 1},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

inline constexpr std::uint32_t input_background = 0x101010;
inline constexpr std::uint32_t input_selection = 0x2050a0;
inline constexpr std::uint32_t input_cursor = 0xff00ff;

class InputWindow : public ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(lyr::set_default_theme_from_json("input-probe", input_theme));
        ASSERT_TRUE(OpenWindow(700, 500));
    }

    std::shared_ptr<lyr::input> AddInput(lyr::rect place, std::string_view text = "",
                                         lyr::input_view view = lyr::input_view::single_line,
                                         lyr::input_content content = lyr::input_content::any, int limit = -1,
                                         std::string_view theme_name = "input")
    {
        auto in = std::make_shared<lyr::input>(text, view, content, limit, theme_name, nullptr);
        in->set_change_callback([this] { ++changes_; });
        OnUi([&] { window_->add_control(in, place); });
        inputs_.push_back(in);
        return in;
    }

    void TearDown() override
    {
        for (auto& in : inputs_)
            OnUi([&] { window_->remove_control(in); });
        inputs_.clear();
        ControlWindow::TearDown();
    }

    // Clicks into the input at a window point and waits until it holds the focus.
    void FocusAt(const std::shared_ptr<lyr::input>& in, int x, int y)
    {
        // A control takes a press only once it has seen the pointer come in: pass by a
        // corner first, in case the pointer already rests on the spot.
        PointTo(697, 497);
        PointTo(x, y);
        Click();
        ASSERT_TRUE(WaitUntil([&] { return Read<bool>([&] { return in->focused(); }); }, std::chrono::seconds(10)));
    }

    template <class T, class F>
    T Read(F read)
    {
        T value{};
        OnUi([&] { value = read(); });
        return value;
    }

    std::string Text(const std::shared_ptr<lyr::input>& in)
    {
        return Read<std::string>([&] { return in->text(); });
    }
    lyr::text_pos Caret(const std::shared_ptr<lyr::input>& in)
    {
        return Read<lyr::text_pos>([&] { return in->caret(); });
    }

    // The width of a text in a font as the window's surface measures it.
    int Width(std::string_view text, const lyr::font& f)
    {
        return Read<int>([&] { return lyr::measure_text(text, f, &window_->get_graphic()).width(); });
    }

    std::atomic<int> changes_{0};
    std::vector<std::shared_ptr<lyr::input>> inputs_;
};

} // namespace tqtest
