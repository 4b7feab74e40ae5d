/*
 * Turns pointer, wheel and key input into an integer value and paints it as a thumb on a thin
 * track. The rectangle and the range together give units_per_pixel_, which move_slider() uses to
 * map a pointer position to a value and step() uses as the size of a notch. Input arrives through
 * two window subscriptions: receive_control() starts drags and handles keys and focus, while
 * receive_plain() carries a drag on outside the rectangle. Both rely on dragging_, and the press
 * test relies on thumb_, which draw() leaves behind. User changes end in changed(), which repaints
 * and then calls the owner back; set_value() and set_range() just repaint.
 */
#include "toolkit/slider.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lyr
{

namespace
{

// Keys of the slider, as X keycodes.
constexpr std::uint8_t key_home = 110;
constexpr std::uint8_t key_up = 111;
constexpr std::uint8_t key_page_up = 112;
constexpr std::uint8_t key_left = 113;
constexpr std::uint8_t key_right = 114;
constexpr std::uint8_t key_end = 115;
constexpr std::uint8_t key_down = 116;
constexpr std::uint8_t key_page_down = 117;

// A pixel count that a far-off value may produce, kept where an int holds it.
std::int32_t to_pixels(double d)
{
    // Converting a double that an int cannot hold is undefined, so the clamp comes before the
    // cast. The bound of 16777216 also leaves room to add the result to window coordinates without
    // overflow.
    constexpr double limit = 1 << 24;
    return static_cast<std::int32_t>(std::clamp(d, -limit, limit));
}

} // namespace

// The value is taken as given, without clamping. units_per_pixel_ stays 0 until set_position()
// supplies a length, so before that step() has no units to add.
slider::slider(int from, int to, int value, change_callback callback, slider_orientation direction,
               std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : orientation_(direction), from_(from), to_(to), value_(value), callback_(std::move(callback)),
      theme_control_name_(theme_control_name), theme_(std::move(theme))
{
}

slider::~slider()
{
    // Leaves a live window as clear_parent does, without a shared reference to itself.
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
}

std::int32_t slider::theme_dim(std::string_view value) const
{
    // Looked up at each call, not cached, so a new theme or control name takes effect at the next
    // paint.
    return theme_dimension(theme_control_name_, value, theme_);
}

rect slider::position() const
{
    return get_control_position(position_, parent_);
}

void slider::update_units_per_pixel()
{
    // A range of 0 to 100 on a 200 pixel track gives 0.5 units per pixel. The subtraction below is
    // done in double because to_ - from_ can overflow an int for a very wide range.
    const std::int32_t length =
        orientation_ == slider_orientation::vertical ? position_.height() : position_.width();
    // A track without length maps every pixel to the start, as an unplaced slider does.
    units_per_pixel_ = length == 0 ? 0.0 : (static_cast<double>(to_) - from_) / length;
}

void slider::set_position(rect position)
{
    position_ = position;
    // The ratio depends on both the rectangle and the range, so whatever changes either must
    // recompute it, as set_range() also does. No repaint is asked for here.
    update_units_per_pixel();
}

void slider::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscriptions go first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(control_subscription_);
        earlier->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_ = w;
    if (!w)
        return;
    // Both handlers capture a bare this, which is why the destructor has to unsubscribe them.
    // shared_from_this() requires the slider to be owned by a shared_ptr already, so this cannot
    // run from the constructor.
    control_subscription_ = w->subscribe([this](const event& e) { receive_control(e); },
                                         flags_map<event_type>(3, static_cast<int>(event_type::mouse),
                                                               static_cast<int>(event_type::keyboard),
                                                               static_cast<int>(event_type::internal)),
                                         shared_from_this());
    plain_subscription_ = w->subscribe([this](const event& e) { receive_plain(e); }, event_type::mouse);
}

void slider::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_.reset();
}

void slider::redraw(bool clear)
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
    {
        // The thumb stands out of the track on both sides.
        const std::int32_t h = theme_dim("slider_height");
        const rect r = position();
        w->redraw({r.left - h, r.top - h, r.right + h, r.bottom + h}, clear);
    }
}

void slider::set_value(int value)
{
    // A value outside the range is kept and drawn as it is until a drag or a key brings it back.
    // Since the callback stays silent, the owner may call this from inside its own callback
    // without recursion.
    value_ = value;
    redraw(false);
}

