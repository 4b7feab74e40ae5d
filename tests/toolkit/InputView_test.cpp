// What a text input shows and how its view follows the caret, read back from the X server:
// the password mask, the caret's place, the horizontal offset while typing and after Home, the
// multi-line bars' areas, and the auto-scroll that carries a drag past the right edge.

#include "tests/support/InputWindow.h"
#include "tests/support/XReadBack.h"
#include "toolkit/scroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

class InputView : public tqtest::InputWindow
{
protected:
    std::vector<std::uint32_t> Area(lyr::rect r)
    {
        return reader_->Pixels(window_->context().wnd, r.left, r.top, r.width(), r.height());
    }
};

TEST_F(InputView, PasswordShowsOneMaskPerCodePoint)
{
    PointTo(650, 450); // no hover on either
    const lyr::rect secret{20, 20, 320, 50};
    const lyr::rect shown{20, 70, 320, 100};
    const auto password = AddInput(secret, "пар", lyr::input_view::password);
    const auto reference = AddInput(shown, "***", lyr::input_view::single_line, lyr::input_content::any, -1, "mono_input");
    const auto same = [&] {
        const auto a = Area(secret);
        const auto b = Area(shown);
        return !a.empty() && a == b;
    };
    EXPECT_TRUE(tqtest::WaitUntil(same, 10s));
    // Four code points, one of them outside the basic plane, and a combining-free accent.
    OnUi([&] {
        password->set_text("па😀é");
        reference->set_text("****");
    });
    EXPECT_TRUE(tqtest::WaitUntil(same, 10s));
    // The mask really is drawn: the area differs from an empty field.
    OnUi([&] { reference->set_text(""); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !same(); }, 10s));
}

TEST_F(InputView, AnInputPlacedBeforeItsWindowOpensIsDrawn)
{
    // As dialogs build themselves: the controls first, then the window is opened.
    std::shared_ptr<lyr::window> dialog;
    const lyr::rect place{20, 20, 320, 50};
    OnUi([&] {
        dialog = std::make_shared<lyr::window>("window", nullptr);
        dialog->add_control(std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any,
                                                         -1, "input", nullptr),
                            place);
        ASSERT_TRUE(dialog->init("Placed first", {200, 200, 600, 300}, lyr::window_style{}));
    });
    ASSERT_TRUE(dialog);
    const xcb_window_t id = dialog->context().wnd;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto inside = reader_->Pixels(id, place.left + 5, place.top + 5, 20, 10);
            return !inside.empty() &&
                   std::all_of(inside.begin(), inside.end(), [](std::uint32_t p) { return p == tqtest::input_background; });
        },
        10s));
    OnUi([&] { dialog->destroy(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
}

TEST_F(InputView, SingleLineCentresItsLineOrStartsItAtTheBorder)
{
    struct Case
    {
        const char* theme;
        int first_row; // of the caret, below the field's top
    };
    // A 30-pixel field: a 14-pixel line starts (30 - 14) / 2 = 8 below the top; a 40-pixel
    // one does not fit and starts at the border width.
    for (const Case c : {Case{"small_input", 8}, Case{"big_input", 1}})
    {
        SCOPED_TRACE(c.theme);
        const lyr::rect place{20, 20, 320, 50};
        const auto in = AddInput(place, "", lyr::input_view::single_line, lyr::input_content::any, -1, c.theme);
        FocusAt(in, 22, 22);
        const lyr::rect column{place.left + 5, place.top, place.left + 6, place.bottom};
        std::vector<std::uint32_t> seen;
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                seen = Area(column);
                return std::find(seen.begin(), seen.end(), tqtest::input_cursor) != seen.end();
            },
            10s));
        EXPECT_EQ(std::find(seen.begin(), seen.end(), tqtest::input_cursor) - seen.begin(), c.first_row);
        OnUi([&] { window_->remove_control(in); });
        inputs_.clear();
    }
}

TEST_F(InputView, SelectionIsHighlightedBehindTheText)
{
    const lyr::rect place{20, 20, 320, 50};
    const auto in = AddInput(place, "WWWW WWWW");
    FocusAt(in, 22, 22);
    const int half = Width("WW", {"DejaVu Sans", 16, 0});
    const int x = place.left + 5 + half / 2;
    // The line's top row, (30 - 16) / 2 = 7 down: above the letters, inside the highlight.
    const int y = place.top + 7;
    EXPECT_TRUE(WaitPixel(x, y, tqtest::input_background));
    Do({"key", "ctrl+a"});
    EXPECT_TRUE(WaitPixel(x, y, tqtest::input_selection)) << tqtest::ColorName(PixelAt(x, y));
    Do({"key", "Right"});
    EXPECT_TRUE(WaitPixel(x, y, tqtest::input_background)) << tqtest::ColorName(PixelAt(x, y));
}

