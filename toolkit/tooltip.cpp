/*
 * Keeps a text box's content, place and shown flag, and has the parent window paint it. Nothing is
 * drawn at once: show, hide and set_text ask the window to repaint the box's area, and draw paints
 * the box when it is called with a surface. The size comes from the text and the theme's font, so
 * it is measured before the box is placed or repainted. The parent is held weakly, and once it is
 * gone the repaint requests do nothing.
 */
#include "toolkit/tooltip.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

namespace lyr
{

tooltip::tooltip(std::string_view content, std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), text_(content)
{
}

rect tooltip::position() const
{
    return get_control_position(position_, parent_);
}

void tooltip::update_size()
{
    // An empty text keeps the last size: the box never collapses under the pointer.
    if (text_.empty())
        return;
    // With a text_indent of 4, a font size of 12 and a text measured as {0, 0, 80, 12}, a box at
    // (100, 50) becomes {100, 50, 188, 70}. The height follows the font size, not the measured
    // text.
    const font f = theme_font(theme_control_name_, "font", theme_);
    const std::int32_t ti = theme_dimension(theme_control_name_, "text_indent", theme_);
    // Measured where the box is drawn: an embedded window's own surface is never made.
    const rect m = measure_text(text_, f, measuring_surface(parent_.lock()));
    const std::int32_t left = position_.left, top = position_.top;
    position_ = {left + m.left, top + m.top, left + m.right + 2 * ti, top + f.size + 2 * ti};
}

rect tooltip::widened() const
{
    // The border's width is added on each side: with 1, {100, 50, 188, 70} gives {99, 49, 189,
    // 71}.
    const std::int32_t b = theme_dimension(theme_control_name_, "border_width", theme_);
    const rect r = position();
    return {r.left - b, r.top - b, r.right + b, r.bottom + b};
}

void tooltip::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
        w->redraw(widened(), false);
}

void tooltip::set_text(std::string_view content)
{
    text_ = content;
    if (!showed_)
        return;
    // The old box may be wider than the new one: its pixels go with the repaint.
    if (const auto w = parent_.lock())
        w->redraw(widened(), true);
    update_size();
    redraw();
}

void tooltip::show_on_control(i_control& control, int indent)
{
    // The placement works from the box's size, so the measuring comes first.
    update_size();
    position_ = get_popup_position(parent_, control.position(), position_, indent);
    show();
}

void tooltip::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void tooltip::update_theme(std::shared_ptr<i_theme> theme)
{
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    redraw();
}

void tooltip::show()
{
    if (showed_)
        return;
    showed_ = true;
    redraw();
}

void tooltip::hide()
{
    // The flag goes down before the repaint is asked for, so that the area is painted without the
    // box.
    showed_ = false;
    if (const auto w = parent_.lock())
        w->redraw(widened(), true);
}

void tooltip::draw(graphic& surface, rect)
{
    if (!showed_ || position_ == rect{})
        return;
    const rect r = position();
    const std::int32_t ti = theme_dimension(theme_control_name_, "text_indent", theme_);
    const font f = theme_font(theme_control_name_, "font", theme_);
    surface.draw_rect(r, theme_color(theme_control_name_, "border", theme_),
                      theme_color(theme_control_name_, "background", theme_),
                      static_cast<unsigned>(theme_dimension(theme_control_name_, "border_width", theme_)),
                      static_cast<unsigned>(theme_dimension(theme_control_name_, "round", theme_)));
    const rect m = measure_text(text_, f, &surface);
    surface.draw_text({r.left + ti, r.top + ti, r.left + ti + m.width(), r.top + ti + f.size}, text_,
                      theme_color(theme_control_name_, "text", theme_), f);
}

} // namespace lyr
