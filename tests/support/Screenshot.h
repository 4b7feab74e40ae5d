#pragma once

// A picture of what the X server shows, for a person to look at: a window (or the whole
// screen) read back from the server and written as PNG into the build folder.

#include "tests/support/XReadBack.h"

#include <xcb/xcb.h>

#include <string>

namespace tqtest
{

// Writes the window's pixels (window 0: the root) to BinaryDir() + "/" + file_name; the full
// path, or empty when the window could not be read or the file written.
std::string SaveScreenshot(XReadBack& reader, xcb_window_t window, const std::string& file_name);

} // namespace tqtest
