#pragma once

// Where a script points on screen: a control found by the colours the theme gives it, or by
// its known place measured from a window's edge or from a form docked in the window's
// middle. A script names each control once (a Place, or a theme type and key) and asks for
// its point each time, so that no pixel of a layout is written down twice and a control that
// moved with the window's size is still found.
//
//   ScreenControls screen(rig);
//   const Place kAdd{Place::From::BottomLeft, 33, 23};
//   screen.Click(w, kAdd);
//   auto ok = screen.FindThemed(w, "green_button", "calm");   // the green button, wherever it is
//
// The test's thread calls everything here.

#include "tests/support/AppRig.h"
#include "tests/support/XReadBack.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

struct ScreenPoint
{
    int x = 0;
    int y = 0;
};

// A rectangle in window coordinates; an empty one means the whole window.
struct ScreenArea
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// A control's known place: (x, y) from the named corner of the window (distances inward),
// or from the top-left corner of a `docked_width` x `docked_height` form docked in the
// window's middle.
struct Place
{
    enum class From
    {
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
        Docked,
    };
    From from = From::TopLeft;
    int x = 0;
    int y = 0;
    int docked_width = 0;
    int docked_height = 0;
};

class ScreenControls
{
public:
    // `theme`: the name of a theme file in the built resources folder ("dark", "light").
    explicit ScreenControls(AppRig& rig, const std::string& theme = "dark");

    // The theme's colour `key` of control type `type` as 0xRRGGBB ("button", "calm").
    std::optional<std::uint32_t> ThemeColour(const std::string& type, const std::string& key) const;

    // The point of `place` in `window` as the window is sized now.
    std::optional<ScreenPoint> At(xcb_window_t window, const Place& place);

    // The middle of the largest patch of `colour` (each channel within `tolerance`) inside
    // `area` of `window`; patches smaller than `min_pixels` do not count.
    std::optional<ScreenPoint> FindColour(xcb_window_t window, std::uint32_t colour, ScreenArea area = {},
                                          int tolerance = 6, int min_pixels = 20);
    // The same for the theme's colour of a control type.
    std::optional<ScreenPoint> FindThemed(xcb_window_t window, const std::string& type, const std::string& key,
                                          ScreenArea area = {});

    // How many separate patches of `colour` of at least `min_pixels` there are in `area`: the
    // tiles of one colour in a grid, one each.
    int CountPatches(xcb_window_t window, std::uint32_t colour, ScreenArea area, int tolerance, int min_pixels);

    // How many pixels of `area` are within `tolerance` of `colour`.
    int CountColour(xcb_window_t window, std::uint32_t colour, ScreenArea area, int tolerance = 6);

    // How many pixels of `area` differ from the area's commonest colour (its background): a
    // row with an icon and a name has many, an empty one none.
    int Ink(xcb_window_t window, ScreenArea area);

    // Brings the window to the front, so that its pixels are its own: the server keeps no
    // contents for the parts of a window that others cover.
    bool Front(xcb_window_t window);

    // Clicks with the pointer coming from beside the spot, as a hand does (the first motion
    // over a docked window is its entry, the next reaches the control).
    bool Click(xcb_window_t window, ScreenPoint point, int button = 1);
    bool Click(xcb_window_t window, const Place& place, int button = 1);
    // Two clicks of the left button in one gesture, quick enough to count as a double click.
    bool DoubleClick(xcb_window_t window, const Place& place);

private:
    struct Patch
    {
        int pixels = 0;
        ScreenArea box; // relative to the area read
    };
    // The 4-connected patches of `colour` in `area` (the whole window when it is empty, and
    // then set to it).
    std::vector<Patch> Patches(xcb_window_t window, std::uint32_t colour, ScreenArea& area, int tolerance);
    ScreenArea Whole(xcb_window_t window);

    AppRig& rig_;
    XReadBack reader_;
    std::string theme_path_;
};

} // namespace tqtest
