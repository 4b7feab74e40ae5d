// Camera capture through a replayed Video4Linux2 driver and a virtual clock: the set-up
// and streaming sequence, pacing, conversion of each frame format, overload reports, and
// every failure of the driver.

#include "devices/Camera.h"

#include "app/TimeMeter.h"
#include "media/Resolution.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/FakeV4L2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StudioYuv.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using devtest::FrameSink;
using devtest::NotifyLog;
using Client::DeviceNotifyType;
using tqtest::FakeV4L2;
using tqtest::VirtualCaptureClock;

constexpr unsigned kCamW = 1280;
constexpr unsigned kCamH = 720;
constexpr size_t kI420 = kCamW * kCamH * 3 / 2;
constexpr const char* kPath = "/dev/video0";

struct Rgb
{
    int r, g, b;
};
using Yuv = tqtest::StudioYuv;

// What every converter of the client makes of the colour.
Yuv Expected(Rgb c)
{
    return tqtest::StudioYuvOf(c.r, c.g, c.b);
}

std::vector<uint8_t> Packed422(unsigned w, unsigned h, Yuv c, bool uyvy)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < out.size(); i += 4)
    {
        const uint8_t q[4] = {uint8_t(c.y), uint8_t(c.u), uint8_t(c.y), uint8_t(c.v)};
        const uint8_t p[4] = {uint8_t(c.u), uint8_t(c.y), uint8_t(c.v), uint8_t(c.y)};
        std::copy_n(uyvy ? p : q, 4, &out[i]);
    }
    return out;
}

// Pixels of `bytes` bytes, each the given byte sequence.
std::vector<uint8_t> Pixels(unsigned w, unsigned h, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(w) * h * pixel.size());
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

std::vector<uint8_t> Planar420(unsigned w, unsigned h, Yuv c)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, uint8_t(c.y));
    out.insert(out.end(), static_cast<size_t>(w) * h / 4, uint8_t(c.u));
    out.insert(out.end(), static_cast<size_t>(w) * h / 4, uint8_t(c.v));
    return out;
}

std::vector<uint8_t> Jpeg(unsigned w, unsigned h, Rgb c)
{
    const auto bgr = Pixels(w, h, {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)});
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, bgr.data(), int(w), int(w * 3), int(h), TJPF_BGR, &out, &size, TJSAMP_422, 90, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// The Y, U and V values at the middle of an I420 picture.
Yuv Probe(const std::vector<uint8_t>& frame, unsigned w, unsigned h)
{
    const size_t y = static_cast<size_t>(h / 2) * w + w / 2;
    const size_t c = static_cast<size_t>(h / 4) * (w / 2) + w / 4;
    return {frame[y], frame[size_t(w) * h + c], frame[size_t(w) * h + size_t(w) * h / 4 + c]};
}

void ExpectNear(Yuv got, Yuv want, int tolerance, const std::string& what)
{
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.u, want.u, tolerance) << what;
    EXPECT_NEAR(got.v, want.v, tolerance) << what;
}

FakeV4L2::Node CameraNode()
{
    FakeV4L2::Node node;
    node.card = "Test Cam";
    node.formats = {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720}, {640, 480}}},
                    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{1280, 720}, {640, 480}}}};
    return node;
}

class CameraTest : public ::testing::Test
{
protected:
    CameraTest() : fake_(&pace_), clock_(&VirtualCaptureClock::VirtualMicroseconds)
    {
        fake_.AddNode(kPath, CameraNode());
        device_.type = Proto::DeviceType::Camera;
        device_.name = "Test Cam";
        device_.system_id = kPath;
    }

    std::unique_ptr<Camera::Camera> Make()
    {
        auto camera = std::make_unique<Camera::Camera>(clock_, sink_, fake_, pace_);
        camera->SetDevice(device_);
        camera->SetDeviceNotifyCallback(notes_.Callback());
        return camera;
    }

    bool WaitFrames(size_t n) { return tqtest::WaitUntil([&] { return sink_.Count() >= n; }, 60s); }

    VirtualCaptureClock pace_;
    FakeV4L2 fake_;
    Common::TimeMeter clock_;
    FrameSink sink_;
    NotifyLog notes_;
    Client::Device device_;
};

