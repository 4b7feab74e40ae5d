/*
 * Captures pictures from a V4L2 device on a thread of its own and sends them on as I420 at the
 * asked size and rate. Start checks the request, allocates the outgoing frame and launches Run,
 * which opens the device through SetUp, then loops: wait for the frame's time, take a driver
 * buffer, convert it, give the buffer back, send the frame. The settings Run reads without a lock
 * (device, resolution, colour space, ids) change only while no capture runs, so their setters stop
 * and restart it. A failure in SetUp or the loop is recorded by Refuse, and Fail then releases
 * everything before telling the owner. Stop clears running_ and joins the thread before the frame
 * is freed.
 */
#include "devices/CameraImpl.h"

#include "app/TimeMeter.h"
#include "media/Resolution.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <libyuv.h>
#include <linux/videodev2.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <system_error>

namespace Camera
{

namespace
{

using V4L::FourCC;

// The formats Convert can read. The driver may answer with one that is never asked for, such as
// NV12, so the list is longer than what AdaptColorSpace returns. A new raw format needs a case in
// RawBytes as well as in Convert, and one in the stride fallback of SetUp if its pixels are
// packed.
constexpr uint32_t kMJPG = FourCC('M', 'J', 'P', 'G');
constexpr uint32_t kJPEG = FourCC('J', 'P', 'E', 'G');
constexpr uint32_t kYUYV = FourCC('Y', 'U', 'Y', 'V');
constexpr uint32_t kUYVY = FourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kYU12 = FourCC('Y', 'U', '1', '2');
constexpr uint32_t kYV12 = FourCC('Y', 'V', '1', '2');
constexpr uint32_t kNV12 = FourCC('N', 'V', '1', '2');
constexpr uint32_t kRGB3 = FourCC('R', 'G', 'B', '3'); // red, green, blue
constexpr uint32_t kBGR3 = FourCC('B', 'G', 'R', '3'); // blue, green, red
constexpr uint32_t kRGB4 = FourCC('R', 'G', 'B', '4'); // alpha, red, green, blue
constexpr uint32_t kBGR4 = FourCC('B', 'G', 'R', '4'); // blue, green, red, alpha
constexpr uint32_t kXR24 = FourCC('X', 'R', '2', '4'); // blue, green, red, unused
constexpr uint32_t kAR24 = FourCC('A', 'R', '2', '4'); // blue, green, red, alpha

bool IsJpeg(uint32_t fourcc)
{
    return fourcc == kMJPG || fourcc == kJPEG;
}

// Bytes a picture of this format needs in the driver's buffer; 0 for unknown formats and
// compressed ones. Row strides below the natural width are refused by returning 0.
uint64_t RawBytes(uint32_t fourcc, unsigned w, unsigned h, unsigned stride)
{
    // Held in 64 bits so that stride * rows is computed in 64 bits too. For YU12 at 640x480 with
    // stride 640 the sum is 307200 luma bytes plus 2 * 320 * 240 = 153600 chroma bytes, 460800 in
    // all. Chroma rows round up, so an odd height keeps its last row.
    const uint64_t rows = h;
    const uint64_t chroma_rows = (h + 1) / 2;
    switch (fourcc)
    {
        case kYUYV:
        case kUYVY: return stride >= 2ull * w ? stride * rows : 0;
        case kRGB3:
        case kBGR3: return stride >= 3ull * w ? stride * rows : 0;
        case kRGB4:
        case kBGR4:
        case kXR24:
        case kAR24: return stride >= 4ull * w ? stride * rows : 0;
        case kYU12:
        case kYV12: return stride >= w ? stride * rows + 2 * ((stride + 1) / 2) * chroma_rows : 0;
        case kNV12: return stride >= w ? stride * rows + stride * chroma_rows : 0;
        default: return 0;
    }
}

bool Supported(uint32_t fourcc)
{
    // The probe is a 2x2 picture with stride 8, just enough for the widest rows here (4 bytes * 2
    // pixels), so a 0 can only mean an unknown format and not a short stride.
    return IsJpeg(fourcc) || RawBytes(fourcc, 2, 2, 8) != 0;
}

// A streaming camera whose calls fail with these has been unplugged: it ended, it did not
// break.
Client::DeviceNotifyType Gone(int error)
{
    return error == ENODEV || error == ENXIO ? Client::DeviceNotifyType::DeviceEnded
                                             : Client::DeviceNotifyType::CameraError;
}

} // namespace

uint32_t AdaptColorSpace(Video::ColorSpace color_space)
{
    // A result of 0 makes Start refuse the request before any thread or device is touched.
    switch (color_space)
    {
        case Video::ColorSpace::MJPG: return kMJPG;
        case Video::ColorSpace::I420: return kYU12;
        case Video::ColorSpace::YUYV: return kYUYV;
        case Video::ColorSpace::UYVY: return kUYVY;
        case Video::ColorSpace::RGB24: return kRGB3;
        case Video::ColorSpace::RGB32: return kRGB4;
        default: return 0;
    }
}

// The "System" and "Error" loggers have to be registered with spdlog before this runs: get()
// returns null for an unknown name, and the methods use both pointers directly.
CameraImpl::CameraImpl(Common::TimeMeter& clock, Transport::ISocket& receiver, V4L::IV4L2& v4l2,
                       ICaptureClock& pace)
    : clock_(clock), receiver_(receiver), v4l2_(v4l2), pace_(pace), system_(spdlog::get("System")),
      error_(spdlog::get("Error")), resolution_(Video::rHD)
{
}

CameraImpl::~CameraImpl()
{
    // The thread uses the members, and destroying a std::thread that is still joinable ends the
    // program, so it is joined first.
    Stop();
}

void CameraImpl::SetDevice(const Client::Device& device)
{
    // The capture thread reads the record, so a running camera stops before it changes.
    if (running_.load())
    {
        // Stop waits for the thread to end, so the record is replaced with no reader left. The
        // restart asks for YUYV and keeps the ssrc and device id of the previous Start.
        Stop();
        device_ = device;
        Start(Video::ColorSpace::YUYV, ssrc_, device_id_);
    }
    else
        device_ = device;
}

void CameraImpl::Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id)
{
    if (running_.load())
        return;
    // Stored before the checks because Notify reports device_id_, also for a request that is
    // refused below. A refusal leaves running_ false, so Start can be called again without a Stop.
    ssrc_ = ssrc;
    device_id_ = device_id;
    frame_counter_ = 0;
    if (AdaptColorSpace(color_space) == 0)
    {
        // Nothing could be produced: the encoder behind would wait for pictures forever.
        error_->critical("Camera {0} :: {1} is no capture format", device_.name, Video::ColorSpaceToStr(color_space));
        Notify(Client::DeviceNotifyType::CameraError, EINVAL,
               std::string(Video::ColorSpaceToStr(color_space)) + " is no capture format");
        return;
    }
    color_space_ = color_space;
    const auto size = Video::GetValues(resolution_);
    if (size.width == 0 || size.height == 0 || size.width > Video::MaxPictureWidth ||
        size.height > Video::MaxPictureHeight)
    {
        error_->critical("Camera {0} :: no picture size to capture ({1}x{2})", device_.name, size.width, size.height);
        Notify(Client::DeviceNotifyType::CameraError, EINVAL,
               "no picture size to capture (" + std::to_string(size.width) + "x" + std::to_string(size.height) + ")");
        return;
    }
    // The one outgoing picture, reused for each frame and zeroed at first. At 640x480 it takes 640
    // * 480 * 3 / 2 = 460800 bytes. It is allocated before the thread exists and freed after it
    // has ended, so the thread needs no lock for it.
    frame_.reset(new (std::nothrow) uint8_t[Video::FrameBytes(Video::ColorSpace::I420, size.width, size.height)]());
    if (!frame_)
    {
        Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the frame buffer");
        return;
    }
    // Set before the thread starts: Run tests it at the top of its loop and would otherwise end
    // without a picture.
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void CameraImpl::Stop()
{
    // running_ also stays true after Run has ended by itself on a failure. Stop then still joins
    // the finished thread, which has to happen before Start can assign a new one to thread_. Call
    // it from another thread than the capture thread, since a thread cannot join itself.
    if (!running_.load())
        return;
    running_.store(false);
    if (thread_.joinable())
        thread_.join();
    frame_.reset();
}

bool CameraImpl::SetResolution(unsigned int resolution)
{
    if (running_.load())
    {
        // The capture thread reads resolution_ at setup and for each conversion, while frame_ is
        // sized for it once in Start, so both can only change together across a restart. The
        // return value says that the setting was stored; a restart that fails is reported through
        // the notify callback.
        Stop();
        resolution_ = resolution;
        Start(Video::ColorSpace::YUYV, ssrc_, device_id_);
    }
    else
        resolution_ = resolution;
    return true;
}

void CameraImpl::SetFrameRate(unsigned int frames_per_second)
{
    if (frames_per_second == 0)
        return;
    const unsigned fps = std::clamp(frames_per_second, MinFrameRate, MaxFrameRate);
    // Whole milliseconds, kept in microseconds: 30 frames per second give 1000 / 30 = 33 and so
    // 33000. The clamp keeps the divisor in 1..60, so the result is at least 16000 and can be
    // divided by. A running capture keeps the period it started with, but CheckOverload reads the
    // new value at once.
    frame_duration_us_.store(static_cast<uint64_t>(1000u / fps) * 1000u);
}

void CameraImpl::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_.Set(std::move(callback));
}

