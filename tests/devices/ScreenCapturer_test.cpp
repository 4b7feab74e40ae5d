// Screen capture from a real Xvfb screen with a known pattern drawn on its root window:
// size, orientation and colours of the I420 frames, pacing, and screens the capturer
// refuses.

#include "devices/ScreenCapturer.h"
#include "devices/ControlMessage.h"

#include "app/TimeMeter.h"
#include "media/Resolution.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/FakeV4L2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RootPainter.h"
#include "tests/support/StudioYuv.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

namespace
{

using namespace std::chrono_literals;
using Client::DeviceNotifyType;
using devtest::FrameSink;
using devtest::NotifyLog;
using tqtest::VirtualCaptureClock;

// Size of the screen that DrawPattern paints. Both numbers are even, so the quadrants meet exactly
// at 960 and 540 and each I420 chroma sample covers pixels of one quadrant only, the two corner
// pixels aside.
constexpr unsigned kW = 1920;
constexpr unsigned kH = 1080;

using ScreenYuv = tqtest::StudioYuv;

// Reads one pixel from a planar I420 frame: w*h luma bytes, then the U and V planes of a quarter
// that size, each chroma sample shared by a 2x2 block. For 1920x1080 at (480, 270), c is 135 * 960
// + 240 = 129840, so U lies at 2073600 + 129840 and V another 518400 further on. Nothing is
// bounds-checked: w and h must be even, x < w, y < h, and the frame at least w*h*3/2 bytes.
ScreenYuv At(const std::vector<uint8_t>& f, unsigned w, unsigned h, unsigned x, unsigned y)
{
    const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
    return {f[static_cast<size_t>(y) * w + x], f[size_t(w) * h + c], f[size_t(w) * h + size_t(w) * h / 4 + c]};
}

// Fills the root window: red, green / blue, white quadrants, and single pixels of other
// colours in the top-left and bottom-right corners. The connection stays open: an X
// server resets, clearing the root window, when its last client leaves.
void DrawPattern(const std::string& display_name, Display** out)
{
    Display* d = XOpenDisplay(display_name.c_str());
    *out = d;
    // A fatal assertion leaves the function with a plain return, so the function has to be void
    // and hands the connection back through the pointer, set before this check.
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    auto fill = [&](unsigned long rgb, int x, int y, unsigned w, unsigned h) {
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, root, gc, x, y, w, h);
    };
    fill(0xFF0000, 0, 0, kW / 2, kH / 2);
    fill(0x00FF00, kW / 2, 0, kW / 2, kH / 2);
    fill(0x0000FF, 0, kH / 2, kW / 2, kH / 2);
    fill(0xFFFFFF, kW / 2, kH / 2, kW / 2, kH / 2);
    // The single pixels come after the quadrants because a later fill overwrites an earlier one;
    // drawn first, they would vanish under the red and the white.
    fill(0x000000, 0, 0, 1, 1);
    fill(0x808080, kW - 1, kH - 1, 1, 1);
    // Xlib buffers requests. This waits until the server has carried out every fill, so a capture
    // on another connection cannot see a half-painted root window.
    XSync(d, False);
    XFreeGC(d, gc);
}

// Holds what a capturer is built from and reports to. As fixture members these outlive a capturer
// local to a test body, so its thread has somewhere to deliver until the capturer is gone.
class ScreenTest : public ::testing::Test
{
protected:
    // Changes the environment of the whole process and is not undone afterwards, so each test
    // names its own display before it starts a capturer.
    void UseDisplay(const std::string& name) { ::setenv("DISPLAY", name.c_str(), 1); }

    std::unique_ptr<Camera::ScreenCapturer> Make()
    {
        auto capturer = std::make_unique<Camera::ScreenCapturer>(clock_, sink_, pace_);
        capturer->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capturer->SetDeviceNotifyCallback(notes_.Callback());
        return capturer;
    }
    // n is the total held in the sink, not the number still to come: a caller wanting three more
    // frames passes the current count plus three. Callers assert the result, since they index into
    // the frames next.
    bool WaitFrames(size_t n) { return tqtest::WaitUntil([&] { return sink_.Count() >= n; }, 60s); }

    VirtualCaptureClock pace_;
    // The media clock reads virtual time, the same time the pacing runs on. That is why tests can
    // demand exact timestamp differences, however loaded the machine is.
    Common::TimeMeter clock_{&VirtualCaptureClock::VirtualMicroseconds};
    FrameSink sink_;
    NotifyLog notes_;
};

