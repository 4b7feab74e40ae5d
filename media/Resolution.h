#pragma once

// Picture sizes as every video interface passes them: one unsigned 32-bit value with the
// height in the high 16 bits and the width in the low 16 bits. Header-only and free of
// codec headers, because the signalling records carry these values too.

#include <cstdint>

namespace Video
{

// The unpacked size. A zero in either half means "no picture"; nothing here checks it.
struct ResolutionValues
{
    uint16_t width = 0;
    uint16_t height = 0;
};

constexpr unsigned GetResolution(ResolutionValues values)
{
    return (static_cast<unsigned>(values.height) << 16) | values.width;
}

constexpr ResolutionValues GetValues(unsigned resolution)
{
    return ResolutionValues{static_cast<uint16_t>(resolution & 0xFFFFu),
                            static_cast<uint16_t>(resolution >> 16)};
}

inline constexpr unsigned r432x240 = GetResolution({432, 240});
inline constexpr unsigned r640x360 = GetResolution({640, 360});
inline constexpr unsigned r864x480 = GetResolution({864, 480});
inline constexpr unsigned r1024x576 = GetResolution({1024, 576});
// Default of encoders, decoders, device records and the recorder's picture.
inline constexpr unsigned rHD = GetResolution({1280, 720});
// Initial size of a new colour converter.
inline constexpr unsigned rHD1080p = GetResolution({1920, 1080});
// The largest picture any resize or picture buffer accepts.
inline constexpr unsigned r3840x2160 = GetResolution({3840, 2160});

inline constexpr uint16_t MaxPictureWidth = 3840;
inline constexpr uint16_t MaxPictureHeight = 2160;

static_assert(rHD == 47187200u && rHD == 0x02D00500u);
static_assert(rHD1080p == 0x04380780u);
static_assert(r3840x2160 == 0x08700F00u);

} // namespace Video
