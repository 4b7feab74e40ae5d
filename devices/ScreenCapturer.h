#pragma once

// Screen capture: the root window of the default X screen as I420 pictures of the
// stream's size, handed synchronously to the head of the outgoing video chain like a
// camera's.
//
//   XGetImage (root, 32-bit pixels) -> I420 -> scaled to the stream's size -> receiver.Send
//                                                              (capture thread)

#include "devices/Camera.h"

#include <memory>

namespace Camera
{

class ScreenCapturerImpl;

// The size of the default screen, packed; 0 when no display can be opened.
unsigned GetScreenResolution();

// Called by the outgoing video session on the UI thread; the remote-control entry points
// also from its receive thread.
class ScreenCapturer : public ICamera
{
public:
    ScreenCapturer(Common::TimeMeter& clock, Transport::ISocket& receiver);
    ScreenCapturer(Common::TimeMeter& clock, Transport::ISocket& receiver, ICaptureClock& pace);
    ~ScreenCapturer() override;
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    void SetDevice(const Client::Device& device) override;
    void Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    bool SetResolution(unsigned int resolution) override;
    void SetFrameRate(unsigned int frames_per_second) override;
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;
    void Move(MoveAxis, MoveType, int) override {}
    void Zoom(int) override {}

    // Remote control of the shared screen is accepted and never injected into the desktop.
    void SetRCMode(bool enabled);
    void MakeMouseAction(const unsigned char* action);
    void MakeKeyboardAction(const unsigned char* action);

private:
    std::unique_ptr<ScreenCapturerImpl> impl_;
};

} // namespace Camera
