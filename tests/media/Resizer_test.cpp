#include "app/TimeMeter.h"
#include "media/JB.h"
#include "media/Resizer.h"
#include "media/Resolution.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <atomic>
#include <thread>

namespace
{

std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
        {
            uint8_t* px = &p[(static_cast<size_t>(r) * w + c) * 4];
            px[0] = static_cast<uint8_t>(c);
            px[1] = static_cast<uint8_t>(r);
            px[2] = static_cast<uint8_t>(c + r);
            px[3] = 255;
        }
    return p;
}

struct Stage
{
    Video::Resizer resizer;
    vtest::Sink sink;
    Stage(int w, int h)
    {
        resizer.SetResolution(Video::GetResolution({static_cast<uint16_t>(w), static_cast<uint16_t>(h)}));
        resizer.SetReceiver(&sink);
        EXPECT_TRUE(resizer.Start());
    }
    void Send(const std::vector<uint8_t>& picture, uint32_t length = 0)
    {
        Transport::RTPPacket::RTPHeader h;
        h.payload_type_ = Transport::RGB32;
        h.sequence_number_ = 17;
        h.timestamp_ = 4242;
        resizer.Send(Transport::RTPPacket(h, picture.data(), length ? length : static_cast<uint32_t>(picture.size())),
                     nullptr);
    }
};

TEST(Resizer, EdgeTable)
{
    struct Case
    {
        int sw, sh, tw, th;
        bool produced;
        int scaled_h; // the computed output height (fit to width)
    };
    const std::vector<Case> cases = {
        {1280, 720, 427, 240, true, 240}, // 427 x 720 / 1280 = 240.19
        {640, 480, 320, 180, true, 240},  // the frame carries the top 180 rows of 240
        {640, 360, 9, 500, false, 0},
        {640, 360, 500, 9, false, 0},
        {640, 360, 10, 10, true, 5},
        {640, 360, 3841, 2160, false, 0},
        {1920, 1080, 3840, 2160, true, 2160},
        {1920, 1080, 3840, 2161, false, 0}, // would read past the largest picture
        {640, 360, 320, 400, true, 180},    // a shorter picture in a taller frame
    };
    for (const Case& c : cases)
    {
        Stage stage(c.sw, c.sh);
        stage.resizer.SetSize(c.tw, c.th);
        const auto picture = Picture(c.sw, c.sh);
        stage.Send(picture);
        ASSERT_EQ(stage.sink.Count(), c.produced ? 1u : 0u) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
        if (!c.produced)
            continue;
        const auto frame = stage.sink.Packets()[0];
        EXPECT_EQ(frame.payload.size(), static_cast<size_t>(c.tw) * c.th * 4);
        EXPECT_EQ(frame.header.sequence_number_, 17);
        EXPECT_EQ(frame.header.timestamp_, 4242u);
        EXPECT_EQ(frame.header.payload_type_, Transport::RGB32);
        // The rows that hold the picture are a bilinear scale of the whole source.
        std::vector<uint8_t> reference(static_cast<size_t>(c.tw) * c.scaled_h * 4);
        ASSERT_EQ(libyuv::ARGBScale(picture.data(), c.sw * 4, c.sw, c.sh, reference.data(), c.tw * 4, c.tw, c.scaled_h,
                                    libyuv::kFilterBilinear),
                  0);
        const size_t rows = static_cast<size_t>(std::min(c.th, c.scaled_h));
        EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + static_cast<long>(rows * c.tw * 4),
                               frame.payload.begin()))
            << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

// One stage whose tile changes size: its output buffer follows the pictures it produces,
// including a frame taller than the scaled picture, and every frame is whole.
TEST(Resizer, TargetsThatGrowAndShrinkOnOneStage)
{
    Stage stage(640, 360);
    const auto picture = Picture(640, 360);
    struct Target
    {
        int tw, th, scaled_h;
    };
    const std::vector<Target> targets = {{160, 90, 90}, {1280, 720, 720}, {320, 400, 180}, {64, 36, 36}, {640, 360, 360}};
    for (const Target& t : targets)
    {
        stage.sink.Clear();
        stage.resizer.SetSize(t.tw, t.th);
        stage.Send(picture);
        ASSERT_EQ(stage.sink.Count(), 1u) << t.tw << "x" << t.th;
        const auto frame = stage.sink.Packets()[0];
        ASSERT_EQ(frame.payload.size(), static_cast<size_t>(t.tw) * t.th * 4);
        std::vector<uint8_t> reference(static_cast<size_t>(t.tw) * t.scaled_h * 4);
        ASSERT_EQ(libyuv::ARGBScale(picture.data(), 640 * 4, 640, 360, reference.data(), t.tw * 4, t.tw, t.scaled_h,
                                    libyuv::kFilterBilinear),
                  0);
        const size_t rows = static_cast<size_t>(std::min(t.th, t.scaled_h));
        EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + static_cast<long>(rows * t.tw * 4),
                               frame.payload.begin()))
            << t.tw << "x" << t.th;
    }
}

