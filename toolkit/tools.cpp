#include "toolkit/tools.h"

#include <utf8cpp/utf8.h>

#include <algorithm>

namespace lyr
{

void line_up_top_bottom(rect& r, int height, int gap)
{
    r.top = r.bottom + gap;
    r.bottom = r.top + height;
}

void line_up_left_right(rect& r, int width, int gap)
{
    r.left = r.right + gap;
    r.right = r.left + width;
}

rect place_popup(rect area, rect control, rect popup, int indent)
{
    const int pw = popup.width();
    const int ph = popup.height();
    int x = control.left + indent;
    int y = control.bottom + indent;
    bool below = false;
    if (y + ph <= area.bottom)
    {
        below = true;
        if (x + pw >= area.right)
            x = area.right - pw - indent;
        if (x < 0)
            x = 0;
    }
    else
    {
        y = control.top - ph - indent;
        if (y >= area.top)
        {
            if (x + pw >= area.right)
                x = area.right - pw;
        }
        else
        {
            y = control.top + indent;
            if (control.right + indent + pw <= area.right)
                x = control.right + indent;
            else if (control.left - pw - indent >= area.left)
                x = control.left - pw - indent;
            else
                x = control.left + indent;
        }
    }
    rect result{x, y, x + pw, y + ph};
    if (!below && result.bottom > area.bottom)
    {
        result.bottom = area.bottom;
        result.top = std::max(area.top, area.bottom - ph);
    }
    if (result.right > area.right)
    {
        result.right = area.right;
        result.left = std::max(area.left, area.right - pw);
    }
    return result;
}

std::size_t safe_utf8_cut(std::string_view text, std::size_t n)
{
    std::size_t length = std::min(n, text.size());
    while (length > 0)
    {
        const char* begin = text.data();
        if (utf8::find_invalid(begin, begin + length) == begin + length)
            return length;
        --length;
    }
    return 0;
}

void truncate_line(std::string& text, graphic& surface, const font& f, int max_width, std::string_view suffix)
{
    if (surface.measure_text(text, f).width() <= max_width)
        return;
    const int suffix_width = surface.measure_text(suffix, f).width();
    if (suffix_width > max_width)
    {
        text.clear();
        return;
    }
    const auto fits = [&](std::size_t length) {
        return measure_text(std::string_view(text).substr(0, length), f, &surface).width() + suffix_width <= max_width;
    };

    std::size_t fitting = 0;
    std::size_t upper = text.size();
    for (std::size_t n = 1; n < text.size(); n *= 2)
    {
        const std::size_t cut = safe_utf8_cut(text, n);
        if (cut == fitting)
            continue;
        if (!fits(cut))
        {
            upper = n;
            break;
        }
        fitting = cut;
    }
    upper = std::max(upper, fitting + 1);
    while (upper > fitting + 1)
    {
        const std::size_t middle = safe_utf8_cut(text, (fitting + upper) / 2);
        if (middle == fitting)
            break;
        if (fits(middle))
            fitting = middle;
        else
            upper = middle;
    }
    if (fitting < text.size())
    {
        text.resize(fitting);
        text.append(suffix);
    }
}

} // namespace lyr