TEST_F(CameraTest, ReplaysTheStreamingSequenceAndHandsOnPacedI420Frames)
{
    const Yuv colour{120, 90, 200};
    fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, colour, false); });
    auto camera = Make();
    camera->SetFrameRate(25);
    camera->Start(Video::ColorSpace::YUYV, 77, 5);
    ASSERT_TRUE(WaitFrames(30));
    camera->Stop();

    const auto calls = fake_.Calls();
    const std::vector<std::string> setup = {"QUERYCAP", "CROPCAP",  "S_CROP",   "S_FMT",  "G_PARM", "S_PARM",
                                            "REQBUFS",  "QUERYBUF 0", "mmap",   "QUERYBUF 1", "mmap", "QBUF 0",
                                            "QBUF 1",   "STREAMON"};
    ASSERT_GE(calls.size(), setup.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + setup.size()), setup);
    const std::vector<std::string> teardown = {"STREAMOFF", "munmap", "munmap", "close"};
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), teardown);
    EXPECT_EQ(fake_.Calls()[setup.size()], "DQBUF");
    EXPECT_EQ(fake_.OpenDescriptors(), 0u);
    EXPECT_EQ(fake_.Mappings(), 0u);

    const auto asked = fake_.AskedFormat();
    EXPECT_EQ(asked.width, kCamW);
    EXPECT_EQ(asked.height, kCamH);
    EXPECT_EQ(asked.pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(fake_.TimePerFrame().numerator, 1u);
    EXPECT_EQ(fake_.TimePerFrame().denominator, 25u);

    const auto frames = sink_.Frames();
    // The first frame comes one period after the start, then one per 40 ms slot.
    EXPECT_EQ(frames[0].header.timestamp_, 40u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto& f = frames[i];
        ASSERT_EQ(f.payload.size(), kI420);
        EXPECT_EQ(f.header.sequence_number_, i + 1);
        EXPECT_EQ(f.header.ssrc_, 77u);
        EXPECT_EQ(f.header.payload_type_, 96);
        if (i > 0)
        {
            EXPECT_EQ(f.header.timestamp_ - frames[i - 1].header.timestamp_, 40u) << "frame " << i;
        }
    }
    ExpectNear(Probe(frames.back().payload, kCamW, kCamH), colour, 0, "YUYV");
}

TEST_F(CameraTest, FrameRatesSetThePeriodAndTheDriversTimePerFrame)
{
    struct Case
    {
        unsigned fps;
        uint32_t period_ms;
        uint32_t denominator;
    };
    // 0 leaves the rate as it was (25); rates above 60 are held at 60.
    for (const Case c : {Case{25, 40, 25}, Case{30, 33, 30}, Case{15, 66, 15}, Case{0, 40, 25}, Case{1000, 16, 62},
                         Case{1, 1000, 1}})
    {
        SCOPED_TRACE(c.fps);
        sink_.Clear();
        fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, {100, 128, 128}, false); });
        auto camera = Make();
        camera->SetFrameRate(c.fps);
        camera->Start(Video::ColorSpace::YUYV, 1, 1);
        ASSERT_TRUE(WaitFrames(4));
        camera->Stop();
        const auto frames = sink_.Frames();
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].header.timestamp_ - frames[i - 1].header.timestamp_, c.period_ms);
        EXPECT_EQ(fake_.TimePerFrame().denominator, c.denominator);
    }
}

TEST_F(CameraTest, AfterAStallTheNextFrameTakesTheFirstGridPointInsteadOfABurst)
{
    fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, {100, 128, 128}, false); });
    sink_.on_frame = [&](size_t n) {
        if (n == 3)
            pace_.Advance(130000000); // the send chain stalls for 130 ms
    };
    auto camera = Make();
    camera->Start(Video::ColorSpace::YUYV, 1, 1);
    ASSERT_TRUE(WaitFrames(6));
    camera->Stop();
    const auto f = sink_.Frames();
    EXPECT_EQ(f[1].header.timestamp_ - f[0].header.timestamp_, 40u);
    EXPECT_EQ(f[2].header.timestamp_ - f[1].header.timestamp_, 40u);
    EXPECT_EQ(f[3].header.timestamp_ - f[2].header.timestamp_, 160u); // 130 ms later, on the 40 ms grid
    EXPECT_EQ(f[4].header.timestamp_ - f[3].header.timestamp_, 40u);
}

