/*
 * Turns theme colours and window-relative places into points, pixel counts and pointer actions.
 * Colours come from the theme's JSON, pixels from the reader on the rig's display, and window
 * sizes and pointer moves from the rig. Colour searches flood-fill the pixels into patches, then
 * pick or count among them. Nothing is cached between calls: the theme file, the window size and
 * the pixels are read afresh, so a result holds only for the moment it was taken.
 */
#include "tests/support/ScreenControls.h"

#include "tests/support/ResourceFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace tqtest
{

namespace
{

std::optional<std::uint32_t> ParseColour(const std::string& text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 1, &end, 16);
    // Parsing has to reach the end of the text, so "#12G456" is rejected at the G, while "#1A2B3C"
    // gives 0x1A2B3C.
    if (end != text.c_str() + 7)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

ScreenControls::ScreenControls(AppRig& rig, const std::string& theme)
    : rig_(rig), reader_(rig.Desktop().name()), theme_path_(ResourcesDir() + "/" + theme + ".json")
{
}

std::optional<std::uint32_t> ScreenControls::ThemeColour(const std::string& type, const std::string& key) const
{
    // A theme that is not valid JSON or has no "controls" ends as nullopt, like an unknown type or
    // key. A file that cannot be opened throws std::runtime_error, which this handler lets through
    // to the caller.
    try
    {
        const nlohmann::json theme = ReadStrictJson(theme_path_);
        // The first control of the type that holds the key as a string decides, even when its text
        // is no colour.
        for (const auto& control : theme.at("controls"))
            if (control.value("type", "") == type && control.contains(key) && control.at(key).is_string())
                return ParseColour(control.at(key).get<std::string>());
    }
    catch (const nlohmann::json::exception&)
    {
    }
    return std::nullopt;
}

ScreenArea ScreenControls::Whole(xcb_window_t window)
{
    int x = 0, y = 0, width = 0, height = 0;
    // The empty area doubles as the failure value, which At and Patches test for.
    if (!rig_.Geometry(window, x, y, width, height))
        return {};
    return {0, 0, width, height};
}

std::optional<ScreenPoint> ScreenControls::At(xcb_window_t window, const Place& place)
{
    const ScreenArea whole = Whole(window);
    if (whole.empty())
        return std::nullopt;
    const int width = whole.right, height = whole.bottom;
    // Corner distances run inward: {BottomLeft, 33, 23} in a window 600 high is (33, 577). For
    // Docked, a 400 x 300 form in a 1000 x 600 window starts at (300, 150), so place (20, 10) is
    // (320, 160).
    switch (place.from)
    {
    case Place::From::TopLeft: return ScreenPoint{place.x, place.y};
    case Place::From::TopRight: return ScreenPoint{width - place.x, place.y};
    case Place::From::BottomLeft: return ScreenPoint{place.x, height - place.y};
    case Place::From::BottomRight: return ScreenPoint{width - place.x, height - place.y};
    case Place::From::Docked:
        return ScreenPoint{(width - place.docked_width) / 2 + place.x, (height - place.docked_height) / 2 + place.y};
    }
    return std::nullopt;
}

int ScreenControls::CountColour(xcb_window_t window, std::uint32_t colour, ScreenArea area, int tolerance)
{
    if (area.empty())
        area = Whole(window);
    const auto pixels = reader_.Pixels(window, area.left, area.top, area.right - area.left, area.bottom - area.top);
    return static_cast<int>(
        std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return ColorNear(p, colour, tolerance); }));
}

int ScreenControls::Ink(xcb_window_t window, ScreenArea area)
{
    if (area.empty())
        area = Whole(window);
    const auto pixels = reader_.Pixels(window, area.left, area.top, area.right - area.left, area.bottom - area.top);
    if (pixels.empty())
        return 0;
    std::map<std::uint32_t, int> counts;
    for (const std::uint32_t p : pixels)
        ++counts[p];
    // The commonest exact value is the background: of 100 pixels split 70, 20 and 10, the ink is
    // 30. There is no tolerance here, so even a slightly different shade counts as ink.
    int background = 0;
    for (const auto& [colour, count] : counts)
        background = std::max(background, count);
    return static_cast<int>(pixels.size()) - background;
}

