/*
 * Turns pointer input and timed ticks into a position within an area and draws that position as a
 * slider. The position is kept in area units and scale_ is the number of units per slider pixel,
 * so drawing divides by it while steps and drags multiply by it. Wheel turns, page presses, drags
 * and arrow ticks change position_ through step_up, step_down or move_slider, which clamp it and
 * call report to tell the owner. Repeating arrows and the widening share one worker, whose ticks
 * return through receive_plain_events and do whatever action_ says at that moment.
 */
#include "toolkit/scroll.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

namespace lyr
{

namespace
{

// Also the width of the full view. The pixel offsets in the draw_arrow methods and the limit in
// reveal_pass fit a 14-pixel square, so they have to change with it.
constexpr int arrow_size = 14;
constexpr auto tick_period = std::chrono::milliseconds(20);

int rounded(double value)
{
    return static_cast<int>(std::round(value));
}

// The slider's span [first, second) along a bar running from `low` to `high` (top to bottom,
// or left to right): between the arrows' squares, at least 5 pixels long, and flush with the
// far arrow once the view has reached the end of the area.
std::pair<int, int> slider_span(int low, int high, double position, double area, double scale)
{
    // A 128-pixel bar has a 100-pixel track between its arrows, so a scale of 5 gives a 20-pixel
    // slider. A very large scale would round the size down to 0, hence the floor.
    const int size = std::max(5, rounded((high - low - 2 * arrow_size) / scale));
    // Without this case the slider would stop short: with an area of 372 and a scale of 5 it would
    // end at 14 + 74 + 20 = 108, not at the arrow's edge at 114. Testing doubles for equality
    // works because the clamps store area_ itself at the end.
    if (position == area)
        return {high - arrow_size - size, high - arrow_size};
    const int start = low + arrow_size + rounded(position / scale);
    return {start, start + size};
}

} // namespace

scroll::scroll(int area, int, orientation direction, scroll_callback callback, std::string_view theme_control_name,
               std::shared_ptr<i_theme> theme)
    : theme_control_name_(theme_control_name),
      theme_(std::move(theme)),
      area_(area),
      orientation_(direction),
      callback_(std::move(callback))
{
}

scroll::~scroll()
{
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscriber_id_);
        w->unsubscribe(plain_subscriber_id_);
    }
    // A std::thread that is destroyed while joinable ends the program, so the worker has to be
    // finished before the members go.
    end_work();
}

rect scroll::position() const
{
    return get_control_position(position_rect_, parent_);
}

// The bar must already be owned by a shared_ptr, or shared_from_this throws. A null window only
// detaches the bar from the earlier one.
void scroll::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscriptions go first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(control_subscriber_id_);
        earlier->unsubscribe(plain_subscriber_id_);
    }
    control_subscriber_id_.clear();
    plain_subscriber_id_.clear();
    parent_ = w;
    if (!w)
        return;
    control_subscriber_id_ = w->subscribe([this](const event& e) { receive_control_events(e); },
                                          mask_of({event_type::mouse, event_type::keyboard, event_type::internal}),
                                          shared_from_this());
    // A plain subscriber is called from a copy of the window's list: the bar may be gone by
    // then, so the receiver holds it only weakly.
    plain_subscriber_id_ = w->subscribe(
        [bar = weak_from_this()](const event& e) {
            if (const auto self = bar.lock())
                self->receive_plain_events(e);
        },
        mask_of({event_type::mouse, event_type::internal}));
}

void scroll::clear_parent()
{
    // Comes first so that no new tick is posted while the subscriptions are taken down; one
    // already posted is dropped, as running is false by then.
    end_work();
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscriber_id_);
        w->unsubscribe(plain_subscriber_id_);
    }
    control_subscriber_id_.clear();
    plain_subscriber_id_.clear();
    parent_.reset();
}

void scroll::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void scroll::update_theme(std::shared_ptr<i_theme> theme)
{
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
}

