/*
 * Turns a tree of items into numbered visible rows and shows them through a list control. A row
 * number is the only link between the two: get_item() walks the tree again for each draw or
 * activation, so the list's row count must follow changes in the tree. Such changes usually mark
 * the cached size stale, and show_on_control() measures again, places the list and repaints. When
 * the parent window or the theme changes, the list is moved or restyled along with the menu.
 */
#include "toolkit/menu.h"

#include "toolkit/image.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>

namespace lyr
{

namespace
{

bool has_children(const menu_item& item)
{
    return !item.children.empty();
}

// Calls `visit(item, level)` for every visible row in order.
template <class Visit>
void walk_rows(const std::vector<menu_item>& items, int level, Visit& visit)
{
    // calc_items_count() and get_item() test for open sub-lists in the same way and order; if one
    // differed, row numbers would point at other items.
    for (const auto& item : items)
    {
        visit(item, level);
        if (item.state == menu_item_state::expanded && has_children(item))
            walk_rows(item.children, level + 1, visit);
    }
}

} // namespace

int calc_items_count(const std::vector<menu_item>& items)
{
    int count = 0;
    for (const auto& item : items)
    {
        ++count;
        if (item.state == menu_item_state::expanded && has_children(item))
            count += calc_items_count(item.children);
    }
    return count;
}

menu_item* get_item(std::vector<menu_item>& items, int row, int first, int level)
{
    if (row < first)
        return nullptr;
    int at = first;
    for (auto& item : items)
    {
        if (at == row)
        {
            item.level = level;
            return &item;
        }
        ++at;
        if (item.state == menu_item_state::expanded && has_children(item))
        {
            // Counting the rows below lets the walk skip a sub-list that does not hold the row.
            // Take A, B expanded with children b1 and b2, and C: for row 3, B is passed with `at`
            // 2 and `shown` 2; 3 < 4, so the search goes into the children from row 2 and finds b2
            // at level 1. Row 4 skips them and finds C.
            const int shown = calc_items_count(item.children);
            if (row < at + shown)
                return get_item(item.children, row, at, level + 1);
            at += shown;
        }
    }
    return nullptr;
}

menu::menu(std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : private_theme_(make_custom_theme("")), list_(std::make_shared<list>("list", private_theme_)),
      theme_control_name_(theme_control_name), theme_(std::move(theme))
{
    // The list lives in the same window as the menu and is held by it: its callbacks may use
    // the menu as long as the menu holds the list, which it takes out of the window when it goes.
    list_->set_draw_callback(
        [this](graphic& surface, int row, rect position, list::item_state state) {
            draw_list_item(surface, row, position, state);
        });
    list_->set_item_height_callback([this](int, int& height) { height = item_height_; });
    list_->set_item_click_callback([this](list::click_button button, int row, int, int) {
        if (button == list::click_button::left)
            activate_list_item(row);
    });
    list_->set_item_activate_callback([this](int row) { activate_list_item(row); });
    list_->set_mode(list::list_mode::auto_select);
    list_->hide();
    update_list_theme();
}

menu::~menu()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(list_);
        w->unsubscribe(subscription_);
    }
}

void menu::items_changed()
{
    size_valid_ = false;
    list_->set_item_count(calc_items_count(items_));
}

void menu::set_items(const std::vector<menu_item>& items)
{
    items_ = items;
    items_changed();
}

void menu::update_item(const menu_item& item)
{
    // Only the top level is searched, and the first item with the id is replaced whole, including
    // its children, state and the fields the menu writes.
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const menu_item& i) { return i.id == item.id; });
    if (it != items_.end())
        *it = item;
    items_changed();
}

void menu::delete_item(std::int32_t id)
{
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const menu_item& i) { return i.id == id; });
    if (it != items_.end())
        items_.erase(it);
    items_changed();
}

void menu::swap_items(std::int32_t id1, std::int32_t id2)
{
    const auto first = std::find_if(items_.begin(), items_.end(), [&](const menu_item& i) { return i.id == id1; });
    const auto second = std::find_if(items_.begin(), items_.end(), [&](const menu_item& i) { return i.id == id2; });
    if (first != items_.end() && second != items_.end())
        std::iter_swap(first, second);
    list_->set_item_count(calc_items_count(items_));
}

void menu::set_item_height(int height)
{
    item_height_ = height;
    size_valid_ = false;
}

