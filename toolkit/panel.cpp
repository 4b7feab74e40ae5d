/*
 * Fills a themed rectangle and lets an optional callback draw over it. Changes of theme or
 * visibility do not paint by themselves: they ask the parent window to redraw the panel's area,
 * and do nothing on screen when there is no parent.
 */
#include "toolkit/panel.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

namespace lyr
{

panel::panel(std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme))
{
}

panel::panel(draw_callback callback, std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), draw_callback_(std::move(callback))
{
}

rect panel::position() const
{
    return get_control_position(position_, parent_);
}

void panel::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
        w->redraw(position(), false);
}

void panel::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void panel::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme is ignored once one is set, so a caller cannot take the theme away.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    redraw();
}

void panel::show()
{
    showed_ = true;
    redraw();
}

void panel::hide()
{
    // Goes off before the window is asked, so a draw during that repaint returns early; redraw()
    // would skip a hidden panel, hence the direct call.
    showed_ = false;
    // Cleared: the window's background shows where the panel was.
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

void panel::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    surface.draw_rect(position(), theme_color(theme_control_name_, "background", theme_));
    if (draw_callback_)
        draw_callback_(surface);
}

} // namespace lyr