void slider::set_range(int from, int to)
{
    from_ = from;
    to_ = to;
    // value_ is left alone, so it may now lie outside the new range.
    update_units_per_pixel();
    redraw(false);
}

void slider::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void slider::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme does not displace one already set; it passes only while there is none.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    redraw(false);
}

void slider::show()
{
    if (showed_)
        return;
    showed_ = true;
    redraw(false);
}

void slider::hide()
{
    if (!showed_)
        return;
    showed_ = false;
    // redraw() does nothing once showed_ is false, so the same enlarged rectangle is requested
    // directly, this time with clear set.
    if (const auto w = parent_.lock())
    {
        const std::int32_t h = theme_dim("slider_height");
        const rect r = position();
        w->redraw({r.left - h, r.top - h, r.right + h, r.bottom + h}, true);
    }
}

void slider::enable()
{
    enabled_ = true;
    redraw(false);
}

void slider::disable()
{
    enabled_ = false;
    redraw(false);
}

void slider::changed()
{
    // value_ must be stored before this call: the owner may read get_value() inside the callback.
    // step() skips the call when the value stays put, but move_slider() and jump_to() do not, so
    // the owner can receive the same value twice in a row.
    redraw(true);
    if (callback_)
        callback_(value_);
}

void slider::scroll_up()
{
    step(true);
}

void slider::scroll_down()
{
    step(false);
}

void slider::step(bool up)
{
    // A step is a whole number of units: on a track with fewer units than pixels it rounds to
    // nothing and the keys and the wheel leave the value alone; the pointer still moves it.
    const auto k = static_cast<std::int64_t>(std::llround(units_per_pixel_));
    // 64 bits keep the addition from overflowing near the limits of int. With 0 to 1000 on 200
    // pixels k is 5, so a step up from 998 gives 1003, cut to 1000.
    std::int64_t next = value_;
    if (up && value_ != to_)
        next = std::min<std::int64_t>(to_, next + k);
    else if (!up && value_ != from_)
        next = std::max<std::int64_t>(from_, next - k);
    if (next == value_)
        return;
    value_ = static_cast<int>(next);
    changed();
}

void slider::move_slider(std::int32_t x, std::int32_t y)
{
    const rect r = position();
    // Distance from the start of the track: up from the bottom edge or right from the left edge.
    // It is negative when the pointer is before the start.
    const double pixels = orientation_ == slider_orientation::vertical ? static_cast<double>(r.bottom) - y
                                                                       : static_cast<double>(x) - r.left;
    // Counted from the start of the range, so a range that does not start at 0 maps the track
    // onto itself.
    double v = static_cast<double>(from_) + std::trunc(pixels * units_per_pixel_);
    // The pointer may be far past either end during a drag, so the result is held within the
    // range. With 10 to 110 on 200 pixels, pixel 51 gives 10 + trunc(25.5) = 35, and pixel 250
    // gives 135, cut to 110.
    v = std::max<double>(std::min<double>(v, to_), from_);
    value_ = static_cast<int>(v);
    changed();
}

void slider::jump_to(int value)
{
    value_ = value;
    changed();
}

