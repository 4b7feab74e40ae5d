#include "devices/MicrophoneImpl.h"

#include "app/TimeMeter.h"
#include "app/config.h"
#include "devices/PACommon.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace MicrophoneNS
{

MicrophoneImpl::MicrophoneImpl(Common::TimeMeter& clock, Transport::ISocket& receiver)
    : clock_(clock), receiver_(receiver),
      gain_(static_cast<unsigned short>(lyr::config::get_int("CaptureDevices", "MicrophoneGain", 100))),
      system_(spdlog::get("System")), error_(spdlog::get("Error"))
{
}

MicrophoneImpl::~MicrophoneImpl()
{
    Stop();
}

void MicrophoneImpl::SetDevice(const Client::Device& device)
{
    // The running thread reads the record, so it stops before the record changes.
    if (started_.load())
    {
        Stop();
        device_ = device;
        Start(ssrc_, device_id_);
    }
    else
        device_ = device;
}

void MicrophoneImpl::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_.Set(std::move(callback));
}

void MicrophoneImpl::Start(unsigned int ssrc, unsigned int device_id)
{
    if (started_.load())
        return;
    ssrc_ = ssrc;
    device_id_ = device_id;
    packet_counter_ = 0;

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = HalfBytes;
    int error = 0;
    stream_ = PA::OpenSimpleStream(false, device_, SampleRate, "record", attr, "MicrophoneImpl", &error);
    if (!stream_)
    {
        // Without it the session would look started and send nothing: the owner stops it and
        // tells the user why.
        notify_.Notify(device_.name, Client::DeviceNotifyType::MicrophoneError, Proto::DeviceType::Microphone,
                       device_id, error, std::string("opening the microphone: ") + pa_strerror(error));
        return;
    }
    started_.store(true);
    thread_ = std::thread([this] { Run(); });
    system_->info("Microphone {0} was started, system device {1}", device_.name, device_.system_id);
}

void MicrophoneImpl::Stop()
{
    if (!started_.load())
        return;
    started_.store(false);
    if (thread_.joinable())
        thread_.join();
    if (stream_)
        pa_simple_free(stream_);
    stream_ = nullptr;
    system_->info("Microphone {0} was stoped", device_.name);
}

void MicrophoneImpl::Run()
{
    uint8_t buffer[FrameBytes] = {};
    while (started_.load())
    {
        int error = 0;
        bool failed = false;
        for (uint32_t half = 0; half < 2 && started_.load(); ++half)
            if (pa_simple_read(stream_, buffer + half * HalfBytes, HalfBytes, &error) < 0)
            {
                failed = true;
                break;
            }
        if (failed)
        {
            // The source or the server is gone: the owner hears of it instead of silence.
            error_->critical("MicrophoneImpl :: pa_simple_read() failed: {0}", pa_strerror(error));
            notify_.Notify(device_.name, Client::DeviceNotifyType::MicrophoneError, Proto::DeviceType::Microphone,
                           device_id_, error, std::string("reading the microphone: ") + pa_strerror(error));
            return;
        }
        if (!started_.load())
            return; // stopped between the halves: the frame is incomplete

        // Stamped when the frame is complete, before the mute is looked at: a frame sent
        // after SetMute(true) returned was captured before it, never during the mute.
        const auto captured_at = static_cast<uint32_t>(clock_.Measure());
        if (!mute_.load())
        {
            Transport::RTPPacket frame(buffer, FrameBytes);
            frame.header_.payload_type_ = Transport::PCM;
            frame.header_.sequence_number_ = static_cast<uint16_t>(++packet_counter_);
            frame.header_.timestamp_ = captured_at;
            frame.header_.ssrc_ = ssrc_;
            receiver_.Send(frame, nullptr);
        }
        std::memset(buffer, 0, sizeof buffer);
    }
}

} // namespace MicrophoneNS