TEST_F(InputView, VerticalViewFollowsTheCaretAndTheWheel)
{
    // Twelve 16-pixel lines in 100 pixels with a 1-pixel border: 98 visible while no
    // horizontal bar is shown, 192 - 98 = 94 to scroll.
    std::string text = "l0";
    for (int i = 1; i < 12; ++i)
        text += "\nl" + std::to_string(i);
    const auto in = AddInput({20, 20, 320, 120}, text, lyr::input_view::multi_line);
    FocusAt(in, 22, 22);
    const auto offset = [&] { return Read<int>([&] { return in->vertical_offset(); }); };
    EXPECT_EQ(offset(), 0);
    Do({"key", "Down", "Down", "Down", "Down", "Down"});
    EXPECT_EQ(offset(), 0); // line 5 ends at 96, still in view
    Do({"key", "Down"});
    EXPECT_EQ(offset(), 112 - 98); // line 6 ends at 112: the view moves just enough
    Do({"key", "Next", "Next"});
    EXPECT_EQ(Caret(in).line, 11u);
    EXPECT_EQ(offset(), 94);
    Do({"key", "Prior", "Prior"});
    EXPECT_EQ(Caret(in).line, 1u);
    EXPECT_EQ(offset(), 16);
    // The wheel moves the view, not the caret.
    PointTo(100, 60);
    Do({"click", "5"});
    EXPECT_GT(offset(), 16);
    EXPECT_EQ(Caret(in).line, 1u);
}

TEST_F(InputView, TypingPastTheRightEdgeScrollsAndHomeComesBack)
{
    const lyr::rect place{20, 20, 170, 50};
    const auto in = AddInput(place);
    FocusAt(in, 22, 22);
    const std::string text = "the quick brown fox jumps";
    Do({"type", "--delay", "30", text});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Text(in) == text; }, 10s));
    const int offset = Read<int>([&] { return in->horizontal_offset(); });
    const int width = Width(text, {"DejaVu Sans", 16, 0});
    EXPECT_GT(offset, 0);
    // The caret stays inside the field, with room after the text.
    const int caret_x = width + 5 - offset;
    EXPECT_LT(caret_x, place.width());
    EXPECT_GT(caret_x, place.width() - 20);
    Do({"key", "Home"});
    EXPECT_EQ(Read<int>([&] { return in->horizontal_offset(); }), 0);
    Do({"key", "End"});
    EXPECT_EQ(Read<int>([&] { return in->horizontal_offset(); }), offset);
}

TEST_F(InputView, MultiLineBarsTakeTheirAreasFromTheOverflow)
{
    // 3 lines of 16 pixels in 40 pixels with a 1-pixel border: 48 - (40 - 2 - 14) = 24 over,
    // a vertical area of 24 - 4.
    const auto in = AddInput({20, 20, 320, 60}, "one\ntwo\nthree", lyr::input_view::multi_line);
    OnUi([&] {
        EXPECT_EQ(in->vertical_scroll()->area(), 20);
        EXPECT_TRUE(in->vertical_scroll()->showed());
        EXPECT_EQ(in->horizontal_scroll()->area(), 0);
        EXPECT_FALSE(in->horizontal_scroll()->showed());
    });
    // A single line is no reason for a bar.
    OnUi([&] { in->set_text("one"); });
    OnUi([&] { EXPECT_FALSE(in->vertical_scroll()->showed()); });
}

TEST_F(InputView, DragPastTheRightEdgeAutoScrollsToTheEndOfTheLine)
{
    const lyr::rect place{20, 20, 220, 50};
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz0123";
    const auto in = AddInput(place, text);
    FocusAt(in, 22, 22);
    PointTo(24, 30);
    Do({"mousedown", "1"});
    PointTo(60, 30);
    PointTo(400, 30); // beside the field, still in the window
    // Every step is one code point: the caret is seen at several columns on its way.
    std::set<std::size_t> columns;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto c = Caret(in).column;
            columns.insert(c);
            return c == text.size();
        },
        20s));
    EXPECT_GT(columns.size(), 3u);
    Do({"mouseup", "1"});
    OnUi([&] {
        EXPECT_EQ(in->selection_start(), (lyr::text_pos{0, 0}));
        EXPECT_EQ(in->selection_end(), (lyr::text_pos{0, text.size()}));
        EXPECT_GT(in->horizontal_offset(), 0);
    });
}

} // namespace
