#include "devices/AudioRendererImpl.h"

#include "app/config.h"
#include "devices/PACommon.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace AudioRenderer
{

AudioRendererImpl::AudioRendererImpl(AudioRenderer::FrameSource source)
    : mute_(lyr::config::get_int("AudioRenderer", "Enabled", 1) == 0),
      volume_(static_cast<unsigned short>(lyr::config::get_int("AudioRenderer", "Volume", 100))),
      source_(std::move(source)), system_(spdlog::get("System")), error_(spdlog::get("Error"))
{
}

AudioRendererImpl::~AudioRendererImpl()
{
    Stop();
}

bool AudioRendererImpl::SetDevice(const Client::Device& device)
{
    // The running thread reads the record, so it stops before the record changes.
    if (started_.load())
    {
        Stop();
        device_ = device;
        Start();
    }
    else
        device_ = device;
    return true;
}

bool AudioRendererImpl::SetMute(bool mute)
{
    mute_.store(mute);
    return true;
}

void AudioRendererImpl::SetAECReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(aec_mutex_);
    aec_ = receiver;
}

void AudioRendererImpl::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_.Set(std::move(callback));
}

void AudioRendererImpl::Start()
{
    if (started_.load())
        return;
    // Without a target the server buffers two seconds: the call would be heard that late and
    // the echo canceller could not line the reference up with the microphone. Ask for a
    // conversation's latency instead, refilled in 10 ms steps.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = TargetBytes;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = HalfBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    stream_ = PA::OpenSimpleStream(true, device_, SampleRate, "playback", attr, "AudioRendererImpl");
    if (!stream_)
        return;
    started_.store(true);
    thread_ = std::thread([this] { Run(); });
    system_->info("AudioRenderer {0} was started, system device: {1}", device_.name, device_.system_id);
}

void AudioRendererImpl::Stop()
{
    if (!started_.load())
        return;
    started_.store(false);
    if (thread_.joinable())
        thread_.join();
    int error = 0;
    if (pa_simple_drain(stream_, &error) < 0)
        error_->critical("AudioRendererImpl :: pa_simple_drain() failed: {0}", pa_strerror(error));
    pa_simple_free(stream_);
    stream_ = nullptr;
    system_->info("AudioRenderer {0} was stoped", device_.name);
}

int AudioRendererImpl::GetLatency() const
{
    if (!stream_)
        return 0;
    const int floor = lyr::config::get_int("AudioRenderer", "Latency", 100);
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    if (latency == static_cast<pa_usec_t>(-1))
        return floor;
    return std::max(static_cast<int>(latency / 1000), floor);
}

void AudioRendererImpl::Run()
{
    Transport::OwnedRTPPacket frame(FrameBytes);
    frame.size_ = FrameBytes;
    frame.header_.payload_type_ = Transport::PCM;
    unsigned half = 0;
    while (started_.load())
    {
        const bool mute = mute_.load();
        if (half == 0)
        {
            source_(frame);
            if (!mute)
            {
                // Under the lock, so the owner may detach the sink and then destroy it.
                std::lock_guard lock(aec_mutex_);
                if (aec_)
                    aec_->Send(frame.AsPacket(), nullptr);
            }
        }
        if (mute)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
        {
            int error = 0;
            if (pa_simple_write(stream_, frame.Data() + half * HalfBytes, HalfBytes, &error) < 0)
            {
                // The sink or the server is gone: the owner hears of it instead of silence.
                error_->critical("AudioRendererImpl :: pa_simple_write() failed: {0}", pa_strerror(error));
                notify_.Notify(device_.name, Client::DeviceNotifyType::LoudspeakerError,
                               Proto::DeviceType::AudioRenderer, 0, error,
                               std::string("playing on the loudspeaker: ") + pa_strerror(error));
                return;
            }
        }
        if (half == 1)
        {
            half = 0;
            frame.Clear();
        }
        else
            half = 1;
    }
}

} // namespace AudioRenderer
