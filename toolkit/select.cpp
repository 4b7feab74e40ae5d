/*
 * Shows the chosen one of items_ in a box and opens a popup list to change it. The selection lives
 * in list_ as an index: the wheel, the keys and the select methods set it through select_index,
 * and the list's change callback passes it on to the owner through change_list_item. items_ holds
 * the ids and texts while the list is given only a row count, so the methods that edit items_ end
 * by passing the count on, and the list calls back into draw_list_item for its rows. The list
 * belongs to the same window as the box, which set_parent arranges and clear_parent undoes.
 */
#include "toolkit/select.h"

#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>

namespace lyr
{

namespace
{

} // namespace

// list_ is built from private_theme_, and members are initialised in the order of their
// declaration, so private_theme_ has to be declared before list_.
select::select(std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), private_theme_(make_custom_theme("")),
      list_(std::make_shared<list>("list", private_theme_))
{
    update_list_theme();
    list_->set_mode(list::list_mode::simple_topmost);
    // The select holds the list and takes it out of its window when it goes, so the list's
    // callbacks never outlive it in use.
    list_->set_draw_callback([this](graphic& surface, int index, rect position, list::item_state state) {
        draw_list_item(surface, index, position, state);
    });
    // Reads item_height_ each time the list asks, so it does not keep the value from construction.
    list_->set_item_height_callback([this](int, int& height) { height = item_height_; });
    list_->set_item_click_callback([this](list::click_button button, int, int, int) {
        if (button != list::click_button::left)
            return;
        list_->hide();
        redraw();
    });
    list_->set_item_activate_callback([this](int index) { activate_list_item(index); });
    list_->set_item_change_callback([this](int index) { change_list_item(index); });
}

select::~select()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(list_);
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
}

rect select::position() const
{
    return get_control_position(position_, parent_);
}

void select::redraw(bool clear)
{
    // A hidden box has nothing to repaint, except when hide asks for its place to be cleared.
    if (!showed_ && !clear)
        return;
    if (const auto w = parent_.lock())
    {
        // The repaint reaches past the box by the border's width: with a border of 2, a box from
        // 10 to 110 is repainted from 8 to 112.
        const int b = theme_dimension(theme_control_name_, "border_width", theme_);
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, clear);
    }
}

void select::set_items(const std::vector<select_item>& items)
{
    items_ = items;
    list_->set_item_count(static_cast<int>(items_.size()));
}

// Replaces the text of the first item with the same id. An unknown id changes nothing in items_;
// the item is not added.
void select::update_item(const select_item& item)
{
    for (auto& i : items_)
        if (i.id == item.id)
        {
            i.text = item.text;
            break;
        }
    list_->set_item_count(static_cast<int>(items_.size()));
}

void select::delete_item(std::int64_t id)
{
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const select_item& i) { return i.id == id; });
    if (it != items_.end())
        items_.erase(it);
    list_->set_item_count(static_cast<int>(items_.size()));
}

// Both ids must be found, or the order stays as it is.
void select::swap_items(std::int64_t id1, std::int64_t id2)
{
    const auto first = std::find_if(items_.begin(), items_.end(), [&](const select_item& i) { return i.id == id1; });
    const auto second = std::find_if(items_.begin(), items_.end(), [&](const select_item& i) { return i.id == id2; });
    if (first != items_.end() && second != items_.end())
        std::iter_swap(first, second);
    list_->set_item_count(static_cast<int>(items_.size()));
}

// Neither checks the index nor repaints the box: callers keep to the range and call redraw
// themselves.
void select::select_index(int index)
{
    list_->select_item(index);
}

void select::select_item_number(int index)
{
    select_index(index);
    redraw();
}

// The place in items_ is also the row in the list, so the loop's index can be passed on directly.
// An unknown id keeps the current selection.
void select::select_item_id(std::int64_t id)
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id)
        {
            select_item_number(static_cast<int>(i));
            return;
        }
}

select_item select::selected_item() const
{
    const int index = list_->selected_item();
    // With no valid row the caller gets id -1 and an empty text; change_list_item uses -1 the same
    // way, so a real item should not have that id.
    if (!is_item(index))
        return {-1, ""};
    return items_[static_cast<std::size_t>(index)];
}

void select::select_up()
{
    const int index = list_->selected_item();
    if (items_.empty() || index <= 0)
        return;
    select_index(index - 1);
    redraw();
}

void select::select_down()
{
    const int index = list_->selected_item();
    // Stops at the last row without wrapping: with three items, index 2 goes no further, while an
    // index of -1 would move to 0.
    if (items_.empty() || index >= static_cast<int>(items_.size()) - 1)
        return;
    select_index(index + 1);
    redraw();
}

