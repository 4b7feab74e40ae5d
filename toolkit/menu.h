#pragma once

// The popup menu: a tree of items shown as a column of rows that pops up next to a control or
// at a point inside the window. An item with children opens and closes them in place, indented
// under it; any other item closes the menu and runs its click callback. The menu draws nothing
// itself: its list, a separate control of the same window, draws the rows and takes the input,
// and the menu only watches the window's releases and keys to close.
//
//   menu::items --(visible rows)--> list (draw_list_item, activate_list_item) --> item.click(row)
//
// X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/graphic.h"
#include "toolkit/list.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

class image;

enum class menu_item_state : std::int32_t
{
    normal = 0,
    separator = 1, // an ordinary row with a line along its bottom edge
    expanded = 2,  // the children are shown under it
    disabled = 3,
};

struct menu_item
{
    std::int32_t id = 0;
    menu_item_state state = menu_item_state::normal;
    std::string text;
    std::string hotkey; // shown at the row's right end only; the menu does not act on it
    std::shared_ptr<::lyr::image> image;
    std::vector<menu_item> children;
    // Called with the activated row's number among the visible rows.
    std::function<void(int)> click;
    // Written by the menu: the depth of the row as last looked up, the state before expanding,
    // and whether a click expanded it while the menu was up (it folds again when the menu next
    // pops up; an item handed in expanded stays so).
    std::int32_t level = 0;
    std::int32_t prev_state = 0;
    bool unfolded = false;
};

// The number of visible rows: one per item, plus the rows of every expanded item's children.
int calc_items_count(const std::vector<menu_item>& items);
// The item shown at visible row `row`, for items whose first row is `first` at depth `level`;
// writes the depth into the item. Null when no item is shown there.
menu_item* get_item(std::vector<menu_item>& items, int row, int first, int level);

class menu : public i_control, public std::enable_shared_from_this<menu>
{
public:
    menu(std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~menu();
    menu(const menu&) = delete;
    menu& operator=(const menu&) = delete;

    void set_items(const std::vector<menu_item>& items);
    const std::vector<menu_item>& items() const { return items_; }
    void update_item(const menu_item& item);
    void delete_item(std::int32_t id);
    void swap_items(std::int32_t id1, std::int32_t id2);
    void set_item_height(int height);

    // Pops up next to the control (below, else above, else beside it), `indent` pixels away;
    // an x or y other than -1 moves that edge of the anchor to the point.
    void show_on_control(std::shared_ptr<i_control> control, int indent, int x, int y);
    void show_on_point(int x, int y);

    void activate_list_item(int row);
    void draw_list_item(graphic& surface, int row, rect position, list::item_state state);
    void update_size();
    void update_list_theme();
    void receive_event(const event& e);
    void draw_arrow_down(graphic& surface, rect position, bool expanded);

    // The popup's size as last computed, {0, 0, width, height}.
    rect size() const { return size_; }
    // Width reserved at the right for hotkeys, as last computed.
    int hotkey_column() const { return hotkey_column_; }
    std::shared_ptr<list> get_list() const { return list_; }

    void draw(graphic&, rect) override {}
    void set_position(rect position) override;
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool) override {}
    bool topmost() const override { return true; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    error get_error() const override { return {}; }

private:
    void items_changed();
    // Every item a click expanded back to the state it had before.
    void fold_unfolded();

    std::shared_ptr<i_theme> private_theme_;
    std::shared_ptr<list> list_;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect size_{};
    std::weak_ptr<window> parent_;
    std::string subscription_;
    std::shared_ptr<i_control> anchor_;
    int indent_ = 0;
    int x_ = -1;
    int y_ = -1;
    std::vector<menu_item> items_;
    int width_ = 0;
    int hotkey_column_ = 0;
    int item_height_ = 32;
    bool showed_ = false;
    bool size_valid_ = false;
};

} // namespace lyr
