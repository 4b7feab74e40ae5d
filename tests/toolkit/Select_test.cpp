// The drop-down select on a real desktop with the real pointer, wheel and keys: the box with its
// frame, arrow and selected text, the popup list under (or above) it, choosing and closing, and
// stepping through the items from the box, each change reported once with its index and id.

#include "tests/support/PopupListWindow.h"
#include "tests/support/Wait.h"
#include "toolkit/graphic.h"
#include "toolkit/select.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace
{

// One colour per theme value, so a pixel names what the select drew there.
constexpr const char* select_theme = R"({"controls": [
  {"type": "select", "background": "#202020", "border": "#0000f0", "hover_border": "#00f000",
   "focused_border": "#f00000", "border_width": 2, "round": 0,
   "scrollbar": "#000010", "scrollbar_slider": "#000020", "scrollbar_slider_active": "#000030",
   "text": "#e0e0e0", "active_item": "#505050", "selected_item": "#3050a0",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

constexpr std::uint32_t background = 0x202020;
constexpr std::uint32_t border = 0x0000f0;
constexpr std::uint32_t focused_border = 0xf00000;
constexpr std::uint32_t active_item = 0x505050;
constexpr std::uint32_t selected_item = 0x3050a0;
constexpr std::uint32_t window_background = 0x000000;
constexpr std::uint32_t text_colour = 0xe0e0e0;

using Change = std::pair<int, std::int64_t>;

class Select : public tqtest::PopupListWindow<lyr::select, Change>
{
protected:
    Select() : PopupListWindow("select-probe", select_theme) {}

    void Make(lyr::rect box, int count)
    {
        select_ = std::make_shared<lyr::select>("select", lyr::make_custom_theme("select-own", select_theme));
        std::vector<lyr::select_item> items;
        for (int i = 0; i < count; ++i)
            items.push_back({100 + i, "Item " + std::to_string(i)});
        OnUi([&] {
            window_->add_control(select_, box);
            select_->set_items(items);
            select_->set_change_callback([this](int index, std::int64_t id) { Note({index, id}); });
        });
    }

    lyr::select_item Selected()
    {
        lyr::select_item item;
        OnUi([&] { item = select_->selected_item(); });
        return item;
    }
    std::vector<Change> Changes() { return Reports(); }
    // Whether any pixel of the rect shows the text colour.
    bool TextIn(lyr::rect r)
    {
        for (const std::uint32_t p : reader_->Pixels(window_->context().wnd, r.left, r.top, r.width(), r.height()))
            if (tqtest::ColorNear(p, text_colour, 0x30))
                return true;
        return false;
    }

    std::shared_ptr<lyr::select>& select_ = control_;
};

TEST_F(Select, BoxShowsTheFirstItemItsFrameAndItsArrowWithoutReporting)
{
    Make({100, 100, 300, 130}, 3);
    // A 200 x 30 box: the arrow's top-left corner at (R - 20, T + 14), rows of 8, 6, 4 and 2.
    ASSERT_TRUE(WaitPixel(280, 114, border)) << tqtest::ColorName(PixelAt(280, 114));
    EXPECT_EQ(PixelAt(287, 114), border);
    EXPECT_EQ(PixelAt(288, 114), background);
    EXPECT_EQ(PixelAt(283, 117), border);
    EXPECT_EQ(PixelAt(285, 117), background);
    EXPECT_EQ(PixelAt(281, 118), background);
    EXPECT_EQ(PixelAt(150, 100), border);
    EXPECT_TRUE(TextIn({107, 104, 180, 126}));
    EXPECT_EQ(Selected().id, 100);
    EXPECT_TRUE(Changes().empty());

    // The pointer over the box turns the arrow to the focused colour.
    PointTo(150, 115);
    PointTo(151, 115);
    EXPECT_TRUE(WaitPixel(280, 114, focused_border)) << tqtest::ColorName(PixelAt(280, 114));
    PointTo(700, 300);
    EXPECT_TRUE(WaitPixel(280, 114, border));
}

TEST_F(Select, ABoxTallerThanItIsWideDrawsOnlyItsFrame)
{
    Make({400, 100, 420, 200}, 3);
    ASSERT_TRUE(WaitPixel(410, 100, border)) << tqtest::ColorName(PixelAt(410, 100));
    // Where a wide box would have its arrow and its text: only the fill.
    EXPECT_EQ(PixelAt(420 - 66, 100 + 47), window_background);
    EXPECT_EQ(PixelAt(410, 147), background);
    EXPECT_FALSE(TextIn({401, 101, 419, 199}));
}

TEST_F(Select, ReleaseOnTheBoxOpensThePopupAndAPressOnARowChoosesAndClosesIt)
{
    Make({100, 100, 300, 130}, 5);
    PointTo(150, 115);
    PointTo(151, 115);
    Click();
    ASSERT_TRUE(Open());
    // As wide as the box and five rows of 32 high, directly under it.
    EXPECT_EQ(Popup(), (lyr::rect{100, 130, 300, 290}));
    EXPECT_TRUE(WaitPixel(110, 134, selected_item)) << tqtest::ColorName(PixelAt(110, 134));
    EXPECT_TRUE(WaitPixel(110, 134 + 32 * 4, background)) << tqtest::ColorName(PixelAt(110, 266));

    // Moving over the rows only marks them.
    PointTo(150, 130 + 64 + 15);
    PointTo(151, 130 + 64 + 16);
    EXPECT_TRUE(WaitPixel(110, 130 + 64 + 4, active_item)) << tqtest::ColorName(PixelAt(110, 198));
    EXPECT_TRUE(Changes().empty());
    EXPECT_TRUE(Open());

    // A press on the third row reports it and closes the popup; the box shows it.
    Click();
    EXPECT_FALSE(Open());
    EXPECT_EQ(Changes(), (std::vector<Change>{{2, 102}}));
    EXPECT_EQ(Selected().text, "Item 2");
    EXPECT_TRUE(WaitPixel(110, 130 + 64 + 4, window_background));
}

TEST_F(Select, ReleasesOnTheBoxOrOutsideAndEscapeCloseThePopupButAReleaseInsideItDoesNot)
{
    Make({100, 100, 300, 130}, 5);
    const auto open_by_click = [&] {
        PointTo(150, 115);
        PointTo(151, 115);
        Click();
        return Open();
    };
    ASSERT_TRUE(open_by_click());
    // A release on the box again.
    Click();
    EXPECT_FALSE(Open());

    // A press outside and its release inside the popup change nothing.
    ASSERT_TRUE(open_by_click());
    PointTo(600, 500);
    Do({"mousedown", "1"});
    PointTo(150, 200);
    Do({"mouseup", "1"});
    EXPECT_TRUE(Open());
    // A release outside both closes it.
    PointTo(600, 500);
    Click();
    EXPECT_FALSE(Open());

    // Escape closes it on the key's release.
    ASSERT_TRUE(open_by_click());
    Do({"keydown", "Escape"});
    EXPECT_TRUE(Open());
    Do({"keyup", "Escape"});
    EXPECT_FALSE(Open());
    EXPECT_TRUE(Changes().empty());
}

TEST_F(Select, PopupGoesAboveABoxNearTheBottom)
{
    Make({100, 540, 300, 570}, 5);
    OnUi([&] { select_->show_list(); });
    EXPECT_EQ(Popup(), (lyr::rect{100, 380, 300, 540}));
    EXPECT_TRUE(WaitPixel(110, 380 + 32 + 4, background)) << tqtest::ColorName(PixelAt(110, 416));
}

TEST_F(Select, WheelOverTheBoxStepsThroughTheItemsWithoutOpening)
{
    Make({100, 100, 300, 130}, 3);
    PointTo(150, 115);
    PointTo(151, 115);
    // Down twice (button 5), once more at the end; then up (button 4).
    for (const char* button : {"5", "5", "5", "4"})
        Do({"click", button});
    // The last step's change comes after every earlier wheel click was handled.
    const std::vector<Change> stepped{{1, 101}, {2, 102}, {1, 101}};
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Changes().size() >= stepped.size(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(Open());
    EXPECT_EQ(Changes(), stepped);
    EXPECT_EQ(Selected().id, 101);
}

TEST_F(Select, KeysOnTheFocusedBoxStepThroughTheItems)
{
    Make({100, 100, 300, 130}, 4);
    Do({"key", "Tab"});
    bool focused = false;
    OnUi([&] { focused = select_->focused(); });
    ASSERT_TRUE(focused);
    EXPECT_TRUE(WaitPixel(150, 100, focused_border)) << tqtest::ColorName(PixelAt(150, 100));
    // Up at the first item does nothing; Enter does not open the popup.
    for (const char* key : {"Up", "Down", "Down", "End", "Down", "Home", "Page_Down", "Page_Up", "Return"})
        Do({"key", key});
    EXPECT_FALSE(Open());
    EXPECT_EQ(Changes(), (std::vector<Change>{{1, 101}, {2, 102}, {3, 103}, {0, 100}, {3, 103}, {0, 100}}));

    // Chosen from the outside: by number, by id, and an id that is not there.
    OnUi([&] {
        select_->select_item_id(102);
        select_->select_item_id(999);
        select_->select_down();
        select_->select_down();
        select_->select_item_number(7);
    });
    EXPECT_EQ(Changes().back(), (Change{7, -1}));
    EXPECT_EQ(Selected().id, -1);
    EXPECT_EQ(Selected().text, "");
}

TEST_F(Select, EditingItemsByIdKeepsTheSelectionIndex)
{
    Make({100, 100, 300, 130}, 4);
    std::vector<lyr::select_item> items;
    int count = 0;
    const auto read = [&] {
        OnUi([&] {
            items = select_->items();
            count = select_->get_list()->get_item_count();
        });
        std::vector<std::int64_t> ids;
        for (const auto& item : items)
            ids.push_back(item.id);
        return ids;
    };
    OnUi([&] {
        select_->select_item_number(2);
        select_->update_item({102, "Renamed"});
        select_->update_item({999, "Nobody"});
        select_->swap_items(100, 103);
        select_->swap_items(100, 999);
        select_->delete_item(101);
        select_->delete_item(999);
    });
    EXPECT_EQ(read(), (std::vector<std::int64_t>{103, 102, 100}));
    EXPECT_EQ(count, 3);
    // The selection stays at index 2, which now holds another item.
    EXPECT_EQ(Selected().id, 100);
    EXPECT_EQ(items[1].text, "Renamed");
    EXPECT_EQ(Changes(), (std::vector<Change>{{2, 102}}));
}

} // namespace