TEST(Resizer, MirrorsLeftToRight)
{
    Stage stage(64, 36);
    stage.resizer.SetSize(64, 36);
    stage.resizer.SetMirror(true);
    const auto picture = Picture(64, 36);
    stage.Send(picture);
    ASSERT_EQ(stage.sink.Count(), 1u);
    const auto out = stage.sink.Packets()[0].payload;
    for (int r = 0; r < 36; ++r)
        for (int ch = 0; ch < 4; ++ch)
        {
            EXPECT_EQ(out[(static_cast<size_t>(r) * 64) * 4 + ch], picture[(static_cast<size_t>(r) * 64 + 63) * 4 + ch]);
            EXPECT_EQ(out[(static_cast<size_t>(r) * 64 + 63) * 4 + ch], picture[(static_cast<size_t>(r) * 64) * 4 + ch]);
        }
    stage.resizer.SetMirror(false);
    stage.Send(picture);
    EXPECT_EQ(stage.sink.Packets()[1].payload, picture);
}

// The own camera's tile at the sizes a grid gives it: down, up, an odd width, a frame taller
// than the picture. The mirrored tile is the plain tile read right to left, pixel for pixel.
TEST(Resizer, MirrorsTheScaledPicture)
{
    struct Target
    {
        int tw, th, scaled_h;
    };
    const std::vector<Target> targets = {{553, 310, 311}, {427, 240, 240}, {320, 180, 180},
                                         {1920, 1080, 1080}, {64, 80, 36}};
    for (const Target& t : targets)
    {
        Stage stage(1280, 720);
        stage.resizer.SetSize(t.tw, t.th);
        stage.resizer.SetMirror(true);
        const auto picture = Picture(1280, 720);
        stage.Send(picture);
        ASSERT_EQ(stage.sink.Count(), 1u) << t.tw << "x" << t.th;
        const auto mirrored = stage.sink.Packets()[0].payload;
        ASSERT_EQ(mirrored.size(), static_cast<size_t>(t.tw) * t.th * 4);
        std::vector<uint8_t> plain(static_cast<size_t>(t.tw) * t.scaled_h * 4), reference(plain.size());
        ASSERT_EQ(libyuv::ARGBScale(picture.data(), 1280 * 4, 1280, 720, plain.data(), t.tw * 4, t.tw, t.scaled_h,
                                    libyuv::kFilterBilinear),
                  0);
        ASSERT_EQ(libyuv::ARGBMirror(plain.data(), t.tw * 4, reference.data(), t.tw * 4, t.tw, t.scaled_h), 0);
        const size_t rows = static_cast<size_t>(std::min(t.th, t.scaled_h));
        EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + static_cast<long>(rows * t.tw * 4),
                               mirrored.begin()))
            << t.tw << "x" << t.th;
    }
}

// A tile's jitter buffer is handed the scaled picture itself: what the tile pulls is the
// frame a socket would have been lent, header and pixels, mirrored or not, and the rows
// under a picture lower than its frame are black.
TEST(Resizer, HandsItsPicturesToAJitterBuffer)
{
    struct Case
    {
        int tw, th, scaled_h;
        bool mirror;
    };
    const std::vector<Case> cases = {{553, 310, 311, false}, {553, 310, 311, true}, {320, 400, 180, false},
                                     {320, 400, 180, true},  {1280, 720, 720, false}};
    Common::TimeMeter clock;
    for (const Case& c : cases)
    {
        Video::Resizer resizer;
        JB::JB jb(clock);
        jb.Start(JB::Video, "tile");
        resizer.SetResolution(Video::GetResolution({1280, 720}));
        resizer.SetReceiver(&jb);
        ASSERT_TRUE(resizer.Start());
        resizer.SetSize(c.tw, c.th);
        resizer.SetMirror(c.mirror);
        const auto picture = Picture(1280, 720);
        Transport::RTPPacket::RTPHeader h;
        h.sequence_number_ = 17;
        h.timestamp_ = 4242;
        resizer.Send(Transport::RTPPacket(h, picture.data(), static_cast<uint32_t>(picture.size())), nullptr);

        Transport::OwnedRTPPacket pulled;
        jb.GetFrame(pulled);
        ASSERT_EQ(pulled.size_, static_cast<uint32_t>(c.tw) * c.th * 4) << c.tw << "x" << c.th;
        // The frame names the shape it was made for: a tile tells it from one of another shape
        // and the same byte count.
        EXPECT_EQ(pulled.width_, c.tw);
        EXPECT_EQ(pulled.height_, c.th);
        EXPECT_EQ(pulled.header_.sequence_number_, 17);
        EXPECT_EQ(pulled.header_.timestamp_, 4242u);
        std::vector<uint8_t> reference(static_cast<size_t>(c.tw) * c.scaled_h * 4);
        ASSERT_EQ(libyuv::ARGBScale(picture.data(), 1280 * 4, 1280, 720, reference.data(), c.tw * 4, c.tw, c.scaled_h,
                                    libyuv::kFilterBilinear),
                  0);
        if (c.mirror)
        {
            std::vector<uint8_t> plain = reference;
            ASSERT_EQ(libyuv::ARGBMirror(plain.data(), c.tw * 4, reference.data(), c.tw * 4, c.tw, c.scaled_h), 0);
        }
        const size_t rows = static_cast<size_t>(std::min(c.th, c.scaled_h));
        const uint8_t* shown = pulled.Data();
        EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + static_cast<long>(rows * c.tw * 4), shown))
            << c.tw << "x" << c.th << (c.mirror ? " mirrored" : "");
        EXPECT_TRUE(std::all_of(shown + rows * c.tw * 4, shown + pulled.size_, [](uint8_t b) { return b == 0; }))
            << c.tw << "x" << c.th << (c.mirror ? " mirrored" : "");
    }
}