void CameraImpl::Notify(Client::DeviceNotifyType code, int value, std::string_view message)
{
    // Runs on the caller's thread when Start refuses a request and on the capture thread for
    // everything Run reports.
    notify_.Notify(device_.name, code, Proto::DeviceType::Camera, device_id_, value, message);
}

bool CameraImpl::Refuse(int error, std::string_view step, Client::DeviceNotifyType code)
{
    // Only records the failure; Fail sends it later. The caller passes errno as a saved copy
    // because logging and cleanup can overwrite it. With ENOENT the message becomes "opening
    // <path>: No such file or directory"; with error 0 the step stands alone. The constant false
    // lets SetUp record and leave in one statement.
    failure_.code = code;
    failure_.error = error;
    failure_.message = std::string(step);
    if (error != 0)
        failure_.message += ": " + std::error_code(error, std::generic_category()).message();
    return false;
}

void CameraImpl::Fail()
{
    // Released before the notification, so the device is already closed when the owner hears of
    // the failure and may want to open it again.
    TearDown();
    Notify(failure_.code, failure_.error, failure_.message);
}

bool CameraImpl::SetUp()
{
    // The steps follow the order V4L2 asks for: the format is settled before buffers are
    // requested, and buffers are mapped and queued before streaming starts. Any step may return
    // early without cleaning up, because Run answers false with Fail, whose TearDown copes with a
    // half-finished setup.
    const std::string& name = device_.name;
    const char* path = device_.system_id.c_str();

    // Each failure keeps its errno before anything (the log included) can change it.
    struct stat st{};
    if (v4l2_.Stat(path, &st) == -1)
    {
        const int error = errno;
        error_->critical("Camera {0} open_device() error -1 == stat(name, &st)", device_.system_id);
        return Refuse(error, "opening " + device_.system_id);
    }
    if (!S_ISCHR(st.st_mode))
    {
        error_->critical("Camera {0} open_device() error !S_ISCHR(st.st_mode)", name);
        return Refuse(ENODEV, device_.system_id + " is not a device");
    }
    // Nonblocking, so that VIDIOC_DQBUF returns EAGAIN when no picture is ready. The thread then
    // sleeps only in waits with a time limit and gets back to testing running_.
    fd_ = v4l2_.Open(path, O_RDWR | O_NONBLOCK);
    if (fd_ == -1)
    {
        const int error = errno;
        error_->critical("Camera {0} open_device() error -1 == fd", device_.system_id);
        return Refuse(error, "opening " + device_.system_id);
    }

    v4l2_capability cap{};
    if (V4L::xioctl(v4l2_, fd_, VIDIOC_QUERYCAP, &cap) == -1)
    {
        const int error = errno;
        if (error == EINVAL)
            error_->critical("Camera {0} init_device() error EINVAL", name);
        else
            error_->critical("Camera {0} init_device() error {1}", name, error);
        return Refuse(error, "asking the driver what the device can do");
    }
    if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE))
    {
        error_->critical("Camera {0} init_device() error cap.capabilities & V4L2_CAP_VIDEO_CAPTURE", name);
        return Refuse(ENODEV, "the device does not capture video");
    }
    if (!(cap.capabilities & V4L2_CAP_STREAMING))
    {
        error_->critical("Camera {0} init_device() error cap.capabilities & V4L2_CAP_STREAMING", name);
        return Refuse(ENODEV, "the device does not stream video");
    }

    // Cropping set by an earlier user of the device can outlast its close, so the driver's default
    // rectangle is put back. Drivers without cropping fail VIDIOC_CROPCAP, which is no reason to
    // stop.
    v4l2_cropcap cropcap{};
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (V4L::xioctl(v4l2_, fd_, VIDIOC_CROPCAP, &cropcap) == 0)
    {
        v4l2_crop crop{};
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropcap.defrect;
        V4L::xioctl(v4l2_, fd_, VIDIOC_S_CROP, &crop); // cropping is optional
    }

    const auto size = Video::GetValues(resolution_);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = size.width;
    fmt.fmt.pix.height = size.height;
    fmt.fmt.pix.pixelformat = AdaptColorSpace(color_space_);
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (V4L::xioctl(v4l2_, fd_, VIDIOC_S_FMT, &fmt) == -1)
    {
        const int error = errno;
        error_->critical("Camera {0} init_device() error -1 == xioctl(fd, VIDIOC_S_FMT, &fmt)", name);
        return Refuse(error, "setting the picture format");
    }
    // The driver may answer with another size or format than asked; pictures come in what
    // it answered.
    format_.fourcc = fmt.fmt.pix.pixelformat;
    // From here on format_ describes the pictures in the driver's buffers, while size stays what
    // the receiver gets. The limits checked next also bound the buffer sizes computed from width
    // and height further down.
    format_.width = fmt.fmt.pix.width;
    format_.height = fmt.fmt.pix.height;
    format_.stride = fmt.fmt.pix.bytesperline;
    // Pictures beyond the largest the media stages take would only exhaust memory.
    if (!Supported(format_.fourcc) || format_.width == 0 || format_.height == 0 ||
        format_.width > Video::MaxPictureWidth || format_.height > Video::MaxPictureHeight)
    {
        error_->critical("Camera {0} init_device() error: the driver offers {1} {2}x{3}, which cannot be converted",
                         name, V4L::FourCCText(format_.fourcc), format_.width, format_.height);
        return Refuse(EINVAL, "the driver offers " + V4L::FourCCText(format_.fourcc) + " " +
                                  std::to_string(format_.width) + "x" + std::to_string(format_.height) +
                                  ", which cannot be converted");
    }
    if (!IsJpeg(format_.fourcc))
    {
        // Drivers may leave the stride 0 for packed formats; rows are then back to back.
        if (format_.stride == 0)
        {
            // Stays 1 for the planar formats and NV12, whose stride counts luma bytes only. YUYV
            // at width 640 gets 640 * 2 = 1280.
            unsigned bytes_per_pixel = 1;
            if (format_.fourcc == kYUYV || format_.fourcc == kUYVY)
                bytes_per_pixel = 2;
            else if (format_.fourcc == kRGB3 || format_.fourcc == kBGR3)
                bytes_per_pixel = 3;
            else if (format_.fourcc == kRGB4 || format_.fourcc == kBGR4 || format_.fourcc == kXR24 ||
                     format_.fourcc == kAR24)
                bytes_per_pixel = 4;
            format_.stride = format_.width * bytes_per_pixel;
        }
        // A stride the driver did fill in may be longer than the row, as padding, but not shorter:
        // YUYV at width 640 with stride 1000 is refused, since 1280 bytes are needed.
        if (RawBytes(format_.fourcc, format_.width, format_.height, format_.stride) == 0)
        {
            error_->critical("Camera {0} init_device() error: row stride {1} too short for width {2}", name,
                             format_.stride, format_.width);
            return Refuse(EINVAL, "the driver's picture rows are too short");
        }
    }
    else
    {
        // Motion JPEG is decoded to 3-byte BGR pixels here before it becomes I420. The size is the
        // driver's, 921600 bytes at 640x480, and Convert relies on it when it compares each JPEG
        // header with format_.
        work_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(format_.width) * format_.height * 3]);
        if (!work_)
        {
            error_->critical("Camera {0} init_device() error: no memory for a {1}x{2} picture", name, format_.width,
                             format_.height);
            return Refuse(ENOMEM, "no memory for the driver's picture", Client::DeviceNotifyType::OutOfMemory);
        }
    }
    if (format_.width != size.width || format_.height != size.height)
    {
        // Allocated only when the sizes differ. Convert takes a non-null native_ as the sign that
        // it has to convert in there first and scale into frame_ afterwards.
        native_.reset(new (std::nothrow)
                          uint8_t[Video::FrameBytes(Video::ColorSpace::I420, format_.width, format_.height)]);
        if (!native_)
        {
            error_->critical("Camera {0} init_device() error: no memory for a {1}x{2} picture", name, format_.width,
                             format_.height);
            return Refuse(ENOMEM, "no memory for the driver's picture", Client::DeviceNotifyType::OutOfMemory);
        }
    }

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const uint64_t duration = frame_duration_us_.load();
    if (v4l2_.Ioctl(fd_, VIDIOC_G_PARM, &parm) == 0)
    {
        // The structure just read goes back with only the interval changed, so the driver's other
        // values are kept. A duration of 33000 us asks for 1000000 / 33000 = 30, that is 1/30 s
        // per frame.
        parm.parm.capture.timeperframe.numerator = 1;
        parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(1000000 / duration);
        V4L::xioctl(v4l2_, fd_, VIDIOC_S_PARM, &parm); // a driver with a fixed rate is still usable
    }

    system_->info("Camera: {0}, inited, resolution: {1}x{2}, color_space: {3}", name, size.width, size.height,
                  Video::ColorSpaceToStr(color_space_));

    v4l2_requestbuffers req{};
    // Two is the least that lets the driver fill one buffer while the other is being converted.
    // The driver writes the number it really grants back into req.count.
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (V4L::xioctl(v4l2_, fd_, VIDIOC_REQBUFS, &req) == -1)
    {
        const int error = errno;
        if (error == EINVAL)
            error_->critical("Camera {0} init_mmap() error EINVAL", name);
        else
            error_->critical("Camera {0} init_mmap() error {1}", name, error);
        return Refuse(error, "asking the driver for capture buffers");
    }
    if (req.count < 2)
    {
        error_->critical("Camera {0} init_mmap() error req.count < 2", name);
        return Refuse(ENOBUFS, "the driver grants fewer than 2 capture buffers");
    }
    // A driver granting absurdly many buffers is held to a sane number of mappings.
    const uint32_t count = std::min<uint32_t>(req.count, 32);
    for (uint32_t i = 0; i < count; ++i)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (V4L::xioctl(v4l2_, fd_, VIDIOC_QUERYBUF, &buf) == -1)
        {
            const int error = errno;
            error_->critical("Camera {0} init_mmap() error -1 == xioctl(fd, VIDIOC_QUERYBUF, &buf) {1}", name, error);
            return Refuse(error, "asking the driver for capture buffer " + std::to_string(i));
        }
        void* start = v4l2_.Mmap(buf.length, fd_, buf.m.offset);
        if (start == MAP_FAILED || buf.length == 0)
        {
            const int error = start == MAP_FAILED ? errno : EINVAL;
            error_->critical("Camera {0} init_mmap() error MAP_FAILED == buffers[n_buffers].data", name);
            if (start != MAP_FAILED)
                v4l2_.Munmap(start, buf.length);
            return Refuse(error, "mapping capture buffer " + std::to_string(i));
        }
        // Added only once its mapping has succeeded, so ReleaseBuffers unmaps exactly what was
        // mapped, even when a later buffer fails. The position in buffers_ equals the driver's
        // index, which Run uses to find the memory.
        buffers_.push_back(MappedBuffer{start, buf.length});
    }

    // Queueing hands a buffer to the driver. All are queued before VIDIOC_STREAMON so that the
    // first pictures have somewhere to go.
    for (uint32_t i = 0; i < buffers_.size(); ++i)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (V4L::xioctl(v4l2_, fd_, VIDIOC_QBUF, &buf) == -1)
        {
            const int error = errno;
            error_->critical("Camera {0} start_capturing() error -1 == xioctl(fd, VIDIOC_QBUF, &buf)", name);
            return Refuse(error, "handing the capture buffers to the driver");
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (V4L::xioctl(v4l2_, fd_, VIDIOC_STREAMON, &type) == -1)
    {
        const int error = errno;
        error_->critical("Camera {0} start_capturing() error -1 == xioctl(fd, VIDIOC_STREAMON, &type)", name);
        return Refuse(error, "starting the stream");
    }

    if (IsJpeg(format_.fourcc))
    {
        // The stream is already on here, so a failure relies on TearDown to switch it off again.
        decoder_ = tjInitDecompress();
        if (!decoder_)
        {
            error_->critical("Camera {0} :: tjInitDecompress() failed: {1}", name, tjGetErrorStr2(nullptr));
            return Refuse(ENOMEM, "no Motion JPEG decoder", Client::DeviceNotifyType::OutOfMemory);
        }
    }
    system_->info("Camera[{0}] :: Started(ssrc: {1}, deviceId: {2}, frameDuration: {3})", name, ssrc_, device_id_,
                  duration);
    return true;
}

