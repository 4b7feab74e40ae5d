#pragma once

// The toolkit's text entry: single-line fields, password fields, read-only text and the
// multi-line editor. The text is a vector of lines; a position is (line, column) with the
// column counted in code points. Editing (typing, keys, mouse selection, clipboard) lives in
// input_edit.cpp, drawing, scrolling and the control operations in input.cpp, the context
// menu in input_menu.cpp.
//
//   window routing --> receive_control_events --> text model --> edit tail:
//                      (keys, mouse, focus)                      scroll areas, scroll to caret,
//                                                                redraw, change callback
//   caret timer (500 ms) / auto-scroll timer (40 ms) --> emit_event --> event thread tick
//
// X event thread only, except the two timers' threads, which only post their ticks.

#include "toolkit/control.h"
#include "toolkit/event_poster.h"
#include "toolkit/graphic.h"
#include "toolkit/offscreen.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"
#include "toolkit/timer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyr
{

class scroll;
class menu;
enum class scroll_state : std::int32_t;

enum class input_view : std::int32_t
{
    single_line = 0,
    multi_line = 1,
    read_only = 2,
    password = 3,
};

enum class input_content : std::int32_t
{
    any = 0,
    digits = 1,
    number = 2,
};

// A text position: line index and column in code points.
struct text_pos
{
    std::size_t line = 0;
    std::size_t column = 0;

    bool operator==(const text_pos&) const = default;
};

// The byte offset of the n-th code point of a valid UTF-8 line; its byte length when n is at
// or beyond its end.
std::size_t get_byte_pos_for_char_pos(std::string_view line, std::size_t n);
// The number of code points of a valid UTF-8 text.
std::size_t code_points(std::string_view text);

// The column whose prefix is the widest one at most `target` pixels wide, by binary search
// over prefix widths: about log2(length) measurements of `width(prefix bytes)`, instead of one
// per code point. Prefix widths grow with the prefix, so the search is exact.
std::size_t column_at_x(std::string_view line, int target, const std::function<int(std::string_view)>& width);

class input : public i_control, public std::enable_shared_from_this<input>
{
public:
    // The first word of the user events that carry the timers' ticks to the event thread;
    // the second is the input's own number.
    static constexpr std::int32_t cursor_tick = 0x696E7001;
    static constexpr std::int32_t auto_scroll_tick = 0x696E7002;
    // Posted when the clipboard's text for a paste has come.
    static constexpr std::int32_t paste_tick = 0x696E7003;
    // The context menu's item ids.
    static constexpr std::int32_t cut_item = 0;
    static constexpr std::int32_t copy_item = 1;
    static constexpr std::int32_t paste_item = 2;

    // The clipboard's answer to a paste, left by the clipboard's worker for the event thread.
    struct pasted_text
    {
        std::mutex mutex;
        std::uint64_t request = 0; // guarded by mutex; the paste it answers
        std::string text;          // guarded by mutex
    };

    // Where the timers' threads post their ticks: the poster of the window the input is
    // attached to, never the window itself, so a timer thread can never end up destroying it.
    struct tick_poster
    {
        // Any thread: sends the tick (kind, input's id) to the window, if attached to one.
        void post(std::int32_t kind, std::int32_t id);

        std::mutex mutex;
        std::shared_ptr<event_poster> target; // guarded by mutex; empty while detached
    };

    input(std::string_view text, input_view view, input_content content, int symbols_limit,
          std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    // Programmatic interface; neither the filter nor the limit applies.
    void set_text(std::string_view text);
    std::string text() const;
    const std::vector<std::string>& get_lines() const { return lines_; }
    void set_input_view(input_view view);
    input_view get_input_view() const { return view_; }
    void set_input_content(input_content content) { content_ = content; }
    void set_symbols_limit(int limit) { symbols_limit_ = limit; }
    void set_change_callback(std::function<void()> callback) { change_callback_ = std::move(callback); }
    // What Enter does while this input has the focus, in place of the window's default push
    // control (a search line searches rather than pressing the dialog's OK). None: Enter goes
    // to the window as usual.
    void set_enter_callback(std::function<void()> callback) { enter_callback_ = std::move(callback); }
    const std::function<void()>& enter_callback() const { return enter_callback_; }
    void select_all();
    void update_lines(std::string_view text);
    void reset_state();

    text_pos caret() const { return caret_; }
    text_pos selection_start() const { return select_start_; }
    text_pos selection_end() const { return select_end_; }
    int horizontal_offset() const { return hor_offset_; }
    int vertical_offset() const { return vert_offset_; }
    bool caret_visible() const { return cursor_visible_; }

    // Event handlers; their subscriptions are made by set_parent.
    void receive_control_events(const event& e);
    void receive_plain_events(const event& e);

    // Editing operations (input_edit.cpp).
    bool clear_selected_text();
    void select_current_word(std::int32_t x, std::int32_t y);
    text_pos calculate_mouse_cursor_position(std::int32_t x, std::int32_t y);
    void buffer_copy();
    void buffer_cut();
    // Asks for the clipboard's text; it is inserted when it comes (Ctrl+V while one paste is
    // on its way adds nothing), so an owner that answers late never stalls the event thread.
    void buffer_paste();
    void on_auto_scroll();
    void start_auto_scroll(bool up);
    void start_auto_hscroll(bool left);
    void stop_auto_scroll();

    // View operations (input.cpp).
    font get_font() const;
    void redraw();
    void redraw_cursor();
    void on_vert_scroll(scroll_state state, int value);
    void on_hor_scroll(scroll_state state, int value);
    // The off-screen surface ready for a draw, or null.
    graphic* update_mem_gr();
    int get_max_line_width();
    void invalidate_max_width_cache();
    void update_scroll_areas();
    void update_scroll_visibility();
    void scroll_to_cursor();
    std::shared_ptr<scroll> vertical_scroll() const { return vert_scroll_; }
    std::shared_ptr<scroll> horizontal_scroll() const { return hor_scroll_; }
    std::shared_ptr<menu> context_menu() const { return menu_; }

    // i_control
    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override;
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override;
    void disable() override;
    bool enabled() const override { return enabled_; }
    bool focused() const override { return focused_; }
    bool focusing() const override { return enabled_ && showed_; }
    error get_error() const override { return {}; }

private:
    // input_edit.cpp
    void edit_tail();
    void changed();
    void type_key(const keyboard_event& key);
    void insert_key(std::string_view bytes);
    void press_key(const keyboard_event& key);
    void delete_key(bool backspace);
    void mouse_event_received(const mouse_event& m);
    // True when it started the auto-scroll.
    bool leave_while_selecting(std::int32_t x, std::int32_t y);
    void clear_selection();
    void extend_selection(text_pos before);
    std::string selected_text() const;
    // The selection's earlier and later end.
    std::pair<text_pos, text_pos> ordered_selection() const;
    std::size_t line_length(std::size_t line) const;
    int page_lines() const;

    // input_menu.cpp
    void build_menu();
    void attach_menu(window& parent);
    void detach_menu(window& parent);
    void hide_menu();
    void show_context_menu(std::int32_t x, std::int32_t y);
    void context_action(std::int32_t id);

    // input.cpp
    // True when the event fell inside a bar and went to it.
    bool route_to_bars(const event& e);
    // The line as drawn: the mask in the password view.
    std::string display_line(std::size_t line) const;
    int prefix_width(std::size_t line, std::size_t columns) const;
    // The input's surface once it can measure, else null (the shared measurer then).
    graphic* measurer() const;
    bool bar_shown(const std::shared_ptr<scroll>& bar) const;
    std::int32_t border_width() const;
    bool is_own_tick(const event& e, std::int32_t kind) const;
    // input_edit.cpp: the clipboard's text for the latest paste has come.
    void take_pasted_text();
    void insert_pasted(std::string text);

    input_view view_;
    input_content content_;
    int symbols_limit_;
    std::vector<std::string> lines_;
    text_pos caret_;
    text_pos select_start_;
    text_pos select_end_;
    std::shared_ptr<scroll> vert_scroll_;
    std::shared_ptr<scroll> hor_scroll_;
    int hor_offset_ = 0;
    int vert_offset_ = 0;
    std::function<void()> change_callback_;
    std::function<void()> enter_callback_;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string control_subscription_;
    std::string plain_subscription_;
    std::shared_ptr<tick_poster> poster_;
    std::shared_ptr<pasted_text> pasted_ = std::make_shared<pasted_text>();
    std::uint64_t paste_request_ = 0; // the latest paste asked for
    bool paste_waiting_ = false;      // that paste's text has not come yet
    std::int32_t tick_id_ = 0;
    timer cursor_timer_;
    std::shared_ptr<menu> menu_;
    bool showed_ = true;
    bool enabled_ = true;
    bool topmost_ = false;
    bool hovered_ = false;
    bool focused_ = false;
    bool cursor_visible_ = false;
    bool selecting_ = false;
    // Set while the context menu opens and takes the focus.
    bool menu_opening_ = false;
    // Mutable: measuring for a const view writes the surface's last error.
    mutable offscreen mem_gr_;
    int max_width_cache_ = -1;
    bool max_width_invalid_ = true;
    std::shared_ptr<timer> auto_scroll_timer_;
    int auto_scroll_direction_ = 0;

    // The pointer was inside each bar at the previous move or enter (multi-line view).
    bool in_vert_bar_ = false;
    bool in_hor_bar_ = false;
};

} // namespace lyr