// A camera slower than the rate asked (one in low light: 25 frames a second asked, 10 given)
// has no picture at a frame's time, and the capture thread waits for the driver's. It waits
// asleep, a few readiness checks a frame, where a poll loop would keep a core busy until the
// picture comes. The frames go on as the driver gives them, and the wait is not counted as
// time spent on a frame: no overload is reported.
TEST_F(CameraTest, ACameraSlowerThanAskedIsWaitedForAsleep)
{
    const auto picture = Packed422(kCamW, kCamH, {100, 128, 128}, false);
    fake_.SetFrames([&](uint64_t) { return picture; });
    fake_.SetFrameInterval(100000000); // 100 ms
    sink_.KeepPayloads(false);
    auto camera = Make();
    camera->SetFrameRate(25);
    camera->Start(Video::ColorSpace::YUYV, 1, 3);
    ASSERT_TRUE(WaitFrames(40));
    camera->Stop();

    const auto frames = sink_.Frames();
    const size_t checks = fake_.ReadinessChecks();
    EXPECT_LE(checks, 4 * frames.size()) << checks << " readiness checks for " << frames.size() << " frames";
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].header.timestamp_ - frames[i - 1].header.timestamp_, 100u) << "frame " << i;
    EXPECT_TRUE(notes_.All().empty());
}

// The system driver's readiness wait on a pipe, a descriptor that becomes readable as a
// device does: nothing within a short wait; a byte written while it waits ends the wait; a
// writer gone (a device's error or hang-up) counts as ready, for the dequeue that follows
// to report; no descriptor is a failure.
TEST(CameraDriver, TheSystemDriverWaitsForAPictureAsleepUntilOneComes)
{
    V4L::IV4L2& driver = V4L::SystemV4L2();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(driver.Readable(ends[0], 1000000), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        const char byte = 1;
        EXPECT_EQ(::write(ends[1], &byte, 1), 1);
    });
    EXPECT_EQ(driver.Readable(ends[0], 600 * 1000000000LL), 1);
    writer.join();
    char byte = 0;
    ASSERT_EQ(::read(ends[0], &byte, 1), 1);
    ::close(ends[1]);
    EXPECT_EQ(driver.Readable(ends[0], 600 * 1000000000LL), 1);
    ::close(ends[0]);
    errno = 0;
    EXPECT_EQ(driver.Readable(-1, 1000000), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(CameraTest, SustainedOverloadAndTheReturnToNormalAreReportedOnceEach)
{
    // One picture made once: a hundred and fifty of them made afresh, each kept whole by the
    // sink, made this test a minute long on a loaded machine, while its time runs on the
    // virtual clock and nothing in it depends on the pictures.
    const auto picture = Packed422(kCamW, kCamH, {100, 128, 128}, false);
    fake_.SetFrames([&](uint64_t) { return picture; });
    sink_.KeepPayloads(false);
    // Ninety frames that take 50 ms in the send chain (above the 40 ms period), then fast ones.
    sink_.on_frame = [&](size_t n) { pace_.Advance(n <= 90 ? 50000000 : 1000000); };
    auto camera = Make();
    camera->Start(Video::ColorSpace::YUYV, 1, 9);
    ASSERT_TRUE(WaitFrames(150));
    camera->Stop();

    const auto notes = notes_.All();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].code, DeviceNotifyType::Overload);
    EXPECT_EQ(notes[1].code, DeviceNotifyType::BackToNormal);
    for (const auto& n : notes)
    {
        EXPECT_EQ(n.name, "Test Cam");
        EXPECT_EQ(n.type, Proto::DeviceType::Camera);
        EXPECT_EQ(n.device_id, 9u);
    }
}

