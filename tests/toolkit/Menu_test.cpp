// The popup menu: its rows as a tree expands and collapses (pure), then on a real desktop with
// the real pointer and keys: expanding in place, running the activated row's callback, closing
// on an outside release or on Escape's release, staying open for the release of the press that
// opened it, and where it pops up near the window's edges.

#include "tests/support/PopupListWindow.h"
#include "tests/support/ProbeControl.h"
#include "toolkit/graphic.h"
#include "toolkit/image.h"
#include "toolkit/menu.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

lyr::menu_item Item(std::int32_t id, std::string text, std::vector<lyr::menu_item> children = {},
                    lyr::menu_item_state state = lyr::menu_item_state::normal)
{
    lyr::menu_item item;
    item.id = id;
    item.text = std::move(text);
    item.children = std::move(children);
    item.state = state;
    return item;
}

TEST(MenuRows, ExpandedItemsShowTheirChildrenOneLevelDeeper)
{
    auto a = Item(1, "A", {Item(11, "A1"), Item(12, "A2", {Item(121, "A2a")})});
    std::vector<lyr::menu_item> items{a, Item(2, "B")};
    EXPECT_EQ(lyr::calc_items_count(items), 2);
    EXPECT_EQ(lyr::get_item(items, 1, 0, 0)->text, "B");
    EXPECT_EQ(lyr::get_item(items, 2, 0, 0), nullptr);
    EXPECT_EQ(lyr::get_item(items, -1, 0, 0), nullptr);

    items[0].state = lyr::menu_item_state::expanded;
    items[0].children[1].state = lyr::menu_item_state::expanded;
    // A, A1, A2, A2a, B.
    EXPECT_EQ(lyr::calc_items_count(items), 5);
    const std::vector<std::pair<std::string, int>> rows{{"A", 0}, {"A1", 1}, {"A2", 1}, {"A2a", 2}, {"B", 0}};
    for (int row = 0; row < 5; ++row)
    {
        lyr::menu_item* item = lyr::get_item(items, row, 0, 0);
        ASSERT_NE(item, nullptr) << row;
        EXPECT_EQ(item->text, rows[static_cast<std::size_t>(row)].first);
        EXPECT_EQ(item->level, rows[static_cast<std::size_t>(row)].second);
    }
    EXPECT_EQ(lyr::get_item(items, 5, 0, 0), nullptr);

    // An expanded item without children is a single row; a collapsed one hides its expanded
    // children, and a copy carries the whole tree.
    items[1].state = lyr::menu_item_state::expanded;
    items[0].state = lyr::menu_item_state::normal;
    EXPECT_EQ(lyr::calc_items_count(items), 2);
    const auto copy = items;
    EXPECT_EQ(copy[0].children[1].children[0].text, "A2a");
}

