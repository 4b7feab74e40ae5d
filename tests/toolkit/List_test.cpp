// The owner-drawn list: scroll area and item geometry, the item under a point (checked against
// a walk from the first item over uneven heights), keys, clicks, the column titles and the
// pointer's marks through its event handler; and on a real desktop, with xdotool input and the
// server's pixels, Page Down, title presses, a click below the items, keyboard and wheel
// scrolling, and repaints that touch only the rows whose mark changed.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/ToolkitEvents.h"
#include "tests/support/Wait.h"
#include "toolkit/list.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using M = lyr::mouse_event_type;
using Mode = lyr::list::list_mode;

// What a list told its owner; written on the event thread, read by the test.
struct Owner
{
    void Attach(lyr::list& l, std::vector<int> item_heights)
    {
        heights = std::move(item_heights);
        l.set_item_height_callback([this](int item, int& height) {
            ++height_asks;
            height = heights[static_cast<std::size_t>(item)];
        });
        l.set_draw_callback([this](lyr::graphic& g, int item, lyr::rect r, lyr::list::item_state state) {
            ++draws;
            g.draw_rect(r, Colour(item, state));
        });
        l.set_item_change_callback([this](int item) { Push(changes, item); });
        l.set_item_activate_callback([this](int item) { Push(activations, item); });
        l.set_column_click_callback([this](int column) { Push(columns, column); });
        l.set_item_click_callback([this](lyr::list::click_button b, int item, int, int) {
            Push(clicks, static_cast<int>(b) * 1000 + item);
        });
        l.set_scroll_callback([this](lyr::scroll_state s, int position) {
            Push(scrolls, static_cast<int>(s) * 100000 + position);
        });
        l.set_item_count(static_cast<int>(heights.size()));
    }

    // The row's state in the high byte, its index in the low bytes: a pixel names both.
    static std::uint32_t Colour(int item, lyr::list::item_state state)
    {
        return (0x10u * (static_cast<std::uint32_t>(state) + 1)) << 16 | static_cast<std::uint32_t>(item & 0xFFFF);
    }

    void Push(std::vector<int>& to, int value)
    {
        std::lock_guard lock(mutex);
        to.push_back(value);
    }
    std::vector<int> Read(const std::vector<int>& from)
    {
        std::lock_guard lock(mutex);
        return from;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        changes.clear();
        activations.clear();
        columns.clear();
        clicks.clear();
        scrolls.clear();
    }

    std::vector<int> heights;
    std::atomic<int> height_asks{0};
    std::atomic<int> draws{0};
    std::mutex mutex;
    std::vector<int> changes;     // guarded by mutex
    std::vector<int> activations; // guarded by mutex
    std::vector<int> columns;     // guarded by mutex
    std::vector<int> clicks;      // guarded by mutex: button * 1000 + item
    std::vector<int> scrolls;     // guarded by mutex: state * 100000 + position
};