TEST_F(CameraTest, MotionJpegIsDecodedAndACorruptFrameIsDroppedNotSent)
{
    const Rgb colour{40, 180, 90};
    const auto jpeg = Jpeg(kCamW, kCamH, colour);
    fake_.SetFrames([&](uint64_t n) {
        if (n == 2)
        {
            std::vector<uint8_t> junk(4000, 0x5A);
            junk[0] = 0xFF;
            junk[1] = 0xD8;
            return junk;
        }
        return jpeg;
    });
    tqtest::LogCapture errors("Error");
    auto camera = Make();
    camera->Start(Video::ColorSpace::MJPG, 1, 1);
    ASSERT_TRUE(WaitFrames(6));
    camera->Stop();

    EXPECT_EQ(fake_.AskedFormat().pixelformat, V4L2_PIX_FMT_MJPEG);
    const auto frames = sink_.Frames();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(frames[i].payload.size(), kI420);
        EXPECT_EQ(frames[i].header.sequence_number_, i + 1); // the dropped frame takes no number
        ExpectNear(Probe(frames[i].payload, kCamW, kCamH), Expected(colour), 3, "frame " + std::to_string(i));
    }
    EXPECT_TRUE(errors.Contains("could not be converted")) << "the dropped frame is logged";
    EXPECT_EQ(notes_.All().size(), 0u);
}

TEST_F(CameraTest, EachFrameFormatIsConvertedWithItsOwnByteOrder)
{
    const Rgb rgb{200, 30, 60};
    const Yuv yuv{90, 100, 180};
    struct Case
    {
        Video::ColorSpace start;
        uint32_t asked;
        std::vector<uint8_t> frame;
        Yuv want;
        int tolerance;
    };
    const std::vector<Case> cases = {
        {Video::ColorSpace::YUYV, V4L2_PIX_FMT_YUYV, Packed422(kCamW, kCamH, yuv, false), yuv, 0},
        {Video::ColorSpace::UYVY, V4L2_PIX_FMT_UYVY, Packed422(kCamW, kCamH, yuv, true), yuv, 0},
        {Video::ColorSpace::I420, V4L2_PIX_FMT_YUV420, Planar420(kCamW, kCamH, yuv), yuv, 0},
        // "RGB3" holds red, green, blue; "RGB4" alpha, red, green, blue; both top row first.
        {Video::ColorSpace::RGB24, V4L2_PIX_FMT_RGB24, Pixels(kCamW, kCamH, {200, 30, 60}), Expected(rgb), 2},
        {Video::ColorSpace::RGB32, V4L2_PIX_FMT_RGB32, Pixels(kCamW, kCamH, {255, 200, 30, 60}), Expected(rgb), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Video::ColorSpaceToStr(c.start));
        sink_.Clear();
        fake_.SetFrames([&](uint64_t) { return c.frame; });
        auto camera = Make();
        camera->Start(c.start, 1, 1);
        ASSERT_TRUE(WaitFrames(2));
        camera->Stop();
        EXPECT_EQ(fake_.AskedFormat().pixelformat, c.asked);
        const auto frames = sink_.Frames();
        ASSERT_EQ(frames[0].payload.size(), kI420);
        ExpectNear(Probe(frames[0].payload, kCamW, kCamH), c.want, c.tolerance, "");
    }
}

