/*
 * Paints a bar in three layers, background, meter and outline, looking up colours and sizes in the
 * theme at each draw. The setters store their value and ask the parent window to repaint; while
 * the bar is hidden they only store, and the next show brings the change up.
 */
#include "toolkit/progress.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>

namespace lyr
{

progress::progress(int from, int to, int value, orientation direction, std::string_view theme_control_name,
                   std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), from_(from), to_(to), value_(value),
      orientation_(direction)
{
}

rect progress::position() const
{
    return get_control_position(position_, parent_);
}

// Does not look at showed_, because hide needs the area cleared after the flag is already off.
void progress::repaint(bool clear)
{
    if (const auto w = parent_.lock())
    {
        // The outline is stroked on the edges: half of it lies outside the rectangle.
        const std::int32_t b = theme_dimension(theme_control_name_, "border_width", theme_);
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, clear);
    }
}

void progress::redraw()
{
    if (showed_)
        repaint(false);
}

void progress::set_range(int from, int to)
{
    from_ = from;
    to_ = to;
    redraw();
}

void progress::set_value(int value)
{
    value_ = value;
    redraw();
}

void progress::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void progress::update_theme(std::shared_ptr<i_theme> theme)
{
    // Null is accepted only while no theme is set; later it leaves the current one in place.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    redraw();
}

void progress::show()
{
    showed_ = true;
    repaint(false);
}

void progress::hide()
{
    showed_ = false;
    repaint(true);
}

void progress::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    const auto color = [&](std::string_view value) { return theme_color(theme_control_name_, value, theme_); };
    const rect r = position();
    surface.draw_rect(r, color("background"));

    // An empty range shows no meter. The drawn length stays within the rectangle whatever the
    // value, so a stray value never paints over the neighbouring controls.
    const bool horizontal = orientation_ == orientation::horizontal;
    const bool vertical = orientation_ == orientation::vertical;
    if ((horizontal || vertical) && to_ != from_)
    {
        const std::int32_t extent = horizontal ? r.width() : r.height();
        // Working in double keeps the product and the range from overflowing int. Swapped edges
        // make extent negative, and std::clamp needs an upper bound not below the lower one, hence
        // the max with 0.
        const double length = std::clamp(static_cast<double>(extent) * value_ / (static_cast<double>(to_) - from_),
                                         0.0, static_cast<double>(std::max(extent, 0)));
        // The fraction is cut off, so a length of 0.9 draws no meter.
        const auto l = static_cast<std::int32_t>(length);
        // A horizontal meter grows from the left edge, a vertical one upwards from the bottom:
        // with top 0, bottom 100 and l 30 it covers 70 to 100.
        if (l > 0)
            surface.draw_rect(horizontal ? rect{r.left, r.top, r.left + l, r.bottom}
                                         : rect{r.left, r.bottom - l, r.right, r.bottom},
                              color("meter"));
    }

    // Drawn last so the outline lies over the meter's edges. Negative theme sizes are raised to 0
    // before the cast, which would otherwise turn -1 into a huge unsigned number.
    surface.draw_rect(r, color("border"), 0xFF000000,
                      static_cast<unsigned>(std::max(theme_dimension(theme_control_name_, "border_width", theme_), 0)),
                      static_cast<unsigned>(std::max(theme_dimension(theme_control_name_, "round", theme_), 0)));
}

} // namespace lyr
