// The tile controls drawn in a real window on a 1920 x 1080 Xvfb managed by openbox, read
// back from the server pixel by pixel: the sound-level indicator's bars, the video tile's
// black start, its pictures (fitting ones drawn, others stretched from the last), caption,
// speaker frame and avatar; and a shared screen that crossed the test media relay drawn by
// its renderer session's tile.

#include "devices/CaptureVideoSession.h"
#include "devices/RendererAudioSession.h"
#include "devices/RendererVideoSession.h"
#include "devices/SoundIndicator.h"
#include "devices/VideoRenderer.h"

#include "app/TimeMeter.h"
#include "media/AudioMixer.h"
#include "media/JB.h"
#include "media/Resolution.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlainWindowTheme.h"
#include "tests/support/RootPainter.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "tests/support/XvfbDisplay.h"
#include "toolkit/listener.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace
{

using namespace std::chrono_literals;

constexpr uint32_t kBackground = 0x203040;

// A 16-bit stereo PCM frame of 20 ms at 48 kHz, every sample pair the same.
std::vector<uint8_t> Pcm(int16_t left, int16_t right, size_t pairs = 960)
{
    std::vector<uint8_t> bytes(pairs * 4);
    for (size_t i = 0; i < pairs; ++i)
    {
        std::memcpy(&bytes[i * 4], &left, 2);
        std::memcpy(&bytes[i * 4 + 2], &right, 2);
    }
    return bytes;
}

void Feed(Transport::ISocket& sink, const std::vector<uint8_t>& pcm)
{
    sink.Send(Transport::RTPPacket(pcm.data(), static_cast<unsigned>(pcm.size())), nullptr);
}

// An RGB32 picture (blue, green, red, unused) of four quadrants of 0xRRGGBB colours, made
// for a tile of its size.
Transport::OwnedRTPPacket Quadrants(int w, int h, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Transport::OwnedRTPPacket frame(static_cast<uint32_t>(w * h * 4));
    frame.size_ = frame.capacity_;
    frame.width_ = static_cast<uint16_t>(w);
    frame.height_ = static_cast<uint16_t>(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint32_t rgb = y < h / 2 ? (x < w / 2 ? a : b) : (x < w / 2 ? c : d);
            uint8_t* p = frame.Data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = rgb & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
            p[3] = 0;
        }
    return frame;
}

// A frame source as a tile's jitter buffer is one: one frame per pull, none when empty.
class FrameFeed
{
public:
    void Push(Transport::OwnedRTPPacket frame)
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    size_t Queued() const
    {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    VideoRenderer::IVideoRenderer::FrameSource Source()
    {
        return [this](Transport::OwnedRTPPacket& out) {
            std::lock_guard lock(mutex_);
            if (frames_.empty())
            {
                out.size_ = 0;
                return;
            }
            out = std::move(frames_.front());
            frames_.pop_front();
        };
    }

private:
    mutable std::mutex mutex_;
    std::deque<Transport::OwnedRTPPacket> frames_;
};

class TileTest : public tqtest::DesktopWindowTest
{
protected:
    static void SetUpTestSuite() { lyr::set_default_theme_from_json("tile-probe", tqtest::PlainWindowTheme(kBackground)); }

    std::shared_ptr<lyr::window> Open()
    {
        auto w = DesktopWindowTest::Open({origin, origin, origin + 600, origin + 400});
        if (!w)
            return nullptr;
        // Mapped and painted: the background shows at a spot no control will cover.
        tqtest::WaitUntil([&] { return Repainted(w, {0, 0, 600, 400}, true) && PixelAt(w, 590, 390) == kBackground; },
                          10s);
        return w;
    }

    // Asks the window to repaint the area, as the renderer grid's timer does, and waits
    // until the event thread has done it, so repaints never queue up behind each other.
    bool Repainted(const std::shared_ptr<lyr::window>& w, lyr::rect area, bool clear = false)
    {
        w->redraw(area, clear);
        return RunOnEventThread(w, [] {});
    }

    void OnUi(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
    {
        ASSERT_TRUE(RunOnEventThread(w, std::move(call)));
    }

    // Pixels of that colour inside the area.
    size_t Count(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t colour, int tolerance = 0)
    {
        return static_cast<size_t>(CountColour(w, area, colour, tolerance));
    }

    // Repaints the area until the pixel holds the colour.
    bool Shows(const std::shared_ptr<lyr::window>& w, lyr::rect area, int x, int y, std::uint32_t colour,
               int tolerance = 0)
    {
        return tqtest::WaitUntil(
            [&] { return Repainted(w, area) && tqtest::ColorNear(PixelAt(w, x, y), colour, tolerance); }, 10s);
    }
};

// ---- sound-level indicator ----

TEST(SoundIndicatorLevels, EachFrameGivesTheSumsOfItsSamplesAboveTheThreshold)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> pcm;
        Client::SoundIndicator::Level level;
    };
    std::vector<uint8_t> odd = Pcm(1000, 1000, 2);
    odd.push_back(0x7F); // a torn last pair is not read
    const Case cases[] = {
        {"silence", Pcm(0, 0), {0, 0}},
        {"501 left, -20000 right", Pcm(501, -20000), {960 * 501, 0}},
        {"500 is not above the threshold", Pcm(500, 500), {0, 0}},
        {"loudest", Pcm(32767, 32767), {960 * 32767, 960 * 32767}},
        {"two pairs and a torn byte", odd, {2000, 2000}},
        // 100 000 pairs of the loudest sample exceed 32 bits: held at the largest level.
        {"oversized frame", Pcm(32767, 0, 100000), {2147483647, 0}},
        {"empty", {}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        Client::SoundIndicator meter;
        Feed(meter, c.pcm);
        const auto history = meter.History();
        ASSERT_EQ(history.size(), 1u) << c.what;
        EXPECT_EQ(history.back(), c.level) << c.what;
    }
}

TEST(SoundIndicatorLevels, TheHistoryKeepsOneWidthOfTheNewestFrames)
{
    Client::SoundIndicator meter; // no window: frames are still recorded
    for (int i = 0; i < 300; ++i)
        Feed(meter, Pcm(static_cast<int16_t>(501 + i), 0));
    auto history = meter.History();
    ASSERT_EQ(history.size(), 256u);
    EXPECT_EQ(history.front().first, 960 * (501 + 44));
    EXPECT_EQ(history.back().first, 960 * (501 + 299));

    meter.set_position({10, 10, 110, 50});
    history = meter.History();
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front().first, 960 * (501 + 200));
    EXPECT_EQ(history.back().first, 960 * (501 + 299));
    Feed(meter, Pcm(0, 0));
    EXPECT_EQ(meter.History().size(), 100u);
}

TEST(SoundIndicatorLevels, TrimmingWhileAMediaThreadFeedsKeepsTheHistoryWhole)
{
    Client::SoundIndicator meter;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const auto pcm = Pcm(1000, 1000);
        while (!done.load())
            Feed(meter, pcm);
    });
    for (int i = 0; i < 2000; ++i)
        meter.set_position({0, 0, 1 + i % 300, 40});
    done = true;
    feeder.join();
    EXPECT_LE(meter.History().size(), 300u);
}

