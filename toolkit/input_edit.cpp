// The input's text model and everything that changes text, caret or selection: typing with
// its filters and limit, the key table, mouse selection, word selection, auto-scroll and the
// clipboard. Event thread only.

#include "toolkit/clipboard_tools.h"
#include "toolkit/input.h"
#include "toolkit/scroll.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"
#include "toolkit/wm_tools.h"

#include <utf8.h>

#include <algorithm>
#include <utility>

namespace lyr
{

namespace
{

// Key codes, compared with the code of the key itself on release and with the modifier that comes
// along with another key.
constexpr std::uint8_t shift_l = 50;
constexpr std::uint8_t shift_r = 62;

// The code point at byte offset `at` of a valid line.
std::uint32_t code_point_at(std::string_view line, std::size_t at)
{
    return utf8::unchecked::peek_next(line.begin() + static_cast<std::ptrdiff_t>(at));
}

// Gives one element more than there are line breaks: "a\nb" makes {"a", "b"}, "a\n" makes {"a",
// ""}, and an empty text makes one empty line. So lines_ holds at least one line after
// update_lines.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true)
    {
        const std::size_t at = text.find('\n', from);
        out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    return out;
}

} // namespace

// Walks code point by code point without checks, so the line must be valid UTF-8. For "éa", n = 1
// gives byte 2, and n = 9 stops at the end and gives 3.
std::size_t get_byte_pos_for_char_pos(std::string_view line, std::size_t n)
{
    auto it = line.begin();
    for (std::size_t i = 0; i < n && it != line.end(); ++i)
        utf8::unchecked::next(it);
    return static_cast<std::size_t>(it - line.begin());
}

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
}

