#include "devices/RendererAudioSession.h"

#include "media/PayloadCipher.h"
#include "media/Recorder.h"
#include "transport/RTPPacket.h"

#include <cerrno>
#include <spdlog/spdlog.h>

namespace RendererSession
{

namespace
{
constexpr int kUnity = -1;
constexpr int kRate = 48000;
} // namespace

RendererAudioSession::RendererAudioSession(Common::TimeMeter& clock, Audio::AudioMixer& mixer)
    : mixer_(mixer), jb_(clock), wsm_socket_([this](Transport::WSMEvent event) {
          if (event == Transport::WSMLoggedOn)
              Ping();
      }),
      system_(spdlog::get("System")), error_(spdlog::get("Error"))
{
    rtp_socket_.SetReceiver(&decryptor_, nullptr);
    wsm_socket_.SetReceiver(&decryptor_, nullptr);
    decryptor_.SetReceiver(&decoder_);
    decoder_.SetReceiver(&splitter_);
    splitter_.SetFirst(&jb_);
}

RendererAudioSession::~RendererAudioSession()
{
    Stop();
    // Also a session never started (or attached again after its Stop): the microphone
    // thread must not reach a splitter that is going away.
    ReleaseLocalCAS();
    wsm_socket_.Stop();
}

void RendererAudioSession::SetVolume(int volume)
{
    mixer_.SetInputVolume(author_ssrc_, volume);
}

void RendererAudioSession::SetMute(bool muted)
{
    muted_ = muted;
    mixer_.SetInputVolume(author_ssrc_, muted ? 0 : kUnity);
}

void RendererAudioSession::SetRTPParams(std::string_view address, unsigned short port)
{
    link_.SetRTPParams(address, port);
}

void RendererAudioSession::SetWSMParams(std::string_view server, std::string_view access_token,
                                        std::string_view media_address)
{
    link_.SetWSMParams(server, access_token, media_address);
}

void RendererAudioSession::SetRecorder(Recorder::Recorder* recorder)
{
    recorder_ = recorder;
    splitter_.SetSecond(recorder);
}

void RendererAudioSession::AddToRecorder()
{
    if (recorder_)
        recorder_->AddAudio(author_ssrc_, client_id_);
}

void RendererAudioSession::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_.Set(std::move(callback));
}

void RendererAudioSession::Notify(Client::DeviceNotifyType type, int value, std::string_view message)
{
    notify_.Notify(name_, type, Proto::DeviceType::AudioRenderer, device_id_, value, message);
}

void RendererAudioSession::SetLocalCAS(std::shared_ptr<CaptureSession::CaptureAudioSession> capture)
{
    if (local_ != capture)
        ReleaseLocalCAS();
    local_ = std::move(capture);
    if (local_)
        local_->SetLocalReceiver(&splitter_);
}

void RendererAudioSession::ReleaseLocalCAS()
{
    if (local_)
        local_->DetachLocalReceiver(&splitter_);
}

void RendererAudioSession::Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
                                 std::string_view key)
{
    if (started_.load())
        return;
    receiver_ssrc_ = receiver_ssrc;
    author_ssrc_ = author_ssrc;
    device_id_ = device_id;
    key_ = key;
    // A protected stream with a key that cannot open it stays out of the mix instead of
    // feeding ciphertext to the decoder.
    if (!my_ && !key_.empty() && !decryptor_.Start(key_))
    {
        decryptor_.Stop();
        const std::string problem = Crypto::KeyProblem(key_);
        if (problem.empty())
        {
            error_->error("Can't start audio renderer session: no cipher for the media key, client id: {0:d}, "
                          "device id: {1:d}, receiver ssrc: {2:d}, author ssrc: {3:d}",
                          client_id_, device_id_, receiver_ssrc_, author_ssrc_);
            Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the media cipher");
            return;
        }
        error_->error("Can't start audio renderer session: the media key is refused ({4}), client id: {0:d}, "
                      "device id: {1:d}, receiver ssrc: {2:d}, author ssrc: {3:d}",
                      client_id_, device_id_, receiver_ssrc_, author_ssrc_, problem);
        // The member's sound cannot be heard: it ends here, without a box claiming memory ran out.
        notify_.NotifyKeyRefused(name_, Client::DeviceNotifyType::DeviceEnded, Proto::DeviceType::AudioRenderer,
                                 device_id_, problem);
        return;
    }
    started_ = true;
    if (recorder_)
        AddToRecorder();
    jb_.Start(JB::Sound, name_);
    mixer_.AddInput(
        author_ssrc_, client_id_, [this](Transport::OwnedRTPPacket& out) { jb_.GetFrame(out); },
        muted_ || my_ ? 0 : kUnity);
    if (!my_)
    {
        link_.Start();
        decoder_.Start(decoder_type_, kRate, true);
        if (!decoder_.IsStarted())
        {
            error_->info("Can't start audio renderer decoder because no memory, client id: {0:d}, device id: {1:d}, "
                         "receiver ssrc: {2:d}, author ssrc: {3:d}",
                         client_id_, device_id_, receiver_ssrc_, author_ssrc_);
            Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the decoder");
            return;
        }
        Ping();
    }
    system_->info("Started audio renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_);
}

void RendererAudioSession::Stop()
{
    if (!started_.exchange(false))
        return;
    link_.Stop();
    // Only this session's own attachment, never one a newer renderer made.
    ReleaseLocalCAS();
    // Out of the mix before the buffer goes, so the playback thread never pulls a stopped one.
    mixer_.DeleteInput(author_ssrc_);
    jb_.Stop();
    decoder_.Stop();
    decryptor_.Stop();
    if (recorder_)
        recorder_->DeleteAudio(author_ssrc_);
    system_->info("Stoped audio renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_);
}

void RendererAudioSession::Pause()
{
    if (my_)
        decoder_.Stop();
    else
        link_.Stop(); // the link in use: over the media WebSocket too
}

void RendererAudioSession::Resume()
{
    if (my_)
    {
        decoder_.Start(decoder_type_, kRate, true);
        return;
    }
    // The link in use, never an RTP socket beside a WebSocket link. A new RTP socket has a
    // new port: the ping tells the media server where the stream goes now (a WebSocket link
    // pings once it is logged on).
    link_.Start();
    if (!link_.UseWSM())
        Ping();
}

void RendererAudioSession::Ping()
{
    if (!started_.load() || my_)
        return;
    Transport::RTPPacket::RTPHeader header;
    header.ssrc_ = receiver_ssrc_;
    const Transport::RTPPacket ping(header, nullptr, 0);
    link_.Send(ping);
}

} // namespace RendererSession