TEST_F(ScreenTest, TheScreenArrivesUprightAsI420FramesWithItsColours)
{
    tqtest::XvfbDisplay xvfb("1920x1080x24");
    ASSERT_FALSE(xvfb.name().empty());
    Display* painter = nullptr;
    DrawPattern(xvfb.name(), &painter);
    // Declared after the X server, so it is destroyed first: the connection closes while the
    // server still runs.
    std::unique_ptr<Display, int (*)(Display*)> keep(painter, XCloseDisplay);
    UseDisplay(xvfb.name());
    EXPECT_EQ(Camera::GetScreenResolution(), Video::rHD1080p);

    auto capturer = Make();
    // The stream's size, here the screen's own: frames of exactly the screen.
    EXPECT_TRUE(capturer->SetResolution(Video::rHD1080p));
    capturer->SetFrameRate(25);
    // YUYV is asked for, yet the size check below expects I420 frames. The 31 comes back as the
    // SSRC of each frame.
    capturer->Start(Video::ColorSpace::YUYV, 31, 2);
    capturer->Move(Camera::MoveAxis::Horizontal, Camera::MoveType::Step, 5);
    capturer->Zoom(3);
    // Remote control is accepted and never injected into the desktop: a remote move and a
    // click leave the pointer where it was, and a remote key press reaches nobody.
    const Window root = DefaultRootWindow(painter);
    // Parks the pointer well away from (100, 100), the point the remote actions name, so an
    // injected move would show in the query below. The sync makes the warp take effect before
    // those actions are made.
    XWarpPointer(painter, 0, root, 0, 0, 0, 0, 700, 500);
    XSync(painter, False);
    capturer->SetRCMode(true);
    using Action = Transport::RTCPPacket;
    for (const auto action : {Action::MouseMove, Action::MouseLeftDown, Action::MouseLeftUp})
        capturer->MakeMouseAction(CaptureSession::MakeMouseAction(31, action, 100, 100).record_.data_);
    capturer->MakeKeyboardAction(CaptureSession::MakeKeyAction(31, Action::KeyDown, 0, "a", 1).record_.data_);
    ASSERT_TRUE(WaitFrames(3));
    capturer->Stop();
    Window root_back = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned buttons = 0;
    ASSERT_TRUE(XQueryPointer(painter, root, &root_back, &child, &x, &y, &wx, &wy, &buttons));
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, 500);
    EXPECT_EQ(buttons & (Button1Mask | Button2Mask | Button3Mask), 0u);

    const auto frames = sink_.Frames();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // 1920 * 1080 * 3 / 2: full-size luma plus two quarter-size chroma planes.
        ASSERT_EQ(frames[i].payload.size(), 3110400u);
        EXPECT_EQ(frames[i].header.sequence_number_, i + 1);
        EXPECT_EQ(frames[i].header.ssrc_, 31u);
        EXPECT_EQ(frames[i].header.payload_type_, 96);
        if (i > 0) // milliseconds of the media clock, one grab and a 40 ms pause apart
        {
            EXPECT_EQ(frames[i].header.timestamp_ - frames[i - 1].header.timestamp_, 40u);
        }
    }
    const auto& f = frames[0].payload;
    struct Probe
    {
        unsigned x, y;
        ScreenYuv want;
    };
    // Probes sit at the quadrant centres, such as (480, 270), far from the edges where
    // neighbouring colours could mix.
    for (const Probe& p : {Probe{kW / 4, kH / 4, tqtest::StudioYuvOf(255, 0, 0)}, Probe{3 * kW / 4, kH / 4, tqtest::StudioYuvOf(0, 255, 0)},
                           Probe{kW / 4, 3 * kH / 4, tqtest::StudioYuvOf(0, 0, 255)},
                           Probe{3 * kW / 4, 3 * kH / 4, tqtest::StudioYuvOf(255, 255, 255)}})
    {
        const ScreenYuv got = At(f, kW, kH, p.x, p.y);
        EXPECT_NEAR(got.y, p.want.y, 2) << p.x << "," << p.y;
        EXPECT_NEAR(got.u, p.want.u, 2) << p.x << "," << p.y;
        EXPECT_NEAR(got.v, p.want.v, 2) << p.x << "," << p.y;
    }
    // Only luma is compared for the corner pixels: their chroma sample is shared with three
    // neighbours of another colour.
    EXPECT_NEAR(f[0], tqtest::StudioYuvOf(0, 0, 0).y, 1) << "the top-left pixel is the first Y sample";
    EXPECT_NEAR(f[size_t(kW) * kH - 1], tqtest::StudioYuvOf(128, 128, 128).y, 1) << "the bottom-right pixel the last";
    EXPECT_TRUE(notes_.All().empty());
}