void CameraImpl::ReleaseBuffers()
{
    for (auto& b : buffers_)
        if (v4l2_.Munmap(b.start, b.length) == -1)
            error_->critical("Camera {0} uninit_device() error -1 == munmap(buffers[i].data, buffers[i].size)",
                             device_.name);
    buffers_.clear();
}

void CameraImpl::TearDown()
{
    // Fits a setup that stopped at any step as well as a normal end: each resource has an empty
    // value (-1, null, no buffers) that is skipped, and is set back to it afterwards, so a second
    // call does nothing. The stream goes off first, so that the driver stops writing before the
    // memory is unmapped, and the descriptor closes last because VIDIOC_STREAMOFF needs it.
    if (fd_ != -1 && !buffers_.empty())
    {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (V4L::xioctl(v4l2_, fd_, VIDIOC_STREAMOFF, &type) == -1)
            error_->critical("Camera {0} stop_capturing() error -1 == xioctl(fd, VIDIOC_STREAMOFF, &type)",
                             device_.name);
    }
    ReleaseBuffers();
    if (fd_ != -1 && v4l2_.Close(fd_) == -1)
        error_->critical("Camera {0} close_device() error", device_.name);
    fd_ = -1;
    if (decoder_)
        tjDestroy(decoder_);
    decoder_ = nullptr;
    work_.reset();
    native_.reset();
}

