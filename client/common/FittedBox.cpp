#include "client/common/FittedBox.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <algorithm>
#include <vector>

namespace Client
{

namespace
{

// The lines of `text` as the text control splits them (at line feeds, none after a last one).
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

FittedBox FitBox(std::string_view content, const std::shared_ptr<lyr::window>& owner, int width, int height,
                 lyr::rect text)
{
    lyr::graphic* surface = lyr::measuring_surface(owner);
    const lyr::font f = lyr::theme_font("text", "font");
    int widest = 0;
    const std::vector<std::string_view> lines = Lines(content);
    for (const std::string_view line : lines)
        widest = std::max(widest, lyr::measure_text(line, f, surface).width());

    // What the written box keeps beside and under its text.
    const int right_margin = width - text.right;
    const int below = height - text.bottom;
    constexpr int kUnbounded = 1 << 20;
    const lyr::rect room = owner ? owner->position() : lyr::rect{};
    const int max_width = owner ? std::max(width, room.width() - 2) : kUnbounded;
    const int max_height = owner ? std::max(height, room.height() - 2) : kUnbounded;

    FittedBox box;
    // Two pixels to spare: the text control cuts a line wider than its rectangle.
    int text_width = std::max(text.width(), widest + 2);
    std::size_t count = lines.size();
    if (text_width > max_width - text.left - right_margin)
    {
        text_width = max_width - text.left - right_margin;
        box.wrap = true;
        count = lyr::wrap_lines(content, surface, f, text_width).size();
    }
    const int step = static_cast<int>(f.size * 1.2);
    const int text_height =
        std::min(std::max(text.height(), static_cast<int>(count) * step + 4), max_height - text.top - below);
    box.width = text.left + text_width + right_margin;
    box.height = text.top + text_height + below;
    box.text = {text.left, text.top, text.left + text_width, text.top + text_height};
    return box;
}

} // namespace Client
