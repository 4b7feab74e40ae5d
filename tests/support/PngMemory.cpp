/*
 * Both directions go through cairo's stream functions, which call a captureless lambda for each
 * chunk; the closure pointer carries the state, a growing vector when writing and a cursor over
 * the caller's bytes when reading.
 */
#include "tests/support/PngMemory.h"

#include <cstddef>
#include <cstring>

namespace tqtest
{

std::vector<std::uint8_t> PngBytes(cairo_surface_t* picture)
{
    std::vector<std::uint8_t> out;
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        picture,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
            v->insert(v->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    // A failure can come after some chunks were appended, so the partial picture is dropped.
    if (status != CAIRO_STATUS_SUCCESS)
        out.clear();
    return out;
}

cairo_surface_t* PngPicture(const std::vector<std::uint8_t>& bytes)
{
    struct Reader
    {
        // Borrowed, not copied: cairo finishes reading the stream before the call returns.
        const std::vector<std::uint8_t>& bytes;
        std::size_t at = 0;
    } reader{bytes};
    return cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // A short read is an error, never a read past the end.
            if (r->bytes.size() - r->at < length)
                return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

} // namespace tqtest
