#pragma once

#include "devices/DeviceNotifier.h"
#include "devices/ScreenCapturer.h"

#include "media/DropCounter.h"
#include "media/Resolution.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace spdlog
{
class logger;
}

namespace Camera
{

// Operations: the owner's thread. The capture thread alone holds the display connection
// and runs the send chain; the running flag and the frame rate are the shared state.
class ScreenCapturerImpl : public ICamera
{
public:
    // The largest screen captured; the frame buffer is allocated for it once.
    static constexpr unsigned MaxPixels = 3840u * 2160u;

    ScreenCapturerImpl(Common::TimeMeter& clock, Transport::ISocket& receiver, ICaptureClock& pace);
    ~ScreenCapturerImpl() override;
    ScreenCapturerImpl(const ScreenCapturerImpl&) = delete;
    ScreenCapturerImpl& operator=(const ScreenCapturerImpl&) = delete;

    // Only the name is kept, to label notifications.
    void SetDevice(const Client::Device& device) override;
    // The colour space is ignored: the capturer always produces I420.
    void Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    // The size of the frames handed on: the screen is scaled to it, keeping its aspect
    // (black bars fill the rest), so the encoder behind always gets the pictures it was
    // set up for, whatever size the screen has or takes on. 0: the screen's own size.
    // Read at every grab. True.
    bool SetResolution(unsigned int resolution) override;
    // 0 is ignored, other rates clamped to 1..60; read before every pause.
    void SetFrameRate(unsigned int frames_per_second) override;
    // Kept for failures: a screen that cannot be opened or grabbed is reported as code 2
    // with device type 2 (so its owner stops the screen share), an errno and a text.
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;
    void Move(MoveAxis, MoveType, int) override {}
    void Zoom(int) override {}

    void SetRCMode(bool) {}
    void MakeMouseAction(const unsigned char*) {}
    void MakeKeyboardAction(const unsigned char*) {}

    unsigned GetFrameRate() const { return frame_rate_.load(); }

private:
    void Run();
    enum class Grab
    {
        Sent,
        Failed,      // this grab only
        Unsupported, // the screen cannot be captured at all
    };
    Grab GrabFrame(void* display, unsigned long root);
    // Converts the w x h picture of 4-byte pixels into the frame buffer at the frame's
    // size, scaled when the two differ.
    bool Convert(const uint8_t* pixels, int stride, unsigned w, unsigned h, Video::ResolutionValues frame);
    void Notify(Client::DeviceNotifyType code, int value = 0, std::string_view message = {});

    Common::TimeMeter& clock_;
    Transport::ISocket& receiver_;
    ICaptureClock& pace_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    std::atomic<unsigned> frame_rate_{25};
    std::atomic<unsigned> resolution_{0}; // packed size of the frames; 0: the screen's
    std::unique_ptr<uint8_t[]> frame_; // I420 of the largest screen
    // Capture thread only: the screen at its own size, when it is scaled for the frame.
    std::unique_ptr<uint8_t[]> native_;
    // Replaced from the owner's thread while the capture thread may be calling it.
    Client::DeviceNotifier notify_;
    std::mutex name_mutex_;
    std::string name_; // guarded by name_mutex_
    unsigned ssrc_ = 0;
    unsigned device_id_ = 0;
    uint32_t frame_counter_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    Media::DropCounter failed_grabs_;
    std::string unsupported_; // capture thread: why the screen cannot be captured
};

} // namespace Camera