void select::show_list()
{
    const int rows = static_cast<int>(items_.size());
    // This first call only gives the list its size, 5 rows of 20 pixels making 100. The next one
    // needs that size, because get_popup_position takes the list's rectangle together with the
    // box's to place it.
    list_->set_position({position_.left, position_.top, position_.right, position_.top + rows * item_height_});
    list_->set_position(get_popup_position(parent_, position(), list_->position(), 0));
    list_->show();
    if (const auto w = parent_.lock())
    {
        // Comes before focused_ is set: giving the focus away can bring a remove_focus event,
        // whose handling clears focused_, and the frame would then lose its colour.
        w->set_focused(list_);
        // The box keeps its focused frame while its popup holds the keys.
        focused_ = true;
        redraw();
    }
}

void select::activate_list_item(int)
{
    list_->hide();
    redraw();
}

void select::change_list_item(int index)
{
    if (change_callback_)
        change_callback_(index, is_item(index) ? items_[static_cast<std::size_t>(index)].id : -1);
}

void select::draw_list_item(graphic& surface, int index, rect position, list::item_state state)
{
    // The list supplies the index, so it is checked against items_ before it is used to read from
    // them.
    if (!is_item(index))
        return;
    // Rows take the current default theme's values.
    if (state == list::item_state::active)
        surface.draw_rect(position, theme_color(theme_control_name_, "active_item"));
    else if (state == list::item_state::selected)
        surface.draw_rect(position, theme_color(theme_control_name_, "selected_item"));
    const font f = theme_font(theme_control_name_, "font");
    const std::string& full = items_[static_cast<std::size_t>(index)].text;
    if (full.empty())
        return;
    // A copy, because truncate_line shortens the string in place and the item must keep its full
    // text. The limit leaves a margin of one row height: a row 200 wide and 24 high gives the text
    // 176 pixels.
    std::string shown = full;
    const int h = position.bottom - position.top;
    truncate_line(shown, surface, f, position.width() - h, "…");
    const rect size = measure_text(full, f, &surface);
    const int top = position.top + (h - size.height()) / 2;
    surface.draw_text({position.left + 5, top, position.right, top + size.height()}, shown,
                      theme_color(theme_control_name_, "text"), f);
}

void select::draw_arrow_down(graphic& surface, rect position)
{
    const unsigned long color = theme_color(theme_control_name_, pointer_over_ ? "focused_border" : "border", theme_);
    // Rows of 8, 6, 4 and 2 pixels, each starting one pixel further right, so the point is at the
    // bottom. Only the left and top of the rectangle are used.
    for (int n = 0; n < 4; ++n)
        for (int i = 0; i < 8 - 2 * n; ++i)
            surface.draw_pixel({position.left + n + i, position.top + n, 0, 0}, color);
}

void select::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    const rect p = position();
    const int w = p.width();
    const int h = p.height();
    const auto color = [&](std::string_view value) { return theme_color(theme_control_name_, value, theme_); };
    const int border_width = theme_dimension(theme_control_name_, "border_width", theme_);
    // Focus takes precedence over the pointer, so a focused box does not change its frame when
    // hovered.
    const char* frame = focused() ? "focused_border" : pointer_over_ ? "hover_border" : "border";
    surface.draw_rect(p, color(frame), color("background"), static_cast<unsigned>(border_width),
                      static_cast<unsigned>(theme_dimension(theme_control_name_, "round", theme_)));
    // A box taller than it is wide shows only its frame and background.
    if (h > w)
        return;
    // For a box 30 pixels high the arrow starts 20 pixels from the right edge and 14 below the
    // top; being 8 wide, it leaves 12 pixels on its right.
    const int x = p.right - static_cast<int>(h / 1.5);
    const int y = p.top + static_cast<int>(h / 2.1);
    draw_arrow_down(surface, {x, y, x + 8, y + 4});

    const int index = list_->selected_item();
    if (!is_item(index))
        return;
    const font f = theme_font(theme_control_name_, "font", theme_);
    const std::string& full = items_[static_cast<std::size_t>(index)].text;
    if (full.empty())
        return;
    std::string shown = full;
    truncate_line(shown, surface, f, w - h, "…");
    const rect size = measure_text(full, f, &surface);
    const int left = p.left + border_width + 5;
    const int top = p.top + (h - size.height()) / 2;
    // The text ends one box height before the right edge, which keeps it clear of the arrow.
    surface.draw_text({left, top, p.right - h, top + size.height()}, shown, color("text"), f);
}

// Refills the list's own theme object from the box's control name and theme. It has to run again
// whenever either changes, which is why update_theme_control_name goes through update_theme.
void select::update_list_theme()
{
    load_popup_list_theme(*private_theme_, theme_control_name_, theme_);
    list_->update_theme(private_theme_);
}

