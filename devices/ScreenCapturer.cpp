/*
 * Passes each call on to a ScreenCapturerImpl, so users of the header do not depend on the capture
 * thread's state.
 */
#include "devices/ScreenCapturer.h"

#include "devices/ScreenCapturerImpl.h"

namespace Camera
{

ScreenCapturer::ScreenCapturer(Common::TimeMeter& clock, Transport::ISocket& receiver)
    : ScreenCapturer(clock, receiver, SteadyCaptureClock())
{
}

ScreenCapturer::ScreenCapturer(Common::TimeMeter& clock, Transport::ISocket& receiver, ICaptureClock& pace)
    : impl_(std::make_unique<ScreenCapturerImpl>(clock, receiver, pace))
{
}

// Defaulted here because unique_ptr needs the complete ScreenCapturerImpl to delete it; that
// deletion stops and joins the capture thread.
ScreenCapturer::~ScreenCapturer() = default;

void ScreenCapturer::SetDevice(const Client::Device& device)
{
    impl_->SetDevice(device);
}

void ScreenCapturer::Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id)
{
    // A capture that ended on an error still counts as running, so Stop must come before the next
    // Start.
    impl_->Start(color_space, ssrc, device_id);
}

void ScreenCapturer::Stop()
{
    impl_->Stop();
}

bool ScreenCapturer::SetResolution(unsigned int resolution)
{
    // Takes effect at the next grab; a width or height below 2 selects the screen's own size.
    return impl_->SetResolution(resolution);
}

void ScreenCapturer::SetFrameRate(unsigned int frames_per_second)
{
    // Zero keeps the current rate; other values are clamped.
    impl_->SetFrameRate(frames_per_second);
}

void ScreenCapturer::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    impl_->SetDeviceNotifyCallback(std::move(callback));
}

void ScreenCapturer::SetRCMode(bool enabled)
{
    impl_->SetRCMode(enabled);
}

void ScreenCapturer::MakeMouseAction(const unsigned char* action)
{
    impl_->MakeMouseAction(action);
}

void ScreenCapturer::MakeKeyboardAction(const unsigned char* action)
{
    impl_->MakeKeyboardAction(action);
}

} // namespace Camera
