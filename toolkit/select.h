#pragma once

// The drop-down select: a framed box showing the selected item's text and a small down arrow.
// A left release on the box opens a popup list of all items under (or above) it; choosing an
// item closes the list. The keys and the wheel over the box step through the items without
// opening it. Every change of the selection reaches the owner with the item's index and id.
// The popup is a list the select adds to its window as a separate control; the select draws
// its rows. X event thread only; no locks.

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

struct select_item
{
    std::int64_t id = 0;
    std::string text;
};

class select : public i_control, public std::enable_shared_from_this<select>
{
public:
    select(std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~select();
    select(const select&) = delete;
    select& operator=(const select&) = delete;

    void set_items(const std::vector<select_item>& items);
    void update_item(const select_item& item);
    void delete_item(std::int64_t id);
    void swap_items(std::int64_t id1, std::int64_t id2);
    const std::vector<select_item>& items() const { return items_; }
    void set_item_height(int height) { item_height_ = height; }
    void set_change_callback(std::function<void(int index, std::int64_t id)> callback)
    {
        change_callback_ = std::move(callback);
    }

    void select_item_number(int index);
    void select_item_id(std::int64_t id);
    // The selected item, or {-1, ""} when the selection is not one of the items.
    select_item selected_item() const;
    void select_up();
    void select_down();

    void show_list();
    void activate_list_item(int index);
    void change_list_item(int index);
    void draw_list_item(graphic& surface, int index, rect position, list::item_state state);
    void draw_arrow_down(graphic& surface, rect position);
    void update_list_theme();
    void receive_control_events(const event& e);
    void receive_plain_events(const event& e);

    std::shared_ptr<list> get_list() const { return list_; }

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override { position_ = position; }
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override;
    void disable() override;
    bool enabled() const override { return enabled_; }
    bool focused() const override { return enabled_ && showed_ && focused_; }
    bool focusing() const override { return enabled_ && showed_ && focusing_; }
    error get_error() const override { return {}; }

private:
    void redraw(bool clear = false);
    void select_index(int index);
    bool is_item(int index) const { return index >= 0 && index < static_cast<int>(items_.size()); }

    std::vector<select_item> items_;
    std::function<void(int, std::int64_t)> change_callback_;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string control_subscription_;
    std::string plain_subscription_;
    std::shared_ptr<i_theme> private_theme_;
    std::shared_ptr<list> list_;
    bool showed_ = true;
    bool enabled_ = true;
    bool pointer_over_ = false;
    bool topmost_ = false;
    bool focused_ = false;
    bool focusing_ = true;
    int item_height_ = 32;
};

} // namespace lyr
