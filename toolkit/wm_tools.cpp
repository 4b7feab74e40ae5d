/*
 * Checks the outcome of X requests, sets a window's mouse cursor from the cursor theme and reports
 * the screen size. set_cursor asks cursors_of for the connection's entry in one process-wide
 * vector, loads the wanted shape into it on first use and sends it to the window. release_cursors
 * removes that entry, so a later set_cursor on the same connection builds a new one. The vector
 * has no lock.
 */
#include "toolkit/wm_tools.h"

#include <xcb/xcb_cursor.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace lyr
{

bool check_cookie(xcb_void_cookie_t cookie, xcb_connection_t* connection, error& result, std::string_view component)
{
    // A null reply means the request succeeded; result is then left untouched, so callers must go
    // by the return value.
    xcb_generic_error_t* failure = xcb_request_check(connection, cookie);
    if (failure == nullptr)
        return true;
    result = error(error_type::system_error, component, "error code: " + std::to_string(failure->error_code));
    std::free(failure);
    return false;
}

namespace
{

// Indexed by the enumerator's value, so the order must match the cursor enum: xterm is 2 and picks
// "xterm".
constexpr std::array<const char*, 8> cursor_names = {"arrow",           "hand",
                                                     "xterm",           "wait",
                                                     "top_left_corner", "top_right_corner",
                                                     "sb_h_double_arrow", "sb_v_double_arrow"};

// The cursors of one connection: its cursor context (which reads the resources and the cursor
// theme when made) and each kind once loaded. Every motion along a window's edge sets a cursor,
// so both are made once per connection and kept while it is open.
struct cursor_set
{
    xcb_connection_t* connection = nullptr;
    xcb_cursor_context_t* context = nullptr;
    std::array<xcb_cursor_t, cursor_names.size()> loaded{}; // XCB_CURSOR_NONE until loaded
};

// Event thread only, as set_cursor.
std::vector<cursor_set>& cursor_sets()
{
    static auto* sets = new std::vector<cursor_set>(); // never destroyed: the connections outlive statics
    return *sets;
}

// The returned pointer points into the vector: a later push_back or erase can invalidate it, so it
// must not be kept.
cursor_set* cursors_of(xcb_connection_t* connection)
{
    auto& sets = cursor_sets();
    for (auto& set : sets)
        if (set.connection == connection)
            return &set;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_cursor_context_t* context = nullptr;
    // A failure stores no entry, so the next call tries again.
    if (screen == nullptr || xcb_cursor_context_new(connection, screen, &context) < 0)
        return nullptr;
    sets.push_back({connection, context, {}});
    return &sets.back();
}

} // namespace

void set_cursor(system_context& context, cursor kind)
{
    const auto index = static_cast<std::size_t>(kind);
    if (static_cast<int>(kind) < 0 || index >= cursor_names.size() || context.connection == nullptr || context.wnd == 0 ||
        xcb_connection_has_error(context.connection))
        return;
    cursor_set* set = cursors_of(context.connection);
    if (set == nullptr)
        return;
    // A failed load leaves XCB_CURSOR_NONE in the slot, so that name is looked up again next time.
    if (set->loaded[index] == XCB_CURSOR_NONE)
        set->loaded[index] = xcb_cursor_load_cursor(set->context, cursor_names[index]);
    const xcb_cursor_t loaded = set->loaded[index];
    if (loaded == XCB_CURSOR_NONE)
        return;
    xcb_change_window_attributes(context.connection, context.wnd, XCB_CW_CURSOR, &loaded);
    // Requests are buffered; without the flush the new cursor could show late.
    xcb_flush(context.connection);
}

void release_cursors(xcb_connection_t* connection)
{
    auto& sets = cursor_sets();
    for (auto it = sets.begin(); it != sets.end(); ++it)
    {
        if (it->connection != connection)
            continue;
        // On a broken connection no request can be sent, but the context's local memory is still
        // freed below.
        if (!xcb_connection_has_error(connection))
            for (const xcb_cursor_t c : it->loaded)
                if (c != XCB_CURSOR_NONE)
                    xcb_free_cursor(connection, c);
        xcb_cursor_context_free(it->context);
        // Erasing invalidates the iterator, hence the immediate return; cursors_of keeps one entry
        // per connection, so no other can match.
        sets.erase(it);
        return;
    }
}

rect get_screen_size(system_context& context)
{
    if (context.screen == nullptr)
        return {};
    return {0, 0, context.screen->width_in_pixels, context.screen->height_in_pixels};
}

} // namespace lyr
