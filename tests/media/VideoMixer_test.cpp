#include "media/Resolution.h"
#include "media/VideoMixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace
{

using Transport::OwnedRTPPacket;

constexpr int kW = 1280;
constexpr int kH = 720;

// A picture of w x h whose every pixel holds `value` in all four bytes' low bits, with
// column and row folded in so a wrong offset shows.
uint32_t PixelOf(uint8_t value, int x, int y)
{
    return (uint32_t{value} << 24) | (static_cast<uint32_t>(y & 0xFFF) << 12) | static_cast<uint32_t>(x & 0xFFF);
}

OwnedRTPPacket Picture(uint8_t value, int w, int h)
{
    OwnedRTPPacket p(static_cast<uint32_t>(w * h * 4));
    auto* px = reinterpret_cast<uint32_t*>(p.Data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = PixelOf(value, x, y);
    p.size_ = p.capacity_;
    p.tag_ = Transport::RGB32;
    // Made for a w x h tile, as a tile's resizer stamps its pictures.
    p.width_ = static_cast<uint16_t>(w);
    p.height_ = static_cast<uint16_t>(h);
    return p;
}

uint32_t At(const OwnedRTPPacket& frame, int width, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, frame.Data() + (static_cast<size_t>(y) * width + x) * 4, 4);
    return v;
}

// A source that hands out queued pictures one per pull, as a jitter buffer does (it moves
// its own frame into the one it is given), and counts the pulls.
struct Source
{
    std::deque<OwnedRTPPacket> queue;
    int pulls = 0;

    Video::VideoMixer::FrameCallback Callback()
    {
        return [this](OwnedRTPPacket& out) {
            ++pulls;
            out.size_ = 0;
            if (queue.empty())
                return;
            out = std::move(queue.front());
            queue.pop_front();
        };
    }
};

class VideoMixerTest : public testing::Test
{
protected:
    OwnedRTPPacket Compose()
    {
        OwnedRTPPacket out(kW * kH * 4);
        mixer.GetFrame(out);
        return out;
    }

    Video::VideoMixer mixer;
};

struct ClipCase
{
    int x;
    int y;
    int w;
    int h;
    // Expected drawn area in the output and the source pixel at its top-left corner.
    int outLeft;
    int outTop;
    int outWidth;
    int outHeight;
    int srcLeft;
    int srcTop;
};

TEST_F(VideoMixerTest, ClipsPicturesAtEveryEdge)
{
    const std::vector<ClipCase> cases = {
        {100, 50, 100, 50, 100, 50, 100, 50, 0, 0},
        {-10, 0, 100, 50, 0, 0, 90, 50, 10, 0},     // columns 10 to 99 at output columns 0 to 89
        {1250, 700, 100, 50, 1250, 700, 30, 20, 0, 0}, // a 30 x 20 corner
        {0, -45, 100, 50, 0, 0, 100, 5, 0, 45},
        {-99, -49, 100, 50, 0, 0, 1, 1, 99, 49},
        {1280, 0, 100, 50, 0, 0, 0, 0, 0, 0},      // entirely outside: nothing
        {-100, 0, 100, 50, 0, 0, 0, 0, 0, 0},
        {0, 720, 100, 50, 0, 0, 0, 0, 0, 0},
        {-2147483647, -2147483647, 100, 50, 0, 0, 0, 0, 0, 0},
        {2147483647, 2147483647, 100, 50, 0, 0, 0, 0, 0, 0},
    };
    mixer.Start(kW, kH);
    for (const ClipCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ")");
        Source source;
        source.queue.push_back(Picture(7, c.w, c.h));
        mixer.AddInput(1, 10, source.Callback(), Video::GetResolution({uint16_t(c.w), uint16_t(c.h)}), c.x, c.y);
        const OwnedRTPPacket out = Compose();
        mixer.DeleteInput(1);

        int drawn = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (At(out, kW, x, y) != 0)
                {
                    ++drawn;
                    const bool inside = x >= c.outLeft && x < c.outLeft + c.outWidth && y >= c.outTop &&
                                        y < c.outTop + c.outHeight;
                    ASSERT_TRUE(inside) << "pixel drawn at " << x << ", " << y;
                    ASSERT_EQ(At(out, kW, x, y), PixelOf(7, c.srcLeft + x - c.outLeft, c.srcTop + y - c.outTop));
                }
        EXPECT_EQ(drawn, c.outWidth * c.outHeight);
    }
}

