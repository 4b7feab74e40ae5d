#pragma once

// Reads what is really on an X server: pixels of a window through xcb_get_image on a
// connection of its own, so tests check the server's pixels rather than our own buffers.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest
{

class XReadBack
{
public:
    explicit XReadBack(const std::string& display);
    ~XReadBack();
    XReadBack(const XReadBack&) = delete;
    XReadBack& operator=(const XReadBack&) = delete;

    bool ok() const { return conn_ != nullptr && !xcb_connection_has_error(conn_); }
    xcb_connection_t* connection() const { return conn_; }
    xcb_screen_t* screen() const { return screen_; }

    // The pixels of a rect of a drawable as 0xRRGGBB, row by row; empty on failure.
    std::vector<std::uint32_t> Pixels(xcb_drawable_t drawable, int x, int y, int width, int height);
    // One pixel as 0xRRGGBB, or 0xFFFFFFFF on failure.
    std::uint32_t Pixel(xcb_drawable_t drawable, int x, int y);

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// "#rrggbb" of a colour, for messages that name the colour a probe expected.
std::string ColorName(std::uint32_t rgb);
// Whether each channel of two 0xRRGGBB colours differs by at most `tolerance`.
bool ColorNear(std::uint32_t a, std::uint32_t b, int tolerance);

} // namespace tqtest