std::vector<ScreenControls::Patch> ScreenControls::Patches(xcb_window_t window, std::uint32_t colour,
                                                           ScreenArea& area, int tolerance)
{
    if (area.empty())
        area = Whole(window);
    if (area.empty())
        return {};
    const int width = area.right - area.left, height = area.bottom - area.top;
    const auto pixels = reader_.Pixels(window, area.left, area.top, width, height);
    // The fill below indexes pixels by width and height, so a read of another size gives no
    // patches.
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};

    // Patches are 4-connected runs of matching pixels, each with its bounding box.
    std::vector<Patch> patches;
    std::vector<char> seen(pixels.size(), 0);
    std::vector<int> stack;
    for (int start = 0; start < static_cast<int>(pixels.size()); ++start)
    {
        if (seen[start] || !ColorNear(pixels[start], colour, tolerance))
            continue;
        // The box starts inside out, so the first pixel sets all four sides. Its right and bottom
        // are the last matching column and row, not one past them.
        Patch patch{0, {width, height, -1, -1}};
        ScreenArea& box = patch.box;
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty())
        {
            const int at = stack.back();
            stack.pop_back();
            ++patch.pixels;
            const int x = at % width, y = at / width;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next)
            {
                // Without the column check, the last pixel of a row would join the first of the
                // next.
                if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height)
                    continue;
                const int i = n[1] * width + n[0];
                if (!seen[i] && ColorNear(pixels[i], colour, tolerance))
                {
                    // Marked when pushed, not when popped, so a pixel reached from two neighbours
                    // is stacked and counted once.
                    seen[i] = 1;
                    stack.push_back(i);
                }
            }
        }
        patches.push_back(patch);
    }
    return patches;
}

std::optional<ScreenPoint> ScreenControls::FindColour(xcb_window_t window, std::uint32_t colour, ScreenArea area,
                                                      int tolerance, int min_pixels)
{
    // The largest patch wins, its middle being the middle of its bounding box (controls are
    // rectangles, text inside them cuts holes).
    const auto patches = Patches(window, colour, area, tolerance);
    // Among patches of equal size the first in row order wins.
    const auto best = std::max_element(patches.begin(), patches.end(),
                                       [](const Patch& a, const Patch& b) { return a.pixels < b.pixels; });
    if (best == patches.end() || best->pixels < min_pixels)
        return std::nullopt;
    // Boxes are relative to the area, which Patches has by now set to the whole window if it was
    // empty. With area.left 100 and a box over columns 10 to 29, x is 100 + 19 = 119.
    return ScreenPoint{area.left + (best->box.left + best->box.right) / 2,
                       area.top + (best->box.top + best->box.bottom) / 2};
}

int ScreenControls::CountPatches(xcb_window_t window, std::uint32_t colour, ScreenArea area, int tolerance,
                                 int min_pixels)
{
    const auto patches = Patches(window, colour, area, tolerance);
    return static_cast<int>(std::count_if(patches.begin(), patches.end(),
                                          [&](const Patch& p) { return p.pixels >= min_pixels; }));
}

std::optional<ScreenPoint> ScreenControls::FindThemed(xcb_window_t window, const std::string& type,
                                                      const std::string& key, ScreenArea area)
{
    const auto colour = ThemeColour(type, key);
    if (!colour)
        return std::nullopt;
    return FindColour(window, *colour, area);
}

bool ScreenControls::Front(xcb_window_t window)
{
    // With --sync, xdotool waits until the window is active before it returns.
    return rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(window)});
}

bool ScreenControls::Click(xcb_window_t window, ScreenPoint point, int button)
{
    // A failed approach move returns false without clicking.
    return rig_.MoveTo(window, point.x - 3, point.y - 1) && rig_.Click(window, point.x, point.y, button);
}

bool ScreenControls::Click(xcb_window_t window, const Place& place, int button)
{
    const auto point = At(window, place);
    return point && Click(window, *point, button);
}

bool ScreenControls::DoubleClick(xcb_window_t window, const Place& place)
{
    const auto point = At(window, place);
    // The xdotool click names no position and lands wherever the pointer is, so both moves must
    // succeed first. The two presses are 80 ms apart.
    return point && rig_.MoveTo(window, point->x - 3, point->y - 1) && rig_.MoveTo(window, point->x, point->y) &&
           rig_.Desktop().XDoTool({"click", "--repeat", "2", "--delay", "80", "1"});
}

} // namespace tqtest