// One colour per theme value, so a pixel names what the menu drew there.
constexpr const char* menu_theme = R"({"controls": [
  {"type": "menu", "background": "#202020", "border": "#0000f0", "border_width": 1, "round": 0,
   "scrollbar": "#000010", "scrollbar_slider": "#000020", "scrollbar_slider_active": "#f0f000",
   "text": "#e0e0e0", "disabled_text": "#808080", "selected_item": "#3050a0",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

constexpr std::uint32_t menu_list_background = 0x202020;
constexpr std::uint32_t selected = 0x3050a0;
constexpr std::uint32_t menu_window_background = 0x000000;
constexpr std::uint32_t menu_text_colour = 0xe0e0e0;

using Activation = std::pair<std::string, int>;

class Menu : public tqtest::PopupListWindow<lyr::menu, Activation>
{
protected:
    Menu() : PopupListWindow("menu-probe", menu_theme) {}

    // An item whose activation is recorded under its text.
    lyr::menu_item Recorded(std::int32_t id, const std::string& text, std::vector<lyr::menu_item> children = {},
                            lyr::menu_item_state state = lyr::menu_item_state::normal)
    {
        auto item = Item(id, text, std::move(children), state);
        item.click = [this, text](int row) { Note({text, row}); };
        return item;
    }

    // A(A1, A2), B in a menu of the window, anchored below a probe control at {50, 50, 150, 80}.
    void MakeMenu(std::vector<lyr::menu_item> items = {})
    {
        if (items.empty())
            items = {Recorded(1, "A", {Recorded(11, "A1"), Recorded(12, "A2")}), Recorded(2, "B")};
        anchor_ = std::make_shared<tqtest::ProbeControl>(false);
        menu_ = std::make_shared<lyr::menu>("menu", lyr::make_custom_theme("menu-own", menu_theme));
        OnUi([&] {
            window_->add_control(anchor_, {50, 50, 150, 80});
            window_->add_control(menu_, {});
            menu_->set_items(items);
        });
    }

    void ShowOnAnchor()
    {
        OnUi([&] { menu_->show_on_control(anchor_, 4, -1, -1); });
    }

    int Rows()
    {
        int n = 0;
        OnUi([&] { n = menu_->get_list()->get_item_count(); });
        return n;
    }
    lyr::rect Size()
    {
        lyr::rect r{};
        OnUi([&] { r = menu_->size(); });
        return r;
    }
    std::vector<Activation> Clicks() { return Reports(); }
    // Presses and releases over the middle of a row of the open popup.
    void ClickRow(int row)
    {
        const lyr::rect p = Popup();
        PointTo(p.left + 20, p.top + row * 32 + 15);
        PointTo(p.left + 21, p.top + row * 32 + 16); // the first move over the list only enters it
        Click();
    }

    std::shared_ptr<tqtest::ProbeControl> anchor_;
    std::shared_ptr<lyr::menu>& menu_ = control_;
};

TEST_F(Menu, ExpandingAnItemGrowsTheMenuInPlaceAndALeafClosesIt)
{
    MakeMenu();
    ShowOnAnchor();
    ASSERT_TRUE(Open());
    const lyr::rect size = Size();
    EXPECT_EQ(size.height(), 64);
    EXPECT_EQ(Popup(), (lyr::rect{54, 84, 54 + size.width(), 148}));
    // At the first opening the first row shows selected.
    EXPECT_TRUE(WaitPixel(60, 84 + 4, selected)) << tqtest::ColorName(PixelAt(60, 88));
    EXPECT_TRUE(WaitPixel(60, 84 + 32 + 4, menu_list_background)) << tqtest::ColorName(PixelAt(60, 120));
    EXPECT_EQ(PixelAt(60, 84 + 3 * 32 + 4), menu_window_background);

    // A press on A expands it: four rows, the menu taller in place, and A's callback with row 0.
    ClickRow(0);
    EXPECT_TRUE(Open());
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(Popup(), (lyr::rect{54, 84, 54 + Size().width(), 84 + 128}));
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"A", 0}}));
    EXPECT_TRUE(WaitPixel(60, 84 + 3 * 32 + 4, menu_list_background)) << tqtest::ColorName(PixelAt(60, 84 + 3 * 32 + 4));
    lyr::menu_item_state state{};
    OnUi([&] { state = menu_->items()[0].state; });
    EXPECT_EQ(state, lyr::menu_item_state::expanded);

    // Again: it collapses, takes back its state, and the freed rows are cleared.
    ClickRow(0);
    EXPECT_EQ(Rows(), 2);
    OnUi([&] { state = menu_->items()[0].state; });
    EXPECT_EQ(state, lyr::menu_item_state::normal);
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"A", 0}, {"A", 0}}));
    EXPECT_TRUE(WaitPixel(60, 84 + 3 * 32 + 4, menu_window_background));

    // Expanded once more, a press on B (now row 3) closes the menu and calls B with its row.
    ClickRow(0);
    ClickRow(3);
    EXPECT_FALSE(Open());
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"A", 0}, {"A", 0}, {"A", 0}, {"B", 3}}));
    EXPECT_TRUE(WaitPixel(60, 84 + 4, menu_window_background)) << tqtest::ColorName(PixelAt(60, 88));

    // The menu pops up again folded, A in the state it had before the click: the rows stay
    // where the user last saw them.
    ShowOnAnchor();
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Popup().height(), 64);
    OnUi([&] { state = menu_->items()[0].state; });
    EXPECT_EQ(state, lyr::menu_item_state::normal);
}

