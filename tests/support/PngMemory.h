#pragma once

// PNG pictures in memory, as the themes embed them and as tests hand them to the toolkit:
// a cairo picture to PNG bytes and back, without a file in between.

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace tqtest
{

// The picture as PNG bytes; empty when cairo cannot write it.
std::vector<std::uint8_t> PngBytes(cairo_surface_t* picture);

// The picture the bytes decode to, which the caller destroys; a picture in an error state
// (cairo_surface_status) when they are no whole PNG.
cairo_surface_t* PngPicture(const std::vector<std::uint8_t>& bytes);

} // namespace tqtest
