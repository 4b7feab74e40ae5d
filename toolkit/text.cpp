/*
 * Lays out and paints a block of read-only text inside a rectangle. Setters store their value
 * first and then ask the parent window to redraw the control's area; the window later calls draw,
 * which does all the layout afresh from the stored text, so no line breaks are cached. Drawing
 * splits or wraps the text, picks the first line's top from the vertical alignment, then shortens
 * and places line after line until the next would not fit. It also records whether anything was
 * lost, for drawn() and cut().
 */
#include "toolkit/text.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace lyr
{

text::text(std::string_view content, hori_alignment horizontal, vert_alignment vertical,
           std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name), theme_(std::move(theme)), text_(content), horizontal_(horizontal),
      vertical_(vertical)
{
}

rect text::position() const
{
    return get_control_position(position_, parent_);
}

void text::repaint()
{
    // A hidden text asks for no redraw, and neither does one whose window is gone; the changed
    // fields are simply used by the next draw.
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

void text::set_text(std::string_view content)
{
    text_ = content;
    repaint();
}

void text::set_alignment(hori_alignment horizontal, vert_alignment vertical)
{
    horizontal_ = horizontal;
    vertical_ = vertical;
    repaint();
}

void text::set_wrap(bool on)
{
    wrap_ = on;
    repaint();
}

void text::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void text::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme never replaces one already held. With none held, the colour lookup falls back
    // to the default theme.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    repaint();
}

void text::show()
{
    showed_ = true;
    repaint();
}

void text::hide()
{
    showed_ = false;
    // Cleared even though hidden: the old pixels must go.
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

void text::draw(graphic& surface, rect)
{
    // Leaves before drawn_ and cut_ are touched, so they keep describing the last real drawing.
    if (!showed_ || position_ == rect{})
        return;
    const font f = theme_font(theme_control_name_, "font", theme_);
    const unsigned long color = theme_color(theme_control_name_, "color", theme_);
    const std::int32_t s = f.size;
    const rect p = position();
    const std::int32_t W = p.right - p.left;

    std::vector<std::string> lines;
    if (wrap_ && vertical_ == vert_alignment::top)
    {
        // Aligned to the top, the lines that find room are known before laying out: those,
        // and beyond them only as far as it takes to see whether anything but empty lines is
        // lost, so a long text costs what shows.
        const std::int32_t step = static_cast<std::int32_t>(s * 1.2);
        // The first line always counts, the rest need a full step each. With size 10, step 12 and
        // height 50: 1 + (50 - 10) / 12 = 4 lines, the last spanning 36 to 46.
        const std::size_t room =
            1 + (step > 0 && p.bottom - p.top - s > 0 ? static_cast<std::size_t>((p.bottom - p.top - s) / step) : 0);
        // With room for 4 the limit runs 5, 10, 20 and so on. It grows only while the result fills
        // the limit and all lines past the room are empty.
        for (std::size_t most = room + 1;; most *= 2)
        {
            lines = wrap_lines(text_, &surface, f, W, most);
            const bool more_than_empty =
                std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(room, lines.size())), lines.end(),
                            [](const std::string& line) { return !line.empty(); });
            if (lines.size() < most || more_than_empty)
                break;
        }
    }
    else if (wrap_)
        lines = wrap_lines(text_, &surface, f, W);
    else
    {
        // getline gives no extra line for a final line feed, and no line at all for an empty text.
        std::istringstream stream(text_);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(std::move(line));
    }
    const auto n = static_cast<double>(lines.size());

    // Two lines of size 10 take 24. In a height of 60 they start 18 below the top when centred, 36
    // when at the bottom. A block taller than the rectangle starts above its top.
    std::int32_t y = p.top;
    if (vertical_ == vert_alignment::center)
        y = p.top + static_cast<std::int32_t>(0.5 * ((p.bottom - p.top) - n * s * 1.2));
    else if (vertical_ == vert_alignment::bottom)
        y = p.bottom - static_cast<std::int32_t>(n * s * 1.2);
    const auto step = static_cast<std::int32_t>(s * 1.2);

    cut_ = false;
    drawn_ = true;
    std::size_t shown = 0;
    for (auto& line : lines)
    {
        ++shown;
        const std::size_t whole = line.size();
        truncate_line(line, surface, f, W, "…");
        // Once set, it stays set for this drawing. The width test also catches a line that kept
        // its length but is still too wide.
        cut_ = cut_ || line.size() != whole || (!line.empty() && measure_text(line, f, &surface).width() > W);
        const std::int32_t w = line.empty() ? 0 : measure_text(line, f, &surface).width();
        std::int32_t x = p.left;
        if (horizontal_ == hori_alignment::center)
            x = p.left + (W - w) / 2;
        else if (horizontal_ == hori_alignment::right)
            x = p.left + W - w;
        if (!line.empty())
            surface.draw_text({x, y, x + w, y + s}, line, color, f);
        y += step;
        // Tested after drawing, so the first line is painted even in a rectangle lower than the
        // font.
        if (y + s > p.bottom)
            break;
    }
    // Lines that found no room below the last one are lost as much as a shortened one.
    for (std::size_t i = shown; i < lines.size(); ++i)
        cut_ = cut_ || !lines[i].empty();
}

} // namespace lyr
