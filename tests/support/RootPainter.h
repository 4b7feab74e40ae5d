#pragma once

// Paints the root window of a test's X server, the picture a screen capture then sees. The
// connection stays open: the server resets (and clears the root window) when its last
// client leaves.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tqtest
{

class RootPainter
{
public:
    explicit RootPainter(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(conn_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~RootPainter() { xcb_disconnect(conn_); }
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    bool ok() const { return screen_ != nullptr; }

    // Four quadrants of 0xRRGGBB colours: top-left, top-right, bottom-left, bottom-right.
    void Quadrants(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        const uint16_t w = screen_->width_in_pixels / 2, h = screen_->height_in_pixels / 2;
        const uint32_t colours[4] = {a, b, c, d};
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, screen_->root, 0, nullptr);
        for (int i = 0; i < 4; ++i)
        {
            xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &colours[i]);
            const xcb_rectangle_t r{static_cast<int16_t>((i % 2) * w), static_cast<int16_t>((i / 2) * h), w, h};
            xcb_poly_fill_rectangle(conn_, screen_->root, gc, 1, &r);
        }
        xcb_free_gc(conn_, gc);
        // A round trip: the picture is on the server before the caller goes on.
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    // Grey-level noise from `seed` over the whole screen: a picture an encoder cannot
    // squeeze, so the size of what it sends follows its bitrate. Sent in strips, each
    // within the core protocol's request size.
    void Noise(uint32_t seed)
    {
        const uint16_t w = screen_->width_in_pixels, h = screen_->height_in_pixels;
        const uint16_t rows = static_cast<uint16_t>(std::max(1, 65536 / (w * 4)));
        std::vector<uint8_t> strip(static_cast<size_t>(w) * rows * 4);
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, screen_->root, 0, nullptr);
        uint32_t state = seed;
        for (uint16_t y = 0; y < h; y = static_cast<uint16_t>(y + rows))
        {
            const uint16_t n = std::min<uint16_t>(rows, static_cast<uint16_t>(h - y));
            for (size_t i = 0; i < static_cast<size_t>(w) * n; ++i)
            {
                state = state * 1664525u + 1013904223u;
                const uint8_t v = static_cast<uint8_t>(state >> 24);
                strip[4 * i] = strip[4 * i + 1] = strip[4 * i + 2] = v;
                strip[4 * i + 3] = 0;
            }
            xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc, w, n, 0, static_cast<int16_t>(y), 0,
                          screen_->root_depth, static_cast<uint32_t>(w) * n * 4, strip.data());
        }
        xcb_free_gc(conn_, gc);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_connection_t* conn_;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tqtest