std::size_t column_at_x(std::string_view line, int target, const std::function<int(std::string_view)>& width)
{
    if (target < 0 || line.empty())
        return 0;
    // Byte offsets of every column boundary, walked once.
    std::vector<std::size_t> bounds;
    // Bytes are at least as many as code points, so this reserve suffices. For "aé" (three bytes)
    // the boundaries are 0, 1 and 3, and an index into the vector is a column.
    bounds.reserve(line.size() + 1);
    for (auto it = line.begin();; utf8::unchecked::next(it))
    {
        bounds.push_back(static_cast<std::size_t>(it - line.begin()));
        if (it == line.end())
            break;
    }
    // Largest j with width(prefix j) <= target; prefix 0 always qualifies.
    std::size_t low = 0;
    std::size_t high = bounds.size() - 1;
    while (low < high)
    {
        // Rounding up is what ends the search: with low = 2 and high = 3, rounding down would give
        // mid = 2 and low = mid would repeat forever. With prefix widths 0, 10, 20, 30 and target
        // 25, mid = 2 fits (20), mid = 3 does not (30), and the result is 2.
        const std::size_t mid = low + (high - low + 1) / 2;
        if (width(line.substr(0, bounds[mid])) <= target)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// ---- programmatic interface ----

void input::set_text(std::string_view text)
{
    // The old caret and selection may point past the new text, so they are reset before the
    // redraw. The callback comes last and finds the new text with its state settled.
    update_lines(text);
    reset_state();
    redraw();
    changed();
}

// The reverse of split_lines: breaks go between lines only, so {"a", ""} becomes "a\n" and a
// single line gets none.
std::string input::text() const
{
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i)
    {
        if (i > 0)
            out.push_back('\n');
        out += lines_[i];
    }
    return out;
}

void input::set_input_view(input_view view)
{
    view_ = view;
    reset_state();
}

// Replaces the lines and puts the caret at the start, but leaves the selection alone and neither
// redraws nor reports. A caller that needs those adds them, as set_text does.
void input::update_lines(std::string_view text)
{
    // Lines always hold valid UTF-8, so columns can be stepped without checks.
    if (utf8::find_invalid(text.begin(), text.end()) != text.end())
    {
        const std::string valid = utf8::replace_invalid(std::string(text));
        lines_ = split_lines(valid);
    }
    else
        lines_ = split_lines(text);
    invalidate_max_width_cache();
    caret_ = {};
    update_scroll_areas();
}

void input::reset_state()
{
    caret_ = {};
    select_start_ = {};
    select_end_ = {};
}

// Selects from the first column to the end of the last line. The caret is not moved, so a later
// Shift+arrow goes on from where it stood.
void input::select_all()
{
    if (lines_.empty())
        return;
    select_start_ = {};
    select_end_ = {lines_.size() - 1, line_length(lines_.size() - 1)};
    redraw();
    scroll_to_cursor();
}

// Counts code points, not bytes, and gives 0 for a line that does not exist, so a stale line index
// can be passed.
std::size_t input::line_length(std::size_t line) const
{
    return line < lines_.size() ? code_points(lines_[line]) : 0;
}

// ---- shared steps ----

void input::changed()
{
    // Runs the callback at once, inside the edit. A callback that calls set_text comes back here,
    // so it needs its own condition to stop, and code that goes on after this call must expect
    // changed lines and caret.
    if (change_callback_)
        change_callback_();
}

// The common end of an edit. The cached width is dropped first so that the steps after it do not
// work from the old lines, and the callback runs last, when caret and scrolling are up to date.
void input::edit_tail()
{
    invalidate_max_width_cache();
    update_scroll_areas();
    scroll_to_cursor();
    redraw();
    changed();
}

// Equal ends mean no selection. Both go to the start of the text, not to the caret, so
// select_start_ cannot serve as the caret's place afterwards.
void input::clear_selection()
{
    selecting_ = false;
    select_start_ = {};
    select_end_ = {};
}

// Called after the caret has moved, with its earlier position. The first move of a run fixes the
// anchor and later ones only move the end: Shift+Right twice from column 3 gives 3 to 4, then 3 to
// 5. Releasing Shift clears selecting_, so the next run sets a new anchor.
void input::extend_selection(text_pos before)
{
    select_end_ = caret_;
    if (!selecting_)
    {
        selecting_ = true;
        select_start_ = before;
    }
}

// Removes the selected text and leaves the caret where it began. Returns false when nothing is
// selected. It neither redraws nor runs the change callback, so the caller must do both after a
// true result.
bool input::clear_selected_text()
{
    if (select_start_ == select_end_)
        return false;
    auto [a, b] = ordered_selection();
    // The selection can name a line past the last one; its end is then taken as the end of the
    // text.
    if (b.line >= lines_.size())
        b = {lines_.size() - 1, line_length(lines_.size() - 1)};
    if (a.line == b.line)
    {
        std::string& line = lines_[a.line];
        const std::size_t from = get_byte_pos_for_char_pos(line, a.column);
        const std::size_t to = get_byte_pos_for_char_pos(line, b.column);
        if (to > from)
            line.erase(from, to - from);
        caret_ = {a.line, std::min(a.column, line_length(a.line))};
    }
    else
    {
        std::string& head = lines_[a.line];
        head.erase(get_byte_pos_for_char_pos(head, a.column));
        // A reference into lines_, so its rest must be copied into head before the erase below
        // removes that line.
        const std::string& last = lines_[b.line];
        head += last.substr(get_byte_pos_for_char_pos(last, b.column));
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(a.line) + 1,
                     lines_.begin() + static_cast<std::ptrdiff_t>(b.line) + 1);
        caret_ = {a.line, std::min(a.column, line_length(a.line))};
    }
    invalidate_max_width_cache();
    clear_selection();
    return true;
}

// A drag or Shift+move can run backwards, so select_end_ may lie before select_start_. Lines
// decide first, columns only within one line: (2, 0) comes after (1, 9).
std::pair<text_pos, text_pos> input::ordered_selection() const
{
    const bool swapped = select_end_.line != select_start_.line ? select_end_.line < select_start_.line
                                                                 : select_end_.column < select_start_.column;
    return swapped ? std::make_pair(select_end_, select_start_) : std::make_pair(select_start_, select_end_);
}

