#pragma once

#include <cstdint>

namespace lyr
{

// A rectangle in pixels. Width is right - left and height bottom - top; nothing
// normalises a rect, so swapped edges give a negative width. Both edges belong to the
// rect. All four fields 0 is the null rect. Passed and returned by value.
struct rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr int32_t width() const { return right - left; }
    constexpr int32_t height() const { return bottom - top; }
    constexpr bool contains(int32_t x, int32_t y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    // Inside without touching an edge.
    constexpr bool strictly_contains(int32_t x, int32_t y) const { return left < x && x < right && top < y && y < bottom; }
    constexpr bool is_null() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    constexpr bool operator==(const rect&) const = default;
};

} // namespace lyr