// The own camera's preview full screen: a 4:3 picture scaled to the width of a wide tile is
// taller than the largest picture (3400 wide: 2550 rows), and only the tile's rows are made.
// Mirrored, the same pictures reach the tile as plain ones, read right to left, and nothing
// is dropped; the widths run from where the whole scaled picture first passes the largest
// one (3326 x 2494 x 4 bytes) to a 4K display's.
TEST(Resizer, AMirroredPictureReachesAWideTileAsThePlainOneDoes)
{
    struct Case
    {
        int sw, sh, tw, th;
    };
    const std::vector<Case> cases = {{640, 480, 3326, 1871}, {640, 480, 3400, 1912}, {640, 480, 3840, 2160},
                                     {1440, 1080, 3840, 2160}, {640, 480, 3840, 1600}};
    Common::TimeMeter clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) + "x" +
                     std::to_string(c.th));
        const auto picture = Picture(c.sw, c.sh);
        std::vector<uint8_t> frames[2];
        for (const bool mirror : {false, true})
        {
            // As a tile wires them: the resizer hands its pictures to the tile's jitter buffer.
            Video::Resizer resizer;
            JB::JB jb(clock);
            jb.Start(JB::Video, "own");
            resizer.SetResolution(Video::GetResolution({static_cast<uint16_t>(c.sw), static_cast<uint16_t>(c.sh)}));
            resizer.SetReceiver(&jb);
            ASSERT_TRUE(resizer.Start());
            resizer.SetSize(c.tw, c.th);
            resizer.SetMirror(mirror);
            resizer.Send(Transport::RTPPacket(picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
            EXPECT_EQ(resizer.GetDropped(), 0u) << (mirror ? "mirrored" : "plain");

            Transport::OwnedRTPPacket pulled;
            jb.GetFrame(pulled);
            ASSERT_EQ(pulled.size_, static_cast<uint32_t>(c.tw) * c.th * 4) << (mirror ? "mirrored" : "plain");
            frames[mirror].assign(pulled.Data(), pulled.Data() + pulled.size_);
        }
        std::vector<uint8_t> expected(frames[0].size());
        ASSERT_EQ(libyuv::ARGBMirror(frames[0].data(), c.tw * 4, expected.data(), c.tw * 4, c.tw, c.th), 0);
        EXPECT_TRUE(frames[1] == expected);
    }
}