TEST_F(TileTest, IndicatorBarsRiseFromTheCentreCappedAtHalfWithTheNewestInYellow)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    auto meter = std::make_shared<Client::SoundIndicator>();
    // 100 x 40: centre line 280, half height 20, 1 pixel per 1 000 000 of level.
    const lyr::rect area{50, 260, 150, 300};
    OnUi(w, [&] { w->add_control(meter, area); });

    Feed(*meter, Pcm(20000, 0));     // 19 200 000 left: 19 pixels up, nothing down
    Feed(*meter, Pcm(32767, 32767)); // beyond half: capped at 20 both ways
    EXPECT_TRUE(Shows(w, area, 51, 260, Client::SoundIndicator::NewestBarColor)) << tqtest::ColorName(PixelAt(w, 51, 260));
    EXPECT_EQ(PixelAt(w, 51, 299), Client::SoundIndicator::NewestBarColor);
    EXPECT_EQ(PixelAt(w, 51, 259), kBackground);

    EXPECT_EQ(PixelAt(w, 50, 261), Client::SoundIndicator::BarColor);
    EXPECT_EQ(PixelAt(w, 50, 280), Client::SoundIndicator::BarColor);
    EXPECT_EQ(PixelAt(w, 50, 260), kBackground);
    EXPECT_EQ(PixelAt(w, 50, 281), kBackground);
    EXPECT_EQ(PixelAt(w, 52, 280), kBackground) << "a column per frame, no more";

    // A silent frame is one pixel on the centre line; the yellow moves to it.
    Feed(*meter, Pcm(0, 0));
    EXPECT_TRUE(Shows(w, area, 52, 280, Client::SoundIndicator::NewestBarColor));
    EXPECT_EQ(PixelAt(w, 52, 279), kBackground);
    EXPECT_EQ(PixelAt(w, 52, 281), kBackground);
    EXPECT_TRUE(Shows(w, area, 51, 260, Client::SoundIndicator::BarColor));
    OnUi(w, [&] { w->remove_control(meter); });
}

