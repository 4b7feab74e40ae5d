#pragma once

// The plain records every part of the toolkit passes around: rectangles, fonts and the X
// handles of a window. Values without locks.

#include "toolkit/rect.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

typedef struct _XDisplay Display;

namespace lyr
{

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

// Which way a bar, a meter or a list runs.
enum class orientation : std::int32_t
{
    vertical = 0,
    horizontal = 1,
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