void menu::update_size()
{
    if (size_valid_ || items_.empty())
        return;
    const font f = theme_font(theme_control_name_, "font", theme_);
    graphic* surface = measuring_surface(parent_.lock());
    const int h = item_height_;
    width_ = 0;
    hotkey_column_ = 0;
    int rows = 0;
    auto measure = [&](const menu_item& item, int level) {
        ++rows;
        const int tw = item.text.empty() ? 0 : measure_text(item.text, f, surface).width();
        const int kw = item.hotkey.empty() ? 0 : measure_text(item.hotkey, f, surface).width();
        // Each row is measured with the column as wide as it is after that row.
        hotkey_column_ = std::max(hotkey_column_, kw != 0 ? kw + h : 0);
        // The text starts after level + 1 squares of side h, as in draw_list_item(), and two more
        // squares give room at the right. With h 32, level 0, a text 100 wide and a hotkey 50
        // wide, the column is 82 and the width 100 + 82 + 96 = 278: the text ends at 132, the
        // hotkey runs from 196 to 246 and the arrow has the last 32.
        width_ = std::max(width_, tw + hotkey_column_ + h * (level + 3));
    };
    walk_rows(items_, 0, measure);
    size_ = {0, 0, width_, rows * h};
    size_valid_ = true;
}

void menu::show_on_control(std::shared_ptr<i_control> control, int indent, int x, int y)
{
    // Kept for receive_event(), which ignores releases over the anchor, and for
    // activate_list_item(), which shows the menu again with the same arguments.
    anchor_ = std::move(control);
    indent_ = indent;
    x_ = x;
    y_ = y;

    // A menu popping up afresh shows its first level only: a sub-list left open from the last
    // time would move the rows under the user's hand, and a click meant for one item would
    // land on another.
    if (!list_->showed())
        fold_unfolded();
    const rect old = list_->position();
    update_size();
    rect anchor = anchor_ ? anchor_->position() : rect{};
    if (x != -1)
    {
        // The right edge is pushed along so the rectangle does not turn inside out: an anchor from
        // 10 to 60 becomes 30 to 60 for x 30, and 80 to 80 for x 80.
        anchor.left = x;
        anchor.right = std::max(anchor.right, x);
    }
    if (y != -1)
    {
        anchor.top = y;
        anchor.bottom = std::max(anchor.bottom, y);
    }
    list_->set_position(get_popup_position(parent_, anchor, size_, indent));
    list_->show();
    const auto w = parent_.lock();
    if (!w)
        return;
    w->set_focused(list_);
    // The old place may be larger (a collapse) or elsewhere (a re-show): both are repainted.
    const rect now = list_->position();
    // For a list shrinking from {100, 50, 300, 210} to {100, 50, 300, 146} with a border of 1,
    // {99, 49, 301, 211} is repainted, which includes the rows no longer covered.
    const int b = theme_dimension(theme_control_name_, "border_width", theme_);
    w->redraw({std::min(old.left, now.left) - b, std::min(old.top, now.top) - b, std::max(old.right, now.right) + b,
               std::max(old.bottom, now.bottom) + b},
              true);
}

void menu::fold_unfolded()
{
    bool changed = false;
    // The lambda is passed to itself to recurse, and needs the written return type, as a deduced
    // one is not known yet at the inner call.
    const auto collapse = [&changed](auto& self, std::vector<menu_item>& items) -> void {
        for (auto& item : items)
        {
            if (item.unfolded && item.state == menu_item_state::expanded)
            {
                item.state = static_cast<menu_item_state>(item.prev_state);
                changed = true;
            }
            // Children are visited even under a closed item: a sub-list opened inside a parent
            // that a click then closed is still marked and must fold too.
            item.unfolded = false;
            self(self, item.children);
        }
    };
    collapse(collapse, items_);
    if (changed)
        items_changed();
}

void menu::show_on_point(int x, int y)
{
    show_on_control(nullptr, 0, x, y);
}

void menu::activate_list_item(int row)
{
    menu_item* item = get_item(items_, row, 0, 0);
    if (item == nullptr)
        return;
    if (has_children(*item))
    {
        if (item->state == menu_item_state::expanded)
        {
            item->state = static_cast<menu_item_state>(item->prev_state);
            item->unfolded = false;
        }
        else
        {
            // Kept to be put back on closing: a separator (1) turns to expanded (2), loses its
            // line, and is a separator again afterwards.
            item->prev_state = static_cast<std::int32_t>(item->state);
            item->state = menu_item_state::expanded;
            item->unfolded = true;
        }
        const bool call = item->click && item->state != menu_item_state::disabled;
        // The callback may replace the items: it is taken out before it runs.
        const auto click = item->click;
        items_changed();
        // While the list is showing, show_on_control() does not fold what was just opened; it
        // measures and places the menu for the new rows.
        show_on_control(anchor_, indent_, x_, y_);
        if (call)
            click(row);
        return;
    }
    if (item->state == menu_item_state::disabled)
        return;
    const auto click = item->click;
    // Hidden before the callback runs, so a callback that shows this menu again is not undone by a
    // later hide.
    list_->hide();
    if (click)
        click(row);
}

void menu::draw_arrow_down(graphic& surface, rect position, bool expanded)
{
    const unsigned long color = expanded ? theme_color(theme_control_name_, "scrollbar_slider_active", theme_)
                                         : theme_color(theme_control_name_, "text", theme_);
    // Rows of 8, 6, 4 and 2 pixels, each starting one further right, make a triangle pointing
    // down; only the colour tells open from closed.
    for (int n = 0; n < 4; ++n)
        for (int i = 0; i < 8 - 2 * n; ++i)
            surface.draw_pixel({position.left + n + i, position.top + n, 0, 0}, color);
}