TEST(BlitRGB32, RefusesNullPointersAndEmptySizes)
{
    std::vector<uint8_t> src(16 * 16 * 4, 0xAB);
    std::vector<uint8_t> dst(16 * 16 * 4, 0);
    const std::vector<uint8_t> untouched = dst;
    Video::BlitRGB32_AVX(nullptr, 16, 16, 64, dst.data(), 16, 16, 64, 0, 0);
    Video::BlitRGB32_AVX(src.data(), 16, 16, 64, nullptr, 16, 16, 64, 0, 0);
    for (int bad : {0, -1})
    {
        Video::BlitRGB32_AVX(src.data(), bad, 16, 64, dst.data(), 16, 16, 64, 0, 0);
        Video::BlitRGB32_AVX(src.data(), 16, bad, 64, dst.data(), 16, 16, 64, 0, 0);
        Video::BlitRGB32_AVX(src.data(), 16, 16, bad, dst.data(), 16, 16, 64, 0, 0);
        Video::BlitRGB32_AVX(src.data(), 16, 16, 64, dst.data(), bad, 16, 64, 0, 0);
        Video::BlitRGB32_AVX(src.data(), 16, 16, 64, dst.data(), 16, bad, 64, 0, 0);
        Video::BlitRGB32_AVX(src.data(), 16, 16, 64, dst.data(), 16, 16, bad, 0, 0);
    }
    EXPECT_EQ(dst, untouched);
    // Strides wider than the rows leave the padding alone.
    std::vector<uint8_t> padded(4 * 80, 0);
    Video::BlitRGB32_AVX(src.data(), 16, 4, 64, padded.data(), 16, 4, 80, 0, 0);
    for (int row = 0; row < 4; ++row)
        for (int b = 0; b < 80; ++b)
            EXPECT_EQ(padded[row * 80 + b], b < 64 ? 0xAB : 0) << row << " " << b;
}

TEST_F(VideoMixerTest, KeepsTheLastPictureAndDrawsOnlyPicturesOfTheTilesSize)
{
    mixer.Start(kW, kH);
    Source source;
    mixer.AddInput(5, 1, source.Callback(), Video::GetResolution({320, 180}), 100, 100);

    // Nothing delivered yet: the background stays.
    EXPECT_EQ(At(Compose(), kW, 100, 100), 0u);

    source.queue.push_back(Picture(1, 320, 180));
    EXPECT_EQ(At(Compose(), kW, 100, 100), PixelOf(1, 0, 0));
    // No new picture: the last one is shown again.
    EXPECT_EQ(At(Compose(), kW, 419, 279), PixelOf(1, 319, 179));

    // A picture of another size than the tile's is not drawn, and it blanks the tile.
    source.queue.push_back(Picture(2, 640, 360));
    const OwnedRTPPacket wrong = Compose();
    EXPECT_EQ(At(wrong, kW, 100, 100), 0u);
    EXPECT_EQ(At(wrong, kW, 500, 300), 0u);
    source.queue.push_back(Picture(3, 320, 180));
    EXPECT_EQ(At(Compose(), kW, 100, 100), PixelOf(3, 0, 0));

    // A new resolution blanks the input until the first picture of the new size.
    mixer.SetInputResolution(5, Video::GetResolution({160, 90}));
    EXPECT_EQ(At(Compose(), kW, 100, 100), 0u);
    source.queue.push_back(Picture(4, 160, 90));
    const OwnedRTPPacket small = Compose();
    EXPECT_EQ(At(small, kW, 259, 189), PixelOf(4, 159, 89));
    EXPECT_EQ(At(small, kW, 260, 190), 0u);

    // A new position moves the last picture without a new one.
    mixer.SetInputPosition(5, 0, 0);
    const OwnedRTPPacket moved = Compose();
    EXPECT_EQ(At(moved, kW, 0, 0), PixelOf(4, 0, 0));
    EXPECT_EQ(At(moved, kW, 200, 150), 0u);

    // Resolution 0: the input is neither pulled nor drawn.
    mixer.SetInputResolution(5, 0);
    const int pulls = source.pulls;
    EXPECT_EQ(At(Compose(), kW, 0, 0), 0u);
    EXPECT_EQ(source.pulls, pulls);
}

