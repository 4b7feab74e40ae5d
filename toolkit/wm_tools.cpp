#include "toolkit/wm_tools.h"

#include <xcb/xcb_cursor.h>

#include <array>
#include <cstdlib>
#include <string>

namespace lyr
{

bool check_cookie(xcb_void_cookie_t cookie, xcb_connection_t* connection, error& result, std::string_view component)
{
    xcb_generic_error_t* failure = xcb_request_check(connection, cookie);
    if (failure == nullptr)
        return true;
    result = error(error_type::system_error, component, "error code: " + std::to_string(failure->error_code));
    std::free(failure);
    return false;
}

void set_cursor(system_context& context, cursor kind)
{
    static constexpr std::array<const char*, 8> names = {"arrow",           "hand",
                                                         "xterm",           "wait",
                                                         "top_left_corner", "top_right_corner",
                                                         "sb_h_double_arrow", "sb_v_double_arrow"};
    const auto index = static_cast<int>(kind);
    if (index < 0 || index >= static_cast<int>(names.size()) || context.connection == nullptr || context.wnd == 0)
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(context.connection)).data;
    xcb_cursor_context_t* cursors = nullptr;
    if (screen == nullptr || xcb_cursor_context_new(context.connection, screen, &cursors) < 0)
        return;
    const xcb_cursor_t loaded = xcb_cursor_load_cursor(cursors, names[static_cast<size_t>(index)]);
    if (loaded != XCB_CURSOR_NONE)
    {
        xcb_change_window_attributes(context.connection, context.wnd, XCB_CW_CURSOR, &loaded);
        xcb_free_cursor(context.connection, loaded);
        xcb_flush(context.connection);
    }
    xcb_cursor_context_free(cursors);
}

rect get_screen_size(system_context& context)
{
    if (context.screen == nullptr)
        return {};
    return {0, 0, context.screen->width_in_pixels, context.screen->height_in_pixels};
}

} // namespace lyr
