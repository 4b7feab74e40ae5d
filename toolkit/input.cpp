// The input's view: its off-screen surface, the caret blink, the two scroll bars that follow
// the caret, the mouse shared with the bars, the context menu and the control operations.
// Event thread only, except the timers' callbacks, which only post their ticks.

#include "toolkit/input.h"

#include "toolkit/scroll.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"
#include "toolkit/wm_tools.h"

#include <algorithm>
#include <atomic>

namespace lyr
{

namespace
{

// Thickness of both scroll bars in pixels; the layout, the drawing and the scroll ranges all
// reserve this much.
constexpr int bar_size = 14;

// Gives each input its own number, by which it knows its ticks among those of other inputs in the
// same window.
std::int32_t next_tick_id()
{
    static std::atomic<std::int32_t> next{1};
    return next++;
}

} // namespace

// Runs on a timer's thread. The target is copied under the lock and used after it, so the mutex is
// not held during post and the poster stays alive for the call. With no target the tick is
// dropped.
void input::tick_poster::post(std::int32_t kind, std::int32_t id)
{
    std::shared_ptr<event_poster> window;
    {
        std::lock_guard lock(mutex);
        window = target;
    }
    if (window)
        window->post(kind, id);
}

// The timer callbacks capture the shared poster and the id by value, never `this`, so a late tick
// cannot touch a destroyed input. As they copy poster_ and tick_id_, both members must be declared
// before the timers.
input::input(std::string_view text, input_view view, input_content content, int symbols_limit,
             std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : view_(view), content_(content), symbols_limit_(symbols_limit), theme_control_name_(theme_control_name),
      theme_(std::move(theme)), poster_(std::make_shared<tick_poster>()), tick_id_(next_tick_id()),
      cursor_timer_([poster = poster_, id = tick_id_] { poster->post(cursor_tick, id); }),
      auto_scroll_timer_(std::make_shared<timer>([poster = poster_, id = tick_id_] { poster->post(auto_scroll_tick, id); }))
{
    // Both bars are made in every view: a single line has no visible bar, but its horizontal
    // offset is still kept through hor_scroll_.
    vert_scroll_ = std::make_shared<scroll>(0, 0, orientation::vertical,
                                            [this](scroll_state s, int v) { on_vert_scroll(s, v); }, "scroll", theme_);
    hor_scroll_ = std::make_shared<scroll>(0, 0, orientation::horizontal,
                                           [this](scroll_state s, int v) { on_hor_scroll(s, v); }, "scroll", theme_);
    build_menu();
    update_lines(text);
}

input::~input()
{
    // clear_parent is named with its class because virtual dispatch no longer reaches a derived
    // class here. It also empties the poster's target, so a tick that fires before the cursor
    // timer stops goes nowhere.
    stop_auto_scroll();
    input::clear_parent();
    menu_.reset();
    cursor_timer_.stop();
}

// ---- small helpers ----

std::int32_t input::border_width() const
{
    return theme_dimension(theme_control_name_, "border_width", theme_);
}

font input::get_font() const
{
    font f = theme_font(theme_control_name_, "font", theme_);
    // Only the family is replaced; the size stays the theme's.
    if (view_ == input_view::password)
        f.name = "monospace";
    return f;
}

std::string input::display_line(std::size_t line) const
{
    if (line >= lines_.size())
        return {};
    // A password shows one mask per code point, and is measured as shown, so that nothing
    // about the hidden letters' widths reaches the screen.
    if (view_ == input_view::password)
        return std::string(line_length(line), '*');
    return lines_[line];
}

graphic* input::measurer() const
{
    // When this is null, measure_text falls back to the surface given to init_text_measurer.
    return mem_gr_.current();
}

int input::prefix_width(std::size_t line, std::size_t columns) const
{
    // `columns` counts code points and is turned into a byte position before the cut. `shown` must
    // outlive the view into it. The result leaves out the 5 pixel left margin that draw adds.
    const std::string shown = display_line(line);
    const std::string_view prefix(shown.data(), get_byte_pos_for_char_pos(shown, columns));
    return measure_text(prefix, get_font(), measurer()).width();
}

bool input::is_own_tick(const event& e, std::int32_t kind) const
{
    // The window's internal events reach every subscribed input, so both the kind and the id must
    // match.
    return e.internal_event.x == kind && e.internal_event.y == tick_id_;
}

bool input::bar_shown(const std::shared_ptr<scroll>& bar) const
{
    return view_ == input_view::multi_line && bar->showed();
}

// ---- control operations ----

rect input::position() const
{
    return get_control_position(position_, parent_);
}

void input::set_position(rect position)
{
    position_ = position;
    if (view_ != input_view::multi_line)
        return;
    // The bars lie inside half the border. With position {10, 10, 210, 110} and a border of 2, the
    // vertical bar gets {195, 11, 209, 109} and the horizontal one {11, 95, 209, 109}. They
    // overlap in the bottom right corner.
    const std::int32_t half = border_width() / 2;
    const rect r = position_;
    vert_scroll_->set_position({r.right - bar_size - half, r.top + half, r.right - half, r.bottom - half});
    hor_scroll_->set_position({r.left + half, r.bottom - bar_size - half, r.right - half, r.bottom - half});
    update_scroll_areas();
    scroll_to_cursor();
}

void input::set_parent(std::shared_ptr<window> parent)
{
    // Set again (its window joined a parent), the earlier subscriptions go first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(control_subscription_);
        earlier->unsubscribe(plain_subscription_);
        // The menu and the bars move only when the window really changes; the subscriptions are
        // renewed either way.
        if (earlier != parent)
        {
            detach_menu(*earlier);
            if (view_ == input_view::multi_line)
            {
                earlier->remove_control(vert_scroll_);
                earlier->remove_control(hor_scroll_);
            }
        }
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_ = parent;
    {
        // The timers' threads read the target in tick_poster::post, hence the lock.
        std::lock_guard lock(poster_->mutex);
        poster_->target = parent ? parent->poster() : nullptr;
    }
    if (!parent)
        return;
    // shared_from_this needs an input already owned by a shared_ptr, so no parent can be set from
    // the constructor. Only this subscription takes the keyboard; mouse and internal events come
    // through both.
    control_subscription_ =
        parent->subscribe([this](const event& e) { receive_control_events(e); },
                          mask_of({event_type::mouse, event_type::keyboard, event_type::internal}), shared_from_this());
    // Internal events too: the timers' ticks come back as the window's user events.
    plain_subscription_ = parent->subscribe([this](const event& e) { receive_plain_events(e); },
                                            mask_of({event_type::mouse, event_type::internal}));
    attach_menu(*parent);
    if (view_ == input_view::multi_line)
    {
        parent->add_control(vert_scroll_, {0, 0, 0, 0});
        parent->add_control(hor_scroll_, {0, 0, 0, 0});
    }
}

void input::clear_parent()
{
    // If the window is already gone there is nothing to detach from, but the input's own state
    // below is still reset. That makes a second call harmless, as when the destructor follows an
    // explicit one.
    if (const auto w = parent_.lock())
    {
        detach_menu(*w);
        if (view_ == input_view::multi_line)
        {
            w->remove_control(vert_scroll_);
            w->remove_control(hor_scroll_);
        }
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_.reset();
    {
        std::lock_guard lock(poster_->mutex);
        poster_->target.reset();
    }
    paste_waiting_ = false; // its answer can no longer reach this input
    mem_gr_.release();
}

void input::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    // Passing the same theme again refreshes the background colour under the new name.
    update_theme(theme_);
}

void input::update_theme(std::shared_ptr<i_theme> theme)
{
    theme_ = std::move(theme);
    // Only the background is stored in the off-screen surface; draw reads the other colours, the
    // font and the border from the theme each time.
    mem_gr_.set_background_color(theme_color(theme_control_name_, "background", theme_));
}

void input::show()
{
    showed_ = true;
    redraw();
}

void input::hide()
{
    showed_ = false;
    if (const auto w = parent_.lock())
    {
        // The area is widened by the border on each side: {10, 10, 110, 40} with a border of 2
        // becomes {8, 8, 112, 42}. redraw() cannot be used, as it does nothing once showed_ is
        // false.
        const std::int32_t b = border_width();
        const rect p = position();
        w->redraw({p.left - b, p.top - b, p.right + b, p.bottom + b}, true);
    }
}

void input::enable()
{
    enabled_ = true;
    redraw();
}

void input::disable()
{
    enabled_ = false;
    redraw();
}

void input::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
    {
        const std::int32_t b = border_width();
        const rect p = position();
        w->redraw({p.left - b, p.top - b, p.right + b, p.bottom + b}, false);
    }
}

void input::redraw_cursor()
{
    // Each call flips the caret, so repeated calls make it blink.
    cursor_visible_ = !cursor_visible_;
    redraw();
}

// ---- drawing ----

graphic* input::update_mem_gr()
{
    // The surface is prepared for a window, so without one there is nothing to draw on and draw
    // gives up.
    const auto w = parent_.lock();
    if (!w)
        return nullptr;
    // It never shrinks: the largest size the input has had stays.
    return mem_gr_.prepare(*w, position_.width(), position_.height(),
                           theme_color(theme_control_name_, "background", theme_));
}

void input::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    // Everything but the bars and the frame is drawn off screen first, then copied to the target
    // in one step.
    graphic* const mem = update_mem_gr();
    if (mem == nullptr)
        return;
    const rect p = position();
    const std::int32_t bw = border_width();
    const font f = get_font();
    const int h = f.size;
    const bool multi = view_ == input_view::multi_line;
    const int reserve = multi ? bar_size : 0;
    mem->clear({});
    // A font size of 0 would divide by zero below; then only the frame is drawn.
    if (h > 0)
    {
        const auto first = static_cast<std::size_t>(vert_offset_ / h);
        const int rest = vert_offset_ % h;
        const std::size_t count = multi ? lines_.size() : 1;
        const int room = p.height() - reserve;
        const auto [sel_a, sel_b] = ordered_selection();
        const unsigned long text_color = theme_color(theme_control_name_, "text", theme_);
        const unsigned long selection_color = theme_color(theme_control_name_, "selection", theme_);
        for (std::size_t i = first; i < count && i < lines_.size(); ++i)
        {
            int y = static_cast<int>(i - first) * h - rest;
            if (y >= room)
                break;
            // A lone line, in a multi-line view too, is centred: a height of 30 and a font of 16
            // give y 7. A font that does not fit starts at the border.
            if (count == 1)
                y = h < position_.height() ? (position_.height() - h) / 2 : bw;
            const std::string shown = display_line(i);
            const std::size_t length = line_length(i);
            // Turns a column into an x on the surface: the width of the text before it, plus the 5
            // pixel margin, less the horizontal offset. The highlight and the caret both use it,
            // so they line up with the text.
            const auto x_of = [&](std::size_t column) {
                const std::string_view prefix(shown.data(), get_byte_pos_for_char_pos(shown, column));
                return measure_text(prefix, f, mem).width() + 5 - hor_offset_;
            };
            // The highlight first, so the text stays readable on it.
            std::size_t from = 0;
            std::size_t to = 0;
            if (sel_a.line == i && sel_b.line == i)
                from = sel_a.column, to = sel_b.column;
            else if (sel_a.line == i && i < sel_b.line)
                from = sel_a.column, to = length;
            else if (sel_a.line < i && i < sel_b.line)
                from = 0, to = length;
            else if (sel_a.line < i && i == sel_b.line)
                from = 0, to = sel_b.column;
            // Empty ranges and ends past the text draw nothing.
            if (from < to && to <= length)
                mem->draw_rect({x_of(from), y, x_of(to), y + h}, selection_color);
            mem->draw_text({5 - hor_offset_, y, 0, 0}, shown, text_color, f);
            if (cursor_visible_ && i == caret_.line)
            {
                // The column is held to the line's length, so a caret beyond a shortened line is
                // drawn at its end.
                const int x = x_of(std::min(caret_.column, length));
                mem->draw_line({x, y, x, y + h}, theme_color(theme_control_name_, "cursor", theme_), 1);
            }
        }
        // The last two values are a width and a height here, not edges. The bars follow the copy,
        // or it would cover them.
        surface.draw_graphic({p.left, p.top, p.width(), p.height()}, *mem, 0, 0);
        if (multi)
        {
            if (vert_scroll_->showed())
                vert_scroll_->draw(surface, p);
            if (hor_scroll_->showed())
                hor_scroll_->draw(surface, p);
        }
    }
    // Focus wins over hover. The frame comes last and unfilled (0xFF000000), so the text under it
    // stays. Negative theme values are raised to 0, since as unsigned they would become huge.
    const char* border = focused_ ? "focused_border" : hovered_ ? "hover_border" : "border";
    surface.draw_rect(p, theme_color(theme_control_name_, border, theme_), 0xFF000000, static_cast<unsigned>(std::max(bw, 0)),
                      static_cast<unsigned>(std::max(theme_dimension(theme_control_name_, "round", theme_), 0)));
}