void menu::draw_list_item(graphic& surface, int row, rect position, list::item_state state)
{
    const menu_item* item = get_item(items_, row, 0, 0);
    if (item == nullptr)
        return;
    const int h = position.bottom - position.top;
    // Rows take the current default theme's values, whatever theme the menu has.
    if (state == list::item_state::selected)
        surface.draw_rect(position, theme_color(theme_control_name_, "selected_item"));
    if (item->image)
    {
        // For h 32, u is 28 and m is 2, so the image fills 2 to 30 of the row's first square,
        // whatever the level.
        const int u = static_cast<int>(h * 0.9);
        const int m = (h - u) / 2;
        item->image->set_position({position.left + m, position.top + m, position.left + m + u, position.top + m + u});
        item->image->draw(surface, position);
    }
    const unsigned long color = theme_color(
        theme_control_name_, item->state == menu_item_state::disabled ? "disabled_text" : "text");
    const font f = theme_font(theme_control_name_, "font");
    const int y = position.top + (h - f.size) / 2;
    if (!item->text.empty())
    {
        const int x = position.left + h * (item->level + 1);
        surface.draw_text({x, y, position.right, y + f.size}, item->text, color, f);
    }
    if (!item->hotkey.empty())
    {
        const int x = position.right - hotkey_column_;
        surface.draw_text({x, y, position.right, y + f.size}, item->hotkey, color, f);
    }
    if (has_children(*item))
    {
        // Centred in the last square: with h 32 the arrow runs from 20 to 12 pixels before the
        // right edge and from 14 to 18 below the top.
        const int x = position.right - h + (h - 8) / 2;
        const int top = position.top + (h - 4) / 2;
        draw_arrow_down(surface, {x, top, x + 8, top + 4}, item->state == menu_item_state::expanded);
    }
    if (item->state == menu_item_state::separator)
        surface.draw_line({position.left, position.bottom, position.right, position.bottom}, color, 1);
}

void menu::update_list_theme()
{
    load_popup_list_theme(*private_theme_, theme_control_name_, theme_);
    list_->update_theme(private_theme_);
}

void menu::receive_event(const event& e)
{
    if (!list_->showed())
        return;
    if (e.type == event_type::mouse)
    {
        const mouse_event& m = e.mouse_event;
        if (m.type != mouse_event_type::left_up && m.type != mouse_event_type::right_up)
            return;
        // The release of the press that opened the menu over its anchor keeps it open.
        if (list_->position().strictly_contains(m.x, m.y) || (anchor_ && anchor_->position().strictly_contains(m.x, m.y)))
            return;
        // Reached by a left or right release outside both the list and the anchor; after
        // show_on_point() there is no anchor to spare.
        list_->hide();
    }
    else if (e.type == event_type::keyboard)
    {
        const keyboard_event& k = e.keyboard_event;
        if (k.type == keyboard_event_type::up && static_cast<std::uint8_t>(k.key[0]) == 9)
            list_->hide();
    }
}

void menu::set_position(rect position)
{
    list_->set_position(position);
}

rect menu::position() const
{
    return list_->position();
}

void menu::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscription goes first.
    if (const auto earlier = parent_.lock())
    {
        // Done even for the same window, since subscription_ is about to be overwritten and the
        // earlier subscription could no longer be ended.
        earlier->unsubscribe(subscription_);
        if (earlier != w)
            earlier->remove_control(list_);
    }
    subscription_.clear();
    parent_ = w;
    if (!w)
        return;
    w->add_control(list_, {});
    // A plain subscriber is called from a copy of the window's list: a receiver before it in
    // the same broadcast may have dropped the menu, so the receiver holds it only weakly.
    subscription_ = w->subscribe(
        [menu = weak_from_this()](const event& e) {
            // The weak pointer is empty, and every event is dropped, unless a shared_ptr already
            // owned the menu when set_parent() ran.
            if (const auto self = menu.lock())
                self->receive_event(e);
        },
        static_cast<event_type>(static_cast<std::uint32_t>(event_type::mouse) |
                                static_cast<std::uint32_t>(event_type::keyboard)));
}

void menu::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(list_);
        w->unsubscribe(subscription_);
    }
    subscription_.clear();
    parent_.reset();
}

void menu::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void menu::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme cannot take away one that is set. With none set it passes, so
    // update_theme_control_name() still refreshes the list.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    update_list_theme();
    size_valid_ = false;
}

void menu::show()
{
    if (showed_)
        return;
    showed_ = true;
    // The list appears where it was last placed; measuring, folding and focus are left to
    // show_on_control().
    list_->show();
}

void menu::hide()
{
    showed_ = false;
    list_->hide();
}

} // namespace lyr
