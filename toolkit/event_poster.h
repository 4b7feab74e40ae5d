#pragma once

// Hands user events to a window's event thread from any thread without holding the window. A
// thread that only paces something (a caret blink, an auto-scroll) keeps one of these rather
// than the window: with the window in hand, that thread could end up with its last reference
// and destroy the window and its controls there, away from the event thread.
//
//   ticking thread --> event_poster --(embedded: parent's poster)--> X client message --> event thread
//
// post from any thread; the window points it at its X window or at its parent's poster on the
// event thread.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace lyr
{

class event_poster
{
public:
    // Sends internal event user_emitted (x, y) to the window; dropped while the window has no X
    // window of its own and is embedded nowhere (not open, closed, or destroyed).
    void post(std::int32_t x, std::int32_t y);

    // The window's X window (null and 0 when it has none).
    void set_x_window(xcb_connection_t* connection, xcb_window_t wnd);
    // The poster of the window this one is embedded in; null when top-level.
    void set_parent(std::shared_ptr<event_poster> parent);

private:
    std::mutex mutex_;
    xcb_connection_t* connection_ = nullptr; // guarded by mutex_
    xcb_window_t wnd_ = 0;                   // guarded by mutex_
    std::shared_ptr<event_poster> parent_;   // guarded by mutex_
};

} // namespace lyr
