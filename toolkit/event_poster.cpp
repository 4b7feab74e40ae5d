/*
 * Sends two integers to a window as an X client message. A poster with a parent hands the call up
 * the chain, and the first one without a parent sends to its own X window, if set.
 */
#include "toolkit/event_poster.h"

#include <utility>

namespace lyr
{

namespace
{
constexpr xcb_atom_t wm_command_atom = 34; // the predefined WM_COMMAND, our own messages' type
} // namespace

void event_poster::post(std::int32_t x, std::int32_t y)
{
    std::shared_ptr<event_poster> parent;
    xcb_connection_t* connection = nullptr;
    xcb_window_t wnd = 0;
    {
        std::lock_guard lock(mutex_);
        parent = parent_;
        connection = connection_;
        wnd = wnd_;
    }
    // Works on copies after the lock is released, so a chain of posters never holds two mutexes at
    // once.
    if (parent)
    {
        parent->post(x, y);
        return;
    }
    if (connection == nullptr || wnd == 0)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = wnd;
    message.type = wm_command_atom;
    message.data.data32[1] = static_cast<std::uint32_t>(x);
    message.data.data32[2] = static_cast<std::uint32_t>(y);
    // An empty mask delivers to the client that created the window; without the flush the event
    // could wait in xcb's buffer.
    xcb_send_event(connection, 0, wnd, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void event_poster::set_x_window(xcb_connection_t* connection, xcb_window_t wnd)
{
    std::lock_guard lock(mutex_);
    connection_ = connection;
    wnd_ = wnd;
}

void event_poster::set_parent(std::shared_ptr<event_poster> parent)
{
    std::lock_guard lock(mutex_);
    parent_ = std::move(parent);
}

} // namespace lyr