std::string input::selected_text() const
{
    auto [a, b] = ordered_selection();
    if (a.line >= lines_.size())
        return {};
    b.line = std::min(b.line, lines_.size() - 1);
    // The text between two columns of one line, empty when the range is empty or reversed. Columns
    // past the end count as the end.
    const auto part = [&](std::size_t line, std::size_t from, std::size_t to) {
        const std::string& l = lines_[line];
        const std::size_t f = get_byte_pos_for_char_pos(l, from);
        const std::size_t t = get_byte_pos_for_char_pos(l, to);
        return t > f ? l.substr(f, t - f) : std::string();
    };
    if (a.line == b.line)
        return part(a.line, a.column, b.column);
    // The rest of the first line, the whole lines between and the beginning of the last one,
    // joined by breaks: (0, 2) to (2, 3) over "hello", "big", "world" gives "llo\nbig\nwor".
    std::string out = part(a.line, a.column, line_length(a.line));
    for (std::size_t i = a.line + 1; i < b.line; ++i)
        out += "\n" + lines_[i];
    out += "\n" + part(b.line, 0, b.column);
    return out;
}

// ---- events ----

void input::receive_control_events(const event& e)
{
    if (!showed_ || !enabled_)
        return;
    switch (e.type)
    {
    case event_type::mouse:
        // The scroll bars lie inside the input's area, so they get the event first; otherwise a
        // press on a bar would also move the caret and start a selection.
        if (view_ == input_view::multi_line && route_to_bars(e))
            return;
        mouse_event_received(e.mouse_event);
        break;
    case event_type::keyboard:
    {
        const keyboard_event& k = e.keyboard_event;
        if (k.type == keyboard_event_type::key)
            type_key(k);
        else if (k.type == keyboard_event_type::down)
            press_key(k);
        else if (k.type == keyboard_event_type::up)
        {
            // press_key stopped the blinking and left the caret on, so it stays solid while a key
            // is held. The release starts it again.
            cursor_timer_.start(500);
            const auto code = static_cast<std::uint8_t>(k.key[0]);
            if (code == shift_l || code == shift_r)
                selecting_ = false;
        }
        break;
    }
    case event_type::internal:
        if (e.internal_event.type == internal_event_type::set_focus)
        {
            focused_ = true;
            redraw();
            cursor_timer_.start(500);
        }
        else if (e.internal_event.type == internal_event_type::remove_focus)
        {
            selecting_ = false;
            focused_ = false;
            cursor_visible_ = false;
            // The context menu takes the focus while it is open; its cut and copy still need
            // the selection, and choosing an item gives the focus back.
            if (!menu_opening_)
                clear_selection();
            cursor_timer_.stop();
            redraw();
        }
        break;
    default: break;
    }
}

void input::receive_plain_events(const event& e)
{
    // Ends a drag even while the input is hidden or disabled, when receive_control_events ignores
    // its events. The next auto-scroll tick then finds selecting_ off and stops its timer.
    if (e.type == event_type::mouse && e.mouse_event.type == mouse_event_type::left_up)
        selecting_ = false;
    else if (e.type == event_type::internal && e.internal_event.type == internal_event_type::user_emitted)
    {
        if (is_own_tick(e, cursor_tick))
        {
            // A tick posted just before the timer stopped finds it stopped: no blink then.
            if (cursor_timer_.running())
                redraw_cursor();
        }
        else if (is_own_tick(e, auto_scroll_tick))
            on_auto_scroll();
        else if (is_own_tick(e, paste_tick))
            take_pasted_text();
    }
}

void input::type_key(const keyboard_event& k)
{
    // A UTF-8 character has at most four bytes.
    if (k.key_size == 0 || k.key_size > 4)
        return; // a key without a character
    const std::string_view bytes(k.key, k.key_size);
    switch (static_cast<unsigned char>(bytes[0]))
    {
    // Control characters, not key codes: Ctrl with a letter gives the letter's place in the
    // alphabet, so Ctrl+C is 3 and Ctrl+V is 22. They are handled before the read-only check, so
    // copying and selecting all work in a read-only view too.
    case 3: buffer_copy(); return;
    case 24: buffer_cut(); return;
    case 22: buffer_paste(); return;
    case 1: select_all(); return;
    case 127:
        if (view_ != input_view::read_only)
            set_text("");
        return;
    case 23: return;
    default: break;
    }
    if (view_ == input_view::read_only)
        return;
    insert_key(bytes);
}

