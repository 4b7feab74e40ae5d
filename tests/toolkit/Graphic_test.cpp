// The drawing surface on a real X server: every operation is flushed to a real window and
// read back from the server with xcb_get_image; each probe names the colour it expects.

#include "tests/support/PngMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextSamples.h"
#include "tests/support/ToolkitDisplay.h"
#include "tests/support/XReadBack.h"
#include "toolkit/graphic.h"
#include "toolkit/tools.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t kBackground = 0x102030;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr int kWidth = 400;
constexpr int kHeight = 300;

const lyr::font kFont{"DejaVu Sans", 18, lyr::plain};

class Graphic : public ::testing::Test
{
protected:
    // The listener and its display live until the process ends; the suites built on this
    // fixture share them.
    static void SetUpTestSuite()
    {
        if (display_ == nullptr)
            display_ = new tqtest::ToolkitDisplay();
    }

    void SetUp() override
    {
        ASSERT_TRUE(display_->ok()) << "Xvfb or the toolkit's X connection did not come up";
        target_ = std::make_shared<tqtest::RecordingTarget>();
        context_ = display_->CreateWindow(kWidth, kHeight, target_);
        surface_ = std::make_unique<lyr::graphic>(context_);
        ASSERT_TRUE(surface_->init({0, 0, kWidth, kHeight}, kBackground)) << surface_->get_error().str();
        reader_ = std::make_unique<tqtest::XReadBack>(display_->name());
        ASSERT_TRUE(reader_->ok());
    }

    void TearDown() override
    {
        surface_.reset();
        if (context_.wnd != 0)
        {
            xcb_destroy_window(context_.connection, context_.wnd);
            xcb_flush(context_.connection);
        }
    }

    // Flushes the whole surface to the window and reads one pixel of the window back.
    std::uint32_t Probe(int x, int y)
    {
        EXPECT_TRUE(surface_->flush({0, 0, kWidth, kHeight})) << surface_->get_error().str();
        return reader_->Pixel(context_.wnd, x, y);
    }

    static tqtest::ToolkitDisplay* display_;
    std::shared_ptr<tqtest::RecordingTarget> target_;
    lyr::system_context context_;
    std::unique_ptr<lyr::graphic> surface_;
    std::unique_ptr<tqtest::XReadBack> reader_;
};

tqtest::ToolkitDisplay* Graphic::display_ = nullptr;

struct PixelProbe
{
    int x;
    int y;
    std::uint32_t expected;
};

struct DrawingCase
{
    const char* name;
    std::function<void(lyr::graphic&)> draw;
    std::vector<PixelProbe> probes;
};

