#pragma once

// The toolkit's scroll bar: a position between 0 and an area, shown as a slider on a track
// between two 14-pixel arrow squares, along the right edge (vertical) or the bottom edge
// (horizontal) of its rectangle. Thin (3 pixels, no arrows) at rest, full (14 pixels, arrows)
// while the pointer is on it. Every change of the position is reported through one callback;
// the bar never repaints itself for a change of position, its owner does.
//
//   worker thread (paces, 20 ms) --emit_event--> event thread: step / reveal pass --> callback
//
// Everything runs on the X event thread except the worker, which only posts a tick to the
// event thread and waits; the tick does the work there. clear_parent and the destructor stop
// and join the worker, so no tick outlives the bar.

#include "toolkit/control.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lyr
{

enum class scroll_state : std::int32_t
{
    expanded = 0,
    collapsed = 1,
    at_start = 2,
    at_end = 3,
    moved = 4,
};

using scroll_callback = std::function<void(scroll_state, int)>;

class scroll : public i_control, public std::enable_shared_from_this<scroll>
{
public:
    enum class worker_action : std::int32_t
    {
        none = 0,
        up = 1,
        down = 2,
        widen = 3,
    };

    static constexpr int thin_view = 1;
    static constexpr int full_view = 2;
    // The first word of the user event that carries the worker's tick to the event thread;
    // the second is the number of the worker run the tick belongs to.
    static constexpr std::int32_t tick_event = 0x7363726C;

    // `position` is not used: a bar always starts at 0.
    scroll(int area, int position, orientation direction, scroll_callback callback,
           std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~scroll();
    scroll(const scroll&) = delete;
    scroll& operator=(const scroll&) = delete;

    void set_area(int area);
    int area() const { return static_cast<int>(area_); }
    void set_scroll_pos(int position);
    int get_scroll_pos() const { return static_cast<int>(position_); }
    int get_scroll_view() const { return view_; }
    double scale() const { return scale_; }
    void scroll_up();
    void scroll_down();

    // The bar's own events; an owner may pass on mouse events that fall inside the bar.
    void receive_control_events(const event& e);
    // Every mouse event of the parent window, and the worker's ticks.
    void receive_plain_events(const event& e);

    // Any argument may be null. False (and nothing filled) for an unknown view or a negative
    // scale.
    bool calc_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const;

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
    void show() override { showed_ = true; }
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override { enabled_ = true; }
    void disable() override { enabled_ = false; }
    bool enabled() const override { return enabled_; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    error get_error() const override { return {}; }

    // Whether the worker is still pacing ticks (event thread).
    bool working() const;

private:
    // What the bar and its worker thread share: one per worker run, so a tick of a finished
    // run can never be taken for one of the next.
    struct pacer
    {
        std::mutex mutex;
        std::condition_variable wake; // signalled when running is cleared
        bool running = false;         // guarded by mutex
        bool posted = false;          // guarded by mutex: a tick is on its way to the event thread
    };

    void calc_vert_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const;
    void calc_hor_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const;
    void update_scale();
    void report();
    void step_up();
    void step_down();
    void move_slider(int coordinate);
    void start_work(worker_action action);
    void stop_running();
    void end_work();
    void reveal_pass();
    void press(int x, int y);
    static void work(std::shared_ptr<pacer> shared, std::weak_ptr<window> target, std::int32_t run);
    void draw_arrow_up(graphic& surface, int x0, int y0, unsigned long color);
    void draw_arrow_down(graphic& surface, int x0, int y0, unsigned long color);
    void draw_arrow_left(graphic& surface, int x0, int y0, unsigned long color);
    void draw_arrow_right(graphic& surface, int x0, int y0, unsigned long color);

    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_rect_{};
    std::weak_ptr<window> parent_;
    std::string control_subscriber_id_;
    std::string plain_subscriber_id_;
    bool showed_ = true;
    bool enabled_ = true;
    bool topmost_ = false;
    double area_ = 0;
    double position_ = 0;
    double last_reported_ = 0;
    double scale_ = 1.0;
    orientation orientation_ = orientation::vertical;
    scroll_callback callback_;
    worker_action action_ = worker_action::none;
    std::thread worker_;
    std::shared_ptr<pacer> pacer_;
    std::int32_t run_ = 0;
    int reveal_width_ = 0;
    int view_ = thin_view;
    bool dragging_ = false;
    int last_drag_ = 0;
};

} // namespace lyr
