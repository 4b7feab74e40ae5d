/*
 * Forwards each playback call to the implementation object it owns, which keeps the sound server
 * and thread details out of the public header; listing the sinks needs no instance.
 */
#include "devices/AudioRenderer.h"

#include "devices/AudioRendererImpl.h"
#include "devices/PACommon.h"

namespace AudioRenderer
{

AudioRenderer::AudioRenderer(FrameSource source) : impl_(std::make_unique<AudioRendererImpl>(std::move(source))) {}

// Defaulted here and not in the header, because unique_ptr needs the complete AudioRendererImpl
// type to delete it.
AudioRenderer::~AudioRenderer() = default;

bool AudioRenderer::SetDevice(const Client::Device& device)
{
    return impl_->SetDevice(device);
}

const Client::Device& AudioRenderer::GetDevice() const
{
    return impl_->GetDevice();
}

// Returns quietly when the stream can't be opened, so Started tells whether playback began. The
// same holds after SetDevice, which restarts a running playback.
void AudioRenderer::Start()
{
    impl_->Start();
}

void AudioRenderer::Stop()
{
    impl_->Stop();
}

bool AudioRenderer::Started() const
{
    return impl_->Started();
}

bool AudioRenderer::SetMute(bool mute)
{
    return impl_->SetMute(mute);
}

bool AudioRenderer::GetMute() const
{
    return impl_->GetMute();
}

void AudioRenderer::SetVolume(unsigned short volume)
{
    impl_->SetVolume(volume);
}

unsigned short AudioRenderer::GetVolume() const
{
    return impl_->GetVolume();
}

int AudioRenderer::GetLatency() const
{
    return impl_->GetLatency();
}

void AudioRenderer::SetAECReceiver(Transport::ISocket* receiver)
{
    impl_->SetAECReceiver(receiver);
}

void AudioRenderer::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    impl_->SetDeviceNotifyCallback(std::move(callback));
}

std::vector<Client::Device> AudioRenderer::GetSoundRenderers()
{
    std::vector<Client::Device> list;
    PA::GetSinks(list);
    return list;
}

} // namespace AudioRenderer