TEST_F(Graphic, DrawingTableReadBackFromTheWindow)
{
    const std::vector<DrawingCase> cases = {
        {"clear of the null rect fills the whole surface",
         [](lyr::graphic& g) {
             g.draw_rect({0, 0, kWidth, kHeight}, kRed);
             g.clear({});
         },
         {{0, 0, kBackground}, {kWidth - 1, kHeight - 1, kBackground}, {200, 150, kBackground}}},
        {"clear of a rect fills exactly that square",
         [](lyr::graphic& g) {
             g.draw_rect({0, 0, kWidth, kHeight}, kRed);
             g.clear({10, 10, 20, 20});
         },
         {{10, 10, kBackground}, {19, 19, kBackground}, {20, 20, kRed}, {9, 9, kRed}}},
        {"filled rect",
         [](lyr::graphic& g) { g.draw_rect({30, 30, 60, 50}, kRed); },
         {{30, 30, kRed}, {59, 49, kRed}, {60, 50, kBackground}, {29, 30, kBackground}}},
        {"filled rect with swapped edges fills between them",
         [](lyr::graphic& g) { g.draw_rect({60, 50, 30, 30}, kGreen); },
         {{45, 40, kGreen}, {30, 30, kGreen}, {61, 40, kBackground}}},
        {"framed rect without fill strokes only the border",
         [](lyr::graphic& g) { g.draw_rect({100, 100, 140, 140}, kBlue, 0xFF000000ul, 2, 0); },
         {{100, 120, kBlue}, {120, 100, kBlue}, {120, 120, kBackground}}},
        {"framed rect with a fill fills and strokes",
         [](lyr::graphic& g) { g.draw_rect({100, 100, 140, 140}, kBlue, kRed, 2, 0); },
         {{100, 120, kBlue}, {140, 120, kBlue}, {120, 120, kRed}, {143, 120, kBackground}}},
        {"framed rect with border width 0 has no visible border",
         [](lyr::graphic& g) { g.draw_rect({100, 100, 140, 140}, kBlue, kYellow, 0, 0); },
         {{100, 100, kYellow}, {139, 139, kYellow}, {120, 120, kYellow}, {141, 141, kBackground}}},
        {"framed rect with round corners leaves the corner out",
         [](lyr::graphic& g) { g.draw_rect({100, 100, 160, 160}, kRed, kRed, 1, 20); },
         {{101, 101, kBackground}, {130, 130, kRed}, {130, 101, kRed}}},
        {"line one pixel wide",
         [](lyr::graphic& g) { g.draw_line({10, 200, 110, 200}, kWhite, 1); },
         {{10, 200, kWhite}, {50, 200, kWhite}, {110, 200, kWhite}, {50, 201, kBackground}, {111, 200, kBackground}}},
        {"line five pixels wide, and a thin one after it with the same colour",
         [](lyr::graphic& g) {
             g.draw_line({10, 200, 110, 200}, kWhite, 5);
             g.draw_line({10, 250, 110, 250}, kWhite, 0);
         },
         {{50, 202, kWhite}, {50, 198, kWhite}, {50, 204, kBackground}, {50, 250, kWhite}, {50, 251, kBackground}}},
        {"pixel",
         [](lyr::graphic& g) { g.draw_pixel({5, 5, 0, 0}, kYellow); },
         {{5, 5, kYellow}, {6, 5, kBackground}, {5, 6, kBackground}}},
        {"drawing beyond the surface is clipped to it",
         [](lyr::graphic& g) { g.draw_rect({kWidth - 10, kHeight - 10, kWidth + 50, kHeight + 50}, kGreen); },
         {{kWidth - 1, kHeight - 1, kGreen}, {kWidth - 11, kHeight - 1, kBackground}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        surface_->clear({});
        c.draw(*surface_);
        for (const auto& probe : c.probes)
        {
            const std::uint32_t got = Probe(probe.x, probe.y);
            EXPECT_EQ(tqtest::ColorName(got), tqtest::ColorName(probe.expected))
                << "at (" << probe.x << ", " << probe.y << ")";
        }
    }
}

TEST_F(Graphic, FlushCopiesOnlyItsRectToTheWindow)
{
    surface_->draw_rect({0, 0, kWidth, kHeight}, kBlue);
    ASSERT_TRUE(surface_->flush({0, 0, kWidth, kHeight}));
    surface_->draw_rect({0, 0, kWidth, kHeight}, kRed);
    ASSERT_TRUE(surface_->flush({0, 0, 50, 50}));
    EXPECT_EQ(tqtest::ColorName(reader_->Pixel(context_.wnd, 25, 25)), tqtest::ColorName(kRed));
    EXPECT_EQ(tqtest::ColorName(reader_->Pixel(context_.wnd, 49, 49)), tqtest::ColorName(kRed));
    EXPECT_EQ(tqtest::ColorName(reader_->Pixel(context_.wnd, 50, 50)), tqtest::ColorName(kBlue));
    EXPECT_EQ(tqtest::ColorName(reader_->Pixel(context_.wnd, 200, 10)), tqtest::ColorName(kBlue));

    // No window: nothing to copy to.
    lyr::system_context windowless = context_;
    windowless.wnd = 0;
    lyr::graphic offscreen(windowless);
    ASSERT_TRUE(offscreen.init({0, 0, 20, 20}, kRed));
    EXPECT_FALSE(offscreen.flush({0, 0, 20, 20}));
}

TEST_F(Graphic, TextIsDrawnOnItsBaselineAndAsWideAsItsMeasure)
{
    surface_->draw_rect({0, 0, kWidth, kHeight}, 0x000000);
    const lyr::rect measured = surface_->measure_text("Hello", kFont);
    EXPECT_GT(measured.width(), 20);
    EXPECT_EQ(measured.left, 0);
    EXPECT_EQ(measured.top, 0);
    surface_->draw_text({200, 20, 0, 0}, "Hello", kWhite, kFont);
    surface_->draw_text({20, 100, 0, 0}, std::string("H\0idden", 7), kWhite, {"DejaVu Sans", 13, lyr::plain});
    ASSERT_TRUE(surface_->flush({0, 0, kWidth, kHeight}));

    const auto ink_box = [&](int x, int y, int w, int h) {
        const auto pixels = reader_->Pixels(context_.wnd, x, y, w, h);
        lyr::rect box{w, h, -1, -1};
        for (int row = 0; row < h; ++row)
        {
            for (int col = 0; col < w; ++col)
            {
                if ((pixels[static_cast<size_t>(row * w + col)] & 0xFF) > 0x80)
                {
                    box.left = std::min(box.left, col);
                    box.top = std::min(box.top, row);
                    box.right = std::max(box.right, col);
                    box.bottom = std::max(box.bottom, row);
                }
            }
        }
        return lyr::rect{box.left + x, box.top + y, box.right + x, box.bottom + y};
    };
    // Size 18: the baseline sits at 20 + 15, so the letters' lowest ink row is just above it.
    const lyr::rect hello = ink_box(190, 0, 200, 60);
    EXPECT_EQ(hello.bottom, 34);
    // The measure is the advance between framing dots, so the ink sits inside it, short of
    // it by at most the side bearings.
    EXPECT_LE(hello.right - hello.left + 1, measured.width());
    EXPECT_GE(hello.right - hello.left + 1, measured.width() - 5);
    // Size 13: baseline at 100 + 10; the text ends at its first zero byte.
    const lyr::rect h = ink_box(10, 80, 100, 50);
    EXPECT_EQ(h.bottom, 109);
    EXPECT_LT(h.right - h.left, 15) << "only the H before the zero byte is drawn";
}

// Texts come from settings, file names and other people's names, and may hold bytes that are
// not UTF-8. Each such text is drawn and measured with a replacement mark, and the font goes on
// working on that surface: later texts still have ink and their measure, also through the cache.
TEST_F(Graphic, TextThatIsNotUtf8LeavesItsFontWorking)
{
    const lyr::font f{"DejaVu Sans", 18, lyr::plain};
    const lyr::rect world = surface_->measure_text("World", f);
    ASSERT_GT(world.width(), 20);
    // Pixels of the rect that are not the background.
    const auto ink = [&](lyr::rect r) {
        EXPECT_TRUE(surface_->flush({0, 0, kWidth, kHeight}));
        int n = 0;
        for (const std::uint32_t p : reader_->Pixels(context_.wnd, r.left, r.top, r.width(), r.height()))
            n += p != kBackground ? 1 : 0;
        return n;
    };
    struct Case
    {
        const char* name;
        std::string text;
    };
    for (const Case& c : {Case{"a Latin-1 byte", "Bad\xff name"}, Case{"a cut sequence", "cut \xe2\x82"},
                          Case{"an overlong form", "over\xc0\xaflong"}, Case{"a surrogate", "half \xed\xa0\x80"},
                          Case{"a lone continuation byte", "\x80"}})
    {
        SCOPED_TRACE(c.name);
        surface_->clear({});
        surface_->draw_text({10, 10, 0, 0}, c.text, kWhite, f);
        EXPECT_GT(ink({0, 0, kWidth, 40}), 0) << "the text itself is drawn";
        EXPECT_GT(surface_->measure_text(c.text, f).width(), 0);
        surface_->draw_text({10, 100, 0, 0}, "Hello", kWhite, f);
        EXPECT_GT(ink({0, 90, kWidth, 130}), 0) << "a later text has no ink";
        EXPECT_EQ(surface_->measure_text("World", f), world);
        // Through the size cache: a text measured after the bad one is stored with its width.
        const std::string later = std::string("World after ") + c.name;
        EXPECT_GT(lyr::measure_text(c.text, f, surface_.get()).width(), 0);
        EXPECT_EQ(lyr::measure_text(later, f, surface_.get()), surface_->measure_text(later, f));
        EXPECT_GT(lyr::measure_text(later, f).width(), world.width());
    }
    EXPECT_EQ(surface_->get_error().type, lyr::error_type::ok);
}

// Raw frames reach the surface through memory the server maps where it can, over the
// socket otherwise: every frame check runs both ways.
class GraphicFrames : public Graphic, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        lyr::shared_pixels::allow(GetParam());
        Graphic::SetUp();
    }
    void TearDown() override
    {
        Graphic::TearDown();
        lyr::shared_pixels::allow(true);
    }

    // A w x h frame of one colour, in the native layout (blue, green, red, unused).
    static std::vector<unsigned char> Solid(int w, int h, std::uint32_t rgb)
    {
        std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < frame.size(); i += 4)
        {
            frame[i] = rgb & 0xFF;
            frame[i + 1] = (rgb >> 8) & 0xFF;
            frame[i + 2] = (rgb >> 16) & 0xFF;
        }
        return frame;
    }
};