TEST_F(Menu, EscapeClosesOnItsReleaseNotOnItsPress)
{
    MakeMenu();
    ShowOnAnchor();
    ASSERT_TRUE(Open());
    Do({"keydown", "Escape"});
    EXPECT_TRUE(Open());
    Do({"keyup", "Escape"});
    EXPECT_FALSE(Open());
    EXPECT_TRUE(WaitPixel(60, 88, menu_window_background));
    EXPECT_TRUE(Clicks().empty());
}

TEST_F(Menu, TheReleaseOverTheAnchorKeepsItOpenAndAnOutsideReleaseClosesIt)
{
    MakeMenu();
    // The owner opens the menu on the press over its button; that press's release follows.
    PointTo(100, 65);
    Do({"mousedown", "1"});
    ShowOnAnchor();
    Do({"mouseup", "1"});
    EXPECT_TRUE(Open());

    // Outside both: the left release closes it, and so does the right one.
    PointTo(500, 400);
    Click();
    EXPECT_FALSE(Open());
    ShowOnAnchor();
    ASSERT_TRUE(Open());
    Do({"mousedown", "3"});
    EXPECT_TRUE(Open()); // a press alone closes nothing
    Do({"mouseup", "3"});
    EXPECT_FALSE(Open());
    EXPECT_TRUE(Clicks().empty());
}

TEST_F(Menu, KeysMoveTheSelectionAndEnterActivatesIt)
{
    MakeMenu();
    ShowOnAnchor();
    ASSERT_TRUE(Open());
    // The popup holds the focus: Down moves to B, Up back to A, Enter expands A.
    Do({"key", "Down"});
    EXPECT_TRUE(WaitPixel(60, 84 + 32 + 4, selected)) << tqtest::ColorName(PixelAt(60, 120));
    Do({"key", "Up"});
    Do({"key", "Return"});
    EXPECT_EQ(Rows(), 4);
    EXPECT_TRUE(Open());
    // End goes to B, row 3; Enter closes the menu with B's callback.
    Do({"key", "End"});
    Do({"key", "Return"});
    EXPECT_FALSE(Open());
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"A", 0}, {"B", 3}}));
}

TEST_F(Menu, DisabledLeafDoesNothingWhileADisabledParentStillExpands)
{
    MakeMenu({Recorded(1, "P", {Recorded(11, "P1")}, lyr::menu_item_state::disabled),
              Recorded(2, "Off", {}, lyr::menu_item_state::disabled), Recorded(3, "On")});
    ShowOnAnchor();
    ClickRow(1);
    EXPECT_TRUE(Open());
    EXPECT_TRUE(Clicks().empty());
    // The parent's callback runs while it is expanded, not after it collapses.
    ClickRow(0);
    EXPECT_EQ(Rows(), 4);
    ClickRow(0);
    EXPECT_EQ(Rows(), 3);
    lyr::menu_item_state state{};
    OnUi([&] { state = menu_->items()[0].state; });
    EXPECT_EQ(state, lyr::menu_item_state::disabled);
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"P", 0}}));
    // Rows that do not exist are ignored.
    OnUi([&] {
        menu_->activate_list_item(-1);
        menu_->activate_list_item(3);
    });
    EXPECT_TRUE(Open());
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"P", 0}}));
}

