#include "toolkit/tools.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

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

namespace
{

// A text longer than this is first judged by its starts (see width_if_fits): more bytes than a
// line holds unless its characters take next to no room.
constexpr std::size_t probe_bytes = 256;

// The start of the code point that holds byte `at` (`at` itself at the end).
std::size_t code_point_start(std::string_view text, std::size_t at)
{
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The end of the code point that starts at byte `at`.
std::size_t code_point_end(std::string_view text, std::size_t at)
{
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return std::min(at, text.size());
}

// The UI thread's grapheme break iterator: opening one loads ICU's rules, so it is made once
// per thread and pointed at each text in turn.
struct thread_breaks
{
    UBreakIterator* iterator = nullptr;
    bool tried = false;
    ~thread_breaks()
    {
        if (iterator != nullptr)
            ubrk_close(iterator);
    }
};

UBreakIterator* grapheme_iterator()
{
    thread_local thread_breaks breaks;
    if (!breaks.tried)
    {
        breaks.tried = true;
        UErrorCode status = U_ZERO_ERROR;
        breaks.iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status))
        {
            if (breaks.iterator != nullptr)
                ubrk_close(breaks.iterator);
            breaks.iterator = nullptr;
        }
    }
    return breaks.iterator;
}

// The edges between the user-perceived characters of one UTF-8 text (grapheme clusters: a
// letter with its accents, an emoji with its skin tone or the emoji joined to it, a flag's two
// letters, a syllable's jamo), found by ICU's rules. A line cut anywhere else would start with a
// lone mark. Should ICU be missing, the edges fall back to code points. One at a time per thread:
// they share the thread's iterator.
class character_edges
{
public:
    explicit character_edges(std::string_view text) : text_(text)
    {
        UBreakIterator* iterator = grapheme_iterator();
        if (iterator == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX))
            return;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status))
            return;
        opened_ = true;
        ubrk_setUText(iterator, &utext_, &status);
        if (U_SUCCESS(status))
            breaks_ = iterator;
    }
    ~character_edges()
    {
        if (opened_)
            utext_close(&utext_);
    }
    character_edges(const character_edges&) = delete;
    character_edges& operator=(const character_edges&) = delete;

    // The start of the character that holds byte `at` (`at` itself at or past the end).
    std::size_t start(std::size_t at) const
    {
        if (at == 0 || at >= text_.size())
            return std::min(at, text_.size());
        if (breaks_ == nullptr)
            return code_point_start(text_, at);
        const auto offset = static_cast<int32_t>(at);
        if (ubrk_isBoundary(breaks_, offset) != 0)
            return at;
        const int32_t before = ubrk_preceding(breaks_, offset);
        return before == UBRK_DONE ? 0 : static_cast<std::size_t>(before);
    }

    // The end of the character that holds byte `at`.
    std::size_t end(std::size_t at) const
    {
        if (at >= text_.size())
            return text_.size();
        if (breaks_ == nullptr)
            return code_point_end(text_, at);
        const int32_t after = ubrk_following(breaks_, static_cast<int32_t>(at));
        return after == UBRK_DONE ? text_.size() : std::min(static_cast<std::size_t>(after), text_.size());
    }

private:
    std::string_view text_;
    UText utext_ = UTEXT_INITIALIZER;
    bool opened_ = false;
    UBreakIterator* breaks_ = nullptr;
};

int width_of(std::string_view text, graphic* surface, const font& f)
{
    return measure_text(text, f, surface).width();
}

} // namespace

std::optional<int> width_if_fits(std::string_view text, graphic* surface, const font& f, int max_width)
{
    for (std::size_t probe = probe_bytes; probe < text.size(); probe *= 2)
        if (width_of(text.substr(0, code_point_start(text, probe)), surface, f) > max_width)
            return std::nullopt;
    const int width = width_of(text, surface, f);
    if (width > max_width)
        return std::nullopt;
    return width;
}