// ---- scrolling ----

int input::get_max_line_width()
{
    // Measuring every line is costly, so the result is kept until invalidate_max_width_cache is
    // called; a change to the lines must be followed by that call.
    if (!max_width_invalid_ && max_width_cache_ >= 0)
        return max_width_cache_;
    const font f = get_font();
    int widest = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].empty())
            widest = std::max(widest, measure_text(display_line(i), f, measurer()).width());
    // The width includes 10 pixels beyond the text, 5 of which are draw's left margin. Text with
    // no letters gives 10.
    max_width_cache_ = 10 + widest;
    max_width_invalid_ = false;
    return max_width_cache_;
}

void input::invalidate_max_width_cache()
{
    max_width_invalid_ = true;
    max_width_cache_ = -1;
}

void input::update_scroll_areas()
{
    const rect p = position();
    const std::int32_t bw = border_width();
    const int h = get_font().size;
    const bool multi = view_ == input_view::multi_line;
    const int reserve = multi ? bar_size : 0;
    const int visible_width = p.width() - 2 * bw - reserve;
    const int visible_height = p.height() - 2 * bw - reserve;
    // The height of text that does not fit. With a height of 200, a border of 1 and the 14 pixel
    // bar, 184 are visible; 12 lines of 20 need 240, so overflow is 56. The vertical range is then
    // 52, or the full 56 when a line is also too wide.
    const int overflow = static_cast<int>(lines_.size()) * h - visible_height;
    const int widest = get_max_line_width();
    int vertical = std::max(0, overflow - 4);
    // Set for a single line as well, so that a long one can scroll without a bar.
    hor_scroll_->set_area(std::max(0, widest - visible_width - 4));
    if (!multi)
        vertical = 0;
    else if (widest > visible_width)
        vertical = std::max(0, overflow);
    vert_scroll_->set_area(vertical);
    update_scroll_visibility();
}

