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

namespace
{

// Bytes of the character starting at `at`: its lead byte says; a stray byte counts as one, so a
// text that is not valid UTF-8 still advances.
std::size_t character_length(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = 1;
    if ((lead & 0xE0) == 0xC0)
        n = 2;
    else if ((lead & 0xF0) == 0xE0)
        n = 3;
    else if ((lead & 0xF8) == 0xF0)
        n = 4;
    return std::min(n, text.size() - at);
}

// Bytes of the longest run of whole characters at the start of `word` that fits, but at least one
// character: every piece of a cut word must take something, or the cutting would not end.
std::size_t fitting_prefix(std::string_view word, graphic* surface, const font& f, int max_width)
{
    std::size_t fit = character_length(word, 0);
    while (fit < word.size())
    {
        const std::size_t next = fit + character_length(word, fit);
        if (measure_text(word.substr(0, next), f, surface).width() > max_width)
            break;
        fit = next;
    }
    return fit;
}

} // namespace

std::vector<std::string> wrap_lines(std::string_view text, graphic* surface, const font& f, int max_width)
{
    std::vector<std::string> lines;
    const auto fits = [&](std::string_view line) { return measure_text(line, f, surface).width() <= max_width; };
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view paragraph = text.substr(start, end - start);
        start = end + 1;
        if (max_width <= 0 || fits(paragraph))
        {
            lines.emplace_back(paragraph);
            continue;
        }
        std::string current;
        bool begun = false; // the current line holds at least one word, maybe an empty one
        std::size_t from = 0;
        while (from <= paragraph.size())
        {
            std::size_t space = paragraph.find(' ', from);
            if (space == std::string_view::npos)
                space = paragraph.size();
            std::string_view word = paragraph.substr(from, space - from);
            from = space + 1;
            std::string candidate = begun ? current + " " + std::string(word) : std::string(word);
            if (fits(candidate))
            {
                current = std::move(candidate);
                begun = true;
                continue;
            }
            // The line ends before this word; the space between them goes with the break.
            if (begun && !current.empty())
                lines.push_back(std::move(current));
            current.clear();
            while (!word.empty() && !fits(word))
            {
                const std::size_t cut = fitting_prefix(word, surface, f, max_width);
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            current = std::string(word);
            begun = !word.empty();
        }
        if (!current.empty())
            lines.push_back(std::move(current));
    }
    return lines;
}

} // namespace lyr