INSTANTIATE_TEST_SUITE_P(SharedAndSocket, GraphicFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shared" : "Socket"; });

TEST_P(GraphicFrames, DrawBufferPutsANativeFrameAndItsSourceOffset)
{
    constexpr int w = 64;
    constexpr int h = 48;
    // Blue, green, red, unused: left half red, right half blue.
    std::vector<unsigned char> frame(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            unsigned char* p = &frame[static_cast<size_t>((y * w + x) * 4)];
            p[0] = x < w / 2 ? 0x00 : 0xFF;
            p[1] = 0x00;
            p[2] = x < w / 2 ? 0xFF : 0x00;
            p[3] = 0;
        }
    }
    const auto copy = frame;
    ASSERT_TRUE(surface_->draw_buffer({300, 200, 300 + w, 200 + h}, frame.data(), 0, 0))
        << surface_->get_error().str();
    EXPECT_EQ(frame, copy) << "the caller's buffer is left as it was";
    // A frame half as wide, taken from the right half of the picture.
    ASSERT_TRUE(surface_->draw_buffer({0, 0, w / 2, h}, frame.data(), w / 2, 0));

    EXPECT_EQ(tqtest::ColorName(Probe(300, 200)), tqtest::ColorName(kRed));
    EXPECT_EQ(tqtest::ColorName(Probe(300 + w - 1, 200 + h - 1)), tqtest::ColorName(kBlue));
    EXPECT_EQ(tqtest::ColorName(Probe(300 + w, 200)), tqtest::ColorName(kBackground));
    EXPECT_EQ(tqtest::ColorName(Probe(299, 200)), tqtest::ColorName(kBackground));

    EXPECT_FALSE(surface_->draw_buffer({0, 0, 10, 10}, nullptr, 0, 0));
}