// Frames have the stream's size whatever the screen's: the screen is scaled to fit,
// keeping its shape, with studio-range black bars where the shapes differ.
TEST_F(ScreenTest, TheScreenIsScaledToTheStreamsSizeKeepingItsShape)
{
    struct Case
    {
        std::string screen;
        unsigned frame_w, frame_h;
        unsigned left; // first column of the picture; the bars lie left and right of it
    };
    // 1024x768 fits into 720 lines at a scale of 0.9375, giving a picture 960 wide and bars of
    // (1280 - 960) / 2 = 160. The other two screens are 16:9 like their frames, one halved and one
    // enlarged three times, so they have no bars.
    for (const Case& c : {Case{"1024x768x24", 1280, 720, 160}, Case{"2560x1440x24", 1280, 720, 0},
                          Case{"640x360x24", 1920, 1080, 0}})
    {
        SCOPED_TRACE(c.screen);
        tqtest::XvfbDisplay xvfb(c.screen);
        ASSERT_FALSE(xvfb.name().empty());
        UseDisplay(xvfb.name());
        tqtest::RootPainter painter(xvfb.name());
        ASSERT_TRUE(painter.ok());
        painter.Quadrants(0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
        // The sink is shared by all cases and WaitFrames counts totals. Without clearing, frames
        // of the previous screen would satisfy the wait and be probed instead.
        sink_.Clear();
        auto capturer = Make();
        EXPECT_TRUE(capturer->SetResolution(Video::GetResolution(
            {static_cast<uint16_t>(c.frame_w), static_cast<uint16_t>(c.frame_h)})));
        capturer->Start(Video::ColorSpace::I420, 1, 1);
        ASSERT_TRUE(WaitFrames(2));
        capturer->Stop();

        const auto f = sink_.Frames()[1].payload;
        ASSERT_EQ(f.size(), size_t{c.frame_w} * c.frame_h * 3 / 2);
        // Probes are placed relative to the picture, not the frame: with bars of 160, pw is 960
        // and the columns are 160 + 240 = 400 and 160 + 720 = 880.
        const unsigned pw = c.frame_w - 2 * c.left; // the picture's width
        const unsigned x1 = c.left + pw / 4, x2 = c.left + 3 * pw / 4;
        const unsigned y1 = c.frame_h / 4, y2 = 3 * c.frame_h / 4;
        struct Probe
        {
            unsigned x, y;
            ScreenYuv want;
        };
        std::vector<Probe> probes{{x1, y1, tqtest::StudioYuvOf(255, 0, 0)}, {x2, y1, tqtest::StudioYuvOf(0, 255, 0)},
                                  {x1, y2, tqtest::StudioYuvOf(0, 0, 255)}, {x2, y2, tqtest::StudioYuvOf(255, 255, 255)}};
        if (c.left > 0)
        {
            // The middle of each bar, columns 80 and 1200 for the 4:3 screen.
            probes.push_back({c.left / 2, c.frame_h / 2, tqtest::StudioYuvOf(0, 0, 0)});
            probes.push_back({c.frame_w - c.left / 2, c.frame_h / 2, tqtest::StudioYuvOf(0, 0, 0)});
        }
        for (const Probe& p : probes)
        {
            const ScreenYuv got = At(f, c.frame_w, c.frame_h, p.x, p.y);
            EXPECT_NEAR(got.y, p.want.y, 3) << p.x << "," << p.y;
            EXPECT_NEAR(got.u, p.want.u, 3) << p.x << "," << p.y;
            EXPECT_NEAR(got.v, p.want.v, 3) << p.x << "," << p.y;
        }
    }
    EXPECT_TRUE(notes_.All().empty());
}

TEST_F(ScreenTest, AFrameRateChangeLengthensTheNextPauseAndZeroIsIgnored)
{
    tqtest::XvfbDisplay xvfb("640x480x24");
    ASSERT_FALSE(xvfb.name().empty());
    UseDisplay(xvfb.name());
    auto capturer = Make();
    // Zero must leave the default rate standing: the first gap is checked below to be 40 ms, that
    // is 25 frames a second.
    capturer->SetFrameRate(0);
    capturer->Start(Video::ColorSpace::I420, 1, 1);
    ASSERT_TRUE(WaitFrames(2));
    capturer->SetFrameRate(5);
    // The frame at index from may still end a pause begun at the old rate. The gap measured below
    // therefore runs from from + 1 to from + 2, wholly under the new one: 1000 / 5 = 200 ms. The
    // same holds for fast.
    const size_t from = sink_.Count();
    ASSERT_TRUE(WaitFrames(from + 3));
    capturer->SetFrameRate(1000); // held at 60
    const size_t fast = sink_.Count();
    ASSERT_TRUE(WaitFrames(fast + 3));
    capturer->Stop();
    const auto f = sink_.Frames();
    EXPECT_EQ(f[1].header.timestamp_ - f[0].header.timestamp_, 40u);
    EXPECT_EQ(f[from + 2].header.timestamp_ - f[from + 1].header.timestamp_, 200u);
    const uint32_t at60 = f[fast + 2].header.timestamp_ - f[fast + 1].header.timestamp_;
    // Timestamps are whole milliseconds, so equal pauses round unevenly: 0, 16,666 and 33,332 us
    // become 0, 16 and 33, gaps of 16 and 17.
    EXPECT_TRUE(at60 == 16u || at60 == 17u) << at60; // 16,666 us pauses
    EXPECT_EQ(f[0].payload.size(), 640u * 480 * 3 / 2);
}

TEST_F(ScreenTest, ScreensThatCannotBeCapturedAreReportedAndSendNothing)
{
    struct Case
    {
        std::string screen; // empty: no X server at all
        std::string logged;
        int error;
        std::string message; // what the owner's box shows
    };
    // Two screens open but are refused, for colour depth and for size; the last display has no
    // server behind it. Each must give one notice with its errno value, one log entry and no
    // frame.
    for (const Case& c : {Case{"1280x720x16", "not 32-bit", EINVAL, "the screen has 16-bit colour, not 24-bit"},
                          Case{"4096x2304x24", "larger than", EINVAL, "a screen of 4096x2304 is larger than 3840x2160"},
                          Case{"", "XOpenDisplay() failed", ENXIO, "cannot open the display :4095"}})
    {
        SCOPED_TRACE(c.screen);
        std::unique_ptr<tqtest::XvfbDisplay> xvfb;
        if (!c.screen.empty())
        {
            xvfb = std::make_unique<tqtest::XvfbDisplay>(c.screen);
            ASSERT_FALSE(xvfb->name().empty());
            UseDisplay(xvfb->name());
        }
        else
            UseDisplay(":4095");
        // The log capture, notices and sink are new for each case, so the exact counts below
        // belong to this screen alone. They are declared before the capturer and so outlive it.
        tqtest::LogCapture errors("Error");
        NotifyLog notes;
        FrameSink sink(false);
        Camera::ScreenCapturer capturer(clock_, sink, pace_);
        capturer.SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capturer.SetDeviceNotifyCallback(notes.Callback());
        capturer.Start(Video::ColorSpace::I420, 1, 12);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !notes.All().empty(); }, 30s));
        capturer.Stop();
        // Counted after Stop, so that a second notice sent while the capturer was still running
        // would be caught too.
        ASSERT_EQ(notes.All().size(), 1u);
        EXPECT_EQ(notes.All()[0].code, DeviceNotifyType::CameraError);
        EXPECT_EQ(notes.All()[0].type, Proto::DeviceType::Demonstration);
        EXPECT_EQ(notes.All()[0].device_id, 12u);
        EXPECT_EQ(notes.All()[0].name, "Screen");
        EXPECT_EQ(notes.All()[0].value, c.error);
        EXPECT_EQ(notes.All()[0].message, c.message);
        EXPECT_TRUE(errors.Contains(c.logged));
        EXPECT_EQ(sink.Count(), 0u);
    }
}

// Reuses one capturer throughout, so each Start has to work on what the previous Stop left behind,
// and numbering has to begin at 1 again each time.
TEST_F(ScreenTest, FiftyStartStopCycles)
{
    tqtest::XvfbDisplay xvfb("320x240x24");
    ASSERT_FALSE(xvfb.name().empty());
    UseDisplay(xvfb.name());
    auto capturer = Make();
    for (int i = 0; i < 50; ++i)
    {
        // Index of this cycle's first frame. It holds only if the previous Stop let no late frame
        // through: such a frame would take this place and carry a higher sequence number than 1.
        const size_t before = sink_.Count();
        capturer->Start(Video::ColorSpace::I420, 1, 1);
        ASSERT_TRUE(WaitFrames(before + 1)) << "cycle " << i << ", " << notes_.All().size() << " notices, the last: "
                                            << (notes_.All().empty() ? "" : notes_.All().back().message);
        capturer->Stop();
        EXPECT_EQ(sink_.Frames()[before].header.sequence_number_, 1);
    }
    EXPECT_TRUE(notes_.All().empty());
}

} // namespace
