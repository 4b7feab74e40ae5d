#pragma once

// Small X helpers: checking a request, the mouse cursor, the screen size. They run on the X
// event thread.

#include "toolkit/common.h"
#include "toolkit/error.h"

#include <xcb/xcb.h>

#include <string_view>

namespace lyr
{

enum class cursor : int
{
    arrow = 0,
    hand = 1,
    xterm = 2,
    wait = 3,
    top_left_corner = 4,
    top_right_corner = 5,
    sb_h_double_arrow = 6,
    sb_v_double_arrow = 7,
};

// Waits for the outcome of one request sent in checked form. An X error becomes
// system_error with `component` and "error code: <code>"; the error reply is freed.
bool check_cookie(xcb_void_cookie_t cookie, xcb_connection_t* connection, error& result, std::string_view component);

// Loads the cursor by its theme name and sets it on the context's window; a kind outside the
// table, or a name the theme lacks, leaves the window's cursor as it was. Each connection's
// cursors are loaded once and kept until release_cursors.
void set_cursor(system_context& context, cursor kind);
// Frees the cursors kept for a connection; called before the connection is closed.
void release_cursors(xcb_connection_t* connection);

// {0, 0, screen width, screen height}; the null rect without a screen.
rect get_screen_size(system_context& context);

} // namespace lyr
