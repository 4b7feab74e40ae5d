#pragma once

#include "devices/Camera.h"
#include "devices/DeviceNotifier.h"

#include "app/StatMeter.h"
#include "media/DropCounter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace spdlog
{
class logger;
}

namespace Camera
{

// Operations: the owner's thread (one at a time). The capture thread owns everything it
// sets up (descriptor, mapped buffers, decoder, work buffers); besides the running flag
// and the frame duration nothing is written while it runs.
class CameraImpl : public ICamera
{
public:
    CameraImpl(Common::TimeMeter& clock, Transport::ISocket& receiver, V4L::IV4L2& v4l2, ICaptureClock& pace);
    ~CameraImpl() override;
    CameraImpl(const CameraImpl&) = delete;
    CameraImpl& operator=(const CameraImpl&) = delete;

    // Running: restarts in YUYV with the same SSRC and device id.
    void SetDevice(const Client::Device& device) override;
    // Nothing while running. A colour space that is no capture format, or a frame buffer
    // that cannot be had, is reported (codes 2 and 5) and nothing starts.
    void Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    // Running: restarts in YUYV at the new size. Always true.
    bool SetResolution(unsigned int resolution) override;
    // 0 is ignored, other rates clamped to 1..60. A running thread keeps its pacing; the
    // overload threshold follows at once.
    void SetFrameRate(unsigned int frames_per_second) override;
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;
    void Move(MoveAxis, MoveType, int) override {}
    void Zoom(int) override {}

    uint64_t FrameDurationUs() const { return frame_duration_us_.load(); }

private:
    struct MappedBuffer
    {
        void* start = nullptr;
        size_t length = 0;
    };
    // What the driver agreed to deliver (it may differ from what was asked).
    struct CaptureFormat
    {
        uint32_t fourcc = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned stride = 0; // bytes per row of the first plane
    };

    // What the owner is told of a failure: the code, the system's error number (errno)
    // and a text naming the step and the error, which its message box shows.
    struct Failure
    {
        Client::DeviceNotifyType code = Client::DeviceNotifyType::CameraError;
        int error = 0;
        std::string message;
    };

    void Run();
    // False with failure_ filled in.
    bool SetUp();
    void TearDown();
    // Notes why the camera cannot go on; false, for `return Refuse(...)`.
    bool Refuse(int error, std::string_view step, Client::DeviceNotifyType code = Client::DeviceNotifyType::CameraError);
    // A device error while started: release the device and report failure_; the thread ends.
    void Fail();
    bool Convert(const uint8_t* data, size_t used);
    void CheckOverload(int64_t now_ns);
    void Notify(Client::DeviceNotifyType code, int value = 0, std::string_view message = {});
    void ReleaseBuffers();

    Common::TimeMeter& clock_;
    Transport::ISocket& receiver_;
    V4L::IV4L2& v4l2_;
    ICaptureClock& pace_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    std::unique_ptr<uint8_t[]> frame_; // the I420 picture at the stored size
    std::atomic<uint64_t> frame_duration_us_{40000};
    // Replaced from the owner's thread while the capture thread may be calling it.
    Client::DeviceNotifier notify_;
    Common::StatMeter processing_{30};
    Client::Device device_;
    unsigned resolution_;
    Video::ColorSpace color_space_ = Video::ColorSpace::YUYV;
    unsigned ssrc_ = 0;
    unsigned device_id_ = 0;
    uint32_t frame_counter_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;

    // Capture thread only.
    int fd_ = -1;
    std::vector<MappedBuffer> buffers_;
    CaptureFormat format_;
    std::unique_ptr<uint8_t[]> work_;   // decoded MJPG as blue-green-red pixels
    std::unique_ptr<uint8_t[]> native_; // I420 at the driver's size, when it is not ours
    void* decoder_ = nullptr;           // TurboJPEG handle, MJPG only
    static constexpr int64_t kNever = INT64_MIN;
    int64_t last_overload_ns_ = kNever;
    int64_t last_normal_ns_ = kNever;
    bool overloaded_ = false;
    Failure failure_;
    Media::DropCounter bad_frames_;
};

} // namespace Camera