bool CameraImpl::Convert(const uint8_t* data, size_t used)
{
    // Leaves the finished picture in frame_ at the asked size, or returns false to have it
    // dropped. After a false, frame_ may be partly overwritten, so it must not be sent.
    const auto size = Video::GetValues(resolution_);
    const int w = static_cast<int>(format_.width);
    const int h = static_cast<int>(format_.height);
    // Convert at the driver's size, straight into the frame when that is our size.
    uint8_t* y = native_ ? native_.get() : frame_.get();
    // I420 stores the Y plane, then U, then V without gaps, with the chroma sides rounded up. At
    // 640x480, U starts at 307200 and V at 307200 + 320 * 240 = 384000. A width of 641 gives
    // chroma rows of 321 bytes.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    const int s = static_cast<int>(format_.stride);

    int r = -1;
    if (IsJpeg(format_.fourcc))
    {
        int jw = 0, jh = 0, subsampling = 0, colorspace = 0;
        // The size in the JPEG's own header has to match the agreed one, because the decoder
        // writes h rows of w * 3 bytes into work_, which was allocated for exactly that.
        if (tjDecompressHeader3(decoder_, data, static_cast<unsigned long>(used), &jw, &jh, &subsampling,
                                &colorspace) != 0 ||
            jw != w || jh != h)
            return false;
        // Damaged data that still yields a picture is a warning; only a picture that could
        // not be decoded at all is dropped.
        if (tjDecompress2(decoder_, data, static_cast<unsigned long>(used), work_.get(), w, w * 3, h, TJPF_BGR,
                          TJFLAG_FASTDCT) != 0 &&
            tjGetErrorCode(decoder_) == TJERR_FATAL)
            return false;
        // libyuv's RGB24 means blue, green, red in memory, which matches the TJPF_BGR the decoder
        // was asked for.
        r = libyuv::RGB24ToI420(work_.get(), w * 3, y, w, u, cw, v, cw, w, h);
    }
    else
    {
        // The converters read by size and stride and know nothing of the data's length, so a short
        // picture has to be dropped before them. YUYV at 640x480 with stride 1280 needs 614400
        // bytes.
        if (used < RawBytes(format_.fourcc, format_.width, format_.height, format_.stride))
            return false;
        switch (format_.fourcc)
        {
            case kYUYV: r = libyuv::YUY2ToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            case kUYVY: r = libyuv::UYVYToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            // libyuv names its formats differently from V4L2: RAW is red, green, blue in memory,
            // BGRA is alpha, red, green, blue, and ARGB is blue, green, red, alpha. The pairs here
            // follow the byte order and not the names; swapping two would exchange colours without
            // any error.
            case kRGB3: r = libyuv::RAWToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            case kBGR3: r = libyuv::RGB24ToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            case kRGB4: r = libyuv::BGRAToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            case kBGR4:
            case kXR24:
            case kAR24: r = libyuv::ARGBToI420(data, s, y, w, u, cw, v, cw, w, h); break;
            case kYU12:
            case kYV12:
            {
                // Chroma rows are half the luma stride, rounded up, the same sum RawBytes uses.
                // YU12 stores U before V and YV12 the other way round, hence the swap.
                const int cs = (s + 1) / 2;
                const uint8_t* p1 = data + static_cast<size_t>(s) * h;
                const uint8_t* p2 = p1 + static_cast<size_t>(cs) * ch;
                if (format_.fourcc == kYV12)
                    std::swap(p1, p2);
                r = libyuv::I420Copy(data, s, p1, cs, p2, cs, y, w, u, cw, v, cw, w, h);
                break;
            }
            case kNV12:
                // NV12 has one chroma plane with U and V interleaved, so its rows are as long as
                // the luma rows and use the full stride.
                r = libyuv::NV12ToI420(data, s, data + static_cast<size_t>(s) * h, s, y, w, u, cw, v, cw, w, h);
                break;
            default: return false;
        }
    }
    if (r != 0)
        return false;
    if (native_)
    {
        // Width and height are scaled independently, so a 1280x720 picture sent as 640x480 is
        // squeezed and not cropped.
        const int ow = size.width;
        const int oh = size.height;
        const int ocw = (ow + 1) / 2;
        const int och = (oh + 1) / 2;
        uint8_t* oy = frame_.get();
        uint8_t* ou = oy + static_cast<size_t>(ow) * oh;
        uint8_t* ov = ou + static_cast<size_t>(ocw) * och;
        r = libyuv::I420Scale(y, w, u, cw, v, cw, w, h, oy, ow, ou, ocw, ov, ocw, ow, oh, libyuv::kFilterBilinear);
    }
    return r == 0;
}