void select::receive_control_events(const event& e)
{
    if (!showed_ || !enabled_)
        return;
    const int count = static_cast<int>(items_.size());
    const int index = list_->selected_item();
    if (e.type == event_type::mouse)
    {
        const mouse_event& m = e.mouse_event;
        switch (m.type)
        {
        case mouse_event_type::enter:
            pointer_over_ = true;
            redraw();
            break;
        case mouse_event_type::leave:
            pointer_over_ = false;
            redraw();
            break;
        case mouse_event_type::left_up:
            if (list_->showed())
            {
                list_->hide();
                redraw();
            }
            else
                show_list();
            break;
        case mouse_event_type::wheel:
            if (count == 0)
                break;
            if (m.wheel_delta > 0)
            {
                // The wheel stops at the first and last rows; it does not wrap round.
                if (index > 0)
                    select_index(index - 1);
            }
            else if (index < count - 1)
                select_index(index + 1);
            redraw();
            break;
        default:
            break;
        }
        return;
    }
    if (e.type == event_type::keyboard)
    {
        const keyboard_event& k = e.keyboard_event;
        // Leaving on an empty list here also keeps the count - 1 below from becoming -1.
        if (k.type != keyboard_event_type::down || count == 0)
            return;
        switch (static_cast<std::uint8_t>(k.key[0]))
        {
        case 110: // Home
        case 112: // Page Up
            select_index(0);
            break;
        case 111: // Up
        case 80:  // keypad Up
            if (index > 0)
                select_index(index - 1);
            break;
        case 116: // Down
        case 88:  // keypad Down
            if (index < count - 1)
                select_index(index + 1);
            break;
        case 115: // End
        case 117: // Page Down
        case 87:  // keypad End
        case 89:  // keypad Page Down
            select_index(count - 1);
            break;
        default:
            // Keys with no meaning here leave without the redraw that the others share below.
            return;
        }
        redraw();
        return;
    }
    if (e.type == event_type::internal)
    {
        if (e.internal_event.type == internal_event_type::set_focus)
        {
            // Gaining the focus counts only while focusing_ is set, but losing it is accepted
            // unconditionally.
            if (focusing_)
            {
                focused_ = true;
                redraw();
            }
        }
        else if (e.internal_event.type == internal_event_type::remove_focus)
        {
            focused_ = false;
            redraw();
        }
    }
}

void select::receive_plain_events(const event& e)
{
    if (!list_->showed())
        return;
    if (e.type == event_type::mouse)
    {
        const mouse_event& m = e.mouse_event;
        // A release on the box itself is left to receive_control_events, which toggles the list.
        // Were it closed here first, that toggle would find it hidden and open it again.
        if (m.type == mouse_event_type::left_up && !list_->position().strictly_contains(m.x, m.y) &&
            !position().strictly_contains(m.x, m.y))
            list_->hide();
    }
    else if (e.type == event_type::keyboard)
    {
        const keyboard_event& k = e.keyboard_event;
        if (k.type == keyboard_event_type::up && static_cast<std::uint8_t>(k.key[0]) == 9)
            list_->hide();
    }
}

void select::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscriptions go first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(control_subscription_);
        earlier->unsubscribe(plain_subscription_);
        // The list stays put when the same window is set again. A different or null window means
        // it has to leave the earlier one.
        if (earlier != w)
            earlier->remove_control(list_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_ = w;
    if (!w)
        return;
    w->add_control(list_, {});
    // Joining a window must not open the popup; only show_list does that.
    list_->hide();
    const auto self = shared_from_this();
    control_subscription_ = w->subscribe(
        [this](const event& e) { receive_control_events(e); },
        static_cast<event_type>(static_cast<std::uint32_t>(event_type::internal) |
                                static_cast<std::uint32_t>(event_type::mouse) |
                                static_cast<std::uint32_t>(event_type::keyboard)),
        self);
    plain_subscription_ = w->subscribe([this](const event& e) { receive_plain_events(e); },
                                       static_cast<event_type>(static_cast<std::uint32_t>(event_type::mouse) |
                                                               static_cast<std::uint32_t>(event_type::keyboard)));
}

void select::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(list_);
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_.reset();
}

void select::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void select::update_theme(std::shared_ptr<i_theme> theme)
{
    // Null cannot replace a theme already held; it gets through only while there is none.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    update_list_theme();
}

void select::show()
{
    showed_ = true;
    redraw();
}

void select::hide()
{
    // With showed_ already false, a plain redraw would return without doing anything, so the call
    // below passes true.
    showed_ = false;
    redraw(true);
}

void select::enable()
{
    enabled_ = true;
    redraw();
}

void select::disable()
{
    enabled_ = false;
    redraw();
}

} // namespace lyr
