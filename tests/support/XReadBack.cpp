/*
 * Holds one XCB connection from constructor to destructor and fetches window pixels over it with
 * blocking GetImage requests. Pixel goes through Pixels, which reports failure as an empty vector;
 * the colour helpers work on the 0xRRGGBB values both return.
 */
#include "tests/support/XReadBack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tqtest
{

XReadBack::XReadBack(const std::string& display)
{
    conn_ = xcb_connect(display.c_str(), nullptr);
    // The failed connection is kept: ok() then reports false, screen_ stays null and the
    // destructor still frees it.
    if (xcb_connection_has_error(conn_))
        return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
}

XReadBack::~XReadBack()
{
    if (conn_ != nullptr)
        xcb_disconnect(conn_);
}

std::vector<std::uint32_t> XReadBack::Pixels(xcb_drawable_t drawable, int x, int y, int width, int height)
{
    std::vector<std::uint32_t> out;
    if (!ok())
        return out;
    auto* reply = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (reply == nullptr)
        return out;
    // 24-bit TrueColor at 32 bits a pixel, little-endian: blue, green, red, unused.
    const auto* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    // Requires four bytes a pixel, so a 2x2 rect needs 16; a shorter reply yields an empty result.
    if (length >= width * height * 4)
    {
        out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (size_t i = 0; i < out.size(); ++i)
        {
            std::uint32_t value = 0;
            std::memcpy(&value, data + i * 4, 4);
            out[i] = value & 0xFFFFFF;
        }
    }
    std::free(reply);
    return out;
}

std::uint32_t XReadBack::Pixel(xcb_drawable_t drawable, int x, int y)
{
    const auto pixels = Pixels(drawable, x, y, 1, 1);
    // Pixels clears the top byte, so white is 0x00FFFFFF and cannot be mistaken for the failure
    // value.
    return pixels.empty() ? 0xFFFFFFFFu : pixels[0];
}

std::string ColorName(std::uint32_t rgb)
{
    char text[16];
    std::snprintf(text, sizeof(text), "#%06x", rgb & 0xFFFFFF);
    return text;
}

bool ColorNear(std::uint32_t a, std::uint32_t b, int tolerance)
{
    // Shifts 0, 8 and 16 pick blue, green and red: 0x102030 and 0x122030 differ by 2 in red, near
    // at tolerance 2 but not at 1.
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

} // namespace tqtest