void input::update_scroll_visibility()
{
    if (view_ != input_view::multi_line)
        return;
    const rect p = position();
    const std::int32_t bw = border_width();
    const int h = get_font().size;
    // At least two lines are needed, so one line in a low box never brings up the vertical bar.
    const bool vertical = static_cast<int>(lines_.size()) * h > p.height() - 2 * bw && lines_.size() >= 2;
    const bool horizontal = get_max_line_width() > p.width() - 2 * bw;
    // show and hide are called only on a change, not at each update.
    if (vertical != vert_scroll_->showed())
        vertical ? vert_scroll_->show() : vert_scroll_->hide();
    if (horizontal != hor_scroll_->showed())
        horizontal ? hor_scroll_->show() : hor_scroll_->hide();
}

// Moves the bars just enough to bring the caret into view. It does not write the offsets;
// on_hor_scroll and on_vert_scroll store them.
void input::scroll_to_cursor()
{
    if (lines_.empty())
        return;
    const bool multi = view_ == input_view::multi_line;
    if (!multi)
        caret_.line = 0;
    if (caret_.line >= lines_.size())
        return;
    const rect p = position();
    const std::int32_t bw = border_width();
    // A bar takes its strip from the visible area only while it is shown.
    const int visible_width = p.width() - 2 * bw - (bar_shown(vert_scroll_) ? bar_size : 0);
    const int visible_height = p.height() - 2 * bw - (bar_shown(hor_scroll_) ? bar_size : 0);
    const std::size_t length = line_length(caret_.line);
    const std::size_t column = std::min(caret_.column, length);
    // At the end of the line the text's end is brought to the right edge: a width of 300 in 200
    // visible pixels gives 108, which puts the caret at 300 + 5 - 108 = 197. Text that fits gives
    // 0.
    if (column == length)
        hor_scroll_->set_scroll_pos(std::max(0, prefix_width(caret_.line, length) + 8 - visible_width));
    else
    {
        const int wp = prefix_width(caret_.line, column);
        // Left of the view, the caret's place becomes the offset. Too far right, it is brought
        // just inside: at 250 with offset 0 and 200 visible, the offset becomes 58 and the caret
        // is drawn at 197. Otherwise nothing moves.
        if (wp < hor_offset_)
            hor_scroll_->set_scroll_pos(wp);
        else if (wp + 7 >= visible_width + hor_offset_ - 1)
            hor_scroll_->set_scroll_pos(wp - visible_width + 8);
    }
    if (!multi)
        return;
    const int h = get_font().size;
    const int max_v = std::max(0, static_cast<int>(lines_.size()) * h - visible_height);
    const int y = static_cast<int>(caret_.line) * h;
    if (caret_.line + 1 == lines_.size())
        vert_scroll_->set_scroll_pos(max_v);
    else if (y < vert_offset_)
        vert_scroll_->set_scroll_pos(y);
    else if (y + h > vert_offset_ + visible_height)
        vert_scroll_->set_scroll_pos(std::max(0, std::min(y + h - visible_height, max_v)));
}