// Takes one typed character through the limit and the content filter, then replaces the selection
// with it. A character refused by the filter leaves the selection as it was.
void input::insert_key(std::string_view bytes)
{
    // Only whole characters enter the lines.
    if (!utf8::is_valid(bytes.begin(), bytes.end()))
        return;
    const auto over_limit = [this] {
        // A negative limit means none, and a limit of 0 refuses all typing.
        return symbols_limit_ >= 0 && text().size() >= static_cast<std::size_t>(symbols_limit_);
    };
    if (over_limit())
        return;
    // One character is typed at a time, so the first byte decides: the first byte of a multi-byte
    // character is outside '0' to '9'.
    if (content_ == input_content::digits && (bytes[0] < '0' || bytes[0] > '9'))
        return;
    if (content_ == input_content::number &&
        !std::all_of(bytes.begin(), bytes.end(), [](char c) { return std::string_view("-,.0123456789").find(c) != std::string_view::npos; }))
        return;
    // The deletion is reported on its own because the steps below can still return without
    // inserting. When the character does go in, edit_tail reports a second time.
    if (clear_selected_text())
    {
        redraw();
        changed();
    }
    if (over_limit())
        return;
    // Line breaks are made by press_key, which splits the line. A break stored inside a line would
    // upset the rule that one element is one line.
    if (bytes[0] == '\r' || bytes[0] == '\n')
        return;
    // The callback above may have replaced the text, so the caret is checked against the lines as
    // they are now.
    if (caret_.line >= lines_.size())
        return;
    caret_.column = std::min(caret_.column, line_length(caret_.line));
    std::string& line = lines_[caret_.line];
    line.insert(get_byte_pos_for_char_pos(line, caret_.column), bytes);
    // Columns count characters, not bytes: "é" adds two bytes to the line but moves the caret by
    // one.
    caret_.column += code_points(bytes);
    edit_tail();
}

// How many lines a page key moves by, at least one so that the key has an effect in a very low
// field. With height 214, border 1 and font size 20 it is (214 - 2 - 14) / 20 = 9.
int input::page_lines() const
{
    const int h = get_font().size;
    if (h <= 0)
        return 1;
    return std::max(1, (position().height() - 2 * border_width() - 14) / h);
}