TEST_F(CameraTest, TheFormatTheDriverAnswersIsTheOneConverted)
{
    const Yuv yuv{150, 60, 170};
    // Asked for Motion JPEG, the driver gives YUYV of the size asked.
    fake_.SetAnswer({V4L2_PIX_FMT_YUYV, 0, 0});
    fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, yuv, false); });
    {
        auto camera = Make();
        camera->Start(Video::ColorSpace::MJPG, 1, 1);
        ASSERT_TRUE(WaitFrames(2));
        camera->Stop();
        ExpectNear(Probe(sink_.Frames()[0].payload, kCamW, kCamH), yuv, 0, "YUYV instead of MJPG");
    }
    EXPECT_TRUE(notes_.All().empty()) << "the size asked";
    // A smaller size than asked: its pictures are scaled to the size the chain expects, and
    // the owner hears of the driver's size (code 11 with it packed), so that it can switch
    // the stream to it.
    sink_.Clear();
    fake_.SetAnswer({V4L2_PIX_FMT_YUYV, 640, 480});
    fake_.SetFrames([&](uint64_t) { return Packed422(640, 480, yuv, false); });
    {
        auto camera = Make();
        camera->Start(Video::ColorSpace::YUYV, 1, 1);
        ASSERT_TRUE(WaitFrames(2));
        camera->Stop();
        ASSERT_EQ(sink_.Frames()[0].payload.size(), kI420);
        ExpectNear(Probe(sink_.Frames()[0].payload, kCamW, kCamH), yuv, 1, "640x480 scaled");
    }
    ASSERT_EQ(notes_.All().size(), 1u);
    EXPECT_EQ(notes_.All()[0].code, DeviceNotifyType::ResolutionChanged);
    EXPECT_EQ(notes_.All()[0].type, Proto::DeviceType::Camera);
    EXPECT_EQ(notes_.All()[0].device_id, 1u);
    EXPECT_EQ(static_cast<unsigned>(notes_.All()[0].value), Video::GetResolution({640, 480}));
    // A format nothing converts, or a picture larger than any the chain takes: reported,
    // nothing sent, the device released.
    notes_.Clear();
    sink_.Clear();
    size_t reported = 0;
    for (const FakeV4L2::Answer answer : {FakeV4L2::Answer{V4L2_PIX_FMT_H264, 0, 0},
                                          FakeV4L2::Answer{V4L2_PIX_FMT_MJPEG, 7680, 4320}})
    {
        fake_.SetAnswer(answer);
        tqtest::LogCapture errors("Error");
        auto camera = Make();
        camera->Start(Video::ColorSpace::YUYV, 1, 4);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return notes_.All().size() == reported + 1; }, 30s));
        camera->Stop();
        EXPECT_EQ(notes_.All()[reported].code, DeviceNotifyType::CameraError);
        EXPECT_EQ(notes_.All()[reported].device_id, 4u);
        EXPECT_EQ(notes_.All()[reported].value, EINVAL);
        EXPECT_NE(notes_.All()[reported].message.find("cannot be converted"), std::string::npos);
        EXPECT_TRUE(errors.Contains("cannot be converted"));
        ++reported;
    }
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_EQ(fake_.OpenDescriptors(), 0u);
}

// The owner may hand a running camera a new callback while its thread reports overload
// through the old one (run under ThreadSanitizer).
TEST_F(CameraTest, ANotifyCallbackReplacedWhileTheCameraReportsRacesNothing)
{
    // Small frames, each taking 200 ms of the 40 ms period in the send chain: an overload
    // notice every 30 frames (5 s of the camera's clock, and a full window).
    fake_.SetFrames([&](uint64_t) { return Packed422(640, 480, {100, 128, 128}, false); });
    sink_.on_frame = [&](size_t) { pace_.Advance(200000000); };
    auto camera = Make();
    camera->SetResolution(Video::GetResolution({640, 480}));
    camera->Start(Video::ColorSpace::YUYV, 1, 9);
    std::atomic<int> heard{0};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; (i < 1000 || heard.load() < 3) && std::chrono::steady_clock::now() < deadline; ++i)
        camera->SetDeviceNotifyCallback([&heard](std::string_view, DeviceNotifyType code, Proto::DeviceType,
                                                 unsigned, int, std::string_view) {
            if (code == DeviceNotifyType::Overload)
                ++heard;
        });
    camera->Stop();
    EXPECT_GE(heard.load(), 3);
}

