// The least a program can do to put a window on the screen: connect, create one window
// marked with its process id, map it and wait. The start-up script times tqclient beside it.

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main()
{
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1200, 700, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char name[] = "_NET_WM_PID";
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    if (reply != nullptr)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(reply);
    xcb_map_window(conn, window);
    xcb_flush(conn);
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn))
        std::free(event);
    xcb_disconnect(conn);
    return 0;
}
