/*
 * Each call opens its own XCB connection, copies the XFixes cursor reply into a CursorImage and
 * disconnects; a failure leaves the image at its empty defaults.
 */
#include "tests/support/XCursorImage.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace tqtest
{

CursorImage CurrentCursor(const std::string& display)
{
    CursorImage out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an error object rather than null, and that too must be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(c))
    {
        xcb_disconnect(c);
        return out;
    }
    // A client states the XFixes version it speaks before its first request.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    auto* reply = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (reply != nullptr)
    {
        out.width = reply->width;
        out.height = reply->height;
        out.xhot = reply->xhot;
        out.yhot = reply->yhot;
        const std::uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply);
        // The data points into the reply, so it is copied before the free.
        out.pixels.assign(data, data + xcb_xfixes_get_cursor_image_cursor_image_length(reply));
        std::free(reply);
    }
    xcb_disconnect(c);
    return out;
}

} // namespace tqtest