void scroll::hide()
{
    showed_ = false;
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

// ---------------------------------------------------------------------------------------------
// Position

void scroll::update_scale()
{
    // An area of 372 on a 128-pixel bar gives (372 + 128) / (128 - 28) = 5 units per pixel. A bar
    // no longer than its two arrows would make the divisor zero or negative; there, as with a zero
    // area or no rectangle, the previous scale stays.
    const int length = orientation_ == orientation::vertical ? position_rect_.height() : position_rect_.width();
    if (area_ != 0 && !position_rect_.is_null() && length > 2 * arrow_size)
        scale_ = (area_ + length) / static_cast<double>(length - 2 * arrow_size);
}

void scroll::set_area(int area)
{
    area_ = area;
    if (area_ != 0)
        update_scale();
}

void scroll::set_position(rect r)
{
    position_rect_ = r;
    if (area_ != 0)
        update_scale();
}

void scroll::set_scroll_pos(int position)
{
    position_ = std::max(position, 0);
    report();
}

// Calls the callback only when the position differs from the last one reported. Zero is tested
// before the end, so position 0 counts as at_start even when the area is 0 too.
void scroll::report()
{
    if (callback_ && position_ != last_reported_)
    {
        scroll_state state = scroll_state::moved;
        if (position_ == 0)
            state = scroll_state::at_start;
        else if (position_ >= area_)
        {
            position_ = area_;
            state = scroll_state::at_end;
        }
        // Recorded before the callback, so a nested set_scroll_pos with the same value does not
        // call it again. The callback gets whole units: 52.7 is reported as 52, and passing 52
        // back makes one more report before the values agree.
        last_reported_ = position_;
        // The callback may call back into the bar: it gets a copy of the value it reports.
        const auto callback = callback_;
        callback(state, static_cast<int>(position_));
        return;
    }
    last_reported_ = position_;
}

void scroll::step_up()
{
    // At the bound a held arrow has nothing left to do, so its ticks stop. This only clears the
    // flag; the thread is joined later, by end_work.
    if (position_ == 0 || scale_ < 0)
    {
        stop_running();
        return;
    }
    // Equals 10 pixels of slider travel: with a scale of 5 the position drops by 50, and from 30
    // it stops at 0.
    position_ = std::max(position_ - 10 * scale_, 0.0);
    report();
}

void scroll::step_down()
{
    if (scale_ < 0 || position_ == area_)
    {
        stop_running();
        return;
    }
    if (position_ < area_)
    {
        position_ = std::min(position_ + 10 * scale_, area_);
        report();
    }
}

void scroll::scroll_up()
{
    step_up();
}

void scroll::scroll_down()
{
    step_down();
}

void scroll::move_slider(int coordinate)
{
    // A move may arrive through both receivers. The second time its coordinate equals last_drag_,
    // so it is not applied twice.
    if (scale_ < 0 || coordinate == last_drag_)
        return;
    // The drag is relative: 4 pixels at a scale of 5 add 20 units to the current position, so the
    // slider does not jump to the pointer.
    position_ = std::max(std::min(position_ + (coordinate - last_drag_) * scale_, area_), 0.0);
    last_drag_ = coordinate;
    report();
}

// ---------------------------------------------------------------------------------------------
// Geometry and drawing

bool scroll::calc_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const
{
    // A scale of 0 (an area of minus the length) would divide by zero below: drawn as none.
    if ((view_ != thin_view && view_ != full_view) || !(scale_ > 0))
        return false;
    if (orientation_ == orientation::vertical)
        calc_vert_scrollbar_params(bar, arrow1, arrow2, slider);
    else
        calc_hor_scrollbar_params(bar, arrow1, arrow2, slider);
    return true;
}

void scroll::calc_vert_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const
{
    const rect p = position();
    const int w = view_ == full_view ? arrow_size : 3;
    if (bar != nullptr)
        *bar = {p.right - w, p.top, p.right, p.bottom};
    if (arrow1 != nullptr)
        *arrow1 = view_ == full_view ? rect{p.right - arrow_size, p.top, p.right, p.top + arrow_size} : rect{};
    if (arrow2 != nullptr)
        *arrow2 = view_ == full_view ? rect{p.right - arrow_size, p.bottom - arrow_size, p.right, p.bottom} : rect{};
    if (slider != nullptr)
    {
        // The span leaves room for the arrow squares even in the thin view, which has none, so the
        // slider keeps its place along the bar when the view changes.
        const auto [top, bottom] = slider_span(p.top, p.bottom, position_, area_, scale_);
        *slider = {p.right - w, top, p.right, bottom};
    }
}

void scroll::calc_hor_scrollbar_params(rect* bar, rect* arrow1, rect* arrow2, rect* slider) const
{
    const rect p = position();
    const int w = view_ == full_view ? arrow_size : 3;
    if (bar != nullptr)
        *bar = {p.left, p.bottom - w, p.right, p.bottom};
    if (arrow1 != nullptr)
        *arrow1 = view_ == full_view ? rect{p.left, p.bottom - arrow_size, p.left + arrow_size, p.bottom} : rect{};
    if (arrow2 != nullptr)
        *arrow2 = view_ == full_view ? rect{p.right - arrow_size, p.bottom - arrow_size, p.right, p.bottom} : rect{};
    if (slider != nullptr)
    {
        const auto [left, right] = slider_span(p.left, p.right, position_, area_, scale_);
        *slider = {left, p.bottom - w, right, p.bottom};
    }
}

void scroll::draw(graphic& surface, rect)
{
    if (!showed_ || position_rect_.is_null())
        return;
    rect bar{}, arrow1{}, arrow2{}, slider{};
    if (!calc_scrollbar_params(&bar, &arrow1, &arrow2, &slider) || slider.bottom == 0)
        return;
    const unsigned long background = theme_color(theme_control_name_, "background", theme_);
    const unsigned long slider_color = theme_color(theme_control_name_, "slider", theme_);
    const unsigned long active = theme_color(theme_control_name_, "slider_active", theme_);
    const bool full = view_ == full_view;
    const bool vertical = orientation_ == orientation::vertical;

    surface.draw_rect(bar, background);
    if (!arrow1.is_null())
    {
        surface.draw_rect(arrow1, slider_color);
        if (full && vertical)
            draw_arrow_up(surface, arrow1.left, arrow1.top, active);
        else if (full)
            draw_arrow_left(surface, arrow1.left, arrow1.top, active);
    }
    if (!arrow2.is_null())
    {
        surface.draw_rect(arrow2, slider_color);
        if (full && vertical)
            draw_arrow_down(surface, arrow2.left, arrow2.top, active);
        else if (full)
            draw_arrow_right(surface, arrow2.left, arrow2.top, active);
    }
    surface.draw_rect(slider, full ? active : slider_color);
}

// Four rows of 8, 6, 4 and 2 pixels, narrowing towards the point.
void scroll::draw_arrow_up(graphic& surface, int x0, int y0, unsigned long color)
{
    // Here n = 0 is the base, from x0 + 3 to x0 + 10 at y0 + 8, and n = 3 is the tip, two pixels
    // at y0 + 5.
    for (int n = 0; n < 4; ++n)
        for (int x = x0 + 3 + n; x <= x0 + 10 - n; ++x)
            surface.draw_pixel({x, y0 + 8 - n, x, y0 + 8 - n}, color);
}

void scroll::draw_arrow_down(graphic& surface, int x0, int y0, unsigned long color)
{
    for (int n = 0; n < 4; ++n)
        for (int x = x0 + 3 + n; x <= x0 + 10 - n; ++x)
            surface.draw_pixel({x, y0 + 5 + n, x, y0 + 5 + n}, color);
}

void scroll::draw_arrow_left(graphic& surface, int x0, int y0, unsigned long color)
{
    for (int n = 0; n < 4; ++n)
        for (int y = y0 + 3 + n; y <= y0 + 10 - n; ++y)
            surface.draw_pixel({x0 + 8 - n, y, x0 + 8 - n, y}, color);
}

void scroll::draw_arrow_right(graphic& surface, int x0, int y0, unsigned long color)
{
    for (int n = 0; n < 4; ++n)
        for (int y = y0 + 3 + n; y <= y0 + 10 - n; ++y)
            surface.draw_pixel({x0 + 5 + n, y, x0 + 5 + n, y}, color);
}

// ---------------------------------------------------------------------------------------------
// Events

void scroll::receive_control_events(const event& e)
{
    if (!showed_ || !enabled_ || e.type != event_type::mouse)
        return;
    const mouse_event& m = e.mouse_event;
    const int along = orientation_ == orientation::vertical ? m.y : m.x;
    switch (m.type)
    {
    case mouse_event_type::move:
        if (dragging_)
            move_slider(along);
        break;
    case mouse_event_type::enter:
        // A pointer that left during a drag comes back to a bar still in full view, and the
        // widening is not started again.
        if (view_ != full_view)
        {
            reveal_width_ = 0;
            view_ = full_view;
            start_work(worker_action::widen);
        }
        break;
    case mouse_event_type::leave:
        // A drag keeps the full view with the pointer outside; the release collapses it in
        // receive_plain_events.
        if (!dragging_)
            view_ = thin_view;
        break;
    case mouse_event_type::left_down:
        press(m.x, m.y);
        break;
    case mouse_event_type::left_up:
        dragging_ = false;
        end_work();
        break;
    case mouse_event_type::wheel:
        if (m.wheel_delta > 0)
            step_up();
        else
            step_down();
        break;
    default:
        break;
    }
}

void scroll::press(int x, int y)
{
    rect arrow1{}, arrow2{}, slider{};
    if (!calc_scrollbar_params(nullptr, &arrow1, &arrow2, &slider))
        return;
    if (!arrow1.is_null() && arrow1.contains(x, y))
    {
        // The step itself comes with the first tick, which the worker posts without waiting for a
        // period to pass.
        start_work(worker_action::up);
        return;
    }
    if (!arrow2.is_null() && arrow2.contains(x, y))
    {
        start_work(worker_action::down);
        return;
    }
    const bool vertical = orientation_ == orientation::vertical;
    const int along = vertical ? y : x;
    const auto start = [&] { return vertical ? slider.top : slider.left; };
    const auto end = [&] { return vertical ? slider.bottom : slider.right; };
    // Page steps follow each other at once, each reported; a positive scale guarantees that
    // every step moves, so the loops end.
    if (along < start())
    {
        // On a 128-pixel bar starting at 0 with a scale of 5, position 250 puts the slider at 64,
        // and a press at 30 takes four steps: 54, 44, 34, 24. A press at 5 in the thin view is
        // above anything the slider can reach; there position_ falling to 0 ends the loop.
        while (start() > along && position_ > 0 && scale_ > 0)
        {
            step_up();
            if (!calc_scrollbar_params(nullptr, nullptr, nullptr, &slider))
                break;
        }
        return;
    }
    if (along > end())
    {
        while (end() < along && position_ < area_ && scale_ > 0)
        {
            step_down();
            if (!calc_scrollbar_params(nullptr, nullptr, nullptr, &slider))
                break;
        }
        return;
    }
    if (slider.contains(x, y))
    {
        dragging_ = true;
        last_drag_ = along;
    }
}

void scroll::receive_plain_events(const event& e)
{
    if (e.type == event_type::internal)
    {
        // Run numbers come from one counter shared by all bars, so a tick for another bar on the
        // same window, or for an earlier run of this one, does not match run_.
        if (e.internal_event.type != internal_event_type::user_emitted || e.internal_event.x != tick_event ||
            e.internal_event.y != run_ || !pacer_)
            return;
        {
            // The lock covers only the flags. The action below can reach stop_running, which takes
            // the same mutex, and a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(pacer_->mutex);
            pacer_->posted = false;
            if (!pacer_->running)
                return; // released or stopped since the tick was posted
        }
        switch (action_)
        {
        case worker_action::up:
            step_up();
            break;
        case worker_action::down:
            step_down();
            break;
        case worker_action::widen:
            reveal_pass();
            break;
        case worker_action::none:
            break;
        }
        return;
    }
    // Neither showed_ nor enabled_ is tested in this receiver, so a hold that began before the bar
    // was disabled still ends with the release.
    if (e.type != event_type::mouse)
        return;
    const mouse_event& m = e.mouse_event;
    if (m.type == mouse_event_type::move)
    {
        if (dragging_)
            move_slider(orientation_ == orientation::vertical ? m.y : m.x);
    }
    else if (m.type == mouse_event_type::left_up || m.type == mouse_event_type::left_double)
    {
        // The window hands a release that ends a quick second click on as left_double: it
        // releases a held arrow all the same, or the arrow would repeat to the bound.
        end_work();
        dragging_ = false;
        view_ = thin_view;
        if (callback_)
        {
            const auto callback = callback_;
            callback(scroll_state::collapsed, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Worker

void scroll::reveal_pass()
{
    // The redrawn strip grows to 4, 8, 12 and then 16 pixels, which covers the full 14. The fifth
    // tick finds 16, stops the run and reports expanded.
    if (reveal_width_ <= 13)
    {
        reveal_width_ += 4;
        if (const auto w = parent_.lock())
        {
            const rect p = position();
            w->redraw(orientation_ == orientation::vertical ? rect{p.right - reveal_width_, p.top, p.right, p.bottom}
                                                            : rect{p.left, p.bottom - reveal_width_, p.right, p.bottom},
                      false);
        }
        return;
    }
    stop_running();
    if (callback_)
    {
        const auto callback = callback_;
        callback(scroll_state::expanded, 0);
    }
}

bool scroll::working() const
{
    if (!pacer_)
        return false;
    std::lock_guard lock(pacer_->mutex);
    return pacer_->running;
}

void scroll::start_work(worker_action action)
{
    // Set even when a run is under way: the next tick then does the new action, so an arrow
    // pressed during the widening takes over the running worker.
    action_ = action;
    if (working())
        return;
    // Assigning to a std::thread that is still joinable ends the program, so the old one must be
    // joined first.
    end_work(); // a finished run's thread
    if (parent_.expired())
        return; // nowhere to post the ticks
    static std::atomic<std::int32_t> runs{0};
    run_ = (runs.fetch_add(1) + 1) & 0x7FFFFFFF;
    pacer_ = std::make_shared<pacer>();
    pacer_->running = true;
    try
    {
        // The thread gets its own copies of the three arguments, so its loop uses none of the
        // bar's members.
        worker_ = std::thread(&scroll::work, pacer_, parent_, run_);
    }
    catch (const std::system_error&)
    {
        // No thread: the bar simply does not repeat.
        pacer_->running = false;
    }
}

void scroll::stop_running()
{
    if (!pacer_)
        return;
    {
        // Changed under the mutex so that the worker cannot miss the signal between testing
        // running and going to sleep.
        std::lock_guard lock(pacer_->mutex);
        pacer_->running = false;
    }
    pacer_->wake.notify_all();
}

// Waking the worker before the join keeps the wait short, as it does not sit out its period.
// Without a thread there is nothing to join, so repeated calls are fine.
void scroll::end_work()
{
    stop_running();
    if (!worker_.joinable())
        return;
    // The worker holds the window for a moment while it posts; when that was the window's last
    // reference, the window and with it this bar go on the worker's own thread. The thread
    // keeps only its shared pacer, so it may safely finish on its own.
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

void scroll::work(std::shared_ptr<pacer> shared, std::weak_ptr<window> target, std::int32_t run)
{
    for (;;)
    {
        // Decided under the lock but acted on after it is released, since the event thread takes
        // the same mutex to handle the tick.
        bool post = false;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->running)
                return;
            // One tick in flight at a time: a busy event thread is not flooded, it only steps
            // less often.
            if (!shared->posted)
                post = shared->posted = true;
        }
        if (post)
        {
            // The window is held only for the post; during the wait the worker has no more than a
            // weak reference to it.
            if (const auto w = target.lock())
                w->emit_event(tick_event, run);
            else
            {
                std::lock_guard lock(shared->mutex);
                shared->running = false;
                return;
            }
        }
        const auto until = std::chrono::steady_clock::now() + tick_period;
        std::unique_lock lock(shared->mutex);
        // wait_until restarts after a spurious wake-up or a signal until the period is over.
        if (shared->wake.wait_until(lock, until, [&] { return !shared->running; }))
            return;
    }
}

} // namespace lyr