namespace
{

// The end of the longest run of whole characters of `text` from byte `from` (an edge) that is
// at most `max_width` wide; at least one character, so that a line always takes something. The
// search goes up from `guess` bytes (the previous line's length), doubling until a run is too
// wide, then halves the gap: it measures about a line's characters a few times, whatever
// length of text follows.
std::size_t fitting_end(const character_edges& edges, std::string_view text, std::size_t from, graphic* surface,
                        const font& f, int max_width, std::size_t guess)
{
    const auto width = [&](std::size_t to) { return width_of(text.substr(from, to - from), surface, f); };
    std::size_t fits = edges.end(from); // taken even when it alone is too wide
    if (fits >= text.size() || width(fits) > max_width)
        return fits;
    std::size_t wide = text.size() + 1; // no end known too wide yet
    for (std::size_t probe = from + std::max(guess, fits - from + 1);;)
    {
        std::size_t at = edges.start(std::min(probe, text.size()));
        if (at <= fits)
            at = edges.end(fits);
        if (width(at) > max_width)
        {
            wide = at;
            break;
        }
        fits = at;
        if (at >= text.size())
            return fits;
        probe = from + (at - from) * 2;
    }
    while (true)
    {
        std::size_t middle = edges.start(fits + (wide - fits) / 2);
        if (middle <= fits)
            middle = edges.end(fits);
        if (middle >= wide)
            return fits;
        if (width(middle) <= max_width)
            fits = middle;
        else
            wide = middle;
    }
}

} // namespace

std::size_t fitting_prefix(std::string_view text, graphic* surface, const font& f, int max_width, std::size_t guess)
{
    if (text.empty())
        return 0;
    const character_edges edges(text);
    return fitting_end(edges, text, 0, surface, f, max_width, guess);
}

void truncate_line(std::string& text, graphic& surface, const font& f, int max_width, std::string_view suffix)
{
    // A text far longer than the width is known too wide by a start of it: measuring all of a
    // long name at every repaint would cost its length, not what is shown.
    bool too_wide = false;
    for (std::size_t probe = probe_bytes; probe < text.size() && !too_wide; probe *= 2)
        too_wide = measure_text(std::string_view(text).substr(0, code_point_start(text, probe)), f, &surface).width() >
                   max_width;
    if (!too_wide && surface.measure_text(text, f).width() <= max_width)
        return;
    const int suffix_width = surface.measure_text(suffix, f).width();
    if (suffix_width > max_width)
    {
        text.clear();
        return;
    }
    const character_edges edges(text);
    // The longest start of at most n bytes that is whole characters.
    const auto whole = [&](std::size_t n) { return edges.start(safe_utf8_cut(text, n)); };
    const auto fits = [&](std::size_t length) {
        return measure_text(std::string_view(text).substr(0, length), f, &surface).width() + suffix_width <= max_width;
    };

    std::size_t fitting = 0;
    std::size_t upper = text.size();
    for (std::size_t n = 1; n < text.size(); n *= 2)
    {
        const std::size_t cut = whole(n);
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
        std::size_t middle = whole((fitting + upper) / 2);
        if (middle == fitting)
        {
            // Between the two the only edge may lie past the middle: try the next character.
            middle = edges.end(fitting);
            if (middle >= upper)
                break;
        }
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

std::vector<std::string> wrap_lines(std::string_view text, graphic* surface, const font& f, int max_width,
                                    std::size_t max_lines)
{
    std::vector<std::string> lines;
    // Lines past what the caller shows are never made: laying out the rest of a long text
    // would hold the UI thread for nothing.
    const auto full = [&] { return max_lines != 0 && lines.size() >= max_lines; };
    const auto fits = [&](std::string_view line) { return width_if_fits(line, surface, f, max_width).has_value(); };
    std::size_t start = 0;
    while (start < text.size() && !full())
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
        while (from <= paragraph.size() && !full())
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
            {
                lines.push_back(std::move(current));
                if (full())
                    break;
            }
            current.clear();
            if (!word.empty() && !fits(word))
            {
                // Cut at the width, each cut searched near the last one's length: about a
                // line's measuring per line, whatever length of word follows.
                const character_edges edges(word);
                std::size_t guess = probe_bytes / 4;
                std::size_t taken = 0;
                while (!full() && !fits(word.substr(taken)))
                {
                    const std::size_t end = fitting_end(edges, word, taken, surface, f, max_width, guess);
                    lines.emplace_back(word.substr(taken, end - taken));
                    guess = end - taken;
                    taken = end;
                }
                word.remove_prefix(taken);
            }
            current = std::string(word);
            begun = !word.empty();
        }
        if (!current.empty() && !full())
            lines.push_back(std::move(current));
    }
    return lines;
}

} // namespace lyr