// A picture larger than one request of the X server can carry (a 4K tile holds 33 MB, the
// usual limit is 16 MB) still reaches the surface, and the connection stays open.
TEST_P(GraphicFrames, DrawBufferOfAPictureLargerThanOneRequestKeepsTheConnection)
{
    constexpr int w = 3840;
    constexpr int h = 2160;
    ASSERT_GT(static_cast<uint64_t>(w) * h * 4, uint64_t{xcb_get_maximum_request_length(context_.connection)} * 4);
    // Top rows red, the rest blue: the last band lands where it should.
    std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned char* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = y < 150 ? 0x00 : 0xFF;
            p[2] = y < 150 ? 0xFF : 0x00;
        }
    ASSERT_TRUE(surface_->draw_buffer({0, 0, w, h}, frame.data(), 0, 0)) << surface_->get_error().str();
    EXPECT_EQ(xcb_connection_has_error(context_.connection), 0);
    EXPECT_EQ(tqtest::ColorName(Probe(10, 10)), tqtest::ColorName(kRed));
    EXPECT_EQ(tqtest::ColorName(Probe(kWidth - 1, kHeight - 1)), tqtest::ColorName(kBlue));
    // Drawn from a source offset deep in the picture: its last rows come from the last band.
    ASSERT_TRUE(surface_->draw_buffer({0, 0, w, h}, frame.data(), 0, h - kHeight));
    EXPECT_EQ(tqtest::ColorName(Probe(10, 10)), tqtest::ColorName(kBlue));
}

// A grid's repaint puts many frames before the server has read any of them: a frame's
// bytes must not be written over by the ones after it while they wait to be read (a whole
// surface of tiles, then a second pass over half of it, all without one flush between).
TEST_P(GraphicFrames, FramesPutInOneBurstEachLandWhole)
{
    constexpr int kTile = 100;
    constexpr int kCols = kWidth / kTile;
    constexpr int kRows = kHeight / kTile;
    auto colour = [](int pass, int i) { return static_cast<std::uint32_t>(0x400000 * (pass + 1) + 0x000F00 * i + 0x11); };
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < kCols * kRows; ++i)
        frames.push_back(Solid(kTile, kTile, colour(0, i)));
    for (int i = 0; i < kCols * kRows; ++i)
        ASSERT_TRUE(surface_->draw_buffer({(i % kCols) * kTile, (i / kCols) * kTile, (i % kCols + 1) * kTile,
                                           (i / kCols + 1) * kTile},
                                          frames[static_cast<size_t>(i)].data(), 0, 0));
    // The second pass covers the bottom half: whatever held the top half's bytes is reused.
    const int half = kCols * kRows / 2;
    for (int i = half; i < kCols * kRows; ++i)
    {
        frames[static_cast<size_t>(i)] = Solid(kTile, kTile, colour(1, i));
        ASSERT_TRUE(surface_->draw_buffer({(i % kCols) * kTile, (i / kCols) * kTile, (i % kCols + 1) * kTile,
                                           (i / kCols + 1) * kTile},
                                          frames[static_cast<size_t>(i)].data(), 0, 0));
    }
    for (int i = 0; i < kCols * kRows; ++i)
    {
        const int x = (i % kCols) * kTile, y = (i / kCols) * kTile;
        const std::uint32_t want = colour(i < half ? 0 : 1, i);
        for (const auto& [px, py] : {std::pair{x, y}, std::pair{x + kTile - 1, y + kTile - 1}})
            EXPECT_EQ(tqtest::ColorName(Probe(px, py)), tqtest::ColorName(want)) << "tile " << i << " at " << px << "," << py;
    }
    EXPECT_EQ(xcb_connection_has_error(context_.connection), 0);
}

