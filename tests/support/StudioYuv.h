#pragma once

// The colour a converter of the client must make of an RGB colour: BT.601 in studio range
// (Y 16..235, U and V 16..240), each rounded to the nearest step. Worked from the standard's
// coefficients, not from the converters', so a converter with a wrong matrix or range fails.

#include <cmath>

namespace tqtest
{

struct StudioYuv
{
    int y, u, v;
};

// r, g, b: 0..255.
inline StudioYuv StudioYuvOf(int r, int g, int b)
{
    return {static_cast<int>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
            static_cast<int>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255)),
            static_cast<int>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255))};
}

} // namespace tqtest
