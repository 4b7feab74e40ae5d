/*
 * Reads a drawable's geometry first, then its pixels, copies them row by row into a cairo image
 * and saves that as PNG; a failed step yields an empty path.
 */
#include "tests/support/Screenshot.h"

#include "tests/support/Subprocess.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tqtest
{

std::string SaveScreenshot(XReadBack& reader, xcb_window_t window, const std::string& file_name)
{
    xcb_connection_t* conn = reader.connection();
    const xcb_window_t drawable = window != 0 ? window : reader.screen()->root;
    auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, drawable), nullptr);
    if (geometry == nullptr)
        return {};
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    const auto pixels = reader.Pixels(drawable, 0, 0, width, height);
    // A short read would make the row copy below run past the end of the vector.
    if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return {};
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(picture);
    unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    // Rows in `pixels` are packed, while cairo's stride is in bytes and may include padding, so
    // the offset is added to the byte pointer before the cast.
    for (int row = 0; row < height; ++row)
        std::copy_n(pixels.begin() + static_cast<long>(row) * width, width,
                    reinterpret_cast<std::uint32_t*>(data + static_cast<long>(row) * stride));
    cairo_surface_mark_dirty(picture);
    const std::string path = BinaryDir() + "/" + file_name;
    const bool written = cairo_surface_write_to_png(picture, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(picture);
    return written ? path : std::string();
}

} // namespace tqtest
