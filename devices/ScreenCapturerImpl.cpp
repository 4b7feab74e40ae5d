#include "devices/ScreenCapturerImpl.h"

#include "app/TimeMeter.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <libyuv.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace Camera
{

namespace
{

// Xlib's default error handler ends the process. A grab that races a screen resize fails
// with BadMatch; on the capture thread's own connection that must become a failed grab,
// while errors of every other connection still reach the handler that was there before.
thread_local Display* t_capture_display = nullptr;
thread_local bool t_capture_error = false;
XErrorHandler g_previous_handler = nullptr;

int OnXError(Display* display, XErrorEvent* event)
{
    if (display == t_capture_display)
    {
        t_capture_error = true;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void InstallErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(OnXError); });
}

// Failed grabs in a row after which the screen counts as lost.
constexpr int kMaxFailedGrabs = 3;

} // namespace

unsigned GetScreenResolution()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Screen* screen = DefaultScreenOfDisplay(display);
    const unsigned w = static_cast<unsigned>(WidthOfScreen(screen));
    const unsigned h = static_cast<unsigned>(HeightOfScreen(screen));
    XCloseDisplay(display);
    if (w > 0xFFFF || h > 0xFFFF)
        return 0;
    return Video::GetResolution({static_cast<uint16_t>(w), static_cast<uint16_t>(h)});
}

ScreenCapturerImpl::ScreenCapturerImpl(Common::TimeMeter& clock, Transport::ISocket& receiver, ICaptureClock& pace)
    : clock_(clock), receiver_(receiver), pace_(pace), system_(spdlog::get("System")), error_(spdlog::get("Error")),
      frame_(new uint8_t[static_cast<size_t>(MaxPixels) * 3 / 2]())
{
}

ScreenCapturerImpl::~ScreenCapturerImpl()
{
    Stop();
}

void ScreenCapturerImpl::Start(Video::ColorSpace, unsigned int ssrc, unsigned int device_id)
{
    if (running_.load())
        return;
    ssrc_ = ssrc;
    device_id_ = device_id;
    frame_counter_ = 0;
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void ScreenCapturerImpl::Stop()
{
    if (!running_.load())
        return;
    running_.store(false);
    if (thread_.joinable())
        thread_.join();
}

void ScreenCapturerImpl::SetFrameRate(unsigned int frames_per_second)
{
    if (frames_per_second == 0)
        return;
    frame_rate_.store(std::clamp(frames_per_second, MinFrameRate, MaxFrameRate));
}

bool ScreenCapturerImpl::SetResolution(unsigned int resolution)
{
    resolution_.store(resolution);
    return true;
}

void ScreenCapturerImpl::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_.Set(std::move(callback));
}

void ScreenCapturerImpl::SetDevice(const Client::Device& device)
{
    std::lock_guard lock(name_mutex_);
    name_ = device.name;
}

void ScreenCapturerImpl::Notify(Client::DeviceNotifyType code, int value, std::string_view message)
{
    std::string name;
    {
        std::lock_guard lock(name_mutex_);
        name = name_;
    }
    notify_.Notify(name, code, Proto::DeviceType::Demonstration, device_id_, value, message);
}

bool ScreenCapturerImpl::Convert(const uint8_t* pixels, int stride, unsigned w, unsigned h,
                                 Video::ResolutionValues frame)
{
    const int fw = frame.width;
    const int fh = frame.height;
    const int fcw = (fw + 1) / 2;
    const int fch = (fh + 1) / 2;
    uint8_t* fy = frame_.get();
    uint8_t* fu = fy + static_cast<size_t>(fw) * fh;
    uint8_t* fv = fu + static_cast<size_t>(fcw) * fch;
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    if (fw == iw && fh == ih)
        return libyuv::ARGBToI420(pixels, stride, fy, fw, fu, fcw, fv, fcw, iw, ih) == 0;

    if (!native_)
    {
        native_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(MaxPixels) * 3 / 2]);
        if (!native_)
        {
            error_->critical("ScreenCapturer :: no memory to scale the screen");
            return false;
        }
    }
    const int cw = (iw + 1) / 2;
    const int ch = (ih + 1) / 2;
    uint8_t* y = native_.get();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    if (libyuv::ARGBToI420(pixels, stride, y, iw, u, cw, v, cw, iw, ih) != 0)
        return false;

    // The largest picture of the screen's shape that fits the frame, centred. Sizes and
    // offsets of a part that leaves bars are even, so its chroma lines up with the frame's.
    const double scale = std::min(static_cast<double>(fw) / iw, static_cast<double>(fh) / ih);
    int dw = std::clamp(static_cast<int>(std::lround(iw * scale)), 2, fw);
    int dh = std::clamp(static_cast<int>(std::lround(ih * scale)), 2, fh);
    int ox = 0, oy = 0;
    if (dw < fw)
    {
        dw &= ~1;
        ox = ((fw - dw) / 2) & ~1;
    }
    if (dh < fh)
    {
        dh &= ~1;
        oy = ((fh - dh) / 2) & ~1;
    }
    if (dw < fw || dh < fh)
    {
        // Studio-range black around the picture.
        std::memset(fy, 16, static_cast<size_t>(fw) * fh);
        std::memset(fu, 128, static_cast<size_t>(fcw) * fch * 2);
    }
    return libyuv::I420Scale(y, iw, u, cw, v, cw, iw, ih, fy + static_cast<size_t>(oy) * fw + ox, fw,
                             fu + static_cast<size_t>(oy / 2) * fcw + ox / 2, fcw,
                             fv + static_cast<size_t>(oy / 2) * fcw + ox / 2, fcw, dw, dh,
                             libyuv::kFilterBilinear) == 0;
}

