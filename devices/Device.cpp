/*
 * Fills the device lists and picks a camera's picture size and frame format. GetBestResolution
 * turns a wanted height into a packed resolution, which GetBestColorSpace then looks up in the
 * same list.
 */
#include "devices/Device.h"

#include "devices/PACommon.h"
#include "devices/V4LCommon.h"
#include "toolkit/locale_selector.h"

namespace Client
{

void LoadCameras(std::vector<Device>& list)
{
    V4L::GetCameras(list);
    Device screen;
    screen.type = Proto::DeviceType::Demonstration;
    screen.name = lyr::locale("device", "screen_capturer");
    list.push_back(std::move(screen));
}

bool LoadMicrophones(std::vector<Device>& list)
{
    return PA::GetMicrophones(list);
}

unsigned GetBestResolution(const std::vector<Video::VideoFormat>& formats, unsigned short height)
{
    unsigned best = 0;
    for (const auto& format : formats)
    {
        // Height sits in the upper 16 bits: 1280 x 720 is packed as 47187200, and the two halves
        // come apart here.
        const unsigned h = format.resolution >> 16;
        const unsigned w = format.resolution & 0xFFFFu;
        if (h != height)
            continue;
        // Kept as the fallback: 640 x 480 gives exactly 0.75, so the search goes on for a wider
        // size.
        best = format.resolution;
        // Wider than 4:3 wins at once; exactly 4:3 only when nothing wider has that height.
        if (w != 0 && static_cast<double>(h) / w < 0.75)
            return best;
    }
    return best;
}

Video::ColorSpace GetBestColorSpace(const std::vector<Video::VideoFormat>& formats, unsigned int resolution)
{
    // The first entry of that size decides, even when its format list is empty; front() is the
    // lowest because the list is kept ascending.
    for (const auto& format : formats)
        if (format.resolution == resolution)
            return format.color_spaces.empty() ? Video::ColorSpace::Unsupported : format.color_spaces.front();
    return Video::ColorSpace::Unsupported;
}

} // namespace Client