void CameraImpl::CheckOverload(int64_t now)
{
    // Average time a sent frame took, in microseconds like duration. 0 gives no verdict. At 30
    // frames per second the limit is 33000, so an average of 35000 counts as overload.
    const int64_t average = processing_.GetAvg();
    if (average == 0)
        return;
    const int64_t duration = static_cast<int64_t>(frame_duration_us_.load());
    constexpr int64_t kSpam = 5000000000; // 5 s
    if (average > duration)
    {
        // At most one overload report in 5 s. The samples are kept on this early return, so a
        // lasting overload is reported as soon as the time is up.
        if (last_overload_ns_ != kNever && now - last_overload_ns_ < kSpam)
            return;
        overloaded_ = true;
        last_overload_ns_ = now;
        if (notify_.IsSet() && running_.load())
        {
            system_->warn("Camera {0} :: Too slow encoding detected, frame duration: {1} ns", device_.name, average);
            Notify(Client::DeviceNotifyType::Overload);
        }
        // Clearing lets the next verdict rest on frames measured after this report.
        processing_.Clear();
    }
    else if (overloaded_)
    {
        // Reached only after an overload, so BackToNormal follows an Overload state and does not
        // repeat. It has its own 5 s limit; within it overloaded_ stays set, and the change is
        // tried again after a later frame.
        if (last_normal_ns_ != kNever && now - last_normal_ns_ <= kSpam)
        {
            system_->trace("Camera {0} :: Normalize coding callback ignored (spam protection), time since last: {1} ms",
                           device_.name, (now - last_normal_ns_) / 1000000);
            return;
        }
        overloaded_ = false;
        last_normal_ns_ = now;
        if (notify_.IsSet() && running_.load())
        {
            system_->info("Camera {0} :: Normalize encoding detected, frame duration: {1} ns", device_.name, average);
            Notify(Client::DeviceNotifyType::BackToNormal);
        }
        processing_.Clear();
    }
}

