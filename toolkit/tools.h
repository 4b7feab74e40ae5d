#pragma once

// Free helpers for placing things and fitting text. No state; X event thread.

#include "toolkit/common.h"
#include "toolkit/graphic.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

// top = old bottom + gap, bottom = top + height.
void line_up_top_bottom(rect& r, int height, int gap);
// left = old right + gap, right = left + width.
void line_up_left_right(rect& r, int width, int gap);

// Where a popup of the popup rect's size goes next to `control` inside `area` (the window's
// drawing area, in surface coordinates): below, else above, else beside; then cut to the area.
rect place_popup(rect area, rect control, rect popup, int indent);

// A rect given relative to a window, in the coordinates of the surface it is drawn on: an
// embedded window (one whose parent is alive) adds its own position.
template <class Window>
rect get_control_position(rect r, std::weak_ptr<Window> window)
{
    const auto w = window.lock();
    if (!w || !w->parent().lock())
        return r;
    const rect at = w->position();
    return {r.left + at.left, r.top + at.top, r.right + at.left, r.bottom + at.top};
}

// Where to show a popup of the popup rect's size next to `control`; the null rect when the
// window is gone. For an embedded window the result is in the window's own coordinates.
template <class Window>
rect get_popup_position(std::weak_ptr<Window> window, rect control, rect popup, int indent)
{
    const auto w = window.lock();
    if (!w)
        return {};
    const rect at = w->position();
    const bool embedded = static_cast<bool>(w->parent().lock());
    const rect area = embedded ? at : rect{0, 0, at.width(), at.height()};
    rect result = place_popup(area, control, popup, indent);
    if (embedded)
    {
        result.left -= at.left;
        result.right -= at.left;
        result.top -= at.top;
        result.bottom -= at.top;
    }
    return result;
}

// The surface texts are measured on for a control of `window`: the top-level window's, since an
// embedded window draws on its parent's and has none of its own. Null (the application's
// measurer) while that surface is not made yet or the window is gone.
template <class Window>
graphic* measuring_surface(std::shared_ptr<Window> w)
{
    while (w)
    {
        auto up = w->parent().lock();
        if (!up)
            return w->get_graphic().surface() != nullptr ? &w->get_graphic() : nullptr;
        w = std::move(up);
    }
    return nullptr;
}

// The length of the longest prefix of at most n bytes that is whole, valid UTF-8.
std::size_t safe_utf8_cut(std::string_view text, std::size_t n);

// Texts are cut only between user-perceived characters (grapheme clusters, by ICU's rules): a
// letter with its accents, an emoji with its skin tone or the emoji joined to it, a flag, a
// syllable of jamo stay whole. Every function here measures on `surface`, or by the
// application's measurer when it is null, and costs about what it keeps or shows, not the
// length of the text: a text far longer than a line is judged by its starts.

// Shortens `text` in place to the longest prefix of whole characters that fits `max_width`
// together with `suffix`, and appends the suffix; a text that fits stays as it is.
void truncate_line(std::string& text, graphic& surface, const font& f, int max_width, std::string_view suffix);

// The width of `text` when it is at most `max_width`, else nothing. A text far longer than a
// line is judged by its starts first, each twice as long as the one before: the first that is
// too wide settles it, so half a million characters cost about a line's measuring.
std::optional<int> width_if_fits(std::string_view text, graphic* surface, const font& f, int max_width);

// The length in bytes of the longest start of `text` that is whole characters and at most
// `max_width` wide, but at least one character (a line must take something). The search starts
// from `guess` bytes (the length of the line cut before) and measures a few starts of about a
// line's length.
std::size_t fitting_prefix(std::string_view text, graphic* surface, const font& f, int max_width,
                           std::size_t guess = 0);

// `text` in lines that each fit `max_width` pixels: split at its line feeds (one at the very end
// opens no further line), then each line broken at the last space that lets it fit, the spaces
// at the break dropped. A word wider than `max_width` alone is cut between whole characters.
// At most `max_lines` lines are made (0: no limit): laying out stops there, so a caller that
// shows a few lines pays for those, not for the rest of a long text.
std::vector<std::string> wrap_lines(std::string_view text, graphic* surface, const font& f, int max_width,
                                    std::size_t max_lines = 0);

} // namespace lyr