constexpr const char* list_theme = R"({"controls": [
  {"type": "list", "background": "#000010", "border": "#010101", "hover_border": "#020202",
   "focused_border": "#030303", "border_width": 2, "round": 0, "title": "#0000a0", "title_text": "#ffffff",
   "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}},
  {"type": "scroll", "background": "#101010", "slider": "#202020", "slider_active": "#303030"},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

std::shared_ptr<lyr::i_theme> ListTheme()
{
    static auto theme = lyr::make_custom_theme("list-probe", list_theme);
    return theme;
}

// A list at {0, 0, 300, height} without a window.
std::shared_ptr<lyr::list> DetachedList(Owner& owner, std::vector<int> heights, int height = 200)
{
    auto l = std::make_shared<lyr::list>("list", ListTheme());
    l->set_position({0, 0, 300, height});
    owner.Attach(*l, std::move(heights));
    owner.Clear();
    return l;
}

TEST(ListGeometry, ScrollAreaIsTheContentBelowWhatFits)
{
    Owner owner;
    const auto l = DetachedList(owner, {20, 20, 20}, 50);
    EXPECT_EQ(l->scroll_area(), 10);
    EXPECT_TRUE(l->has_scrollbar());
    l->update_columns({{100, "Name"}});
    l->set_item_count(3);
    EXPECT_EQ(l->title_height(), 24); // font 14 + 10
    EXPECT_EQ(l->scroll_area(), 34);

    Owner none;
    const auto empty = DetachedList(none, {});
    EXPECT_EQ(empty->scroll_area(), 0);
    EXPECT_FALSE(empty->has_scrollbar());

    // Heights of -1 count as 0; other indexes have none.
    Owner gaps;
    const auto l2 = DetachedList(gaps, {10, -1, 30});
    EXPECT_EQ(l2->get_item_top(2), 10);
    EXPECT_EQ(l2->get_item_height(1), -1);
    EXPECT_EQ(l2->get_item_height(3), -1);
    EXPECT_EQ(l2->get_item_height(-1), -1);
    EXPECT_EQ(l2->get_item_top(3), 40);
}

TEST(ListGeometry, ShrinkingPastTheScrollPositionMovesItToTheNewArea)
{
    Owner owner;
    const auto l = DetachedList(owner, std::vector<int>(30, 20)); // 600 in 200: area 400
    l->scroll_to_end();
    EXPECT_EQ(l->get_scroll_pos(), 400);
    owner.Clear();
    l->set_item_count(15); // 300 in 200: area 100
    EXPECT_EQ(l->scroll_area(), 100);
    EXPECT_EQ(l->get_scroll_pos(), 100);
    EXPECT_EQ(owner.Read(owner.scrolls), (std::vector<int>{3 * 100000 + 100}));
    l->set_position({0, 0, 300, 400}); // taller than the content: area 0, back to the start
    EXPECT_EQ(l->scroll_area(), 0);
    EXPECT_EQ(l->get_scroll_pos(), 0);
}

// Items put in at the start, the middle or the end: only their heights are asked for, the
// tops below them move by their heights, and the selection stays on its item.
TEST(ListGeometry, InsertedItemsAskOnlyTheirOwnHeights)
{
    struct Case
    {
        const char* what;
        int at;
        std::vector<int> added;
    };
    const std::vector<Case> cases = {
        {"at the start", 0, {5, 7}},
        {"in the middle", 2, {11}},
        {"at the end", 4, {3, -1, 9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Owner owner;
        const auto l = DetachedList(owner, {20, 30, 40, 50});
        l->select_item(2);
        ASSERT_EQ(l->get_item_top(4), 140); // the tops are built
        owner.height_asks = 0;
        owner.heights.insert(owner.heights.begin() + c.at, c.added.begin(), c.added.end());
        l->insert_items(c.at, static_cast<int>(c.added.size()));
        EXPECT_EQ(owner.height_asks, static_cast<int>(c.added.size()));
        EXPECT_EQ(l->get_item_count(), static_cast<int>(owner.heights.size()));
        long long top = 0;
        for (int i = 0; i < l->get_item_count(); ++i)
        {
            EXPECT_EQ(l->get_item_top(i), top) << "item " << i;
            EXPECT_EQ(l->get_item_height(i), owner.heights[static_cast<std::size_t>(i)]) << "item " << i;
            top += std::max(owner.heights[static_cast<std::size_t>(i)], 0);
        }
        EXPECT_EQ(l->selected_item(), c.at <= 2 ? 2 + static_cast<int>(c.added.size()) : 2);
        EXPECT_EQ(owner.height_asks, static_cast<int>(c.added.size())) << "reading the tops asked again";
    }
}

// The item under a point found by binary search is the one a walk from item 0 finds, over
// heights of all kinds (none, zero, uneven) and at any scroll position; also when the list
// grew by parts put in above its first item, as a chat's older pages come in.
TEST(ListGeometry, ItemUnderThePointIsTheOneAWalkFinds)
{
    for (const bool paged : {false, true})
    {
        SCOPED_TRACE(paged ? "grown by parts at the start" : "counted at once");
        std::mt19937 random(7);
        std::vector<int> heights(500);
        std::uniform_int_distribution<int> pick(-1, 40);
        for (auto& h : heights)
            h = pick(random) % 7 == 0 ? (pick(random) % 2 == 0 ? -1 : 0) : pick(random);
        const auto walk = [&](long long y) {
            long long top = 0;
            for (std::size_t i = 0; i < heights.size(); ++i)
            {
                const long long bottom = top + std::max(heights[i], 0);
                if (top <= y && y < bottom)
                    return static_cast<int>(i);
                top = bottom;
            }
            return -1;
        };
        Owner owner;
        constexpr std::size_t kPart = 60;
        const std::size_t first = paged ? heights.size() - kPart : 0;
        const auto l = DetachedList(owner, {heights.begin() + static_cast<std::ptrdiff_t>(first), heights.end()}, 300);
        ASSERT_GT(l->get_item_top(1), -1); // the tops are built
        for (std::size_t end = first; end > 0;)
        {
            const std::size_t begin = end > kPart ? end - kPart : 0;
            owner.heights.insert(owner.heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(begin),
                                 heights.begin() + static_cast<std::ptrdiff_t>(end));
            l->insert_items(0, static_cast<int>(end - begin));
            end = begin;
        }
        l->set_mode(Mode::auto_select);
        ASSERT_GT(l->scroll_area(), 0);
        for (const int scrolled : {0, 137, l->scroll_area()})
        {
            l->scroll_bar()->set_scroll_pos(scrolled);
            for (int y = -5; y < 305; ++y)
            {
                l->receive_control_events(tqtest::MouseEvent(M::move, 10, y));
                ASSERT_EQ(l->selected_item(), walk(y + scrolled)) << "y " << y << " scrolled " << scrolled;
            }
        }
        // Past the content: none.
        l->scroll_bar()->set_scroll_pos(l->scroll_area());
        l->set_position({0, 0, 300, 100000});
        l->receive_control_events(tqtest::MouseEvent(M::move, 10, 99999));
        EXPECT_EQ(l->selected_item(), -1);
    }
}

TEST(ListKeys, KeysMoveTheSelectionAndTheScrollPosition)
{
    struct Case
    {
        const char* name;
        int rows;
        int from;
        int key;
        int want_selected;
        int want_scroll; // -1: unchanged
        std::vector<int> want_changes;
    };
    // Rows of 20 pixels in a list 200 high without titles: 30 rows give an area of 400.
    const Case cases[] = {
        {"Page Down from 3", 30, 3, 117, 13, 80, {13}},
        {"Page Down from 25", 30, 25, 117, 29, 400, {29}},
        {"keypad Page Down", 30, 3, 89, 13, 80, {13}},
        {"Page Down in 5 rows", 5, 0, 117, 4, 0, {4}},
        {"Page Down on the last row", 30, 29, 117, 29, -1, {}},
        {"Page Up from 10", 30, 10, 112, 0, 0, {0}},
        {"Page Up from 11", 30, 11, 112, 1, 20, {1}},
        {"Up with no selection", 30, -1, 111, -1, -1, {}},
        {"Up from 0", 30, 0, 111, 0, -1, {}},
        {"Down on an empty list", 0, 0, 116, 0, -1, {}},
        {"Down with no selection", 30, -1, 116, 0, -1, {0}},
        {"Down past the bottom scrolls", 30, 9, 116, 10, 20, {10}},
        {"Home: no change callback", 30, 12, 110, 0, 0, {}},
        {"End: no change callback", 30, 12, 115, 29, 400, {}},
        {"other keys", 30, 12, 38, 12, -1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Owner owner;
        const auto l = DetachedList(owner, std::vector<int>(static_cast<std::size_t>(c.rows), 20));
        l->select_item(c.from);
        l->scroll_bar()->set_scroll_pos(c.want_scroll == -1 ? 7 : 250);
        const int before = l->get_scroll_pos();
        owner.Clear();
        l->receive_control_events(tqtest::KeyEvent(c.key));
        EXPECT_EQ(l->selected_item(), c.want_selected);
        EXPECT_EQ(l->get_scroll_pos(), c.want_scroll == -1 ? before : c.want_scroll);
        EXPECT_EQ(owner.Read(owner.changes), c.want_changes);
        EXPECT_EQ(l->active_item(), -1);
    }
}

TEST(ListMouse, ClicksTitlesAndThePointerMarks)
{
    Owner owner;
    const auto l = DetachedList(owner, {20, 20, 20});
    l->update_columns({{100, "Name"}, {50, "State"}}); // titles 24 high
    // Title row: the column whose span holds x; none past the last.
    for (const int x : {10, 120, 160, 99, 100})
        l->receive_control_events(tqtest::MouseEvent(M::left_down, x, 10));
    EXPECT_EQ(owner.Read(owner.columns), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(l->selected_item(), 0);

    // Below the titles: select and report the click; below the items: -1.
    l->receive_control_events(tqtest::MouseEvent(M::left_down, 10, 24 + 30));
    l->receive_control_events(tqtest::MouseEvent(M::right_up, 10, 24 + 50));
    l->receive_control_events(tqtest::MouseEvent(M::left_down, 10, 24 + 100));
    l->receive_control_events(tqtest::MouseEvent(M::right_down, 10, 24 + 10)); // ignored
    EXPECT_EQ(owner.Read(owner.changes), (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(owner.Read(owner.clicks), (std::vector<int>{1, 2002, -1}));
    // A double click activates what it selects, not nothing; Enter activates the selection.
    l->receive_control_events(tqtest::MouseEvent(M::left_double, 10, 24 + 100));
    l->receive_control_events(tqtest::MouseEvent(M::left_double, 10, 24 + 5));
    lyr::event enter{};
    enter.type = lyr::event_type::internal;
    enter.internal_event = {lyr::internal_event_type::execute_focused, 0, 0};
    l->receive_control_events(enter);
    EXPECT_EQ(owner.Read(owner.activations), (std::vector<int>{0, 0}));

    // Modes: the pointer marks the active item, or selects in auto_select.
    owner.Clear();
    l->receive_control_events(tqtest::MouseEvent(M::move, 10, 24 + 45));
    EXPECT_EQ(l->active_item(), 2);
    l->receive_control_events(tqtest::MouseEvent(M::move, 10, 24 + 200));
    EXPECT_EQ(l->active_item(), 3); // the count marks none
    EXPECT_TRUE(owner.Read(owner.changes).empty());
    l->set_mode(Mode::auto_select);
    EXPECT_TRUE(l->topmost());
    for (const int y : {5, 25, 45, 45, 100})
        l->receive_control_events(tqtest::MouseEvent(M::move, 10, 24 + y));
    EXPECT_EQ(owner.Read(owner.changes), (std::vector<int>{1, 2, -1}));
    l->set_topmost(true);
    EXPECT_EQ(l->mode(), Mode::simple_topmost);
    l->set_topmost(false);
    EXPECT_EQ(l->mode(), Mode::simple);

    // Hidden or disabled: nothing.
    owner.Clear();
    l->disable();
    l->receive_control_events(tqtest::MouseEvent(M::left_down, 10, 24 + 5));
    l->enable();
    l->hide();
    l->receive_control_events(tqtest::MouseEvent(M::left_down, 10, 24 + 5));
    EXPECT_TRUE(owner.Read(owner.changes).empty());
}

// ---------------------------------------------------------------------------------------------
// On a real desktop

class List : public tqtest::DesktopWindowTest
{
protected:
    static constexpr lyr::rect place{50, 50, 350, 250}; // 200 high, 20-pixel rows

    std::shared_ptr<lyr::list> AddList(const std::shared_ptr<lyr::window>& w, Owner& owner, std::vector<int> heights,
                                       std::vector<lyr::list::column> columns = {})
    {
        auto l = std::make_shared<lyr::list>("list", ListTheme());
        RunOnEventThread(w, [&] {
            w->add_control(l, place);
            l->update_columns(std::move(columns));
            owner.Attach(*l, std::move(heights));
        });
        owner.Clear();
        return l;
    }
    int Selected(const std::shared_ptr<lyr::window>& w, const std::shared_ptr<lyr::list>& l)
    {
        return OnEventThread<int>(w, [&] { return l->selected_item(); });
    }
    int ScrollPos(const std::shared_ptr<lyr::window>& w, const std::shared_ptr<lyr::list>& l)
    {
        return OnEventThread<int>(w, [&] { return l->get_scroll_pos(); });
    }
    // What the input just sent did to the list, once the event thread has taken it: the input
    // is on its way when the marker after it returns, which on a loaded machine under the race
    // detector has come before the event itself.
    ::testing::AssertionResult SelectedBecomes(const std::shared_ptr<lyr::window>& w,
                                               const std::shared_ptr<lyr::list>& l, int item)
    {
        if (tqtest::WaitUntil([&] { return Selected(w, l) == item; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "selected " << Selected(w, l) << ", not " << item;
    }
    ::testing::AssertionResult ScrollPosBecomes(const std::shared_ptr<lyr::window>& w,
                                                const std::shared_ptr<lyr::list>& l, int pos)
    {
        if (tqtest::WaitUntil([&] { return ScrollPos(w, l) == pos; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "scrolled to " << ScrollPos(w, l) << ", not " << pos;
    }
    // Presses and releases the left button where the pointer is, clear of any double click.
    void Click(const std::shared_ptr<lyr::window>& w, const char* button = "1")
    {
        std::this_thread::sleep_for(400ms);
        Do(w, {"click", button});
    }
    void Key(const std::shared_ptr<lyr::window>& w, const char* name) { Do(w, {"key", name}); }

    static std::uint32_t Row(int item, lyr::list::item_state state) { return Owner::Colour(item, state); }
};

using S = lyr::list::item_state;

TEST_F(List, PageDownFromRow3AndFromRow25ShowsTheRowAtTheBottom)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Owner owner;
    const auto l = AddList(w, owner, std::vector<int>(30, 20));
    ASSERT_TRUE(PixelBecomes(w, 100, 60, Row(0, S::selected)));
    ASSERT_TRUE(PixelBecomes(w, 100, 80, Row(1, S::normal)));

    PointTo(w, 100, 50 + 3 * 20 + 10);
    Click(w); // focuses the list and selects row 3
    EXPECT_TRUE(SelectedBecomes(w, l, 3));
    EXPECT_TRUE(PixelBecomes(w, 50, 150, 0x030303)); // the focused frame
    Key(w, "Next");
    EXPECT_TRUE(SelectedBecomes(w, l, 13));
    EXPECT_TRUE(ScrollPosBecomes(w, l, 80));
    // Row 13 is the last one shown: 50 + 13 * 20 − 80 = 230.
    EXPECT_TRUE(PixelBecomes(w, 100, 240, Row(13, S::selected)));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(4, S::normal)));

    RunOnEventThread(w, [&] { l->select_item(25); });
    Key(w, "Next");
    EXPECT_TRUE(SelectedBecomes(w, l, 29));
    EXPECT_TRUE(ScrollPosBecomes(w, l, 400));
    EXPECT_TRUE(PixelBecomes(w, 100, 240, Row(29, S::selected)));
    EXPECT_EQ(owner.Read(owner.changes), (std::vector<int>{3, 13, 25, 29}));
}

TEST_F(List, TitlePressesGoToTheColumnUnderThePointer)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Owner owner;
    const auto l = AddList(w, owner, std::vector<int>(5, 20), {{100, "Name"}, {50, "State"}});
    // Titles 24 high (font 14 + 10) over the rows.
    ASSERT_TRUE(PixelBecomes(w, 50 + 90, 50 + 21, 0x0000A0));
    ASSERT_TRUE(PixelBecomes(w, 100, 50 + 24 + 10, Row(0, S::selected)));
    for (const int x : {120, 160, 10})
    {
        PointTo(w, 50 + x, 50 + 12);
        Click(w);
    }
    EXPECT_TRUE(tqtest::WaitUntil([&] { return owner.Read(owner.columns) == std::vector<int>{1, 0}; }))
        << ::testing::PrintToString(owner.Read(owner.columns));
    EXPECT_TRUE(SelectedBecomes(w, l, 0));
}

TEST_F(List, ClickBelowTheItemsSelectsNothing)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Owner owner;
    const auto l = AddList(w, owner, {20, 20, 20});
    PointTo(w, 100, 50 + 30);
    Click(w);
    EXPECT_TRUE(SelectedBecomes(w, l, 1));
    EXPECT_TRUE(PixelBecomes(w, 100, 80, Row(1, S::selected)));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(0, S::normal)));
    PointTo(w, 100, 50 + 150);
    Click(w);
    EXPECT_TRUE(SelectedBecomes(w, l, -1));
    EXPECT_EQ(owner.Read(owner.changes), (std::vector<int>{1, -1}));
    EXPECT_EQ(owner.Read(owner.clicks), (std::vector<int>{1, -1}));
    EXPECT_TRUE(PixelBecomes(w, 100, 80, Row(1, S::normal)));
    // A right click selects and reports too.
    PointTo(w, 100, 50 + 50);
    Click(w, "3");
    EXPECT_TRUE(SelectedBecomes(w, l, 2));
    EXPECT_EQ(owner.Read(owner.clicks), (std::vector<int>{1, -1, 2002}));
}

TEST_F(List, KeysAndTheWheelScrollIt)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Owner owner;
    const auto l = AddList(w, owner, std::vector<int>(30, 20));
    PointTo(w, 100, 60);
    Click(w);
    Key(w, "End");
    EXPECT_TRUE(SelectedBecomes(w, l, 29));
    EXPECT_TRUE(ScrollPosBecomes(w, l, 400));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(20, S::normal)));
    Key(w, "Home");
    EXPECT_TRUE(ScrollPosBecomes(w, l, 0));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(0, S::selected)));
    EXPECT_EQ(owner.Read(owner.changes), (std::vector<int>{})); // Home and End do not report

    // The wheel steps the bar by ten times its scale: a bar of 198 pixels over an area of 400
    // has scale 598 / 170, a step of 35.
    owner.Clear();
    PointTo(w, 100, 150);
    Do(w, {"click", "5"});
    EXPECT_TRUE(ScrollPosBecomes(w, l, 35));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(2, S::normal))); // content y 10 + 35
    Do(w, {"click", "4"});
    EXPECT_TRUE(ScrollPosBecomes(w, l, 0));
    EXPECT_EQ(owner.Read(owner.scrolls), (std::vector<int>{4 * 100000 + 35, 2 * 100000 + 0}));
    EXPECT_TRUE(PixelBecomes(w, 100, 60, Row(0, S::selected)));
    // Each wheel first marks the row under the pointer: row 5, then (scrolled by 35) row 6.
    EXPECT_EQ(OnEventThread<int>(w, [&] { return l->active_item(); }), 6);
}

