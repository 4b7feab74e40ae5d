/*
 * Wires the microphone chain once in the constructor; after that, starting and stopping only
 * switches the stages on and off, apart from the encryptor's output, which each start points at
 * the transport link_ has chosen. A start checks the key before it touches any other stage, then
 * brings up transport, encoder and echo front end ahead of the microphone. Stopping begins at the
 * microphone and follows the sound downstream. RTCP packets come back from both transports into
 * Send, which passes the reported loss to the encoder.
 */
#include "devices/CaptureAudioSession.h"

#include "devices/ControlMessage.h"
#include "media/PayloadCipher.h"

#include <cerrno>
#include <spdlog/spdlog.h>

namespace CaptureSession
{

CaptureAudioSession::CaptureAudioSession(Common::TimeMeter& clock)
    : wsm_socket_([](Transport::WSMEvent) {}), silent_(*this), system_(spdlog::get("System")),
      error_(spdlog::get("Error"))
{
    microphone_ = std::make_unique<MicrophoneNS::Microphone>(clock, *aec_.GetMicrophoneReceiver());
    aec_.SetReceiver(&outer_);
    outer_.SetFirst(&inner_);
    inner_.SetFirst(&encoder_);
    inner_.SetSecond(&silent_);
    encoder_.SetReceiver(&encryptor_);
    encryptor_.SetReceiver(&rtp_socket_);
    rtp_socket_.SetReceiver(nullptr, this);
    wsm_socket_.SetReceiver(nullptr, this);
}

CaptureAudioSession::~CaptureAudioSession()
{
    Stop();
    // The microphone feeds the echo front end: it goes first.
    microphone_.reset();
}

void CaptureAudioSession::SetDevice(const Client::Device& device)
{
    device_ = device;
    microphone_->SetDevice(device_);
}

void CaptureAudioSession::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    // Copied here first and moved on the next line; in the other order notify_ would be handed an
    // emptied callback.
    notify_.Set(callback);
    microphone_->SetDeviceNotifyCallback(std::move(callback));
}

void CaptureAudioSession::SetGain(unsigned short gain)
{
    microphone_->SetGain(gain);
    aec_.SetMicLevel(gain);
}

void CaptureAudioSession::SetRenderLatency(int ms)
{
    aec_.SetRenderLatency(static_cast<short>(ms));
}

void CaptureAudioSession::SetRTPParams(std::string_view address, unsigned short port)
{
    link_.SetRTPParams(address, port);
}

void CaptureAudioSession::SetWSMParams(std::string_view server, std::string_view access_token,
                                       std::string_view media_address)
{
    link_.SetWSMParams(server, access_token, media_address);
}

void CaptureAudioSession::Notify(Client::DeviceNotifyType type, int value, std::string_view message)
{
    notify_.Notify(device_.name, type, Proto::DeviceType::Microphone, device_id_, value, message);
}

void CaptureAudioSession::Start(unsigned int ssrc, unsigned int device_id, std::string_view key)
{
    if (started_.load())
        return;
    // Stored before the key check, because a failed start already reports through Notify, which
    // reads device_id_.
    ssrc_ = ssrc;
    device_id_ = device_id;
    if (!key.empty() && !encryptor_.Start(key))
    {
        encryptor_.Stop();
        // An empty text means the key itself has no fault, so the failure is put down to the
        // cipher and reported as ENOMEM; otherwise the text goes to the owner as the reason.
        const std::string problem = Crypto::KeyProblem(key);
        if (problem.empty())
        {
            error_->error("Can't start microphone session: no cipher for the media key, device id: {0:d}, ssrc: {1:d}",
                          device_id, ssrc);
            Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the media cipher");
            return;
        }
        error_->error("Can't start microphone session: the media key is refused ({2}), device id: {0:d}, ssrc: {1:d}",
                      device_id, ssrc, problem);
        notify_.NotifyKeyRefused(device_.name, Client::DeviceNotifyType::MicrophoneError, Proto::DeviceType::Microphone,
                                 device_id, problem);
        return;
    }
    // Set only once the key has passed, so after a refused start Stop returns at once and another
    // Start may follow.
    started_ = true;
    if (loudspeaker_)
        loudspeaker_->SetAECReceiver(aec_.GetSpeakerReceiver());
    encryptor_.SetReceiver(&link_.Chosen());
    link_.Start();
    // The codec type is read here, so a type set while the session runs waits for the next start.
    encoder_.Start(encoder_type_, 48000, true);
    aec_.Start();
    // The source last: its first frame finds every stage running.
    microphone_->Start(ssrc, device_id);
    system_->info("Started microphone session, device id: {0:d}, ssrc: {1:d}", device_id, ssrc);
}

void CaptureAudioSession::Stop()
{
    // The exchange lets one caller through per start; a repeated Stop, or the destructor's after
    // an explicit one, does nothing.
    if (!started_.exchange(false))
        return;
    microphone_->Stop();
    aec_.Stop();
    encoder_.Stop();
    encryptor_.Stop();
    link_.Stop();
    // The local receiver does not survive a stop: it has to be attached again for the next
    // session.
    outer_.SetSecond(nullptr);
    if (loudspeaker_)
        loudspeaker_->SetAECReceiver(nullptr);
    system_->info("Stoped microphone session, device id: {0:d}, ssrc: {1:d}", device_id_, ssrc_);
}

ControlCounters CaptureAudioSession::GetControlCounters() const
{
    return {foreign_.load(), 0, 0, 0};
}

void CaptureAudioSession::Send(const Transport::IPacket& packet, const Transport::Address* address)
{
    if (packet.GetType() != Transport::RTCP)
        return;
    if (link_.IsForeign(address))
    {
        ++foreign_;
        return;
    }
    const auto& message = static_cast<const Transport::RTCPPacket&>(packet);
    if (!IsControlMessage(message) || message.record_.code_ != ControlMessageCode::PacketLoss)
        return;
    // Compared while still unsigned: 4000000000 becomes 100, where a cast to int first would give
    // a negative loss.
    const uint32_t percent = ControlValue(message);
    // Loss above 100 percent means nothing; the encoder gets the nearest sense.
    const int value = percent > 100 ? 100 : static_cast<int>(percent);
    packet_loss_ = value;
    encoder_.SetPacketLoss(value);
}

void CaptureAudioSession::SilentChanged(Audio::SilentMode mode)
{
    Notify(mode == Audio::SilentMode::Sound ? Client::DeviceNotifyType::VoiceDetected
                                            : Client::DeviceNotifyType::SilenceDetected);
}

} // namespace CaptureSession