TEST(Resizer, LifecycleAndRefusedFrames)
{
    tqtest::LogCapture errors("Error");
    Video::Resizer resizer;
    vtest::Sink sink;
    resizer.SetReceiver(&sink);
    resizer.SetResolution(Video::GetResolution({32, 18}));
    EXPECT_FALSE(resizer.IsRunning()); // stored only
    resizer.SetSize(16, 9 + 1);
    const auto picture = Picture(32, 18);
    resizer.Send(Transport::RTPPacket(picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    EXPECT_EQ(sink.Count(), 0u); // stopped
    EXPECT_EQ(resizer.Resize(picture.data()), nullptr);

    ASSERT_TRUE(resizer.Start());
    EXPECT_NE(resizer.Resize(picture.data()), nullptr);
    // An empty frame is dropped without touching the receiver; a short one is dropped and counted.
    resizer.Send(Transport::RTPPacket(picture.data(), 0), nullptr);
    resizer.Send(Transport::RTPPacket(picture.data(), static_cast<uint32_t>(picture.size() - 4)), nullptr);
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(resizer.GetDropped(), 1u);
    EXPECT_TRUE(errors.Contains("Resizer :: Send, picture shorter than the source size"));
    resizer.Send(Transport::RTPPacket(picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    EXPECT_EQ(sink.Count(), 1u);

    // A new source size while running: frames of the old size are now too short.
    resizer.SetResolution(Video::GetResolution({64, 36}));
    EXPECT_TRUE(resizer.IsRunning());
    resizer.Send(Transport::RTPPacket(picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    EXPECT_EQ(sink.Count(), 1u);
    const auto bigger = Picture(64, 36);
    resizer.Send(Transport::RTPPacket(bigger.data(), static_cast<uint32_t>(bigger.size())), nullptr);
    EXPECT_EQ(sink.Count(), 2u);

    resizer.Stop();
    EXPECT_FALSE(resizer.IsRunning());
    resizer.Send(Transport::RTPPacket(bigger.data(), static_cast<uint32_t>(bigger.size())), nullptr);
    EXPECT_EQ(sink.Count(), 2u);
}

TEST(Resizer, ExplicitResize)
{
    Video::Resizer resizer;
    resizer.SetResolution(Video::GetResolution({64, 36}));
    const auto picture = Picture(64, 36);
    EXPECT_EQ(resizer.Resize(picture.data(), 64, 36, 32, 18), nullptr); // stopped
    ASSERT_TRUE(resizer.Start());
    const uint8_t* out = resizer.Resize(picture.data(), 64, 36, 128, 72);
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> reference(128 * 72 * 4);
    libyuv::ARGBScale(picture.data(), 256, 64, 36, reference.data(), 512, 128, 72, libyuv::kFilterBilinear);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out));
    EXPECT_EQ(resizer.Resize(picture.data(), 64, 36, 3841, 10), nullptr);
    EXPECT_EQ(resizer.Resize(picture.data(), 64, 36, 10, 2161), nullptr);
    // A refused scaling (zero-sized source) returns the buffer with the previous picture.
    EXPECT_EQ(resizer.Resize(picture.data(), 0, 0, 128, 72), out);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out));
    // The mirror is taken at the output's size, so a picture larger than the source size
    // mirrors too: the plain scale read right to left.
    resizer.SetMirror(true);
    const auto large = Picture(128, 72);
    std::vector<uint8_t> plain(64 * 36 * 4), mirrored(64 * 36 * 4);
    libyuv::ARGBScale(large.data(), 512, 128, 72, plain.data(), 256, 64, 36, libyuv::kFilterBilinear);
    libyuv::ARGBMirror(plain.data(), 256, mirrored.data(), 256, 64, 36);
    out = resizer.Resize(large.data(), 128, 72, 64, 36);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(std::equal(mirrored.begin(), mirrored.end(), out));
    std::vector<uint8_t> dest(32 * 18 * 4);
    EXPECT_EQ(resizer.ResizeImage_C4R(picture.data(), 64, 36, 256, dest.data(), 32, 18, 128), 0);
}

// The UI thread resizes the renderer and toggles mirroring while pictures flow.
TEST(Resizer, SettersRacingSend)
{
    Stage stage(320, 180);
    stage.resizer.SetSize(160, 90);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> frames{0};
    stage.sink.OnPacket([&](const vtest::Captured& c) {
        // Every frame's length agrees with one of the sizes set.
        const size_t n = c.payload.size();
        if (n != 160u * 90 * 4 && n != 320u * 180 * 4 && n != 64u * 36 * 4)
            bad.fetch_add(1);
        frames.fetch_add(1);
    });
    std::thread pictures([&] {
        const auto picture = Picture(320, 180);
        while (!done.load())
        {
            stage.Send(picture);
            stage.sink.Clear();
        }
    });
    // The settings change while frames are flowing.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return frames.load() > 0; }));
    for (int i = 0; i < 300; ++i)
    {
        switch (i % 3)
        {
            case 0: stage.resizer.SetSize(160, 90); break;
            case 1: stage.resizer.SetSize(320, 180); break;
            default: stage.resizer.SetSize(64, 36); break;
        }
        stage.resizer.SetMirror(i % 2 == 0);
        if (i % 50 == 0)
            stage.resizer.SetResolution(Video::GetResolution({320, 180}));
        std::this_thread::yield();
    }
    // Frames flow after the settings changed, too.
    const int before = frames.load();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return frames.load() > before; }));
    done.store(true);
    pictures.join();
    EXPECT_EQ(bad.load(), 0) << "of " << frames.load() << " frames";
}

} // namespace