// The shared segment on its own, held to one frame's worth: every put after the first
// reuses the same bytes, so each must wait until the server has read the one before; the
// puts stay in the library's queue until then, and a write over them would show as every
// tile taking the last one's colour.
TEST_F(Graphic, ASharedSegmentIsWrittenOverOnlyOnceTheServerReadIt)
{
    constexpr int kTile = 100; // larger than half the segment's 64 KiB grain
    const xcb_gcontext_t gc = xcb_generate_id(context_.connection);
    xcb_create_gc(context_.connection, gc, surface_->drawable(), 0, nullptr);
    lyr::shared_pixels pixels;
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < kWidth / kTile; ++i)
    {
        colours.push_back(static_cast<std::uint32_t>(0x200000 * (i + 1) + 0x13 * i + 0x0800));
        std::vector<unsigned char> frame(static_cast<size_t>(kTile) * kTile * 4);
        for (size_t b = 0; b < frame.size(); b += 4)
        {
            frame[b] = colours.back() & 0xFF;
            frame[b + 1] = (colours.back() >> 8) & 0xFF;
            frame[b + 2] = (colours.back() >> 16) & 0xFF;
        }
        ASSERT_TRUE(pixels.put(context_.connection, surface_->drawable(), gc, context_.screen->root_depth, frame.data(),
                               kTile, kTile, 0, 0, kTile, kTile, static_cast<std::int16_t>(i * kTile), 0,
                               frame.size()))
            << "the test server maps shared memory";
    }
    EXPECT_LT(pixels.capacity(), static_cast<size_t>(2 * kTile * kTile * 4)) << "held to one frame's worth";
    for (int i = 0; i < kWidth / kTile; ++i)
        EXPECT_EQ(tqtest::ColorName(Probe(i * kTile + kTile / 2, kTile / 2)), tqtest::ColorName(colours[static_cast<size_t>(i)]))
            << "tile " << i;
    pixels.release(context_.connection);
    xcb_free_gc(context_.connection, gc);
    EXPECT_EQ(xcb_connection_has_error(context_.connection), 0);
}

