/*
 * Forwards each call unchanged to a CameraImpl, which owns the capture thread and the V4L2 work,
 * so that code including Camera.h depends on neither.
 */
#include "devices/Camera.h"

#include "devices/CameraImpl.h"

namespace Camera
{

Camera::Camera(Common::TimeMeter& clock, Transport::ISocket& receiver)
    : Camera(clock, receiver, V4L::CameraDriver(), SteadyCaptureClock())
{
}

Camera::Camera(Common::TimeMeter& clock, Transport::ISocket& receiver, V4L::IV4L2& v4l2, ICaptureClock& pace)
    : impl_(std::make_unique<CameraImpl>(clock, receiver, v4l2, pace))
{
}

// Defined here and not in the header because unique_ptr needs the complete CameraImpl to delete
// it. Deleting it also ends a running capture, through CameraImpl's own destructor.
Camera::~Camera() = default;

void Camera::SetDevice(const Client::Device& device)
{
    impl_->SetDevice(device);
}

void Camera::Start(Video::ColorSpace color_space, unsigned int ssrc, unsigned int device_id)
{
    impl_->Start(color_space, ssrc, device_id);
}

void Camera::Stop()
{
    impl_->Stop();
}

bool Camera::SetResolution(unsigned int resolution)
{
    return impl_->SetResolution(resolution);
}

void Camera::SetFrameRate(unsigned int frames_per_second)
{
    impl_->SetFrameRate(frames_per_second);
}

void Camera::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    impl_->SetDeviceNotifyCallback(std::move(callback));
}

void Camera::Move(MoveAxis axis, MoveType type, int value)
{
    impl_->Move(axis, type, value);
}

void Camera::Zoom(int value)
{
    impl_->Zoom(value);
}

} // namespace Camera
