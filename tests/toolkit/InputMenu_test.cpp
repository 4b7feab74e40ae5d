// The input's context menu on a desktop: a right click offers cut, copy and paste as the
// view and the selection allow; choosing copy puts the selection on the clipboard, where
// another client reads it, and gives the focus back to the input.

#include "tests/support/InputWindow.h"
#include "tests/support/XClip.h"
#include "toolkit/list.h"
#include "toolkit/menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// Drives an input's context menu with synthetic keys and clicks, then checks the menu through the
// input itself. Both tests add a field at the same place, focus it, select with ctrl+a where
// needed, right-click inside it and poll until the menu's list shows. That wait must come before
// the items or the list's position are read.
class InputMenu : public tqtest::InputWindow
{
};

TEST_F(InputMenu, ContextMenuOffersWhatTheViewAllows)
{
    using S = lyr::menu_item_state;
    struct Case
    {
        const char* name;
        lyr::input_view view;
        bool select;
        S cut, copy, paste;
    };
    // Cut needs a selection and text that may change, copy needs a selection that may be shown,
    // and paste depends on the view alone. So read-only keeps copy, while password loses cut and
    // copy even with everything selected.
    const Case cases[] = {
        {"nothing selected", lyr::input_view::single_line, false, S::disabled, S::disabled, S::normal},
        {"a selection", lyr::input_view::single_line, true, S::normal, S::normal, S::normal},
        {"read-only", lyr::input_view::read_only, true, S::disabled, S::normal, S::disabled},
        {"password", lyr::input_view::password, true, S::disabled, S::disabled, S::normal},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto in = AddInput({20, 20, 320, 50}, "some text", c.view);
        FocusAt(in, 22, 22);
        if (c.select)
            Do({"key", "ctrl+a"});
        PointTo(100, 30);
        Do({"click", "3"});
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return Read<bool>([&] { return in->context_menu()->get_list()->showed(); }); }, 10s));
        const auto items = Read<std::vector<lyr::menu_item>>([&] { return in->context_menu()->items(); });
        // Stops the test here on a wrong count, since the lines below index items 0 to 2.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].state, c.cut);
        EXPECT_EQ(items[1].state, c.copy);
        EXPECT_EQ(items[2].state, c.paste);
        EXPECT_EQ(items[0].hotkey, "Ctrl+X");
        Do({"key", "Escape"});
        PointTo(600, 400);
        Click();
        // Every case uses the same rectangle, so this field has to go before the next is added.
        OnUi([&] { window_->remove_control(in); });
        inputs_.clear();
    }
}

TEST_F(InputMenu, ContextMenuCopyReachesTheClipboardAndGivesTheFocusBack)
{
    tqtest::XClip clip(desktop_->name());
    // With "old" offered first, the later match can only come from the menu's copy.
    ASSERT_TRUE(clip.Offer("old"));
    const auto in = AddInput({20, 20, 320, 50}, "скопируй меня");
    FocusAt(in, 22, 22);
    Do({"key", "ctrl+a"});
    PointTo(100, 30);
    Do({"click", "3"});
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return Read<bool>([&] { return in->context_menu()->get_list()->showed(); }); }, 10s));
    // Copy is the second row, 32 to 64 below the list's top, so 32 + 16 = 48 hits its middle.
    const lyr::rect list = Read<lyr::rect>([&] { return in->context_menu()->get_list()->position(); });
    // Rows of 32 pixels: cut, copy, paste.
    PointTo(list.left + 20, list.top + 32 + 16);
    Click();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clip.Read() == std::optional<std::string>("скопируй меня"); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Read<bool>([&] { return in->focused(); }); }, 10s));
    // Checked once, without polling: the list must already be hidden when the input has the focus.
    EXPECT_FALSE(Read<bool>([&] { return in->context_menu()->get_list()->showed(); }));
}

} // namespace