TEST_F(Graphic, PngImagesFromFileAndMemoryAreScaledOntoTheirRect)
{
    // A 4 x 2 PNG: left half yellow, right half green.
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
    cairo_t* cr = cairo_create(source);
    cairo_set_source_rgb(cr, 1, 1, 0);
    cairo_rectangle(cr, 0, 0, 2, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 2, 0, 2, 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    tqtest::TempDir dir;
    const std::string path = dir.file("two.png");
    ASSERT_EQ(cairo_surface_write_to_png(source, path.c_str()), CAIRO_STATUS_SUCCESS);
    const std::vector<std::uint8_t> png = tqtest::PngBytes(source);
    ASSERT_FALSE(png.empty());
    cairo_surface_destroy(source);

    cairo_surface_t* from_file = cairo_image_surface_create_from_png(path.c_str());
    cairo_surface_t* from_memory = tqtest::PngPicture(png);
    ASSERT_EQ(cairo_surface_status(from_file), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_surface_status(from_memory), CAIRO_STATUS_SUCCESS);

    surface_->draw_surface(*from_file, {100, 100, 180, 140});   // 80 x 40: x20 and x20
    surface_->draw_surface(*from_memory, {300, 50, 340, 250}); // 40 x 200: x10 and x100
    cairo_surface_destroy(from_file);
    cairo_surface_destroy(from_memory);

    // Scaling filters blend neighbouring source pixels, so probes sit in the scaled pixels'
    // middles, allow a small blend, and stay well clear of the rect outside it.
    const std::vector<PixelProbe> probes = {
        {110, 110, kYellow}, {130, 130, kYellow}, {150, 110, kGreen}, {170, 130, kGreen},
        {210, 120, kBackground}, {70, 120, kBackground}, {140, 170, kBackground},
        {305, 100, kYellow}, {315, 200, kYellow}, {325, 100, kGreen}, {335, 200, kGreen},
        {370, 150, kBackground}, {270, 150, kBackground},
    };
    for (const auto& probe : probes)
    {
        const std::uint32_t got = Probe(probe.x, probe.y);
        EXPECT_TRUE(tqtest::ColorNear(got, probe.expected, 0x18))
            << "at (" << probe.x << ", " << probe.y << "): " << tqtest::ColorName(got) << ", expected about "
            << tqtest::ColorName(probe.expected);
    }
}

TEST_F(Graphic, CopiesBetweenSurfacesAndRefusesASecondInit)
{
    lyr::graphic other(context_);
    EXPECT_FALSE(surface_->draw_graphic({0, 0, 10, 10}, other, 0, 0)) << "the source has no pixmap yet";
    // Without a cairo surface an empty text still measures {0, 0, 0, size}, and a text fails.
    EXPECT_EQ(other.measure_text("", kFont), (lyr::rect{0, 0, 0, 18}));
    EXPECT_EQ(other.measure_text("x", kFont), lyr::rect{});
    EXPECT_EQ(other.get_error().message, "No cairo surface");

    ASSERT_TRUE(other.init({0, 0, 50, 50}, kGreen));
    const xcb_pixmap_t first = other.drawable();
    EXPECT_FALSE(other.init({0, 0, 60, 60}, kRed));
    EXPECT_EQ(other.get_error().type, lyr::error_type::already_started);
    EXPECT_EQ(other.get_error().component, "graphic::init()");
    EXPECT_EQ(other.drawable(), first);

    // {x, y, width, height}: 20 x 10 from (5, 5) of the green surface to (70, 80).
    EXPECT_TRUE(surface_->draw_graphic({70, 80, 20, 10}, other, 5, 5));
    EXPECT_EQ(tqtest::ColorName(Probe(70, 80)), tqtest::ColorName(kGreen));
    EXPECT_EQ(tqtest::ColorName(Probe(89, 89)), tqtest::ColorName(kGreen));
    EXPECT_EQ(tqtest::ColorName(Probe(90, 80)), tqtest::ColorName(kBackground));
    EXPECT_EQ(tqtest::ColorName(Probe(70, 90)), tqtest::ColorName(kBackground));

    other.release();
    EXPECT_TRUE(other.init({0, 0, 60, 60}, kRed)) << "release makes a new init possible";
}

TEST_F(Graphic, CachedMeasuringStoresOnlyRealMeasurements)
{
    auto& cache = lyr::tm_cache();
    cache.clear();
    // No surface given and no measurer set: the font size and nothing stored.
    EXPECT_EQ(lyr::measure_text("abc", kFont), (lyr::rect{0, 0, 0, 18}));
    EXPECT_EQ(cache.size(), 0u);
    // A surface whose measurement fails is not remembered either.
    lyr::graphic bare(context_);
    EXPECT_EQ(lyr::measure_text("abc", kFont, &bare), lyr::rect{});
    EXPECT_EQ(cache.size(), 0u);

    const lyr::rect plain = lyr::measure_text("abc", kFont, surface_.get());
    EXPECT_EQ(plain, surface_->measure_text("abc", kFont));
    const lyr::rect bold = lyr::measure_text("abc", {"DejaVu Sans", 18, lyr::bold}, surface_.get());
    EXPECT_EQ(cache.size(), 2u) << "a plain and a bold font of one name and size are two entries";
    EXPECT_GT(bold.width(), plain.width());

    // Later calls are served from the cache, even through the measurer.
    lyr::init_text_measurer(*surface_);
    EXPECT_EQ(lyr::measure_text("abc", kFont), plain);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(lyr::measure_text("", kFont), (lyr::rect{0, 0, 0, 18}));
    surface_.reset(); // a destroyed measurer is forgotten, not left dangling
    EXPECT_EQ(lyr::measure_text("never measured", kFont), (lyr::rect{0, 0, 0, 18}));
}

TEST(TextCache, EvictsTheLeastRecentlyUsedEntry)
{
    lyr::text_size_cache cache(3);
    cache.store("a", {1, 1});
    cache.store("b", {2, 2});
    cache.store("c", {3, 3});
    EXPECT_TRUE(cache.find("a").has_value()); // "a" is now the most recent
    cache.store("d", {4, 4});                 // "b" goes
    EXPECT_FALSE(cache.find("b").has_value());
    EXPECT_EQ(cache.find("a"), std::make_pair(1, 1));
    EXPECT_EQ(cache.find("d"), std::make_pair(4, 4));
    EXPECT_EQ(cache.size(), 3u);
    cache.store("c", {5, 5}); // an update neither grows nor evicts
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("c"), std::make_pair(5, 5));
}

