#pragma once

// The toolkit's owner-drawn virtual list. It keeps no item data: the owner gives the count
// and, through callbacks, each item's height and its drawing. The list keeps the scroll
// position, the selected item and the item under the pointer, draws an optional row of
// column titles and a themed frame, and reports clicks, selection changes, activations,
// column-title clicks and scrolling. A vertical scroll bar is part of every list.
//
// Item tops are kept as prefix sums of the heights, so finding the item under the pointer and
// the first visible item is a binary search, not a walk from item 0 (a contact list may hold
// ten thousand members). The sums are built again, on next use, after set_item_count,
// set_item_height_callback, a change of size and a theme change: an owner whose item heights
// changed announces it with set_item_count. insert_items asks only for the new items' heights.
//
// X event thread only; no locks.

#include "toolkit/common.h"
#include "toolkit/control.h"
#include "toolkit/graphic.h"
#include "toolkit/offscreen.h"
#include "toolkit/scroll.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

class list : public i_control, public std::enable_shared_from_this<list>
{
public:
    enum class item_state : std::int32_t
    {
        normal = 0,
        active = 1,
        selected = 2,
    };
    enum class click_button : std::int32_t
    {
        left = 0,
        right = 2,
    };
    enum class list_mode : std::int32_t
    {
        simple = 0,         // the pointer marks the active item
        auto_select = 1,    // the pointer selects; counts as topmost
        simple_topmost = 2, // as simple, and counts as topmost
    };
    struct column
    {
        int width = 0;
        std::string caption;
    };

    using draw_callback = std::function<void(graphic&, int item, rect, item_state)>;
    using item_height_callback = std::function<void(int item, int& height)>;
    using item_click_callback = std::function<void(click_button, int item, int x, int y)>;
    using item_change_callback = std::function<void(int item)>;
    using item_activate_callback = std::function<void(int item)>;
    using column_click_callback = std::function<void(int column)>;

    list(std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~list();
    list(const list&) = delete;
    list& operator=(const list&) = delete;

    void set_draw_callback(draw_callback callback) { draw_callback_ = std::move(callback); }
    void set_item_height_callback(item_height_callback callback);
    void set_item_click_callback(item_click_callback callback) { item_click_callback_ = std::move(callback); }
    void set_item_change_callback(item_change_callback callback) { item_change_callback_ = std::move(callback); }
    void set_item_activate_callback(item_activate_callback callback) { item_activate_callback_ = std::move(callback); }
    void set_column_click_callback(column_click_callback callback) { column_click_callback_ = std::move(callback); }
    void set_scroll_callback(scroll_callback callback) { scroll_callback_ = std::move(callback); }

    void update_columns(std::vector<column> columns);
    std::vector<column>& columns() { return columns_; }
    void set_column_width(int index, int width);
    void set_mode(list_mode mode) { mode_ = mode; }
    list_mode mode() const { return mode_; }

    void set_item_count(int count);
    // `count` new items before item `at` (0 to the count): only their heights are asked for,
    // the others keep theirs, and the selection and the item under the pointer stay on their
    // items. A chat paging older messages in at its top asks for a page, not for all it holds.
    void insert_items(int at, int count);
    int get_item_count() const { return item_count_; }
    void select_item(int item);
    int selected_item() const { return selected_; }
    int active_item() const { return active_; }
    int get_item_height(int item) const;
    int get_item_top(int item) const;
    bool has_scrollbar() const { return scroll_area_ > 0; }
    int scroll_area() const { return scroll_area_; }
    int title_height() const { return title_height_; }
    int get_scroll_pos() const { return scroll_->get_scroll_pos(); }
    std::shared_ptr<scroll> scroll_bar() const { return scroll_; }

    void make_selected_visible();
    void scroll_to_start();
    void scroll_to_end();

    // The control's own events (mouse, keyboard, internal).
    void receive_control_events(const event& e);

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override;
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool on) override { mode_ = on ? list_mode::simple_topmost : list_mode::simple; }
    bool topmost() const override { return mode_ == list_mode::auto_select || mode_ == list_mode::simple_topmost; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override;
    void disable() override;
    bool enabled() const override { return enabled_; }
    bool focused() const override { return enabled_ && showed_ && focused_; }
    bool focusing() const override { return enabled_ && showed_; }
    error get_error() const override { return {}; }

private:
    void update_scroll_area();
    void calc_title_height();
    // The off-screen surface ready for a draw, or null.
    graphic* update_mem_gr();
    void draw_items(graphic& surface, rect clip);
    void draw_titles(graphic& surface);
    void redraw();
    void redraw_item(int item);
    // The rows among `items` that exist and have a height; -1 and other indexes are skipped.
    void redraw_items(std::initializer_list<int> items);
    void update_active_item(int y);
    void update_selected_item(int y);
    void on_scroll(scroll_state state, int position);
    void receive_mouse(const mouse_event& m);
    void receive_key(const keyboard_event& k);
    void moved();
    void invalidate_tops();
    void build_tops() const;
    // The item whose [top, bottom) holds the content y, or -1.
    int item_at(std::int64_t content_y) const;
    int item_bottom(int item) const;
    std::int64_t content_height() const;
    unsigned long color(std::string_view value) const;
    int dimension(std::string_view value) const;

    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string subscription_;
    bool showed_ = true;
    bool enabled_ = true;
    bool focused_ = false;
    bool pointer_over_ = false;
    bool pointer_in_bar_ = false;
    std::vector<column> columns_;
    list_mode mode_ = list_mode::simple;
    int item_count_ = 0;
    int selected_ = 0;
    int active_ = -1;
    // The item that lost its active mark to a key before its row was repainted, or -1.
    int stale_active_ = -1;
    offscreen mem_;
    int title_height_ = -1;
    int scroll_area_ = 0;
    std::shared_ptr<scroll> scroll_;
    // Lets the scroll bar's callback reach the list only while it lives.
    std::shared_ptr<list*> alive_;

    draw_callback draw_callback_;
    item_height_callback item_height_callback_;
    item_click_callback item_click_callback_;
    item_change_callback item_change_callback_;
    item_activate_callback item_activate_callback_;
    column_click_callback column_click_callback_;
    scroll_callback scroll_callback_;

    // Heights as the owner gave them (-1 for none) and the content tops, from an origin:
    // tops_[i] - tops_[0] is the sum of the heights of items 0 to i - 1, negatives counting as
    // 0; tops_[count] - tops_[0] is the total. Items put before the first (a chat's older
    // page) take tops below the origin, so the tops of the items already there stay as they
    // are and the cost of an insertion at either end follows the items inserted alone.
    mutable std::deque<int> heights_;
    mutable std::deque<std::int64_t> tops_;
    mutable bool tops_valid_ = false;
    // Item i's top in the content, or the total for i = count. Tops built.
    std::int64_t top_of(std::size_t i) const { return tops_[i] - tops_[0]; }
};

// The theme of a list that pops up from another control (a menu's rows, a select's items):
// `target` copies `source` (the default theme when none), then its "list" and "scroll"
// entries take the frame and scroll bar of `control`'s own entry in `source` (background,
// border, border_width, round, scrollbar, scrollbar_slider, scrollbar_slider_active).
void load_popup_list_theme(i_theme& target, std::string_view control, const std::shared_ptr<i_theme>& source);

} // namespace lyr
