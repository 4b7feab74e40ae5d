/*
 * Implements a bar that the user drags to divide an area. A press seen by receive_control_events()
 * sets dragging_; from then on receive_plain_events() follows the pointer across the window,
 * shifts the bar along one axis, holds it within the margins and reports its new left and top to
 * the owner through the callback. The resize cursor is set on entering the bar and put back on
 * leaving it, or at the release if a drag ended elsewhere.
 */
#include "toolkit/splitter.h"

#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"
#include "toolkit/wm_tools.h"

namespace lyr
{

splitter::splitter(splitter_orientation orientation, std::function<void(int x, int y)> callback,
                   std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : orientation_(orientation), callback_(std::move(callback)), theme_control_name_(theme_control_name),
      theme_(std::move(theme))
{
}

splitter::~splitter()
{
    // Leaves a live window as clear_parent does, without a shared reference to itself.
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
}

void splitter::set_margins(int first, int second)
{
    // Both are coordinates in the space of position_, not distances: the first bounds the left or
    // top edge, the second the right or bottom edge, and -1 turns a bound off. They are applied
    // during a drag, so storing them does not move the bar.
    first_margin_ = first;
    second_margin_ = second;
}

rect splitter::position() const
{
    return get_control_position(position_, parent_);
}

void splitter::set_parent(std::shared_ptr<window> w)
{
    // Set again (its window joined a parent), the earlier subscriptions go first.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(control_subscription_);
        earlier->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_ = w;
    if (!w)
        return;
    const auto mouse = static_cast<event_type>(event_type::mouse);
    // The handlers capture a bare this, so they must be unsubscribed before the splitter goes.
    // shared_from_this() needs a shared_ptr owner to exist by now.
    control_subscription_ = w->subscribe([this](const event& e) { receive_control_events(e); }, mouse,
                                         shared_from_this());
    plain_subscription_ = w->subscribe([this](const event& e) { receive_plain_events(e); }, mouse);
}

void splitter::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(control_subscription_);
        w->unsubscribe(plain_subscription_);
    }
    control_subscription_.clear();
    plain_subscription_.clear();
    parent_.reset();
}

void splitter::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
        w->redraw(position(), false);
}

void splitter::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void splitter::update_theme(std::shared_ptr<i_theme> theme)
{
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    redraw();
}

void splitter::show()
{
    if (showed_)
        return;
    showed_ = true;
    if (const auto w = parent_.lock())
        w->redraw(position(), false);
}

void splitter::hide()
{
    if (!showed_)
        return;
    showed_ = false;
    // Asked of the window directly, because redraw() returns early once showed_ is false.
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

void splitter::enable()
{
    enabled_ = true;
    redraw();
}

void splitter::disable()
{
    enabled_ = false;
    redraw();
}

void splitter::draw(graphic& surface, rect)
{
    if (!showed_ || position_.is_null())
        return;
    surface.draw_rect(position(), theme_color(theme_control_name_, dragging_ ? "active" : "calm", theme_));
}

void splitter::receive_control_events(const event& e)
{
    if (!showed_ || !enabled_ || e.type != event_type::mouse)
        return;
    const auto w = parent_.lock();
    switch (e.mouse_event.type)
    {
    case mouse_event_type::enter:
        // A vertical bar moves sideways, so it gets the horizontal arrow, and the other way round.
        if (w)
            set_cursor(w->context(), orientation_ == splitter_orientation::vertical ? cursor::sb_h_double_arrow
                                                                                     : cursor::sb_v_double_arrow);
        break;
    case mouse_event_type::leave:
        // A fast pointer can run off the bar in mid-drag; the resize cursor then stays until the
        // release restores the arrow.
        if (w && !dragging_)
            set_cursor(w->context(), cursor::arrow);
        break;
    case mouse_event_type::left_down:
        dragging_ = true;
        redraw();
        break;
    default:
        break;
    }
}

void splitter::receive_plain_events(const event& e)
{
    if (!showed_ || !enabled_ || e.type != event_type::mouse || !dragging_)
        return;
    const mouse_event& m = e.mouse_event;
    const auto w = parent_.lock();
    // The window hands the release of a quick second click on as left_double: it ends the
    // drag all the same, or the splitter would follow the bare pointer.
    if (m.type == mouse_event_type::left_up || m.type == mouse_event_type::left_double)
    {
        dragging_ = false;
        redraw();
        if (w && !position().contains(m.x, m.y))
            set_cursor(w->context(), cursor::arrow);
        return;
    }
    if (m.type != mouse_event_type::move)
        return;

    const bool vertical = orientation_ == splitter_orientation::vertical;
    // The pointer gives the left or top edge itself; where on the bar it was pressed is not taken
    // into account.
    int p = vertical ? m.x : m.y;
    // The pointer comes in top-level surface coordinates; the rectangle is kept in those of the
    // window that holds the splitter.
    if (w && w->parent().lock())
        p -= vertical ? w->position().left : w->position().top;

    rect moved = position_;
    if (vertical)
        moved = {p, position_.top, p + position_.width(), position_.bottom};
    else
        moved = {position_.left, p, position_.right, p + position_.height()};

    // References into moved, so that one set of limit checks serves both orientations.
    int& near_edge = vertical ? moved.left : moved.top;
    int& far_edge = vertical ? moved.right : moved.bottom;
    // Both edges shift together to keep the thickness. With a first margin of 100, a 6 pixel bar
    // at 80 to 86 becomes 100 to 106; with a second margin of 500, 498 to 504 becomes 494 to 500.
    // The edge that sets the shift is overwritten last, as the other one needs its old value.
    if (first_margin_ != -1 && near_edge <= first_margin_)
    {
        far_edge += first_margin_ - near_edge;
        near_edge = first_margin_;
    }
    else if (second_margin_ != -1 && far_edge >= second_margin_)
    {
        near_edge -= far_edge - second_margin_;
        far_edge = second_margin_;
    }

    // Moving along the bar, or further past a margin, yields the same rectangle again, and the
    // owner is not called for it.
    if (moved == last_reported_)
        return;
    set_position(moved);
    if (callback_)
    {
        // The new position is set before the call, so the owner can lay out around it. The
        // splitter must outlive the callback, since a member is written afterwards.
        callback_(moved.left, moved.top);
        last_reported_ = moved;
    }
}

} // namespace lyr