TEST_F(Menu, StaysInsideTheWindowNearItsEdges)
{
    MakeMenu();
    const int w = [&] {
        ShowOnAnchor();
        return Size().width();
    }();
    struct Case
    {
        const char* name;
        lyr::rect anchor; // {0, 0, 0, 0}: no control
        int indent, x, y;
        lyr::rect want;
    };
    const Case cases[] = {
        {"below the anchor", {50, 50, 150, 80}, 4, -1, -1, {54, 84, 54 + w, 148}},
        {"above it near the bottom", {50, 560, 150, 590}, 4, -1, -1, {54, 492, 54 + w, 556}},
        {"above and to the left in the corner", {750, 560, 790, 590}, 4, -1, -1, {800 - w, 492, 800, 556}},
        {"at a point in the bottom-right corner", {}, 0, 780, 590, {800 - w, 526, 800, 590}},
        {"at a point in the open", {}, 0, 300, 200, {300, 200, 300 + w, 264}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OnUi([&] {
            anchor_->set_position(c.anchor);
            if (c.anchor.is_null())
                menu_->show_on_point(c.x, c.y);
            else
                menu_->show_on_control(anchor_, c.indent, c.x, c.y);
        });
        EXPECT_EQ(Popup(), c.want);
        EXPECT_TRUE(WaitPixel(c.want.left + 6, c.want.top + 32 + 6, menu_list_background))
            << tqtest::ColorName(PixelAt(c.want.left + 6, c.want.top + 38));
    }
}

TEST_F(Menu, WidthMakesRoomForTheHotkeyColumnFromItsRowOn)
{
    MakeMenu();
    const lyr::font f = lyr::theme_font("menu", "font", lyr::make_custom_theme("menu-font", menu_theme));
    int a = 0, b = 0, key = 0;
    OnUi([&] {
        a = lyr::measure_text("Alpha item", f, &window_->get_graphic()).width();
        b = lyr::measure_text("Bee", f, &window_->get_graphic()).width();
        key = lyr::measure_text("Ctrl+Shift+K", f, &window_->get_graphic()).width();
    });
    ASSERT_GT(a, b);
    ASSERT_GT(key, 0);
    const auto with_key = [](lyr::menu_item item, std::string hotkey) {
        item.hotkey = std::move(hotkey);
        return item;
    };
    struct Case
    {
        const char* name;
        std::vector<lyr::menu_item> items;
        int width;
    };
    // Item height 32: each row needs its text, the hotkey column as wide as it is after that row,
    // and 32 x (level + 3).
    const Case cases[] = {
        {"no hotkeys", {Item(1, "Alpha item"), Item(2, "Bee")}, a + 96},
        {"the hotkey after the wide row", {Item(1, "Alpha item"), with_key(Item(2, "Bee"), "Ctrl+Shift+K")},
         std::max(a + 96, b + key + 32 + 96)},
        {"the hotkey before the wide row", {with_key(Item(2, "Bee"), "Ctrl+Shift+K"), Item(1, "Alpha item")},
         a + key + 32 + 96},
        {"a child one level deeper",
         {Item(1, "Bee", {Item(11, "Alpha item")}, lyr::menu_item_state::expanded)}, a + 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lyr::rect size{};
        OnUi([&] {
            menu_->set_items(c.items);
            menu_->show_on_point(300, 200);
            size = menu_->size();
        });
        EXPECT_EQ(size.width(), c.width);
        EXPECT_EQ(size.height(), 32 * static_cast<int>(lyr::calc_items_count(c.items)));
    }
}

TEST_F(Menu, InAnEmbeddedWindowItMeasuresAndPlacesAsInTheTopLevelOne)
{
    auto inner = std::make_shared<lyr::window>("window", nullptr);
    menu_ = std::make_shared<lyr::menu>("menu", lyr::make_custom_theme("menu-own", menu_theme));
    OnUi([&] {
        window_->add_control(inner, {100, 50, 700, 550});
        inner->add_control(menu_, {});
        menu_->set_items({Item(1, "Measured inside"), Item(2, "B")});
        menu_->show_on_point(300, 200);
    });
    int text = 0;
    OnUi([&] {
        text = lyr::measure_text("Measured inside", lyr::theme_font("menu", "font", lyr::make_custom_theme("f", menu_theme)),
                                 &window_->get_graphic())
                   .width();
    });
    ASSERT_GT(text, 0);
    EXPECT_EQ(Size().width(), text + 96);
    // The point is on the surface; the popup stands there, kept inside the inner window.
    EXPECT_EQ(Popup(), (lyr::rect{300, 200, 300 + text + 96, 264}));
    EXPECT_TRUE(WaitPixel(306, 238, menu_list_background)) << tqtest::ColorName(PixelAt(306, 238));
    OnUi([&] {
        inner->remove_control(menu_);
        window_->remove_control(inner);
    });
    menu_.reset();
}

TEST_F(Menu, AChildRowStartsItsTextOneRowHeightFurtherIn)
{
    MakeMenu({Item(1, "Parent", {Item(11, "Child")}, lyr::menu_item_state::expanded), Item(2, "Other")});
    OnUi([&] { menu_->show_on_point(300, 200); });
    ASSERT_TRUE(WaitPixel(306, 200 + 32 + 4, menu_list_background));
    // Row 1 (the child) spans y 232..264: its text starts at 300 + 64, nothing brighter
    // than the row's fill lies before it.
    auto& reader = *reader_;
    const auto row = reader.Pixels(window_->context().wnd, 302, 236, 100, 24);
    ASSERT_EQ(row.size(), 2400u);
    int first_text = -1;
    for (int x = 0; x < 100 && first_text < 0; ++x)
        for (int y = 0; y < 24; ++y)
            if (tqtest::ColorNear(row[static_cast<std::size_t>(y * 100 + x)], menu_text_colour, 0x40))
            {
                first_text = 302 + x;
                break;
            }
    EXPECT_GE(first_text, 364);
    EXPECT_LE(first_text, 372);
    // The parent's arrow points down in the expanded colour.
    const int arrow_x = 300 + Size().width() - 32 + 12;
    EXPECT_EQ(PixelAt(arrow_x + 3, 200 + 14 + 1), 0xf0f000u) << tqtest::ColorName(PixelAt(arrow_x + 3, 215));
}

TEST_F(Menu, ADoubleClickOnAParentExpandsItOnThePressAndCollapsesItOnTheDoubleClick)
{
    MakeMenu();
    ShowOnAnchor();
    const lyr::rect p = Popup();
    PointTo(p.left + 20, p.top + 15);
    PointTo(p.left + 21, p.top + 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Do({"click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_TRUE(Open());
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Clicks(), (std::vector<Activation>{{"A", 0}, {"A", 0}}));
}

TEST_F(Menu, EditingItemsByIdKeepsTheRowCountInStep)
{
    MakeMenu({Item(1, "One"), Item(2, "Two", {Item(21, "Two a")}, lyr::menu_item_state::expanded), Item(3, "Three")});
    EXPECT_EQ(Rows(), 4);
    std::vector<std::string> texts;
    const auto read = [&] {
        texts.clear();
        OnUi([&] {
            for (const auto& item : menu_->items())
                texts.push_back(item.text);
        });
        return texts;
    };
    // Replacing the expanded item by a plain one takes its child row away.
    OnUi([&] { menu_->update_item(Item(2, "Deux")); });
    EXPECT_EQ(read(), (std::vector<std::string>{"One", "Deux", "Three"}));
    EXPECT_EQ(Rows(), 3);
    OnUi([&] {
        menu_->update_item(Item(9, "Nobody"));
        menu_->swap_items(1, 3);
        menu_->swap_items(1, 9);
        menu_->delete_item(2);
        menu_->delete_item(9);
    });
    EXPECT_EQ(read(), (std::vector<std::string>{"Three", "One"}));
    EXPECT_EQ(Rows(), 2);
}

TEST_F(Menu, ARowsImageStandsInItsLeftSquare)
{
    const auto png = tqtest::SolidPng(16, 16, 0xff00ff);

    auto with_image = Item(1, "Pictured");
    with_image.image = std::make_shared<lyr::image>(png);
    MakeMenu({Item(2, "Plain"), with_image});
    OnUi([&] { menu_->show_on_point(300, 200); });
    // Row 1 spans y 232..264: a square of 28 (32 x 0.9) 2 pixels in from its corner.
    EXPECT_TRUE(WaitPixel(316, 248, 0xff00ff)) << tqtest::ColorName(PixelAt(316, 248));
    EXPECT_EQ(PixelAt(304, 236), 0xff00ffu);
    EXPECT_EQ(PixelAt(327, 258), 0xff00ffu);
    EXPECT_EQ(PixelAt(332, 248), menu_list_background);
    // The plain row above has none.
    EXPECT_NE(PixelAt(316, 216), 0xff00ffu);
}

} // namespace
