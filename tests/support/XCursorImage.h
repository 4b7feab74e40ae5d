#pragma once

// The cursor the server shows at the pointer right now, read through XFixes on a connection
// of its own: its size, hot spot and pixels. X hands no way to read a window's cursor back,
// so a test that wants to know which cursor a window set points there and compares images.

#include <cstdint>
#include <string>
#include <vector>

namespace tqtest
{

struct CursorImage
{
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<std::uint32_t> pixels; // ARGB, row by row

    bool empty() const { return pixels.empty(); }
    bool operator==(const CursorImage&) const = default;
};

// Empty when the display or its XFixes extension cannot be reached.
CursorImage CurrentCursor(const std::string& display);

} // namespace tqtest
