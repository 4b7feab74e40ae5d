#pragma once

// The plain records every part of the toolkit passes around: rectangles, fonts and the X
// handles of a window. Values without locks.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

typedef struct _XDisplay Display;

namespace lyr
{

// A rectangle in pixels. Both edges belong to it; nothing normalises swapped edges.
struct rect
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool is_null() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool contains(std::int32_t x, std::int32_t y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    bool operator==(const rect&) const = default;
};

enum decorations : std::uint32_t
{
    plain = 0,
    bold = 1,
    italic = 2,
    underline = 4,
    strike = 8,
};

// A font as themes describe it; only bold and italic change drawing and measuring.
struct font
{
    std::string name;
    std::int32_t size = 0;
    std::uint32_t decorations = plain;

    bool operator==(const font&) const = default;
};

// The X handles through which a window and its surface reach the server. The listener's own
// context has wnd 0.
struct system_context
{
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t wnd = 0;
};

} // namespace lyr