// Handles keys by their code, whatever character they may also give through type_key. The numbers
// differ in kind: 22 is Backspace here, but the paste character there.
void input::press_key(const keyboard_event& k)
{
    cursor_timer_.stop();
    cursor_visible_ = true;
    const auto code = static_cast<std::uint8_t>(k.key[0]);
    const bool shift = k.modifier == shift_l || k.modifier == shift_r;
    if (lines_.empty())
        return;
    caret_.line = std::min(caret_.line, lines_.size() - 1);
    const text_pos before = caret_;
    const std::size_t last = lines_.size() - 1;
    const auto limit_column = [this] { caret_.column = std::min(caret_.column, line_length(caret_.line)); };
    // The common end of the arrow, Home and End moves: with Shift the selection grows from the
    // position before the move, without it the selection is dropped.
    const auto moved = [&] {
        if (shift)
            extend_selection(before);
        else
            clear_selection();
        redraw();
        scroll_to_cursor();
    };
    switch (code)
    {
    case 22: delete_key(true); return;
    case 119: delete_key(false); return;
    case 36:
    case 104:
        // Only the multi-line view splits lines; the others leave Enter without effect on the
        // text.
        if (view_ != input_view::multi_line)
            return;
        {
            std::string& line = lines_[caret_.line];
            const std::size_t at = get_byte_pos_for_char_pos(line, caret_.column);
            // The tail is taken out before the insert, which can move the vector's elements and
            // leave the reference dangling. "hello" with the caret at 2 becomes "he" and "llo",
            // caret at the start of the second.
            std::string tail = line.substr(at);
            line.erase(at);
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(caret_.line) + 1, std::move(tail));
            caret_ = {caret_.line + 1, 0};
        }
        edit_tail();
        return;
    case 112:
    case 81:
        if (caret_.line == 0)
            return;
        caret_.line -= std::min(caret_.line, static_cast<std::size_t>(page_lines()));
        limit_column();
        clear_selection();
        redraw();
        scroll_to_cursor();
        return;
    case 117:
    case 89:
        if (caret_.line >= last)
            return;
        caret_.line = std::min(last, caret_.line + static_cast<std::size_t>(page_lines()));
        limit_column();
        clear_selection();
        redraw();
        scroll_to_cursor();
        return;
    case 110: caret_.column = 0; moved(); return;
    case 115: caret_.column = line_length(caret_.line); moved(); return;
    case 111:
        if (caret_.line > 0)
        {
            --caret_.line;
            limit_column();
        }
        moved();
        return;
    case 116:
        if (caret_.line < last)
        {
            ++caret_.line;
            limit_column();
        }
        else if (shift)
            caret_.column = line_length(caret_.line);
        moved();
        return;
    // Left from column 0 goes to the end of the previous line, and Right below goes from a line's
    // end to the start of the next. The break between lines thus counts as one step.
    case 113:
        if (caret_.column > 0)
            caret_.column = std::min(caret_.column, line_length(caret_.line)) - 1;
        else if (caret_.line > 0)
        {
            --caret_.line;
            caret_.column = line_length(caret_.line);
        }
        moved();
        return;
    case 114:
        if (caret_.column < line_length(caret_.line))
            ++caret_.column;
        else if (caret_.line < last)
            caret_ = {caret_.line + 1, 0};
        moved();
        return;
    default: return;
    }
}

void input::delete_key(bool backspace)
{
    if (view_ == input_view::read_only)
        return;
    // With a selection, Backspace and Delete do the same thing: they remove it and nothing beside
    // it.
    if (clear_selected_text())
    {
        edit_tail();
        return;
    }
    caret_.line = std::min(caret_.line, lines_.size() - 1);
    caret_.column = std::min(caret_.column, line_length(caret_.line));
    std::string& line = lines_[caret_.line];
    if (backspace)
    {
        if (caret_.column > 0)
        {
            // The character before the caret may take several bytes, so the range to erase runs
            // between two column boundaries.
            const std::size_t from = get_byte_pos_for_char_pos(line, caret_.column - 1);
            const std::size_t to = get_byte_pos_for_char_pos(line, caret_.column);
            line.erase(from, to - from);
            --caret_.column;
        }
        else if (caret_.line > 0)
        {
            // Joins this line to the one above. The text is moved out before its element is
            // erased, and the column is taken before the append so that the caret lands on the
            // joint: "ab", "cd" with the caret at (1, 0) gives "abcd" and (0, 2).
            std::string moved = std::move(line);
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(caret_.line));
            --caret_.line;
            caret_.column = line_length(caret_.line);
            lines_[caret_.line] += moved;
        }
    }
    else
    {
        if (caret_.column < line_length(caret_.line))
        {
            const std::size_t from = get_byte_pos_for_char_pos(line, caret_.column);
            const std::size_t to = get_byte_pos_for_char_pos(line, caret_.column + 1);
            line.erase(from, to - from);
        }
        else if (caret_.line + 1 < lines_.size())
        {
            line += lines_[caret_.line + 1];
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(caret_.line) + 1);
        }
    }
    edit_tail();
}