ScreenCapturerImpl::Grab ScreenCapturerImpl::GrabFrame(void* display_handle, unsigned long root)
{
    Display* display = static_cast<Display*>(display_handle);

    // The size is read at every grab, so a screen resized while shared keeps being captured.
    XWindowAttributes attributes{};
    t_capture_error = false;
    if (!XGetWindowAttributes(display, root, &attributes) || t_capture_error)
        return Grab::Failed;
    const unsigned w = static_cast<unsigned>(attributes.width);
    const unsigned h = static_cast<unsigned>(attributes.height);
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || static_cast<uint64_t>(w) * h > MaxPixels)
    {
        error_->critical("ScreenCapturer :: a screen of {0}x{1} is larger than the {2} pixels captured", w, h,
                         MaxPixels);
        unsupported_ = "a screen of " + std::to_string(w) + "x" + std::to_string(h) + " is larger than 3840x2160";
        return Grab::Unsupported;
    }
    // The frames' size: what the stream was set up for, or the screen's own. A screen that
    // changes size while shared is scaled to it from the next grab on.
    Video::ResolutionValues frame = Video::GetValues(resolution_.load());
    if (frame.width < 2 || frame.height < 2)
        frame = {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
    if (static_cast<uint64_t>(frame.width) * frame.height > MaxPixels)
    {
        error_->critical("ScreenCapturer :: frames of {0}x{1} are larger than the {2} pixels captured", frame.width,
                         frame.height, MaxPixels);
        unsupported_ = "pictures of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                       " are larger than 3840x2160";
        return Grab::Unsupported;
    }

    XImage* image = XGetImage(display, root, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image || t_capture_error)
    {
        if (image)
            XDestroyImage(image);
        return Grab::Failed;
    }
    // Only 24- and 32-bit true-colour screens hold one blue-green-red-unused quad a pixel.
    const bool usable = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF &&
                        image->bytes_per_line >= static_cast<int>(w * 4) && image->width == static_cast<int>(w) &&
                        image->height == static_cast<int>(h);
    if (!usable)
    {
        error_->critical("ScreenCapturer :: the screen's pixels are not 32-bit blue-green-red ({0} bits, depth {1})",
                         image->bits_per_pixel, image->depth);
        unsupported_ = "the screen has " + std::to_string(image->depth) + "-bit colour, not 24-bit";
        XDestroyImage(image);
        return Grab::Unsupported;
    }

    const bool converted =
        Convert(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, w, h, frame);
    XDestroyImage(image);
    if (!converted)
        return Grab::Failed;

    Transport::RTPPacket packet;
    packet.header_.sequence_number_ = static_cast<uint16_t>(++frame_counter_);
    // Milliseconds like every other capture device: a microsecond stamp wraps after 71.6
    // minutes, and the receiving side compares stamps as milliseconds.
    packet.header_.timestamp_ = static_cast<uint32_t>(clock_.Measure());
    packet.header_.ssrc_ = ssrc_;
    packet.payload_ = frame_.get();
    packet.payload_length_ =
        static_cast<uint32_t>(Video::FrameBytes(Video::ColorSpace::I420, frame.width, frame.height));
    receiver_.Send(packet, nullptr);
    return Grab::Sent;
}

void ScreenCapturerImpl::Run()
{
    system_->info("ScreenCapturer started");
    InstallErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        error_->critical("ScreenCapturer :: XOpenDisplay() failed, display: {0}", XDisplayName(nullptr));
        Notify(Client::DeviceNotifyType::CameraError, ENXIO,
               std::string("cannot open the display ") + XDisplayName(nullptr));
        system_->info("ScreenCapturer ended");
        return;
    }
    t_capture_display = display;
    const unsigned long root = RootWindow(display, DefaultScreen(display));

    int failed_in_row = 0;
    while (running_.load())
    {
        const Grab result = GrabFrame(display, root);
        if (result == Grab::Unsupported)
        {
            Notify(Client::DeviceNotifyType::CameraError, EINVAL, unsupported_);
            break;
        }
        if (result == Grab::Failed)
        {
            uint64_t count = 0;
            if (failed_grabs_.Count(&count))
                error_->error("ScreenCapturer :: XGetImage() failed, {0} grab(s) lost", count);
            if (++failed_in_row >= kMaxFailedGrabs)
            {
                error_->critical("ScreenCapturer :: the screen cannot be read any more");
                Notify(Client::DeviceNotifyType::CameraError, EIO, "the screen cannot be read any more");
                break;
            }
        }
        else
            failed_in_row = 0;

        // The pause is cut into short sleeps so that Stop does not wait out a long one. A
        // sleep, not the camera's exact wait: the grab after it need not start on the
        // microsecond, and spinning out the end of every slice would cost a frame's worth
        // of CPU every few frames.
        const int64_t pause_ns = static_cast<int64_t>(1000000 / frame_rate_.load()) * 1000;
        const int64_t until = pace_.NowNs() + pause_ns;
        for (int64_t now = pace_.NowNs(); running_.load() && now < until; now = pace_.NowNs())
            pace_.SleepUntilNs(std::min<int64_t>(until, now + 10000000));
    }

    t_capture_display = nullptr;
    XCloseDisplay(display);
    system_->info("ScreenCapturer ended");
}

} // namespace Camera