// ---- video renderer control ----

constexpr lyr::rect kTile{20, 60, 340, 240}; // 320 x 180
constexpr int kTileW = 320, kTileH = 180;

class VideoTile : public TileTest
{
protected:
    std::shared_ptr<VideoRenderer::VideoRenderer> Add(const std::shared_ptr<lyr::window>& w, std::string_view name,
                                                      Proto::DeviceType type = Proto::DeviceType::Camera)
    {
        auto tile = std::make_shared<VideoRenderer::VideoRenderer>();
        tile->SetName(name);
        tile->SetDeviceType(type);
        tile->SetResizeCallback([this](int width, int height) {
            std::lock_guard lock(sizes_mutex_);
            sizes_.emplace_back(width, height);
        });
        OnUi(w, [&] {
            w->add_control(tile, kTile);
            tile->Start(feed_.Source());
        });
        return tile;
    }
    // The caption's area: the name is drawn 25 pixels above the tile's bottom.
    static lyr::rect Caption(lyr::rect tile) { return {tile.left, tile.bottom - 26, tile.left + 200, tile.bottom}; }

    FrameFeed feed_;
    std::mutex sizes_mutex_;
    std::vector<std::pair<int, int>> sizes_;
};

TEST_F(VideoTile, BeforeTheFirstFrameTheTileIsBlackWithItsCaption)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    struct Case
    {
        const char* name;
        bool caption;
    };
    const Case cases[] = {{"Alice", true}, {"room consolidator 2", false}};
    for (const auto& c : cases)
    {
        const auto tile = Add(w, c.name);
        EXPECT_TRUE(Shows(w, kTile, 180, 120, 0x000000)) << c.name << ": " << tqtest::ColorName(PixelAt(w, 180, 120));
        EXPECT_EQ(PixelAt(w, 335, 65), 0x000000u);
        const size_t text = Count(w, Caption(kTile), VideoRenderer::VideoRenderer::TextColor);
        const size_t shadow = Count(w, Caption(kTile), VideoRenderer::VideoRenderer::ShadowColor);
        if (c.caption)
        {
            EXPECT_GT(text, 3u) << c.name;
            EXPECT_GT(shadow, 5u) << c.name;
        }
        else
        {
            EXPECT_EQ(text, 0u) << c.name;
            EXPECT_EQ(shadow, 0u) << c.name;
        }
        // Stopped, the tile leaves its window and its place shows the background again.
        OnUi(w, [&] { tile->Stop(); });
        bool held = true;
        OnUi(w, [&] {
            held = std::find(w->controls().begin(), w->controls().end(),
                             std::static_pointer_cast<lyr::i_control>(tile)) != w->controls().end();
        });
        EXPECT_FALSE(held);
        EXPECT_TRUE(tile->parent().expired());
        EXPECT_TRUE(Shows(w, kTile, 180, 120, kBackground)) << tqtest::ColorName(PixelAt(w, 180, 120));
    }
    {
        std::lock_guard lock(sizes_mutex_);
        EXPECT_EQ(sizes_.front(), std::make_pair(kTileW, kTileH)) << "the tile reports its size when placed";
    }
}