void input::mouse_event_received(const mouse_event& m)
{
    switch (m.type)
    {
    case mouse_event_type::left_down:
        // A press sets both ends to the caret, which is an empty selection, and starts a drag.
        // Moves then shift only the end, so the pressed position stays the anchor.
        caret_ = calculate_mouse_cursor_position(m.x, m.y);
        select_start_ = caret_;
        select_end_ = caret_;
        selecting_ = true;
        redraw();
        scroll_to_cursor();
        break;
    case mouse_event_type::move:
        if (selecting_)
        {
            caret_ = calculate_mouse_cursor_position(m.x, m.y);
            select_end_ = caret_;
            redraw();
            scroll_to_cursor();
        }
        break;
    case mouse_event_type::left_up:
        selecting_ = false;
        stop_auto_scroll();
        hide_menu();
        break;
    case mouse_event_type::left_double: select_current_word(m.x, m.y); break;
    case mouse_event_type::enter:
        hovered_ = true;
        if (const auto w = parent_.lock())
            set_cursor(w->context(), cursor::xterm);
        // The pointer is back inside, so its moves drive the selection again and the timer is no
        // longer needed.
        stop_auto_scroll();
        redraw();
        break;
    case mouse_event_type::leave:
        hovered_ = false;
        redraw();
        // While a drag goes on outside the field the text cursor is kept; the arrow is set only
        // when no auto-scroll was started.
        if (selecting_ && leave_while_selecting(m.x, m.y))
            return;
        if (const auto w = parent_.lock())
            set_cursor(w->context(), cursor::arrow);
        break;
    case mouse_event_type::wheel:
        if (m.wheel_delta > 0)
            vert_scroll_->scroll_up();
        else
            vert_scroll_->scroll_down();
        break;
    case mouse_event_type::right_up: show_context_menu(m.x, m.y); break;
    default: break;
    }
}

// Picks the auto-scroll from the side the pointer left by. The horizontal sides are tried first,
// so a pointer out past a corner scrolls sideways if the caret still has room that way. Up and
// down apply to the multi-line view only.
bool input::leave_while_selecting(std::int32_t x, std::int32_t y)
{
    select_end_.column = select_start_.column < select_end_.column ? line_length(select_end_.line) : 0;
    const rect p = position();
    const bool multi = view_ == input_view::multi_line;
    if (x < p.left && caret_.column > 0)
        start_auto_hscroll(true);
    else if (x > p.right && caret_.column < line_length(caret_.line))
        start_auto_hscroll(false);
    else if (multi && y < p.top && caret_.line > 0)
        start_auto_scroll(true);
    else if (multi && y > p.bottom && caret_.line + 1 < lines_.size())
        start_auto_scroll(false);
    else
        return false;
    return true;
}

text_pos input::calculate_mouse_cursor_position(std::int32_t x, std::int32_t y)
{
    if (lines_.empty())
        return {};
    const rect p = position();
    const std::int32_t bw = border_width();
    const font f = get_font();
    const std::size_t last = lines_.size() - 1;
    std::size_t line = 0;
    if (f.size > 0)
    {
        const int index = (y + bw + vert_offset_ - p.top) / f.size;
        line = index < 0 ? last : std::min(static_cast<std::size_t>(index), last);
    }
    const int target = x + bw + hor_offset_ - p.left - 5;
    // The text as drawn is what the pointer aims at, so the password view measures its mask. The
    // column is capped by the real line's length below.
    const std::string shown = display_line(line);
    graphic* surface = measurer();
    // Uncached when a surface is at hand: a search over one line must not push the widths
    // of many prefixes into the shared cache.
    const auto width = [&](std::string_view prefix) {
        if (surface != nullptr)
        {
            rect r;
            if (surface->try_measure_text(prefix, f, r))
                return r.width();
        }
        return measure_text(prefix, f).width();
    };
    return {line, std::min(column_at_x(shown, target, width), line_length(line))};
}

// Widens the selection from the pointed column both ways up to a space. Only the space separates
// words: in "foo bar-baz", column 5 selects 4 to 11, "bar-baz". The caret stays at the pointed
// column.
void input::select_current_word(std::int32_t x, std::int32_t y)
{
    caret_ = calculate_mouse_cursor_position(x, y);
    select_start_ = caret_;
    select_end_ = caret_;
    if (caret_.line < lines_.size())
    {
        const std::string& line = lines_[caret_.line];
        const std::size_t length = line_length(caret_.line);
        while (select_start_.column > 0 &&
               code_point_at(line, get_byte_pos_for_char_pos(line, select_start_.column - 1)) != ' ')
            --select_start_.column;
        while (select_end_.column < length &&
               code_point_at(line, get_byte_pos_for_char_pos(line, select_end_.column)) != ' ')
            ++select_end_.column;
    }
    redraw();
    scroll_to_cursor();
    // If it stayed on, the next pointer move would be taken for a drag and replace the selected
    // word.
    selecting_ = false;
}

