/*
 * Pins down the fixed values behind picture formats: how a width and height pack into one 32-bit
 * number and back, which text names map to which colour space, the numbers of some enum values,
 * and the bytes in a frame. The checks are pure function calls with no shared state, so they can
 * run in any order.
 */
#include "media/CodecType.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"

#include <gtest/gtest.h>

namespace
{

TEST(Resolution, PacksHeightHighWidthLow)
{
    // Height sits in the upper 16 bits and width in the lower: 720 is 0x02D0 and 1280 is 0x0500,
    // and 720 * 65536 + 1280 = 47187200.
    EXPECT_EQ(Video::GetResolution({1280, 720}), 0x02D00500u);
    EXPECT_EQ(Video::rHD, 47187200u);
    const auto v = Video::GetValues(0x02D00500u);
    EXPECT_EQ(v.width, 1280);
    EXPECT_EQ(v.height, 720);

    struct Case { uint16_t w, h; unsigned packed; };
    // The last two rows show that a zero in one half leaves the other intact.
    for (const Case& c : {Case{432, 240, 0x00F001B0u}, Case{640, 360, 0x01680280u},
                          Case{864, 480, 0x01E00360u}, Case{1024, 576, 0x02400400u},
                          Case{1920, 1080, 0x04380780u}, Case{3840, 2160, 0x08700F00u},
                          Case{0, 720, 0x02D00000u}, Case{1280, 0, 0x00000500u}})
    {
        EXPECT_EQ(Video::GetResolution({c.w, c.h}), c.packed) << c.w << "x" << c.h;
        const auto back = Video::GetValues(c.packed);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
    }
}

TEST(ColorSpace, TextNamesBothWays)
{
    struct Case { const char* text; Video::ColorSpace cs; };
    for (const Case& c : {Case{"MJPG", Video::ColorSpace::MJPG}, Case{"I420", Video::ColorSpace::I420},
                          Case{"YUYV", Video::ColorSpace::YUYV}, Case{"UYVU", Video::ColorSpace::UYVY},
                          Case{"RGB24", Video::ColorSpace::RGB24}, Case{"RGB32", Video::ColorSpace::RGB32}})
    {
        EXPECT_EQ(Video::ColorSpaceFromStr(c.text), c.cs) << c.text;
        EXPECT_EQ(Video::ColorSpaceToStr(c.cs), c.text);
    }
    // Names match exactly: another case, an extra character, a trailing space or an empty text
    // gives Unsupported.
    for (const char* other : {"UYVY", "rgb32", "RGB3", "", "I4200", "RGB32 ", "Unsupported"})
        EXPECT_EQ(Video::ColorSpaceFromStr(other), Video::ColorSpace::Unsupported) << other;
    EXPECT_EQ(Video::ColorSpaceToStr(Video::ColorSpace::Unsupported), "Unsupported");
    // Numbers outside the enum get the fallback name too.
    EXPECT_EQ(Video::ColorSpaceToStr(static_cast<Video::ColorSpace>(9)), "Unsupported");
    EXPECT_EQ(Video::ColorSpaceToStr(static_cast<Video::ColorSpace>(-1)), "Unsupported");
}

TEST(ColorSpace, NumbersAndSizes)
{
    EXPECT_EQ(static_cast<int>(Video::ColorSpace::I420), 1);
    EXPECT_EQ(static_cast<int>(Video::ColorSpace::RGB32), 5);
    EXPECT_EQ(static_cast<int>(Video::CodecType::VP8), 1);
    EXPECT_EQ(static_cast<int>(Audio::CodecType::Opus), 1);
    // RGB32 takes 4 bytes a pixel, I420 one and a half. RGB24 takes 3 with no row padding: 2 x 2
    // gives 12, where rows aligned to 4 bytes would give 16.
    EXPECT_EQ(Video::FrameBytes(Video::ColorSpace::RGB32, 1280, 720), 3686400u);
    EXPECT_EQ(Video::FrameBytes(Video::ColorSpace::I420, 1280, 720), 1382400u);
    EXPECT_EQ(Video::FrameBytes(Video::ColorSpace::RGB24, 2, 2), 12u);
}

} // namespace