TEST_F(VideoTile, ACaptionWiderThanItsTileIsShortenedAndKeepsItsMarginOnTheRight)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    // Wider than the 320-pixel tile at the caption's font: cut at the tile's edge, its last
    // letters would be halves; shortened, it ends 10 pixels before the edge as it starts
    // 10 pixels after the left one.
    const auto tile = Add(w, "Maximilian Wolfgang Montgomery-Worthington of Westminster");
    const lyr::rect caption{kTile.left, kTile.bottom - 26, kTile.right, kTile.bottom};
    const lyr::rect margin{kTile.right - 9, kTile.bottom - 26, kTile.right, kTile.bottom};
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, caption, VideoRenderer::VideoRenderer::TextColor) > 3; }, 10s));
    EXPECT_EQ(Count(w, margin, VideoRenderer::VideoRenderer::TextColor), 0u);
    EXPECT_EQ(Count(w, margin, VideoRenderer::VideoRenderer::ShadowColor), 0u);
    EXPECT_EQ(tile->GetName(), "Maximilian Wolfgang Montgomery-Worthington of Westminster");
    OnUi(w, [&] { tile->Stop(); });
}

TEST_F(VideoTile, FittingFramesAreDrawnAndDuringAResizeTheLastPictureIsStretched)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    const auto tile = Add(w, "Bob");
    feed_.Push(Quadrants(kTileW, kTileH, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF));
    struct Probe
    {
        int x, y;
        uint32_t colour;
    };
    const Probe first[] = {{100, 105, 0xFF0000}, {260, 105, 0x00FF00}, {100, 195, 0x0000FF}, {260, 195, 0xFFFFFF}};
    for (const auto& p : first)
        EXPECT_TRUE(Shows(w, kTile, p.x, p.y, p.colour)) << p.x << "," << p.y << " " << tqtest::ColorName(PixelAt(w, p.x, p.y));

    // A frame of another size is not drawn: the picture stays.
    feed_.Push(Quadrants(100, 100, 0x000000, 0x000000, 0x000000, 0x000000));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Repainted(w, kTile) && feed_.Queued() == 0; }, 10s));
    EXPECT_EQ(PixelAt(w, 100, 105), 0xFF0000u);

    // Grown to 480 x 270 while frames of the old size still arrive: the last picture is
    // stretched to the new size.
    const lyr::rect grown{20, 60, 500, 330};
    OnUi(w, [&] { tile->set_position(grown); });
    {
        std::lock_guard lock(sizes_mutex_);
        EXPECT_EQ(sizes_.back(), std::make_pair(480, 270));
    }
    feed_.Push(Quadrants(kTileW, kTileH, 0x000000, 0x000000, 0x000000, 0x000000));
    const Probe stretched[] = {{140, 127, 0xFF0000}, {380, 127, 0x00FF00}, {140, 262, 0x0000FF}, {380, 262, 0xFFFFFF}};
    for (const auto& p : stretched)
        EXPECT_TRUE(Shows(w, grown, p.x, p.y, p.colour, 8)) << p.x << "," << p.y << " " << tqtest::ColorName(PixelAt(w, p.x, p.y));

    // Then frames of the new size are drawn as they come.
    feed_.Push(Quadrants(480, 270, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x808080));
    const Probe second[] = {{140, 127, 0xFF00FF}, {380, 127, 0x00FFFF}, {140, 262, 0xFFFF00}, {380, 262, 0x808080}};
    for (const auto& p : second)
        EXPECT_TRUE(Shows(w, grown, p.x, p.y, p.colour)) << p.x << "," << p.y << " " << tqtest::ColorName(PixelAt(w, p.x, p.y));
    // What the tile holds is a picture and a stretch of the tile's size, not the largest
    // picture a stream can have.
    size_t bytes = 0;
    OnUi(w, [&] { bytes = tile->PictureBytes(); });
    EXPECT_LE(bytes, 2u * 480 * 270 * 4);
    OnUi(w, [&] { tile->Stop(); });
    OnUi(w, [&] { bytes = tile->PictureBytes(); });
    EXPECT_EQ(bytes, 0u);
}