TEST_F(Graphic, TruncateLineCutsOnWholeLettersAndFits)
{
    struct Case
    {
        const char* text;
        int width;
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"Привет, как дела у тебя сегодня?", 120, "..."},
        {"Қазақстан Республикасының астанасы", 150, "…"},
        {"Әңгіме ұзақ болды, өйткені бәрі үйде", 90, "..."},
        {"ёжик в тумане", 40, ""},
        {"Latin text that is too long to fit", 100, "..."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        lyr::truncate_line(text, *surface_, kFont, c.width, c.suffix);
        ASSERT_TRUE(utf8::is_valid(text.begin(), text.end())) << text;
        ASSERT_TRUE(text.size() >= std::strlen(c.suffix) && text.ends_with(c.suffix));
        const std::string prefix = text.substr(0, text.size() - std::strlen(c.suffix));
        EXPECT_EQ(std::string(c.text).rfind(prefix, 0), 0u);
        EXPECT_LT(prefix.size(), std::strlen(c.text));
        EXPECT_LE(surface_->measure_text(text, kFont).width(), c.width);
    }

    std::string fits = "Да";
    lyr::truncate_line(fits, *surface_, kFont, 300, "...");
    EXPECT_EQ(fits, "Да");
    std::string no_room = "Қазақ тілі";
    lyr::truncate_line(no_room, *surface_, kFont, 5, "...");
    EXPECT_EQ(no_room, "") << "a suffix wider than the width empties the text";
}

// Wrapping keeps every word, in order, and every line within the width: it breaks at spaces,
// keeps the text's own line feeds (an empty line too), and cuts at whole letters only a word too
// wide for a line of its own.
TEST_F(Graphic, WrapLinesBreaksBetweenWordsAndCutsOnlyAWordTooWide)
{
    const auto width = [&](const std::string& line) { return lyr::measure_text(line, kFont, surface_.get()).width(); };
    struct Case
    {
        std::string text;
        int width;
        std::vector<std::string> expected; // empty: checked by the rules alone
    };
    const std::string one = "One line that fits";
    const std::vector<Case> cases = {
        {one, width(one), {one}},
        {"first\n\nthird\n", 300, {"first", "", "third"}},
        {"Шығу алдында барлық терезелер жабылады және өзгерістер сақталады", 150, {}},
        {"Media addresses cannot be reached over UDP. Audio and video will go over TCP.", 200, {}},
        {"a Supercalifragilisticexpialidocious b", 60, {}},
        {"Ұзақсөзділіктіңбарлықтүрлері", 50, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        const std::vector<std::string> lines = lyr::wrap_lines(c.text, surface_.get(), kFont, c.width);
        if (!c.expected.empty())
        {
            EXPECT_EQ(lines, c.expected);
            continue;
        }
        EXPECT_GT(lines.size(), 1u);
        std::string words, joined;
        for (const char ch : c.text)
            if (ch != ' ')
                words += ch;
        for (const std::string& line : lines)
        {
            EXPECT_TRUE(utf8::is_valid(line.begin(), line.end())) << line;
            EXPECT_LE(width(line), c.width) << line;
            EXPECT_FALSE(line.starts_with(' ') || line.ends_with(' ')) << "a space left at a break: " << line;
            for (const char ch : line)
                if (ch != ' ')
                    joined += ch;
        }
        EXPECT_EQ(joined, words) << "a letter was lost or moved";
    }
    // Without a cut word, each line is as full as the width allows: the next line's first word
    // would not have fitted after it.
    const std::string sentence = "Media addresses cannot be reached over UDP. Audio and video will go over TCP.";
    const auto lines = lyr::wrap_lines(sentence, surface_.get(), kFont, 200);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
        const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(width(lines[i] + " " + next), 200) << lines[i] << " | " << next;
    }
}