// ---- auto-scroll ----

void input::start_auto_scroll(bool up)
{
    // A running scroll keeps its direction; a new one can start only after stop_auto_scroll.
    if (auto_scroll_timer_->running())
        return;
    // Directions: 1 left, 2 right, 3 up, 4 down, and 0 for none. on_auto_scroll switches on the
    // same numbers.
    auto_scroll_direction_ = up ? 3 : 4;
    auto_scroll_timer_->start(40);
}

void input::start_auto_hscroll(bool left)
{
    if (auto_scroll_timer_->running())
        return;
    auto_scroll_direction_ = left ? 1 : 2;
    auto_scroll_timer_->start(40);
}

void input::stop_auto_scroll()
{
    // A tick already posted still arrives after the timer stops; the zero direction makes
    // on_auto_scroll ignore it.
    auto_scroll_direction_ = 0;
    auto_scroll_timer_->stop();
}

// Moves the caret by one column or line per tick, which at 40 ms is up to 25 a second, and draws
// the selection's end along with it. The anchor stays where the drag began.
void input::on_auto_scroll()
{
    if (auto_scroll_direction_ == 0 || lines_.empty())
        return;
    if (!selecting_)
    {
        // The button went up outside the input: nothing is left to follow, so the timer
        // stops rather than ticking idle until the pointer comes back.
        stop_auto_scroll();
        return;
    }
    caret_.line = std::min(caret_.line, lines_.size() - 1);
    const std::size_t last = lines_.size() - 1;
    const std::size_t length = line_length(caret_.line);
    bool stop = false;
    switch (auto_scroll_direction_)
    {
    case 1:
        if (caret_.column > 0)
            --caret_.column;
        else
        {
            // At the line's edge the caret steps over to the neighbouring line, if there is one,
            // and the scroll ends there.
            if (caret_.line > 0)
                caret_ = {caret_.line - 1, 0};
            stop = true;
        }
        break;
    case 2:
        if (caret_.column < length)
            ++caret_.column;
        else
        {
            if (caret_.line < last)
                caret_ = {caret_.line + 1, 0};
            stop = true;
        }
        break;
    case 3:
        if (caret_.line > 0)
        {
            --caret_.line;
            caret_.column = std::min(caret_.column, line_length(caret_.line));
        }
        else
        {
            caret_ = {};
            stop = true;
        }
        break;
    case 4:
        if (caret_.line < last)
        {
            ++caret_.line;
            caret_.column = std::min(caret_.column, line_length(caret_.line));
        }
        else
        {
            caret_.column = length;
            stop = true;
        }
        break;
    default: return;
    }
    select_end_ = caret_;
    scroll_to_cursor();
    redraw();
    if (stop)
        stop_auto_scroll();
}

// ---- clipboard ----

void input::buffer_copy()
{
    const auto w = parent_.lock();
    // A password field gives nothing to the clipboard, and this covers cutting too, since
    // buffer_cut copies through here.
    if (!w || select_start_ == select_end_ || view_ == input_view::password)
        return;
    clipboard_put(selected_text(), w->context());
}

void input::buffer_cut()
{
    if (select_start_ == select_end_ || view_ == input_view::read_only)
        return;
    // The copy must come first: clear_selected_text also resets the selection that the copy reads.
    buffer_copy();
    clear_selected_text();
    redraw();
    changed();
}

void input::buffer_paste()
{
    const auto w = parent_.lock();
    if (!w || view_ == input_view::read_only || paste_waiting_)
        return;
    paste_waiting_ = true;
    const std::uint64_t request = ++paste_request_;
    // The answer can come on another thread and after this input is gone, so the callback holds
    // shared copies of the box and the poster and the numbers it needs, but not the input itself.
    clipboard_request_text(w->context(), [box = pasted_, poster = poster_, id = tick_id_, request](std::string text) {
        {
            // The lock ends with this block, before the tick is posted, so the mutex is not held
            // while the poster does its work.
            std::lock_guard lock(box->mutex);
            box->request = request;
            box->text = std::move(text);
        }
        poster->post(paste_tick, id);
    });
}