// A tile that changes shape but not its pixel count (360 x 180 -> 240 x 270, 64 800 each)
// while its jitter buffer still holds pictures made for the old shape: those have the byte
// count the new shape wants, and drawn at the new width each row would run on into the next,
// the picture sheared. The tile draws only frames made for its present shape: the left edge
// of a picture whose left half is red and right half blue never shows blue.
TEST_F(VideoTile, AFrameMadeForTheOldShapeIsNotDrawnAfterAChangeToTheSamePixelCount)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    // As a renderer session wires its tile: the resizer scales to the size the tile reports
    // and hands its pictures to the jitter buffer the tile pulls from.
    Common::TimeMeter clock;
    JB::JB jb(clock);
    jb.Start(JB::Video, "Frank");
    Video::Resizer resizer;
    resizer.SetResolution(Video::GetResolution({320, 180}));
    resizer.SetReceiver(&jb);
    ASSERT_TRUE(resizer.Start());
    const lyr::rect wide{20, 60, 380, 240}, tall{20, 60, 260, 330}, both{20, 60, 380, 330};
    auto tile = std::make_shared<VideoRenderer::VideoRenderer>();
    tile->SetResizeCallback([&resizer](int width, int height) { resizer.SetSize(width, height); });
    OnUi(w, [&] {
        w->add_control(tile, wide);
        tile->Start([&jb](Transport::OwnedRTPPacket& out) { jb.GetFrame(out); });
    });
    const auto picture = Quadrants(320, 180, 0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF);
    const auto send = [&] { resizer.Send(picture.AsPacket(), nullptr); };
    // The scaler may leave a colour a step or two off.
    constexpr int near = 8;
    send();
    EXPECT_TRUE(Shows(w, wide, 25, 150, 0xFF0000, near)) << tqtest::ColorName(PixelAt(w, 25, 150));
    EXPECT_TRUE(tqtest::ColorNear(PixelAt(w, 375, 150), 0x0000FF, near));

    // Five pictures of the wide shape queued, then the tile turns tall and draws until its
    // buffer is empty, each drawing read back before the next.
    for (int i = 0; i < 5; ++i)
        send();
    OnUi(w, [&] { tile->set_position(tall); });
    const lyr::rect left_edge{20, 60, 28, 330};
    for (int i = 0; i < 20 && jb.GetQueueSize() > 0; ++i)
    {
        w->redraw(both, false);
        Drawn(w);
        EXPECT_EQ(Count(w, left_edge, 0x0000FF, near), 0u) << "repaint " << i;
    }
    EXPECT_EQ(jb.GetQueueSize(), 0u);

    // A picture made for the tall shape is drawn: 135 rows of it, black below.
    send();
    EXPECT_TRUE(Shows(w, tall, 25, 250, 0x000000)) << tqtest::ColorName(PixelAt(w, 25, 250));
    EXPECT_TRUE(tqtest::ColorNear(PixelAt(w, 25, 150), 0xFF0000, near));
    EXPECT_TRUE(tqtest::ColorNear(PixelAt(w, 255, 150), 0x0000FF, near));
    OnUi(w, [&] { tile->Stop(); });
}

// The tile counts the new pictures it draws (a frame that does not fit is not drawn, and a
// repaint without a new frame draws nothing new) and says so in the system log, at most
// once a second and only when the count moved: what a look at a slow conference, or a
// measurement of one, reads to see how many frames reached the screen.
TEST_F(VideoTile, TheNewPicturesDrawnAreCountedInTheSystemLog)
{
    tqtest::LogCapture system("System");
    const auto w = Open();
    ASSERT_TRUE(w);
    const auto tile = Add(w, "Carol");
    for (const uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu})
    {
        feed_.Push(Quadrants(kTileW, kTileH, colour, colour, colour, colour));
        EXPECT_TRUE(Shows(w, kTile, 100, 105, colour)) << tqtest::ColorName(colour);
    }
    feed_.Push(Quadrants(100, 100, 0x000000, 0x000000, 0x000000, 0x000000));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Repainted(w, kTile) && feed_.Queued() == 0; }, 10s));
    // The grid's timer repaints on; the line with the last count follows within a second.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return Repainted(w, kTile) && system.Contains("VideoRenderer[Carol,0] :: frames decoded 0, drawn 3"); },
        10s));
    EXPECT_FALSE(system.Contains("drawn 4"));
    OnUi(w, [&] { tile->Stop(); });
}