// Every failure of the driver ends the capture thread, releases the device and reaches
// the owner once, with the errno and a text naming the step, as its message box shows them.
// A camera whose calls fail with ENODEV while streaming was unplugged: it ended.
TEST_F(CameraTest, ADriverFailureWhileStartedIsReportedOnceAndReleasesTheDevice)
{
    struct Case
    {
        std::string name;
        std::function<void(FakeV4L2&, Client::Device&)> arrange;
        std::string logged;
        int error;
        std::string message;
        DeviceNotifyType code = DeviceNotifyType::CameraError;
    };
    const std::vector<Case> cases = {
        {"missing path", [](FakeV4L2&, Client::Device& d) { d.system_id = "/dev/video7"; },
         "/dev/video7 open_device() error -1 == stat(name, &st)", ENOENT,
         "opening /dev/video7: No such file or directory"},
        {"not a character device",
         [](FakeV4L2& f, Client::Device&) {
             auto node = CameraNode();
             node.char_device = false;
             f.AddNode(kPath, node);
         },
         "open_device() error !S_ISCHR(st.st_mode)", ENODEV, "/dev/video0 is not a device: No such device"},
        {"open", [](FakeV4L2& f, Client::Device&) { f.FailAfter("open", EACCES); }, "open_device() error -1 == fd",
         EACCES, "opening /dev/video0: Permission denied"},
        {"QUERYCAP EINVAL", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QUERYCAP", EINVAL); },
         "init_device() error EINVAL", EINVAL, "asking the driver what the device can do: Invalid argument"},
        {"QUERYCAP other", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QUERYCAP", EIO); },
         "init_device() error 5", EIO, "asking the driver what the device can do: Input/output error"},
        {"no capture",
         [](FakeV4L2& f, Client::Device&) {
             auto node = CameraNode();
             node.capabilities = V4L2_CAP_STREAMING;
             f.AddNode(kPath, node);
         },
         "cap.capabilities & V4L2_CAP_VIDEO_CAPTURE", ENODEV, "the device does not capture video: No such device"},
        {"no streaming",
         [](FakeV4L2& f, Client::Device&) {
             auto node = CameraNode();
             node.capabilities = V4L2_CAP_VIDEO_CAPTURE;
             f.AddNode(kPath, node);
         },
         "cap.capabilities & V4L2_CAP_STREAMING", ENODEV, "the device does not stream video: No such device"},
        {"S_FMT", [](FakeV4L2& f, Client::Device&) { f.FailAfter("S_FMT", EBUSY); }, "VIDIOC_S_FMT", EBUSY,
         "setting the picture format: Device or resource busy"},
        {"REQBUFS EINVAL", [](FakeV4L2& f, Client::Device&) { f.FailAfter("REQBUFS", EINVAL); },
         "init_mmap() error EINVAL", EINVAL, "asking the driver for capture buffers: Invalid argument"},
        {"one buffer", [](FakeV4L2& f, Client::Device&) { f.SetGrantedBuffers(1); }, "req.count < 2", ENOBUFS,
         "the driver grants fewer than 2 capture buffers: No buffer space available"},
        {"QUERYBUF", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QUERYBUF", EINVAL, 1); }, "VIDIOC_QUERYBUF",
         EINVAL, "asking the driver for capture buffer 1: Invalid argument"},
        {"second mmap", [](FakeV4L2& f, Client::Device&) { f.FailAfter("mmap", ENOMEM, 1); },
         "MAP_FAILED == buffers[n_buffers].data", ENOMEM, "mapping capture buffer 1: Cannot allocate memory"},
        {"QBUF", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QBUF", EINVAL, 1); },
         "start_capturing() error -1 == xioctl(fd, VIDIOC_QBUF, &buf)", EINVAL,
         "handing the capture buffers to the driver: Invalid argument"},
        {"STREAMON", [](FakeV4L2& f, Client::Device&) { f.FailAfter("STREAMON", EIO); }, "VIDIOC_STREAMON", EIO,
         "starting the stream: Input/output error"},
        // While streaming: a dequeue that fails for good, a buffer the driver refuses back,
        // and a camera pulled out of its socket.
        {"DQBUF", [](FakeV4L2& f, Client::Device&) { f.FailAfter("DQBUF", EIO, 5); }, "read_frame() error 5", EIO,
         "reading a picture: Input/output error"},
        {"QBUF while streaming", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QBUF", EPROTO, 4); },
         "read_frame() error -1 == xioctl(fd, VIDIOC_QBUF, &buf)", EPROTO,
         "handing a capture buffer back to the driver: Protocol error"},
        {"unplugged", [](FakeV4L2& f, Client::Device&) { f.FailAfter("DQBUF", ENODEV, 5); }, "read_frame() error 19",
         ENODEV, "reading a picture: No such device", DeviceNotifyType::DeviceEnded},
        {"unplugged between frames", [](FakeV4L2& f, Client::Device&) { f.FailAfter("QBUF", ENODEV, 4); },
         "read_frame() error -1 == xioctl(fd, VIDIOC_QBUF, &buf)", ENODEV,
         "handing a capture buffer back to the driver: No such device", DeviceNotifyType::DeviceEnded},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VirtualCaptureClock pace;
        FakeV4L2 fake(&pace);
        fake.AddNode(kPath, CameraNode());
        fake.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, {100, 128, 128}, false); });
        Client::Device device = device_;
        c.arrange(fake, device);
        FrameSink sink(false);
        NotifyLog notes;
        tqtest::LogCapture errors("Error");
        Camera::Camera camera(clock_, sink, fake, pace);
        camera.SetDevice(device);
        camera.SetDeviceNotifyCallback(notes.Callback());
        camera.Start(Video::ColorSpace::YUYV, 1, 3);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return notes.All().size() >= 1; }, 30s));
        // The report is the thread's last act: the device was let go before it, without
        // waiting for Stop, which then joins the thread with nothing further raised.
        EXPECT_EQ(fake.OpenDescriptors(), 0u) << "the device is held after the report";
        EXPECT_EQ(fake.Mappings(), 0u);
        camera.Stop();
        ASSERT_EQ(notes.All().size(), 1u);
        const auto n = notes.All()[0];
        EXPECT_EQ(n.code, c.code);
        EXPECT_EQ(n.type, Proto::DeviceType::Camera);
        EXPECT_EQ(n.device_id, 3u);
        EXPECT_EQ(n.value, c.error);
        EXPECT_EQ(n.message, c.message);
        EXPECT_TRUE(errors.Contains(c.logged)) << (errors.Lines().empty() ? "" : errors.Lines().back());
        if (c.name == "DQBUF" || c.name == "unplugged")
        {
            EXPECT_EQ(sink.Count(), 5u);
        }
    }
}

