#pragma once

// Camera capture: a Video4Linux2 device turned into I420 pictures at a chosen size and
// frame rate, handed synchronously to the head of the outgoing video chain.
//
//   V4L2 buffer (MJPG/YUYV/...) -> convert to I420 -> receiver.Send  (capture thread)
//
// ICamera is the capture-device interface the outgoing video session drives; the screen
// capturer implements it too.

#include "devices/CaptureClock.h"
#include "devices/Device.h"
#include "devices/V4LCommon.h"
#include "media/ColorSpace.h"

#include <cstdint>
#include <memory>

namespace Common
{
class TimeMeter;
}

namespace Transport
{
class ISocket;
}

namespace Camera
{

// Reserved for camera steering; nothing acts on them.
enum class MoveAxis : int
{
    Horizontal = 0,
    Vertical = 1,
};
enum class MoveType : int
{
    Stop = 0,
    Step = 1,
    Continuous = 2,
};

// Frame rates outside 1..60 are clamped to it; 0 is ignored.
inline constexpr unsigned MinFrameRate = 1;
inline constexpr unsigned MaxFrameRate = 60;

// Called by the outgoing video session on the UI thread; frames leave on the device's
// own capture thread.
class ICamera
{
public:
    virtual void SetDevice(const Client::Device& device) = 0;
    virtual void Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id) = 0;
    virtual void Stop() = 0;
    virtual bool SetResolution(unsigned int resolution) = 0;
    virtual void SetFrameRate(unsigned int frames_per_second) = 0;
    virtual void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) = 0;
    virtual void Move(MoveAxis axis, MoveType type, int value) = 0;
    virtual void Zoom(int value) = 0;
    virtual ~ICamera() = default;
};

// The pixel format asked of the driver for a colour space (0 for none). I420 asks for the
// planar "YU12" and RGB24 for "RGB3", read in the driver's red-green-blue order.
uint32_t AdaptColorSpace(Video::ColorSpace color_space);

class CameraImpl;

// The facade the sessions hold.
class Camera : public ICamera
{
public:
    // Through V4L::CameraDriver(): the devices, or the test pattern camera where the
    // environment chooses it.
    Camera(Common::TimeMeter& clock, Transport::ISocket& receiver);
    // Tests replay a driver through their own seam and pace on their own clock.
    Camera(Common::TimeMeter& clock, Transport::ISocket& receiver, V4L::IV4L2& v4l2, ICaptureClock& pace);
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void SetDevice(const Client::Device& device) override;
    void Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    bool SetResolution(unsigned int resolution) override;
    void SetFrameRate(unsigned int frames_per_second) override;
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;
    void Move(MoveAxis axis, MoveType type, int value) override;
    void Zoom(int value) override;

private:
    std::unique_ptr<CameraImpl> impl_;
};

} // namespace Camera