TEST_F(VideoTile, ASpeakerGetsAGreenFrameAndCaptionUntilTheNextStart)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    const auto tile = Add(w, "Carol");
    OnUi(w, [&] { tile->SetSpeak(true); });
    const lyr::rect around{kTile.left, kTile.top, kTile.right + 1, kTile.bottom + 1};
    EXPECT_TRUE(Shows(w, around, 20, 150, VideoRenderer::VideoRenderer::SpeakColor)) << tqtest::ColorName(PixelAt(w, 20, 150));
    EXPECT_EQ(PixelAt(w, 340, 150), VideoRenderer::VideoRenderer::SpeakColor);
    EXPECT_EQ(PixelAt(w, 180, 60), VideoRenderer::VideoRenderer::SpeakColor);
    EXPECT_EQ(PixelAt(w, 180, 240), VideoRenderer::VideoRenderer::SpeakColor);
    EXPECT_EQ(PixelAt(w, 21, 150), 0x000000u) << "the outline is one pixel wide";
    EXPECT_GT(Count(w, Caption(kTile), VideoRenderer::VideoRenderer::SpeakColor), 3u);
    EXPECT_EQ(Count(w, Caption(kTile), VideoRenderer::VideoRenderer::TextColor), 0u);

    // A new start forgets the speaker.
    OnUi(w, [&] {
        tile->Stop();
        w->add_control(tile, kTile);
        tile->Start(feed_.Source());
    });
    EXPECT_FALSE(tile->GetSpeak());
    EXPECT_TRUE(Shows(w, kTile, 180, 120, 0x000000));
    OnUi(w, [] {});
    EXPECT_TRUE(Shows(w, around, 20, 150, 0x000000)) << tqtest::ColorName(PixelAt(w, 20, 150));
    EXPECT_GT(Count(w, Caption(kTile), VideoRenderer::VideoRenderer::TextColor), 3u);
}

TEST_F(VideoTile, AnAvatarShowsItsGlyphAndTheMembersSoundLevelWhileTheSessionLives)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    const auto tile = Add(w, "Dave", Proto::DeviceType::Avatar);
    constexpr uint32_t grey = VideoRenderer::VideoRenderer::AvatarColor;
    EXPECT_TRUE(Shows(w, kTile, 335, 65, grey)) << tqtest::ColorName(PixelAt(w, 335, 65));
    // The glyph at the top left, in the text colour.
    EXPECT_GT(Count(w, {20, 60, 200, 215}, VideoRenderer::VideoRenderer::TextColor), 100u);
    // The meter's band (155 to 215, centre 185) is empty without an audio session.
    EXPECT_EQ(PixelAt(w, 22, 213), grey);
    EXPECT_GT(Count(w, Caption(kTile), VideoRenderer::VideoRenderer::TextColor), 3u);

    // The member's sound, as the audio session's jitter buffer holds it.
    tqtest::LogCapture system("System");
    Common::TimeMeter clock;
    Audio::AudioMixer mixer;
    auto audio = std::make_shared<RendererSession::RendererAudioSession>(clock, mixer);
    audio->SetMy(true);
    audio->SetClientId(44);
    audio->Start(3003, 4004, 12, "");
    for (int i = 0; i < 4; ++i)
        Feed(*audio->GetJB(), Pcm(30000, 30000));
    OnUi(w, [&] {
        tile->SetId(11, 44);
        tile->SetAudioSession(audio);
    });
    EXPECT_TRUE(system.Contains("VideoRenderer :: SetAudioSession :: device_id: 11, client_id: 44 set the audio "
                                "renderer session, device_id: 12, client_id: 44"));
    // Every redraw peeks the same frame: the bars fill the band from the left, capped at
    // half the meter's height each way.
    auto bar = [](uint32_t c) {
        return c == Client::SoundIndicator::BarColor || c == Client::SoundIndicator::NewestBarColor;
    };
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return Repainted(w, kTile) && bar(PixelAt(w, 22, 213)) && bar(PixelAt(w, 22, 156)); }, 10s))
        << tqtest::ColorName(PixelAt(w, 22, 213));
    EXPECT_EQ(PixelAt(w, 22, 153), grey) << "above the meter's band";
    EXPECT_EQ(audio->GetJB()->GetQueueSize(), 4u) << "the tile only peeks";

    // The session gone, the tile is left without a meter.
    audio->Stop();
    audio.reset();
    EXPECT_TRUE(Shows(w, kTile, 22, 213, grey)) << tqtest::ColorName(PixelAt(w, 22, 213));
    OnUi(w, [&] { tile->SetAudioSession({}); });
    EXPECT_TRUE(system.Contains("VideoRenderer :: SetAudioSession :: device_id: 11, client_id: 44 remove the audio "
                                "renderer session"));
}

