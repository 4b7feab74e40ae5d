/*
 * Shows a column of items that the owner measures and draws through callbacks, under optional
 * column titles and with a scroll bar. Heights are summed into tops when first needed; drawing,
 * hit tests and the scroll range all use those sums, so whatever may change a height must call
 * invalidate_tops. Window events enter through receive_control_events, where the pointer and key
 * code changes the selection or the active mark and asks the window for repaints. Drawing goes to
 * a memory surface and is copied from there.
 */
#include "toolkit/list.h"

#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <climits>

namespace lyr
{

namespace
{

constexpr int bar_width = 14;
constexpr unsigned long transparent_fill = 0xFF000000;

event make_mouse(mouse_event_type type, int x, int y)
{
    event e{};
    e.type = event_type::mouse;
    e.mouse_event = {type, x, y, 0};
    return e;
}

} // namespace

// alive_ is a small shared cell holding the list's address, because shared_from_this cannot be
// used while the constructor runs.
list::list(std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), alive_(std::make_shared<list*>(this))
{
    // The window holds the bar as one of its controls and may outlive the list: the bar's
    // callback reaches the list only while it exists.
    scroll_ = std::make_shared<scroll>(
        0, 0, orientation::vertical,
        [self = std::weak_ptr<list*>(alive_)](scroll_state state, int position) {
            if (const auto l = self.lock())
                (*l)->on_scroll(state, position);
        },
        "scroll", theme_);
}

list::~list()
{
    // Goes first: if removing the bar makes it call back, the weak pointer already finds nothing
    // and no member is used during destruction.
    alive_.reset();
    if (const auto w = parent_.lock())
    {
        w->remove_control(scroll_);
        w->unsubscribe(subscription_);
    }
}

unsigned long list::color(std::string_view value) const
{
    return theme_color(theme_control_name_, value, theme_);
}

int list::dimension(std::string_view value) const
{
    return theme_dimension(theme_control_name_, value, theme_);
}

rect list::position() const
{
    return get_control_position(position_, parent_);
}

// ---------------------------------------------------------------------------------------------
// Attaching, theme and visibility

void list::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscription goes first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(subscription_);
        if (earlier != w)
            earlier->remove_control(scroll_);
    }
    subscription_.clear();
    parent_ = w;
    if (!w)
        return;
    // The list must already be owned by a shared_ptr here, because of shared_from_this;
    // subscribing in the constructor would throw.
    subscription_ = w->subscribe([this](const event& e) { receive_control_events(e); },
                                 mask_of({event_type::internal, event_type::mouse, event_type::keyboard}),
                                 shared_from_this());
    // The window then gives the list its rectangle, and set_position places the bar.
    w->add_control(scroll_, {0, 0, 0, 0});
}

void list::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(scroll_);
        w->unsubscribe(subscription_);
        subscription_.clear();
    }
    parent_.reset();
    mem_.release();
}

void list::set_position(rect r)
{
    // Both flags need the old position_. Despite its name, taller is also true when the height
    // shrinks.
    const bool resized = r.width() != position_.width() || r.height() != position_.height();
    const bool taller = r.height() != position_.height();
    position_ = r;
    const int h = dimension("border_width") / 2;
    // The bar is inset by half the border: with border_width 2 and r.right 200 it spans 185 to
    // 199.
    scroll_->set_position({r.right - bar_width - h, r.top + h, r.right - h, r.bottom - h});
    if (resized)
        invalidate_tops(); // an owner's item heights may follow the width
    if (taller)
        update_scroll_area();
}

void list::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void list::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme does not replace one already set; with none set yet, null goes through and the
    // values are looked up without a theme.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    mem_.set_background_color(color("background"));
    invalidate_tops(); // item heights may follow the theme's fonts
}

void list::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
    {
        const int b = dimension("border_width");
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, false);
    }
}

void list::show()
{
    if (showed_)
        return;
    showed_ = true;
    scroll_->show();
    redraw();
}

void list::hide()
{
    if (!showed_)
        return;
    showed_ = false;
    scroll_->hide();
    if (const auto w = parent_.lock())
    {
        // Repeats the area from redraw, which would do nothing here because showed_ is already
        // false.
        const int b = dimension("border_width");
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, true);
    }
}

void list::enable()
{
    enabled_ = true;
    redraw();
}