TEST_F(CameraTest, ARunningCameraGivenANewSizeRestartsInYUYVFromSequenceOne)
{
    fake_.SetFrames([&](uint64_t) { return Jpeg(kCamW, kCamH, {10, 20, 30}); });
    auto camera = Make();
    camera->Start(Video::ColorSpace::MJPG, 1, 1);
    ASSERT_TRUE(WaitFrames(3));
    fake_.SetFrames([&](uint64_t) { return Packed422(640, 480, {100, 128, 128}, false); });
    EXPECT_TRUE(camera->SetResolution(Video::GetResolution({640, 480})));
    const size_t before = sink_.Count();
    ASSERT_TRUE(WaitFrames(before + 3));
    camera->Stop();
    EXPECT_EQ(fake_.AskedFormat().pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(fake_.AskedFormat().width, 640u);
    const auto frames = sink_.Frames();
    EXPECT_EQ(frames[before].header.sequence_number_, 1);
    EXPECT_EQ(frames[before].payload.size(), 640u * 480 * 3 / 2);
}

TEST_F(CameraTest, ANewDeviceWhileRunningRestartsOnItInYUYV)
{
    fake_.AddNode("/dev/video1", CameraNode());
    fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, {100, 128, 128}, false); });
    auto camera = Make();
    camera->Start(Video::ColorSpace::MJPG, 5, 6);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return fake_.Count("STREAMON") == 1; }, 30s));
    camera->SetDevice(Client::Device{Proto::DeviceType::Camera, "Second", "/dev/video1", {}});
    ASSERT_TRUE(WaitFrames(2));
    camera->Stop();
    EXPECT_EQ(fake_.Opened().back(), "/dev/video1");
    EXPECT_EQ(fake_.AskedFormat().pixelformat, V4L2_PIX_FMT_YUYV);
    const auto frames = sink_.Frames();
    EXPECT_EQ(frames[0].header.sequence_number_, 1);
    EXPECT_EQ(frames[0].header.ssrc_, 5u);
    EXPECT_EQ(fake_.OpenDescriptors(), 0u);
}

TEST_F(CameraTest, AColourSpaceThatIsNoCaptureFormatStartsNothing)
{
    auto camera = Make();
    camera->Start(Video::ColorSpace::Unsupported, 1, 2);
    EXPECT_EQ(notes_.Count(DeviceNotifyType::CameraError), 1u);
    camera->Stop();
    EXPECT_TRUE(fake_.Opened().empty());
}

TEST_F(CameraTest, FiftyStartStopCyclesLeaveNothingBehind)
{
    fake_.SetFrames([&](uint64_t) { return Packed422(kCamW, kCamH, {100, 128, 128}, false); });
    auto camera = Make();
    for (int i = 0; i < 50; ++i)
    {
        const size_t before = sink_.Count();
        camera->Start(Video::ColorSpace::YUYV, 1, 1);
        ASSERT_TRUE(WaitFrames(before + 1));
        camera->Stop();
        ASSERT_EQ(fake_.OpenDescriptors(), 0u);
        ASSERT_EQ(fake_.Mappings(), 0u);
    }
    EXPECT_TRUE(notes_.All().empty());
}

} // namespace