// Laying out a word far wider than a line costs about one line's measuring per line made: a
// few measurements of a line's length each, and never the whole rest of the word (which made a
// long message without blanks take seconds). Every measurement goes through the text cache, so
// its new entries count them, and a text found there was measured.
TEST_F(Graphic, WrapLinesMeasuresAboutALinePerLineItMakes)
{
    auto& cache = lyr::tm_cache();
    // Whether the layout measured `text`; asking measures it, so each text is asked once.
    const auto measured = [&](const std::string& text) {
        const std::size_t before = cache.size();
        lyr::measure_text(text, kFont, surface_.get());
        return cache.size() == before;
    };
    const std::string word = tqtest::LettersWithoutBlank(6000);
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t word_at; // where the long word starts in the text
    };
    const std::vector<Case> cases = {
        {"a word alone", word, 0},
        {"a word between words", "first words " + word + " last words", 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cache.clear();
        const std::vector<std::string> lines = lyr::wrap_lines(c.text, surface_.get(), kFont, 600);
        ASSERT_GT(lines.size(), 50u);
        const std::size_t measurements = cache.size();
        EXPECT_LE(measurements, 16 * lines.size()) << "measurements for " << lines.size() << " lines";
        EXPECT_FALSE(measured(c.text)) << "the whole text was measured";
        // The word's rest after each of its first lines (the word is the first line's or the
        // second's start).
        std::size_t at = c.word_at;
        for (std::size_t i = c.word_at == 0 ? 0 : 1; i < 4; ++i)
        {
            at += lines[i].size();
            EXPECT_FALSE(measured(c.text.substr(at))) << "the rest after line " << i << " was measured";
        }
    }

    // A caller that shows three lines gets the same three lines, for about three lines'
    // measuring, however long the word: ten times the length costs nothing more.
    cache.clear();
    const std::vector<std::string> all = lyr::wrap_lines(word, surface_.get(), kFont, 600);
    for (const std::size_t length : {word.size(), 10 * word.size()})
    {
        SCOPED_TRACE(length);
        const std::string text = tqtest::LettersWithoutBlank(length);
        cache.clear();
        const std::vector<std::string> three = lyr::wrap_lines(text, surface_.get(), kFont, 600, 3);
        EXPECT_EQ(three, std::vector<std::string>(all.begin(), all.begin() + 3));
        EXPECT_LE(cache.size(), 16u * 3) << "measurements for three lines";
    }
}

// A word too wide for a line is cut only between user-perceived characters: never between a
// letter and its accent, an emoji and its skin tone, at a zero-width joiner, inside a flag or
// inside a syllable, so no line starts with a lone mark. Each line but the last of a word fits,
// unless it holds a single character wider than the width.
TEST_F(Graphic, WrapLinesCutsALongWordOnlyBetweenWholeCharacters)
{
    for (const tqtest::ClusterWord& w : tqtest::ClusterWords())
    {
        for (const int width : {30, 70, 150})
        {
            SCOPED_TRACE(std::string(w.name) + " in " + std::to_string(width));
            const std::vector<std::string> lines = lyr::wrap_lines(w.word, surface_.get(), kFont, width);
            ASSERT_GT(lines.size(), 1u);
            std::string joined;
            for (const std::string& line : lines)
            {
                EXPECT_TRUE(std::binary_search(w.boundaries.begin(), w.boundaries.end(), joined.size()))
                    << "a line starts inside a character at byte " << joined.size() << ": " << line;
                joined += line;
            }
            EXPECT_EQ(joined, w.word);
        }
    }
}

// Shortening a line with "…" keeps whole user-perceived characters too: no emoji loses its
// skin tone, no flag or family is halved, no syllable loses its last jamo.
TEST_F(Graphic, TruncateLineKeepsWholeCharacters)
{
    for (const tqtest::ClusterWord& w : tqtest::ClusterWords())
    {
        for (const int width : {40, 90, 170})
        {
            SCOPED_TRACE(std::string(w.name) + " in " + std::to_string(width));
            std::string text = w.word;
            lyr::truncate_line(text, *surface_, kFont, width, "…");
            ASSERT_TRUE(text.ends_with("…")) << text;
            const std::size_t kept = text.size() - std::strlen("…");
            EXPECT_EQ(text.substr(0, kept), w.word.substr(0, kept));
            EXPECT_TRUE(std::binary_search(w.boundaries.begin(), w.boundaries.end(), kept))
                << "cut inside a character at byte " << kept << ": " << text;
        }
    }
}

} // namespace