void slider::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    const bool horizontal = orientation_ == slider_orientation::horizontal;
    if (!horizontal && orientation_ != slider_orientation::vertical)
        return;
    const rect r = position();
    const std::int32_t L = r.left, T = r.top, R = r.right, B = r.bottom;
    const std::int32_t sw = theme_dim("slider_width");
    const std::int32_t sh = theme_dim("slider_height");
    const std::int32_t sr = theme_dim("slider_round");
    const std::int32_t len = horizontal ? R - L : B - T;

    // An empty range has nowhere to go: the thumb rests at the start.
    const double range = static_cast<double>(to_) - from_;
    // The travel is half a thumb shorter than the track, so the thumb ends flush with it. For 0 to
    // 100, a length of 200 and a thumb width of 20, value 50 lies at 95 and value 100 at 190,
    // where the thumb covers 180 to 200. At value 0 the minimum below holds the centre at 10, so
    // the thumb covers 0 to 20.
    const double along = range == 0 ? 0.0 : (static_cast<double>(value_) - from_) * (len - sw * 0.5) / range;
    const std::int32_t o = to_pixels(std::max(sw * 0.5, along));

    const auto color = [&](std::string_view value) { return theme_color(theme_control_name_, value, theme_); };
    // The focus flag itself, not focused(): a disabled slider keeps its look.
    const bool lit = active_ || focused_;
    const unsigned long rest = lit ? color("active") : color("remain");
    const unsigned long thumb_color = lit ? color("active") : color("perform");

    if (horizontal)
    {
        const std::int32_t cy = T + (B - T) / 2;
        surface.draw_rect({L, cy - 2, L + o, cy}, color("perform"));
        surface.draw_rect({L + o, cy - 2, R, cy}, rest);
        // The track lies in the two pixels before cy, hence the 2 taken off the far side to centre
        // the thumb on it: a height of 16 spans cy - 8 to cy + 6. The rectangle is kept for the
        // hit test of the next press.
        thumb_ = {L + o - sw / 2, cy - sh / 2, L + o + sw / 2, cy + sh / 2 - 2};
    }
    else
    {
        const std::int32_t cx = L + (R - L) / 2;
        surface.draw_rect({cx - 2, B - o, cx, B}, color("perform"));
        surface.draw_rect({cx - 2, T, cx, B - o}, rest);
        thumb_ = {cx - sh / 2, B - o - sw / 2, cx + sh / 2 - 2, B - o + sw / 2};
    }
    // A negative radius cast to unsigned would become huge, so it is raised to 0 first.
    surface.draw_rect(thumb_, thumb_color, thumb_color, 1, static_cast<unsigned>(std::max(sr, 0)));
}

void slider::receive_control(const event& e)
{
    if (!showed_ || !enabled_)
        return;
    if (e.type == event_type::mouse)
    {
        const mouse_event& m = e.mouse_event;
        switch (m.type)
        {
        case mouse_event_type::enter:
            inside_ = true;
            if (!dragging_)
            {
                active_ = true;
                redraw(false);
            }
            break;
        case mouse_event_type::leave:
            inside_ = false;
            if (!dragging_)
            {
                active_ = false;
                redraw(false);
            }
            break;
        case mouse_event_type::move:
            if (dragging_)
                move_slider(m.x, m.y);
            break;
        case mouse_event_type::left_down:
            // Pressing the thumb leaves the value alone, so picking it up off-centre causes no
            // jump. A press elsewhere on the track moves the value at once but starts no drag.
            if (thumb_.contains(m.x, m.y))
                dragging_ = true;
            else
                move_slider(m.x, m.y);
            break;
        case mouse_event_type::left_up:
        case mouse_event_type::left_double: // the release of a quick second click
            active_ = false;
            dragging_ = false;
            break;
        case mouse_event_type::wheel:
            step(m.wheel_delta > 0);
            break;
        default:
            break;
        }
        return;
    }
    if (e.type == event_type::keyboard)
    {
        if (e.keyboard_event.type != keyboard_event_type::down)
            return;
        switch (static_cast<std::uint8_t>(e.keyboard_event.key[0]))
        {
        // Paging goes straight to an end of the range instead of making a larger step. The mapping
        // is the same for both orientations: up and right raise the value, down and left lower it.
        case key_home:
        case key_page_down:
            jump_to(from_);
            break;
        case key_page_up:
        case key_end:
            jump_to(to_);
            break;
        case key_up:
        case key_right:
            step(true);
            break;
        case key_left:
        case key_down:
            step(false);
            break;
        default:
            break;
        }
        return;
    }
    if (e.type != event_type::internal)
        return;
    if (e.internal_event.type == internal_event_type::set_focus)
    {
        focused_ = true;
        redraw(false);
    }
    else if (e.internal_event.type == internal_event_type::remove_focus)
    {
        focused_ = false;
        redraw(false);
    }
}

void slider::receive_plain(const event& e)
{
    if (!showed_ || !enabled_ || e.type != event_type::mouse)
        return;
    const mouse_event& m = e.mouse_event;
    // Over the slider its own subscription has the event.
    if (position().contains(m.x, m.y))
        return;
    // Follows only a drag begun on the thumb in receive_control(). The release has to be caught
    // out here too, or later moves would keep changing the value with the button up.
    if (m.type == mouse_event_type::move && dragging_)
        move_slider(m.x, m.y);
    else if (m.type == mouse_event_type::left_up || m.type == mouse_event_type::left_double)
        dragging_ = false;
}

} // namespace lyr