// A re-lay to another shape of the same pixel count (360 x 180 -> 240 x 270): the pictures
// still queued for the old shape have the new byte count but not its rows, and drawn they
// would be sheared across the tile and the last of them kept while the stream is still.
TEST_F(VideoMixerTest, DrawsOnlyPicturesMadeForTheTilesShape)
{
    mixer.Start(kW, kH);
    Source source;
    mixer.AddInput(5, 1, source.Callback(), Video::GetResolution({360, 180}), 100, 100);
    source.queue.push_back(Picture(1, 360, 180));
    EXPECT_EQ(At(Compose(), kW, 459, 279), PixelOf(1, 359, 179));

    mixer.SetInputResolution(5, Video::GetResolution({240, 270}));
    source.queue.push_back(Picture(2, 360, 180));
    const OwnedRTPPacket stale = Compose();
    EXPECT_EQ(At(stale, kW, 100, 100), 0u);
    EXPECT_EQ(At(stale, kW, 339, 369), 0u);
    // The stream is still: nothing of the old shape is kept to be shown again.
    EXPECT_EQ(At(Compose(), kW, 100, 100), 0u);

    // A picture of unknown shape is not taken by its byte count either.
    OwnedRTPPacket unknown = Picture(3, 240, 270);
    unknown.width_ = 0;
    unknown.height_ = 0;
    source.queue.push_back(std::move(unknown));
    EXPECT_EQ(At(Compose(), kW, 100, 100), 0u);

    source.queue.push_back(Picture(4, 240, 270));
    const OwnedRTPPacket fresh = Compose();
    EXPECT_EQ(At(fresh, kW, 100, 100), PixelOf(4, 0, 0));
    EXPECT_EQ(At(fresh, kW, 339, 369), PixelOf(4, 239, 269));
    EXPECT_EQ(At(Compose(), kW, 339, 369), PixelOf(4, 239, 269));
}

TEST_F(VideoMixerTest, LaterInputsAreDrawnOverEarlierOnes)
{
    mixer.Start(kW, kH);
    Source a;
    Source b;
    a.queue.push_back(Picture(1, 100, 100));
    b.queue.push_back(Picture(2, 100, 100));
    mixer.AddInput(1, 1, a.Callback(), Video::GetResolution({100, 100}), 0, 0);
    mixer.AddInput(2, 2, b.Callback(), Video::GetResolution({100, 100}), 50, 50);
    const OwnedRTPPacket out = Compose();
    EXPECT_EQ(At(out, kW, 49, 49), PixelOf(1, 49, 49));
    EXPECT_EQ(At(out, kW, 50, 50), PixelOf(2, 0, 0));
    EXPECT_EQ(At(out, kW, 99, 99), PixelOf(2, 49, 49));

    // Removing the first keeps the second in place and order.
    mixer.DeleteInput(1);
    mixer.DeleteInput(99);
    EXPECT_EQ(mixer.InputCount(), 1u);
    const OwnedRTPPacket after = Compose();
    EXPECT_EQ(At(after, kW, 49, 49), 0u);
    EXPECT_EQ(At(after, kW, 50, 50), PixelOf(2, 0, 0));
}

TEST_F(VideoMixerTest, AddingAnIdTwiceKeepsTheFirstRecordAndCallback)
{
    mixer.Start(kW, kH);
    Source first;
    Source second;
    first.queue.push_back(Picture(1, 64, 64));
    second.queue.push_back(Picture(2, 64, 64));
    mixer.AddInput(9, 1, first.Callback(), Video::GetResolution({64, 64}), 0, 0);
    mixer.AddInput(9, 2, second.Callback(), Video::GetResolution({32, 32}), 500, 500);
    EXPECT_EQ(mixer.InputCount(), 1u);
    const OwnedRTPPacket out = Compose();
    EXPECT_EQ(At(out, kW, 63, 63), PixelOf(1, 63, 63));
    EXPECT_EQ(At(out, kW, 500, 500), 0u);
    EXPECT_EQ(first.pulls, 1);
    EXPECT_EQ(second.pulls, 0);
}

TEST_F(VideoMixerTest, StoppedOrShortOutputsAreLeftAlone)
{
    Source source;
    source.queue.push_back(Picture(1, 64, 64));
    mixer.AddInput(1, 1, source.Callback(), Video::GetResolution({64, 64}), 0, 0);

    // Stopped: the output is untouched and the callbacks are not called.
    EXPECT_EQ(At(Compose(), kW, 0, 0), 0u);
    EXPECT_EQ(source.pulls, 0);

    // The first Start sets the size; a second one while running keeps it.
    mixer.Start(640, 360);
    mixer.Start(kW, kH);
    EXPECT_EQ(mixer.GetResolution(), Video::GetResolution({640, 360}));

    // An output smaller than one picture of the output size is refused, not overrun.
    OwnedRTPPacket tooSmall(640 * 360 * 4 - 1);
    mixer.GetFrame(tooSmall);
    EXPECT_EQ(source.pulls, 0);
    OwnedRTPPacket none;
    mixer.GetFrame(none);
    EXPECT_EQ(source.pulls, 0);

    mixer.Stop();
    EXPECT_FALSE(mixer.IsStarted());
    EXPECT_EQ(mixer.InputCount(), 1u);
    mixer.ClearInputs();
    EXPECT_EQ(mixer.InputCount(), 0u);
}

} // namespace
