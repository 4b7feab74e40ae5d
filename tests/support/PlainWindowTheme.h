#pragma once

// A probe theme for pixel checks: the window is one colour without a border, so a pixel of
// any other colour was drawn by a control; the controls a test looks at are added with
// colours of their own.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tqtest
{

// `background` as 0xRRGGBB; `controls`: further entries of the "controls" list (JSON
// objects separated by commas), or empty.
inline std::string PlainWindowTheme(std::uint32_t background, const std::string& controls = {})
{
    char colour[8];
    std::snprintf(colour, sizeof(colour), "#%06x", static_cast<unsigned>(background & 0xFFFFFF));
    std::string theme = R"({"controls": [{"type": "window", "background": ")" + std::string(colour) +
                        R"(", "border_width": 0, "caption_font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}})";
    if (!controls.empty())
        theme += ", " + controls;
    return theme + R"(], "images": []})";
}

} // namespace tqtest
