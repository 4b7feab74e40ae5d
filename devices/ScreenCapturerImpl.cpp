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
#include <mutex>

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

void ScreenCapturerImpl::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    callback_ = std::move(callback);
}

void ScreenCapturerImpl::SetDevice(const Client::Device& device)
{
    std::lock_guard lock(name_mutex_);
    name_ = device.name;
}

void ScreenCapturerImpl::Notify()
{
    std::string name;
    {
        std::lock_guard lock(name_mutex_);
        name = name_;
    }
    if (callback_)
        callback_(name, Client::DeviceNotifyType::CameraError, Proto::DeviceType::Demonstration, device_id_, 0,
                  std::string_view());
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
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > MaxPixels)
    {
        error_->critical("ScreenCapturer :: a screen of {0}x{1} is larger than the {2} pixels captured", w, h,
                         MaxPixels);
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
        XDestroyImage(image);
        return Grab::Unsupported;
    }

    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    const int cw = (iw + 1) / 2;
    const int ch = (ih + 1) / 2;
    uint8_t* y = frame_.get();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, y, iw, u, cw, v, cw, iw,
                       ih);
    XDestroyImage(image);

    Transport::RTPPacket frame;
    frame.header_.sequence_number_ = static_cast<uint16_t>(++frame_counter_);
    // Milliseconds like every other capture device: a microsecond stamp wraps after 71.6
    // minutes, and the receiving side compares stamps as milliseconds.
    frame.header_.timestamp_ = static_cast<uint32_t>(clock_.Measure());
    frame.header_.ssrc_ = ssrc_;
    frame.payload_ = frame_.get();
    frame.payload_length_ = static_cast<uint32_t>(Video::FrameBytes(Video::ColorSpace::I420, w, h));
    receiver_.Send(frame, nullptr);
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
        Notify();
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
            Notify();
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
                Notify();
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
