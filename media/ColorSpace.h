#pragma once

// Frame formats and their text names, shared by devices, codecs, converters and the
// signalling records. Header-only and free of image-library headers.

#include <cstdint>
#include <string_view>

namespace Video
{

enum class ColorSpace : int32_t
{
    MJPG = 0,        // camera only
    I420 = 1,        // planar Y, U, V; chroma subsampled 2 x 2
    YUYV = 2,        // packed 4:2:2, camera only
    UYVY = 3,        // packed 4:2:2, camera only; its text is "UYVU"
    RGB24 = 4,       // 3 bytes a pixel: red, green, blue
    RGB32 = 5,       // 4 bytes a pixel: blue, green, red, alpha
    Unsupported = 6,
};

// Exact, case-sensitive. Device enumeration passes a camera's four-character pixel
// format code here, so every unknown code lands on Unsupported.
constexpr ColorSpace ColorSpaceFromStr(std::string_view text)
{
    if (text.size() == 4)
    {
        if (text == "MJPG") return ColorSpace::MJPG;
        if (text == "I420") return ColorSpace::I420;
        if (text == "YUYV") return ColorSpace::YUYV;
        if (text == "UYVU") return ColorSpace::UYVY; // the stored name, kept for existing settings
    }
    else if (text.size() == 5)
    {
        if (text == "RGB24") return ColorSpace::RGB24;
        if (text == "RGB32") return ColorSpace::RGB32;
    }
    return ColorSpace::Unsupported;
}

constexpr std::string_view ColorSpaceToStr(ColorSpace cs)
{
    switch (cs)
    {
        case ColorSpace::MJPG: return "MJPG";
        case ColorSpace::I420: return "I420";
        case ColorSpace::YUYV: return "YUYV";
        case ColorSpace::UYVY: return "UYVU";
        case ColorSpace::RGB24: return "RGB24";
        case ColorSpace::RGB32: return "RGB32";
        default: return "Unsupported";
    }
}

// Bytes of one picture of w x h in the given format; 0 for formats without a fixed size.
// I420 chroma planes are (w + 1) / 2 by (h + 1) / 2, which for the even sizes every
// device produces is w x h / 4 each.
constexpr uint64_t FrameBytes(ColorSpace cs, unsigned w, unsigned h)
{
    const uint64_t px = static_cast<uint64_t>(w) * h;
    switch (cs)
    {
        case ColorSpace::I420: return px + 2 * (static_cast<uint64_t>(w + 1) / 2) * ((h + 1) / 2);
        case ColorSpace::YUYV:
        case ColorSpace::UYVY: return px * 2;
        case ColorSpace::RGB24: return px * 3;
        case ColorSpace::RGB32: return px * 4;
        default: return 0;
    }
}

} // namespace Video