void input::on_vert_scroll(scroll_state state, int value)
{
    // Only these states carry a new offset; others are ignored and cause no redraw.
    if (state == scroll_state::at_start || state == scroll_state::at_end || state == scroll_state::moved)
    {
        vert_offset_ = value;
        redraw();
    }
}

void input::on_hor_scroll(scroll_state state, int value)
{
    if (state == scroll_state::at_start || state == scroll_state::at_end || state == scroll_state::moved)
    {
        hor_offset_ = value;
        redraw();
    }
}

// Returns true when a bar has taken the event, so the caller must not treat it as a click or move
// in the text.
bool input::route_to_bars(const event& e)
{
    const mouse_event& m = e.mouse_event;
    const bool in_vert = vert_scroll_->position().contains(m.x, m.y);
    const bool in_hor = hor_scroll_->position().contains(m.x, m.y);
    if (m.type == mouse_event_type::move || m.type == mouse_event_type::enter)
    {
        if (const auto w = parent_.lock())
            set_cursor(w->context(), in_vert || in_hor ? cursor::arrow : cursor::xterm);
        // The bars get their enter and leave from here, made from a copy of the event. The
        // remembered flag limits this to real crossings; otherwise every move would look like a
        // new enter.
        const auto cross = [&](const std::shared_ptr<scroll>& bar, bool inside, bool& was_inside) {
            if (inside == was_inside)
                return;
            was_inside = inside;
            event copy = e;
            copy.mouse_event.type = inside ? mouse_event_type::enter : mouse_event_type::leave;
            bar->receive_control_events(copy);
        };
        cross(vert_scroll_, in_vert, in_vert_bar_);
        cross(hor_scroll_, in_hor, in_hor_bar_);
    }
    // The strips the bars occupy never place the caret, shown or not.
    if (in_vert)
    {
        vert_scroll_->receive_control_events(e);
        return true;
    }
    if (in_hor)
    {
        hor_scroll_->receive_control_events(e);
        return true;
    }
    return false;
}

} // namespace lyr