// The frames a tile is fed: its own size up to the largest picture, beyond that the largest
// picture of the tile's shape.
TEST(VideoTileFrames, ATileLargerThanTheLargestPictureIsFedTheLargestOfItsShape)
{
    struct Case
    {
        int w, h;
        std::pair<int, int> frames;
    };
    for (const Case& c : {Case{640, 360, {640, 360}}, Case{3840, 2160, {3840, 2160}}, Case{5120, 2880, {3840, 2160}},
                          Case{5000, 3000, {3600, 2160}}, Case{3841, 100, {3840, 99}}, Case{100, 4320, {50, 2160}}})
    {
        EXPECT_EQ(VideoRenderer::VideoRenderer::FrameSize(c.w, c.h), c.frames) << c.w << "x" << c.h;
    }
}

// A full-screen tile on a display larger than the largest picture starts, draws black until
// frames come, then the largest picture of its shape stretched, and raises nothing.
TEST_F(VideoTile, ATileLargerThanTheLargestPictureStartsAndDrawsThePictureStretched)
{
    const auto w = Open();
    ASSERT_TRUE(w);
    devtest::NotifyLog notes;
    auto tile = std::make_shared<VideoRenderer::VideoRenderer>();
    tile->SetName("Eve");
    tile->SetId(21, 5);
    tile->SetDeviceNotifyCallback(notes.Callback());
    const lyr::rect huge{0, 0, 5000, 3000};
    OnUi(w, [&] {
        w->add_control(tile, huge);
        tile->Start(feed_.Source());
    });
    EXPECT_TRUE(tile->Started());
    EXPECT_TRUE(Shows(w, huge, 100, 100, VideoRenderer::VideoRenderer::BlackColor));
    // The frames of 3600 x 2160 its session's resizer makes for it: the top-left quadrant
    // covers what the window shows of the tile.
    feed_.Push(Quadrants(3600, 2160, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF));
    EXPECT_TRUE(Shows(w, huge, 100, 100, 0xFF0000, 8)) << tqtest::ColorName(PixelAt(w, 100, 100));
    EXPECT_TRUE(Shows(w, huge, 500, 300, 0xFF0000, 8));
    EXPECT_TRUE(notes.All().empty());
    OnUi(w, [&] { tile->Stop(); });
    EXPECT_TRUE(tile->parent().expired());

    // A tile that was never put in a window stops, and goes, without one.
    auto loose = std::make_shared<VideoRenderer::VideoRenderer>();
    loose->set_position(kTile);
    loose->Start(feed_.Source());
    EXPECT_TRUE(loose->Started());
    loose->Stop();
    EXPECT_FALSE(loose->Started());
    loose->Start(feed_.Source());
    loose.reset(); // destroyed while started
}

// ---- a shared screen through the relay, drawn by its session's tile ----

constexpr const char* kTileKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr unsigned kTileAuthor = 1001;
constexpr unsigned kTileReceiver = 2002;

class ScreenTile : public VideoTile
{
protected:
    void SetUp() override
    {
        VideoTile::SetUp();
        ASSERT_FALSE(screen_.name().empty());
        ASSERT_TRUE(painter_.ok());
        painter_.Quadrants(0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
        // The capture reads the screen of DISPLAY; the tile's window stays on the desktop.
        ::setenv("DISPLAY", screen_.name().c_str(), 1);
        relay_.Route(kTileReceiver, kTileAuthor);
    }
    void TearDown() override
    {
        ::setenv("DISPLAY", desktop_->name().c_str(), 1);
        VideoTile::TearDown();
    }

    bool TileShows(const std::shared_ptr<lyr::window>& w, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        // The middle of each quadrant of the 320 x 180 tile.
        return Shows(w, kTile, 100, 105, a, 48) && Shows(w, kTile, 260, 105, b, 48) &&
               Shows(w, kTile, 100, 195, c, 48) && Shows(w, kTile, 260, 195, d, 48);
    }

    tqtest::XvfbDisplay screen_{"1280x720x24"};
    tqtest::RootPainter painter_{screen_.name()};
    tqtest::TestMediaRelay relay_;
    Common::TimeMeter clock_;
    devtest::NotifyLog notes_;
};

TEST_F(ScreenTile, TheCapturedScreenIsDrawnInTheRemoteTileAndRecoversAfterALostChunk)
{
    tqtest::LogCapture system("System");
    auto capture = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
    capture->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
    capture->SetDeviceNotifyCallback(notes_.Callback());
    capture->SetResolution(Video::rHD);
    capture->SetRTPParams("127.0.0.1", relay_.Port());

    auto renderer = std::make_shared<RendererSession::RendererVideoSession>(clock_);
    renderer->SetName("shared screen");
    renderer->SetDeviceType(Proto::DeviceType::Demonstration);
    renderer->SetResolution(Video::rHD);
    renderer->SetDeviceNotifyCallback(notes_.Callback());
    renderer->SetRTPParams("127.0.0.1", relay_.Port());
    const auto tile = renderer->GetControl();
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->GetDeviceType(), Proto::DeviceType::Demonstration);