TEST_F(List, PointerOverTenThousandRowsRepaintsOnlyTheRowsWhoseMarkChanged)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 500, 350);
    Owner owner;
    const auto l = AddList(w, owner, std::vector<int>(10000, 20));
    RunOnEventThread(w, [&] { l->scroll_to_end(); }); // area 199 800: the last ten rows show
    ASSERT_TRUE(PixelBecomes(w, 100, 240, Row(9999, S::normal)));
    PointTo(w, 100, 50 + 2 * 20 + 9); // only enters the list
    PointTo(w, 100, 50 + 2 * 20 + 10);
    ASSERT_TRUE(PixelBecomes(w, 100, 100, Row(9992, S::active)));
    EXPECT_TRUE(PixelBecomes(w, 50, 150, 0x020202)); // the hover frame

    const int asks = owner.height_asks.load();
    for (const int row : {4, 6, 1})
    {
        SCOPED_TRACE(row);
        const int before = owner.draws.load();
        PointTo(w, 100, 50 + row * 20 + 10);
        EXPECT_TRUE(PixelBecomes(w, 100, 50 + row * 20 + 10, Row(9990 + row, S::active)));
        EXPECT_TRUE(PixelBecomes(w, 100, 100, row == 2 ? Row(9992, S::active) : Row(9992, S::normal)));
        // The old row and the new one, each with the first pixel row of the one below.
        EXPECT_LE(owner.draws.load() - before, 4);
    }
    EXPECT_EQ(owner.height_asks.load(), asks); // no walk over the heights
    EXPECT_EQ(OnEventThread<int>(w, [&] { return l->active_item(); }), 9991);
}

} // namespace