void input::take_pasted_text()
{
    std::string text;
    {
        std::lock_guard lock(pasted_->mutex);
        // An answer to a paste given up (the input left its window meanwhile) is not this one.
        if (!paste_waiting_ || pasted_->request != paste_request_)
            return;
        // Taken out under the lock but inserted after it, because the insertion runs the change
        // callback and should not keep the clipboard's thread waiting.
        text = std::move(pasted_->text);
    }
    paste_waiting_ = false;
    // The view may have become read-only while the answer was on its way, so it is checked again.
    if (view_ != input_view::read_only && !text.empty())
        insert_pasted(std::move(text));
}

// Repairs the text, cuts it down and checks its characters before touching the lines, so a paste
// refused for its characters leaves the selection in place. In a one-line field "12\n34" becomes
// "12"; in a digits field "12a" is refused whole.
void input::insert_pasted(std::string text)
{
    if (utf8::find_invalid(text.begin(), text.end()) != text.end())
        text = utf8::replace_invalid(text);
    // Pasted text keeps the field's rules as typed text does. A one-line field takes the first
    // line without control characters: a line break pasted into an address would reach the
    // protocol that carries it (a header of its own in an HTTP CONNECT request).
    if (view_ == input_view::single_line || view_ == input_view::password)
    {
        // Without a break the search gives npos, which min turns into the size, and the erase then
        // removes nothing.
        text.erase(std::min(text.find_first_of("\r\n"), text.size()));
        std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    }
    // A digits or number field refuses the whole paste when any character is not one it takes.
    const std::string_view allowed = content_ == input_content::digits   ? "0123456789"
                                     : content_ == input_content::number ? "-,.0123456789"
                                                                         : "";
    if (text.empty() || (!allowed.empty() && text.find_first_not_of(allowed) != std::string::npos))
        return;
    // Deleted before the limit is counted, so the room it frees can be used: with a limit of 10, 8
    // characters held, 3 of them selected and 5 pasted, the total is 5 + 5 = 10 and fits.
    const bool deleted = clear_selected_text();
    std::vector<std::string> pasted = split_lines(text);
    if (symbols_limit_ >= 0)
    {
        std::size_t total = 0;
        for (const auto& l : lines_)
            total += code_points(l);
        for (const auto& l : pasted)
            total += code_points(l);
        if (total > static_cast<std::size_t>(symbols_limit_))
        {
            // The paste is refused, but the selection is already gone from the lines, so that
            // change still has to be drawn and reported.
            if (deleted)
            {
                redraw();
                changed();
            }
            return;
        }
    }
    caret_.line = std::min(caret_.line, lines_.size() - 1);
    caret_.column = std::min(caret_.column, line_length(caret_.line));
    std::string& line = lines_[caret_.line];
    const std::size_t at = get_byte_pos_for_char_pos(line, caret_.column);
    if (pasted.size() == 1)
    {
        line.insert(at, pasted[0]);
        caret_.column += code_points(pasted[0]);
    }
    else
    {
        // The first pasted line ends the current one and the last takes over its tail. Pasting
        // "X\nY\nZ" into "abcd" at column 2 gives "abX", "Y", "Zcd".
        std::string tail = line.substr(at);
        line.erase(at);
        line += pasted.front();
        // Measured before the tail is added, so the caret ends right after the pasted text, at
        // column 1 of "Zcd" in that example.
        const std::size_t last_column = code_points(pasted.back());
        pasted.back() += tail;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(caret_.line) + 1,
                      std::make_move_iterator(pasted.begin() + 1), std::make_move_iterator(pasted.end()));
        // Moving the strings out leaves the size of pasted as it was, so it still tells how many
        // lines down the caret goes. The reference to the old line must not be used after the
        // insert.
        caret_ = {caret_.line + pasted.size() - 1, last_column};
    }
    edit_tail();
}

} // namespace lyr
