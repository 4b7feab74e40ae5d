/*
 * Forwards each call to MicrophoneImpl, which holds the capture thread and the state, so users of
 * the header need no sound-server types.
 */
#include "devices/Microphone.h"

#include "devices/MicrophoneImpl.h"

namespace MicrophoneNS
{

Microphone::Microphone(Common::TimeMeter& clock, Transport::ISocket& receiver)
    : impl_(std::make_unique<MicrophoneImpl>(clock, receiver))
{
}

// Defined here because unique_ptr needs the complete MicrophoneImpl to delete it; that destructor
// calls Stop, which joins the capture thread, so the receiver must outlive this object.
Microphone::~Microphone() = default;

void Microphone::SetDevice(const Client::Device& device)
{
    impl_->SetDevice(device);
}

void Microphone::Start(unsigned int ssrc, unsigned int device_id)
{
    impl_->Start(ssrc, device_id);
}

void Microphone::Stop()
{
    impl_->Stop();
}

void Microphone::SetGain(unsigned short gain)
{
    impl_->SetGain(gain);
}

unsigned short Microphone::GetGain() const
{
    return impl_->GetGain();
}

void Microphone::SetMute(bool mute)
{
    impl_->SetMute(mute);
}

bool Microphone::GetMute() const
{
    return impl_->GetMute();
}

void Microphone::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    impl_->SetDeviceNotifyCallback(std::move(callback));
}

} // namespace MicrophoneNS