    const auto w = Open();
    ASSERT_TRUE(w);
    OnUi(w, [&] {
        w->add_control(tile, kTile); // the tile tells the session's resizer its size
        renderer->Start(kTileReceiver, kTileAuthor, 7, kTileKey);
    });
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kTileReceiver); }));
    capture->Start(kTileAuthor, Video::ColorSpace::I420, 7, kTileKey);
    ASSERT_TRUE(capture->Started());

    EXPECT_TRUE(TileShows(w, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF));
    EXPECT_GT(Count(w, Caption(kTile), VideoRenderer::VideoRenderer::TextColor), 3u) << "the member's name";
    // The tile's line counts the frames its session decoded beside the pictures it drew:
    // every picture drawn was decoded, and some were.
    uint64_t decoded = 0, drawn = 0;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            Repainted(w, kTile);
            for (const std::string& line : system.Lines())
                std::sscanf(line.c_str(), "VideoRenderer[shared screen,7] :: frames decoded %lu, drawn %lu", &decoded,
                            &drawn);
            return drawn > 0;
        },
        10s));
    EXPECT_GE(decoded, drawn);

    // The next chunks of the author are lost; the new picture can only come with a key frame.
    const auto dropped = devtest::LoseNextPackets(relay_, kTileAuthor, 3);
    painter_.Quadrants(0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000000);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return dropped->load() == 3; }, 20s));
    EXPECT_TRUE(TileShows(w, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000000));
    EXPECT_TRUE(devtest::SenderHeardKeyFrameRequestAfterLoss(system));

    // The session's stop takes its tile out of the window.
    OnUi(w, [&] { renderer->Stop(); });
    EXPECT_TRUE(tile->parent().expired());
    capture->Stop();
    EXPECT_TRUE(notes_.All().empty());
}

// A full-screen tile larger than the largest picture: its session scales the stream to the
// largest picture of the tile's shape and the tile stretches it.
TEST_F(ScreenTile, AFullScreenTileOnALargeDisplayShowsTheSharedScreen)
{
    auto capture = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
    capture->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
    capture->SetResolution(Video::rHD);
    capture->SetRTPParams("127.0.0.1", relay_.Port());
    auto renderer = std::make_shared<RendererSession::RendererVideoSession>(clock_);
    renderer->SetName("shared screen");
    renderer->SetDeviceType(Proto::DeviceType::Demonstration);
    renderer->SetResolution(Video::rHD);
    renderer->SetDeviceNotifyCallback(notes_.Callback());
    renderer->SetRTPParams("127.0.0.1", relay_.Port());
    const auto tile = renderer->GetControl();

    const auto w = Open();
    ASSERT_TRUE(w);
    const lyr::rect huge{0, 0, 5120, 2880};
    OnUi(w, [&] {
        w->add_control(tile, huge);
        renderer->Start(kTileReceiver, kTileAuthor, 7, kTileKey);
    });
    EXPECT_TRUE(renderer->Started());
    EXPECT_TRUE(tile->Started());
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kTileReceiver); }));
    capture->Start(kTileAuthor, Video::ColorSpace::I420, 7, kTileKey);
    // What the window shows of the tile lies in the screen's red top-left quadrant.
    EXPECT_TRUE(Shows(w, huge, 300, 200, 0xFF0000, 48)) << tqtest::ColorName(PixelAt(w, 300, 200));
    OnUi(w, [&] { renderer->Stop(); });
    capture->Stop();
    EXPECT_TRUE(notes_.All().empty());
}

} // namespace