void list::disable()
{
    enabled_ = false;
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Items and columns

void list::set_item_height_callback(item_height_callback callback)
{
    // Runs for each item when the tops are built. It gets the index and a height preset to -1;
    // leaving that value means the item has no height.
    item_height_callback_ = std::move(callback);
    invalidate_tops();
}

void list::update_columns(std::vector<column> columns)
{
    columns_ = std::move(columns);
    // -1 means not yet known: the next user of the title height calls calc_title_height, which
    // gives 0 without columns.
    title_height_ = -1;
    redraw();
}

void list::set_column_width(int index, int width)
{
    if (index < 0 || index >= static_cast<int>(columns_.size()))
        return;
    columns_[static_cast<std::size_t>(index)].width = width;
    redraw();
}

void list::set_item_count(int count)
{
    item_count_ = std::max(count, 0);
    // The old sums are dropped first, so update_scroll_area rebuilds them for the new count and
    // asks the height callback about every item. insert_items avoids that cost while the sums are
    // valid.
    invalidate_tops();
    update_scroll_area();
    redraw();
}

// While the sums are valid, only the new items are measured. Selection and marks follow their
// items: with item 3 selected, two items inserted at 1 make it 5. No change callback runs, since
// the same item stays selected.
void list::insert_items(int at, int count)
{
    if (count <= 0)
        return;
    at = std::clamp(at, 0, item_count_);
    const auto shifted = [&](int item) { return item >= at ? item + count : item; };
    selected_ = shifted(selected_);
    // An active_ equal to the old item count, meaning no item under the pointer, moves to the new
    // count and keeps that meaning.
    active_ = active_ < 0 ? active_ : shifted(active_);
    stale_active_ = stale_active_ < 0 ? stale_active_ : shifted(stale_active_);
    item_count_ += count;
    if (tops_valid_)
    {
        const auto from = static_cast<std::size_t>(at);
        const auto added = static_cast<std::size_t>(count);
        heights_.insert(heights_.begin() + at, added, -1);
        for (std::size_t i = from; i < from + added; ++i)
        {
            int height = -1;
            if (item_height_callback_)
                item_height_callback_(static_cast<int>(i), height);
            heights_[i] = height;
        }
        if (from == 0)
        {
            // Above the first item: new tops below the origin, the others' stay.
            std::int64_t top = tops_.front();
            // Walks the new items from last to first. With tops 0, 20 and new heights 10 and 15,
            // it puts -15 and then -25 in front, giving -25, -15, 0, 20.
            for (std::size_t i = added; i-- > 0;)
            {
                top -= std::max(heights_[i], 0);
                tops_.push_front(top);
            }
        }
        else
        {
            // The sums below the new items move by their heights: additions, no owner's
            // callback; at the end there are none to move.
            const auto n = static_cast<std::size_t>(item_count_);
            // tops_[from] is already right. With heights 20, 20 and a 10 inserted at 1, the tops
            // 0, 20, 40 become 0, 20, 30, 50.
            tops_.resize(n + 1);
            for (std::size_t i = from; i < n; ++i)
                tops_[i + 1] = tops_[i] + std::max(heights_[i], 0);
        }
    }
    update_scroll_area();
    redraw();
}

void list::select_item(int item)
{
    selected_ = item;
    redraw();
    if (item_change_callback_)
        item_change_callback_(item);
}

void list::invalidate_tops()
{
    tops_valid_ = false;
}

// tops_ has one entry more than there are items, so an item's end is the next entry and the last
// entry closes the content. Heights 20, -1, 30 give tops 0, 20, 20, 50.
void list::build_tops() const
{
    if (tops_valid_)
        return;
    const auto n = static_cast<std::size_t>(item_count_);
    heights_.assign(n, -1);
    tops_.assign(n + 1, 0);
    // The origin starts at 0 again: items put before the first take tops below it.
    for (std::size_t i = 0; i < n; ++i)
    {
        int height = -1;
        if (item_height_callback_)
            item_height_callback_(static_cast<int>(i), height);
        heights_[i] = height;
        // No height (-1), or a negative one, adds nothing: the tops never go down.
        tops_[i + 1] = tops_[i] + std::max(height, 0);
    }
    // Set after the loop, so a height callback must not ask the list for tops or heights: the
    // build would start again inside itself.
    tops_valid_ = true;
}

int list::get_item_height(int item) const
{
    if (item < 0 || item >= item_count_)
        return -1;
    build_tops();
    return heights_[static_cast<std::size_t>(item)];
}

// An index at or below 0 gives 0, so no selection (-1) counts as the start; a too large one is cut
// to the item count.
int list::get_item_top(int item) const
{
    if (item <= 0)
        return 0;
    build_tops();
    return static_cast<int>(top_of(static_cast<std::size_t>(std::min(item, item_count_))));
}

int list::item_bottom(int item) const
{
    return get_item_top(item) + std::max(get_item_height(item), 0);
}

std::int64_t list::content_height() const
{
    build_tops();
    // The first top is subtracted because items inserted in front move it below 0: tops from -25
    // to 20 make a height of 45.
    return tops_.back() - tops_.front();
}

int list::item_at(std::int64_t content_y) const
{
    build_tops();
    const auto end = tops_.begin() + item_count_ + 1;
    // The last top at or above the point; its item holds the point unless it has no height.
    const std::int64_t y = content_y + tops_.front();
    // With tops 0, 20, 20, 50, a y of 20 gives index 2, passing over item 1, which has no height.
    // A y of 50 gives 3, the item count, and so -1. A negative content_y gives -1 as well.
    const auto index = static_cast<int>(std::upper_bound(tops_.begin(), end, y) - tops_.begin()) - 1;
    if (index < 0 || index >= item_count_ || y >= tops_[static_cast<std::size_t>(index) + 1])
        return -1;
    return index;
}

void list::calc_title_height()
{
    title_height_ = columns_.empty() ? 0 : theme_font(theme_control_name_, "font", theme_).size + 10;
}

// The range is what the content and titles exceed the list's height by: titles of 24, items of 500
// and a height of 300 give 224. Content that fits gives 0.
void list::update_scroll_area()
{
    if (title_height_ < 0)
        calc_title_height();
    const std::int64_t area = title_height_ + content_height() - position_.height();
    scroll_area_ = static_cast<int>(std::clamp<std::int64_t>(area, 0, INT_MAX));
    scroll_->set_area(scroll_area_);
    if (scroll_->get_scroll_pos() > scroll_area_)
        scroll_->set_scroll_pos(scroll_area_);
}

// ---------------------------------------------------------------------------------------------
// Scrolling

void list::on_scroll(scroll_state state, int position)
{
    redraw();
    if (scroll_callback_)
        scroll_callback_(state, position);
}

// Scrolls only when an edge of the item is out of range, and then to its top. With nothing
// selected both edges are 0, so a scrolled list returns to its start.
void list::make_selected_visible()
{
    const int height = position_.height();
    if (height <= 0)
        return;
    const int p = scroll_->get_scroll_pos();
    const int top = get_item_top(selected_);
    const int bottom = item_bottom(selected_);
    if (bottom > p + height || p > top)
        scroll_->set_scroll_pos(top);
}

void list::scroll_to_start()
{
    scroll_->set_scroll_pos(0);
    redraw();
}

void list::scroll_to_end()
{
    scroll_->set_scroll_pos(scroll_area_);
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Drawing

graphic* list::update_mem_gr()
{
    const auto w = parent_.lock();
    if (!w)
        return nullptr;
    return mem_.prepare(*w, position_.width(), position_.height(), color("background"));
}

void list::draw(graphic& surface, rect paint)
{
    if (!showed_ || position_.is_null())
        return;
    graphic* const mem = update_mem_gr();
    if (mem == nullptr)
        return;
    // The clip below is relative to the list: for a list of 200 by 200 at 100, 50, a paint area
    // from 150, 60 to 400, 100 becomes 50, 10 to 200, 50.
    const rect p = position();
    const int width = p.width();
    const int height = p.height();
    // Only the part being repainted is drawn and copied; the rest of the window keeps what the
    // list drew there before.
    rect clip{std::max(paint.left - p.left, 0), std::max(paint.top - p.top, 0), std::min(paint.right - p.left, width),
              std::min(paint.bottom - p.top, height)};
    if (clip.width() <= 0 || clip.height() <= 0)
        clip = {0, 0, width, height};
    graphic& g = *mem;
    g.clear(clip);
    if (title_height_ < 0)
        calc_title_height();
    if (draw_callback_ && height != 0)
        draw_items(g, clip);
    // Drawn after the items, because a row scrolled partly out at the top reaches into the title
    // strip and must be covered.
    draw_titles(g);
    surface.draw_graphic({p.left + clip.left, p.top + clip.top, clip.width(), clip.height()}, g, clip.left, clip.top);
    if ((pointer_over_ || focused_) && scroll_area_ > 0)
        scroll_->draw(surface, paint);
    // Focus wins over the pointer. The frame comes last, so neither the copy nor the bar covers
    // it.
    const unsigned long frame = focused_ ? color("focused_border") : pointer_over_ ? color("hover_border") : color("border");
    surface.draw_rect(p, frame, transparent_fill, static_cast<unsigned>(std::max(dimension("border_width"), 0)),
                      static_cast<unsigned>(std::max(dimension("round"), 0)));
}

void list::draw_items(graphic& surface, rect clip)
{
    build_tops();
    const int n = item_count_;
    if (n == 0)
        return;
    const std::int64_t p = scroll_->get_scroll_pos();
    const int t = title_height_;
    const int width = position_.width();
    const int height = position_.height();
    const int right = scroll_area_ == 0 ? width : scroll_->get_scroll_view() == scroll::full_view ? width - bar_width
                                                                                                 : width - 3;
    // Content rows shown in the clip: from its top (never above the scroll position) to its
    // bottom (never below the list's height past the scroll position).
    const std::int64_t lower = std::max(p, p + clip.top - t) + tops_.front();
    const std::int64_t upper = std::min(p + height, p + clip.bottom - t) + tops_.front();
    // Binary searches keep a repaint cheap in long lists. With three rows of 20, no titles, height
    // 30 and scroll position 25, a full repaint has lower 25 and upper 55: first is 1, whose
    // bottom 40 is past 25, and end is 3. Row 1 then starts at -5.
    const int first = static_cast<int>(std::upper_bound(tops_.begin() + 1, tops_.end(), lower) - (tops_.begin() + 1));
    const int end = static_cast<int>(std::lower_bound(tops_.begin(), tops_.begin() + n, upper) - tops_.begin());
    for (int i = first; i < end; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        const int top = static_cast<int>(t - p + top_of(index));
        const item_state state = i == selected_ ? item_state::selected
                                 : i == active_ ? item_state::active
                                                : item_state::normal;
        draw_callback_(surface, i, {0, top, right, top + heights_[index]}, state);
        if (!tops_valid_ || mem_.current() != &surface)
            break; // the owner changed the items while drawing: the next repaint shows them
    }
}

void list::draw_titles(graphic& g)
{
    const int t = title_height_;
    if (t <= 0)
        return;
    const int width = position_.width();
    const unsigned long title = color("title");
    const unsigned long text = color("title_text");
    const font f = theme_font(theme_control_name_, "font", theme_);
    g.draw_rect({0, 0, width - 1, t}, title);
    int x = 0;
    for (const auto& c : columns_)
    {
        g.draw_rect({x, 0, x + c.width - 1, t}, title);
        g.draw_text({x + 5, 5, x + c.width, t}, c.caption, text, f);
        x += c.width + 1;
    }
}

void list::redraw_item(int item)
{
    redraw_items({item});
}

// Indexes outside the items are skipped, which lets callers pass -1 or the item count for no row
// without checking first.
void list::redraw_items(std::initializer_list<int> items)
{
    if (!showed_)
        return;
    const auto w = parent_.lock();
    if (!w)
        return;
    const rect p = position();
    const int top = p.top + std::max(title_height_, 0) - scroll_->get_scroll_pos();
    for (const int item : items)
    {
        if (item < 0 || item >= item_count_)
            continue;
        const int height = get_item_height(item);
        if (height == -1)
            continue;
        const int y = top + get_item_top(item);
        w->redraw({p.left, y, p.right, y + height + 1}, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer

void list::update_active_item(int y)
{
    if (title_height_ < 0)
        calc_title_height();
    const int old = active_;
    // Turns a window coordinate into a content one. With the list's top at 100, titles of 24 and
    // scroll position 60, y 150 gives 86.
    const int found = item_at(static_cast<std::int64_t>(y) - position().top - title_height_ + scroll_->get_scroll_pos());
    // The item count stands for a pointer over no item, so further moves over empty space return
    // early. The -1 left by a key differs from it.
    active_ = found < 0 ? item_count_ : found;
    // stale_active_ is a row that may still show the mark a key took away. After a key with row 4
    // active, a move to row 6 repaints 6 and 4; a move back to 4 repaints it once.
    if (active_ == old && stale_active_ < 0)
        return;
    // Only the rows whose mark changed are repainted.
    redraw_items({old, active_, stale_active_ != active_ ? stale_active_ : -1});
    stale_active_ = -1;
}

void list::update_selected_item(int y)
{
    if (title_height_ < 0)
        calc_title_height();
    // Over empty space found is -1, so a click there, or a move in auto_select mode, clears the
    // selection and the callback receives -1.
    const int found = item_at(static_cast<std::int64_t>(y) - position().top - title_height_ + scroll_->get_scroll_pos());
    if (found == selected_)
        return;
    const int old = selected_;
    selected_ = found;
    redraw_items({old, found});
    if (item_change_callback_)
        item_change_callback_(found);
}

void list::receive_control_events(const event& e)
{
    if (!showed_ || !enabled_)
        return;
    switch (e.type)
    {
    case event_type::mouse:
        receive_mouse(e.mouse_event);
        break;
    case event_type::keyboard:
        if (e.keyboard_event.type == keyboard_event_type::down)
            receive_key(e.keyboard_event);
        break;
    case event_type::internal:
        switch (e.internal_event.type)
        {
        case internal_event_type::set_focus:
            focused_ = true;
            if (scroll_area_ > 0)
                scroll_->show();
            redraw();
            break;
        case internal_event_type::remove_focus:
            focused_ = false;
            scroll_->hide();
            redraw();
            break;
        case internal_event_type::execute_focused:
            if (selected_ != -1 && item_activate_callback_)
                item_activate_callback_(selected_);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// The bar comes first: while there is something to scroll and the pointer is over it, the bar
// takes the events, clicks and wheel included, and the list handles none of them.
void list::receive_mouse(const mouse_event& m)
{
    if (scroll_area_ > 0)
    {
        if (scroll_->position().contains(m.x, m.y))
        {
            if (!pointer_in_bar_)
            {
                pointer_in_bar_ = true;
                scroll_->receive_control_events(make_mouse(mouse_event_type::enter, m.x, m.y));
            }
            else
            {
                event e{};
                e.type = event_type::mouse;
                e.mouse_event = m;
                scroll_->receive_control_events(e);
            }
            return;
        }
        if (pointer_in_bar_)
        {
            pointer_in_bar_ = false;
            scroll_->receive_control_events(make_mouse(mouse_event_type::leave, m.x, m.y));
            redraw();
        }
    }
    const rect p = position();
    if (title_height_ < 0)
        calc_title_height();
    const bool below_titles = m.y - p.top > title_height_;
    switch (m.type)
    {
    case mouse_event_type::move:
        if (mode_ == list_mode::auto_select)
            update_selected_item(m.y);
        else
            update_active_item(m.y);
        break;
    case mouse_event_type::enter:
        if (scroll_area_ > 0)
            scroll_->show();
        pointer_over_ = true;
        redraw();
        break;
    case mouse_event_type::leave:
        pointer_over_ = false;
        // Cleared here too, for the case where the scroll range has fallen to 0 and the bar's part
        // above was skipped.
        pointer_in_bar_ = false;
        redraw();
        break;
    case mouse_event_type::right_up:
        if (below_titles)
        {
            // Selects first, so the callback gets the item under the pointer, or -1 over empty
            // space.
            update_selected_item(m.y);
            if (item_click_callback_)
                item_click_callback_(click_button::right, selected_, m.x, m.y);
        }
        break;
    case mouse_event_type::left_down:
        if (below_titles)
        {
            update_selected_item(m.y);
            if (item_click_callback_)
                item_click_callback_(click_button::left, selected_, m.x, m.y);
            break;
        }
        {
            const int x = m.x - p.left;
            int x0 = 0;
            for (std::size_t i = 0; i < columns_.size(); ++i)
            {
                if (x0 <= x && x < x0 + columns_[i].width)
                {
                    if (column_click_callback_)
                        column_click_callback_(static_cast<int>(i));
                    break;
                }
                x0 += columns_[i].width;
            }
        }
        break;
    case mouse_event_type::left_double:
        if (below_titles)
        {
            update_selected_item(m.y);
            if (selected_ != -1 && item_activate_callback_)
                item_activate_callback_(selected_);
        }
        break;
    case mouse_event_type::wheel:
        if (mode_ == list_mode::auto_select)
            update_selected_item(m.y);
        else
            update_active_item(m.y);
        if (m.wheel_delta > 0)
            scroll_->scroll_up();
        else
            scroll_->scroll_down();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

void list::moved()
{
    // Called once a key has changed selected_. Everything is repainted, since the scroll position
    // may have changed as well.
    redraw();
    if (item_change_callback_)
        item_change_callback_(selected_);
}

void list::receive_key(const keyboard_event& k)
{
    // The mark of the item under the pointer goes; its row is repainted with the next pointer
    // change, or with the key's own repaint.
    if (active_ >= 0 && active_ < item_count_)
        stale_active_ = active_;
    active_ = -1;
    const int n = item_count_;
    const int s = selected_;
    const int height = position_.height();
    const int t = std::max(title_height_, 0);
    switch (static_cast<std::uint8_t>(k.key[0]))
    {
    case 110: // Home
    case 79:
        if (s != 0)
        {
            scroll_->set_scroll_pos(0);
            selected_ = 0;
            redraw();
        }
        break;
    case 111: // Up
    case 80:
        if (s > 0)
        {
            selected_ = s - 1;
            if (scroll_->get_scroll_pos() > get_item_top(selected_))
                scroll_->set_scroll_pos(get_item_top(selected_));
            moved();
        }
        break;
    case 112: // Page Up
    case 81:
        if (s != 0)
        {
            // A page is ten items, whatever their height: from 25 to 15, and from 10 or less to 0.
            // With nothing selected, -1 also leads to item 0.
            if (s > 10)
            {
                selected_ = s - 10;
                scroll_->set_scroll_pos(get_item_top(selected_));
            }
            else
            {
                selected_ = 0;
                scroll_->set_scroll_pos(0);
            }
            moved();
        }
        break;
    case 115: // End
    case 87:
        // In an empty list n - 1 is -1, the same as no selection, so nothing happens then.
        if (s != n - 1)
        {
            scroll_->set_scroll_pos(scroll_area_);
            selected_ = n - 1;
            redraw();
        }
        break;
    case 116: // Down
    case 88:
        if (n > 0 && s < n - 1)
        {
            selected_ = s + 1;
            if (item_bottom(selected_) > height)
                scroll_->set_scroll_pos(item_bottom(selected_) - height + t);
            moved();
        }
        break;
    case 117: // Page Down
    case 89:
        if (n != 0 && s != n - 1)
        {
            // Ten further, but not past the last item: of 25 items, 10 leads to 20 and 16 to 24.
            // With fewer than ten, the last is chosen at once.
            if (n >= 10)
                selected_ = s < n - 10 ? s + 10 : n - 1;
            else
                selected_ = n - 1;
            // Puts the item's bottom at the list's lower edge. With titles of 24, a height of 300
            // and a bottom of 500, the position is 224, and 24 - 224 + 500 is 300.
            scroll_->set_scroll_pos(item_bottom(selected_) - height + t);
            moved();
        }
        break;
    default:
        break;
    }
}

// Loads the whole base theme first, then replaces the list and scroll entries with the control's
// own values. They reach a list built with the control name "list", whose bar is named "scroll".
void load_popup_list_theme(i_theme& target, std::string_view control, const std::shared_ptr<i_theme>& source)
{
    const auto base = source ? source : get_default_theme();
    if (base)
        target.load_theme(*base);
    const auto color = [&](std::string_view value) { return theme_color(control, value, source); };
    const auto dimension = [&](std::string_view value) { return theme_dimension(control, value, source); };
    target.set_color("list", "background", color("background"));
    target.set_color("list", "border", color("border"));
    // Takes the plain border colour, so gaining the focus gives the popup's frame no colour of its
    // own.
    target.set_color("list", "focused_border", color("border"));
    target.set_dimension("list", "border_width", dimension("border_width"));
    target.set_dimension("list", "round", dimension("round"));
    target.set_color("scroll", "background", color("scrollbar"));
    target.set_color("scroll", "slider", color("scrollbar_slider"));
    target.set_color("scroll", "slider_active", color("scrollbar_slider_active"));
}

} // namespace lyr
