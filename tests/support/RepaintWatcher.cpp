#include "tests/support/RepaintWatcher.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace tqtest
{

RepaintWatcher::RepaintWatcher(const std::string& display, xcb_window_t window)
{
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_))
        return;
    // Each client has its own event mask on a window: the program's own is left as it is.
    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
    // Known to the server before the first count.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

RepaintWatcher::~RepaintWatcher()
{
    if (conn_ != nullptr)
        xcb_disconnect(conn_);
}

bool RepaintWatcher::Count(const xcb_generic_event_t* event, int x, int y, int width, int height,
                           std::uint64_t& count)
{
    // The sent flag (the top bit of the type) tells a client's request from the server's own
    // exposure.
    if ((event->response_type & 0x7F) != XCB_EXPOSE || (event->response_type & 0x80) == 0)
        return false;
    const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
    last_ = {expose->x, expose->y, expose->width, expose->height};
    if (width == 0 || (expose->x == x && expose->y == y && expose->width == width && expose->height == height))
        ++count;
    return true;
}

std::uint64_t RepaintWatcher::Take(int x, int y, int width, int height)
{
    if (!ok())
        return 0;
    // A round trip first: every request sent before this call has been delivered.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    std::uint64_t count = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_))
    {
        Count(event, x, y, width, height, count);
        std::free(event);
    }
    return count;
}

std::optional<std::uint64_t> RepaintWatcher::TakeUntil(RepaintRequest marker, int x, int y, int width, int height,
                                                       std::chrono::milliseconds timeout)
{
    if (!ok())
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint64_t count = 0;
    for (;;)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_))
        {
            const bool request = Count(event, x, y, width, height, count);
            std::free(event);
            if (request && last_.x == marker.x && last_.y == marker.y && last_.width == marker.width &&
                last_.height == marker.height)
            {
                // The marker is no request of the area, even when a test gives both alike.
                if (width == 0 || (marker.x == x && marker.y == y && marker.width == width && marker.height == height))
                    --count;
                return count;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(conn_))
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

} // namespace tqtest