void CameraImpl::Run()
{
    // The previous capture's measurements and failure must not count for this one. The times of
    // the last reports are kept, so the 5 s limits hold across a restart.
    processing_.Clear();
    overloaded_ = false;
    failure_ = {};
    if (!SetUp())
    {
        Fail();
        return;
    }
    const auto size = Video::GetValues(resolution_);
    if (format_.width != size.width || format_.height != size.height)
    {
        // Pictures go on at the asked size, scaled; the owner may switch the stream to the
        // size the driver gives.
        system_->info("Camera {0} :: the driver gives {1}x{2} instead of {3}x{4}", device_.name, format_.width,
                      format_.height, size.width, size.height);
        Notify(Client::DeviceNotifyType::ResolutionChanged,
               static_cast<int>(Video::GetResolution(
                   {static_cast<uint16_t>(format_.width), static_cast<uint16_t>(format_.height)})));
    }

    // The period in nanoseconds, read once: 33000 us become 33 ms, then 33000000 ns.
    const int64_t period = static_cast<int64_t>(frame_duration_us_.load() / 1000) * 1000000;
    // A wait for the driver is cut at a frame's time, so that a stop is seen no later than
    // in the wait for a frame's time.
    const int64_t driver_wait = std::max<int64_t>(period, 1000000);
    const uint32_t frame_bytes = static_cast<uint32_t>(Video::FrameBytes(Video::ColorSpace::I420, size.width, size.height));
    int64_t deadline = pace_.NowNs() + period;
    bool failed = false;

    while (running_.load())
    {
        pace_.WaitUntilNs(deadline);

        // A camera slower than asked (one in low light) has no picture yet at the frame's
        // time: the thread waits for the driver's asleep, where polling for it would keep a
        // core busy until it comes. The deadline stays where it is meanwhile.
        const int ready = v4l2_.Readable(fd_, driver_wait);
        // A timeout or an interrupted wait goes back to test running_. Any other error falls
        // through to VIDIOC_DQBUF, whose errno then decides how the capture ends.
        if (ready == 0 || (ready == -1 && errno == EINTR))
            continue;
        // The frame's processing time starts with its picture: the wait was the driver's.
        const int64_t t0 = pace_.NowNs();

        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (V4L::xioctl(v4l2_, fd_, VIDIOC_DQBUF, &buf) == -1)
        {
            // EAGAIN means that no buffer was taken, so there is none to give back and the loop
            // can simply try again.
            const int error = errno;
            if (error == EAGAIN)
            {
                error_->critical("Camera {0} read_frame() error EAGAIN", device_.name);
                continue;
            }
            // The device is gone or broken: tell the owner rather than end in silence.
            error_->critical("Camera {0} read_frame() error {1}", device_.name, error);
            failed = true;
            Refuse(error, "reading a picture", Gone(error));
            break;
        }

        bool converted = false;
        if (buf.index < buffers_.size())
        {
            const MappedBuffer& mapped = buffers_[buf.index];
            // bytesused comes from the driver and is capped at the mapping, so Convert does not
            // read past its end. An empty picture is dropped like one that fails to convert.
            const size_t used = std::min<size_t>(buf.bytesused, mapped.length);
            converted = used > 0 && Convert(static_cast<const uint8_t*>(mapped.start), used);
        }
        if (!converted)
        {
            uint64_t count = 0;
            if (bad_frames_.Count(&count))
                error_->error("Camera {0} :: dropped {1} frame(s) that could not be converted (index {2}, {3} bytes)",
                              device_.name, count, buf.index, buf.bytesused);
        }

        // Given back after a failed conversion too, or the driver would run out of buffers. It can
        // happen before Send because the picture has already been copied into frame_, which leaves
        // the driver a buffer to fill while the receiver works.
        if (V4L::xioctl(v4l2_, fd_, VIDIOC_QBUF, &buf) == -1)
        {
            const int error = errno;
            // Without its buffers back the driver has nothing left to fill.
            error_->critical("Camera {0} read_frame() error -1 == xioctl(fd, VIDIOC_QBUF, &buf)", device_.name);
            failed = true;
            Refuse(error, "handing a capture buffer back to the driver", Gone(error));
            break;
        }
        // A dropped picture uses up neither a sequence number nor a frame's time: the counter and
        // the deadline stay, so the next picture is tried without waiting another period.
        if (!converted)
            continue;

        Transport::RTPPacket frame;
        // The first frame after Start gets 1, and the cast wraps 65535 to 0.
        frame.header_.sequence_number_ = static_cast<uint16_t>(++frame_counter_);
        frame.header_.timestamp_ = static_cast<uint32_t>(clock_.Measure());
        frame.header_.ssrc_ = ssrc_;
        // Points into frame_, which the next picture overwrites, so a receiver that needs the
        // bytes after Send returns has to copy them.
        frame.payload_ = frame_.get();
        frame.payload_length_ = frame_bytes;
        receiver_.Send(frame, nullptr);

        const int64_t t1 = pace_.NowNs();
        // Covers conversion, giving the buffer back and the whole of Send, so slow work done
        // inside the receiver counts as overload too.
        const int64_t spent_us = (t1 - t0) / 1000;
        if (spent_us != 0)
            processing_.PushVal(spent_us);

        deadline += period;
        const int64_t now = pace_.NowNs();
        // Being up to a period late is made up by a shorter wait. Beyond that, missed frame times
        // are skipped instead of sent in a burst. With a 33 ms period, a deadline of 133 and now
        // at 200, 67 / 33 + 1 = 3 periods are added, giving 232, the next slot after now.
        if (period > 0 && now > deadline + period)
            deadline += ((now - deadline) / period + 1) * period;

        CheckOverload(now);
    }

    if (failed)
    {
        // A device error goes through Fail, which tears down and notifies; a requested stop below
        // tears down without a notification.
        Fail();
        return;
    }
    TearDown();
    system_->info("Camera[{0}] :: Ended", device_.name);
}

} // namespace Camera
