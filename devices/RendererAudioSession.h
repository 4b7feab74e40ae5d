#pragma once

// One member's microphone in the conference mix. A remote stream arrives over its own
// transport; the user's own stream comes from the local capture session and sits in the
// mix at volume 0 (heard by the recorder, not by the user).
//
//   RTPSocket / WSMSocket -> Decryptor -> Audio::Decoder (48 kHz stereo PCM) -> splitter -> JB::JB <- mixer (playback thread)
//                                                                                      \-> recorder
//   own stream: CaptureAudioSession local receiver -> splitter -> ...
//
// Threads: the operations run on the UI thread; the chain on the UDP receive thread or
// the media WebSocket's I/O thread; the mixer pulls on the loudspeaker's playback thread.

#include "devices/CaptureAudioSession.h"
#include "devices/DeviceNotifier.h"
#include "devices/MediaLink.h"
#include "devices/SocketSplitter.h"
#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/CodecType.h"
#include "media/Decryptor.h"
#include "media/JB.h"
#include "transport/RTPSocket.h"
#include "transport/WSMSocket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Recorder
{
class Recorder;
}

namespace RendererSession
{

class IRendererAudioSession
{
public:
    virtual void SetName(std::string_view name) = 0;
    virtual std::string_view GetName() = 0;
    virtual void SetMetadata(std::string_view metadata) = 0;
    virtual std::string_view GetMetadata() = 0;
    virtual void SetMy(bool own) = 0;
    virtual bool GetMy() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual void SetMute(bool muted) = 0;
    virtual bool GetMute() = 0;
    virtual void SetDecoderType(Audio::CodecType type) = 0;
    virtual void SetRTPParams(std::string_view address, unsigned short port) = 0;
    virtual void SetWSMParams(std::string_view server, std::string_view access_token,
                              std::string_view media_address) = 0;
    virtual void SetClientId(long id) = 0;
    virtual long GetClientId() const = 0;
    virtual unsigned int GetDeviceId() const = 0;
    virtual unsigned int GetSSRC() const = 0;
    virtual unsigned int GetAuthorSSRC() const = 0;
    virtual std::string GetSecureKey() const = 0;
    virtual void SetRecorder(Recorder::Recorder* recorder) = 0;
    virtual void AddToRecorder() = 0;
    virtual void Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
                       std::string_view key) = 0;
    virtual bool Started() const = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual JB::JB* GetJB() = 0;
    virtual void Ping() = 0;

protected:
    ~IRendererAudioSession() = default;
};

class RendererAudioSession : public IRendererAudioSession
{
public:
    RendererAudioSession(Common::TimeMeter& clock, Audio::AudioMixer& mixer);
    ~RendererAudioSession();
    RendererAudioSession(const RendererAudioSession&) = delete;
    RendererAudioSession& operator=(const RendererAudioSession&) = delete;

    void SetName(std::string_view name) override { name_ = name; }
    std::string_view GetName() override { return name_; }
    void SetMetadata(std::string_view metadata) override { metadata_ = metadata; }
    std::string_view GetMetadata() override { return metadata_; }
    void SetMy(bool own) override { my_ = own; }
    bool GetMy() override { return my_; }
    void SetVolume(int volume) override;
    void SetMute(bool muted) override;
    bool GetMute() override { return muted_; }
    void SetDecoderType(Audio::CodecType type) override { decoder_type_ = type; }
    void SetRTPParams(std::string_view address, unsigned short port) override;
    void SetWSMParams(std::string_view server, std::string_view access_token,
                      std::string_view media_address) override;
    void SetClientId(long id) override { client_id_ = id; }
    long GetClientId() const override { return client_id_; }
    unsigned int GetDeviceId() const override { return device_id_; }
    unsigned int GetSSRC() const override { return receiver_ssrc_; }
    unsigned int GetAuthorSSRC() const override { return author_ssrc_; }
    std::string GetSecureKey() const override { return key_; }
    void SetRecorder(Recorder::Recorder* recorder) override;
    void AddToRecorder() override;
    void Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
               std::string_view key) override;
    bool Started() const override { return started_.load(); }
    void Stop() override;
    void Pause() override;
    void Resume() override;
    JB::JB* GetJB() override { return &jb_; }
    void Ping() override;

    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);
    void SetLocalCAS(std::shared_ptr<CaptureSession::CaptureAudioSession> capture);
    // The UDP transport, for its counters and state.
    const Transport::RTPSocket& GetRTPSocket() const { return rtp_socket_; }

private:
    // Takes this session's splitter off the local capture session, if it is still there.
    void ReleaseLocalCAS();
    void Notify(Client::DeviceNotifyType type, int value = 0, std::string_view message = {});

    Client::DeviceNotifier notify_;
    Audio::AudioMixer& mixer_;
    Recorder::Recorder* recorder_ = nullptr;
    JB::JB jb_;
    Transport::SocketSplitter splitter_;
    Audio::Decoder decoder_;
    Crypto::Decryptor decryptor_;
    Transport::RTPSocket rtp_socket_;
    Transport::WSMSocket wsm_socket_;
    std::shared_ptr<CaptureSession::CaptureAudioSession> local_;
    std::atomic<bool> started_{false};
    bool my_ = false;
    bool muted_ = false;
    std::string name_, metadata_;
    Audio::CodecType decoder_type_ = Audio::CodecType::Opus;
    unsigned int receiver_ssrc_ = 0, author_ssrc_ = 0;
    long client_id_ = 0;
    unsigned int device_id_ = 0;
    std::string key_;
    Client::MediaLink link_{rtp_socket_, wsm_socket_};
    std::shared_ptr<spdlog::logger> system_, error_;
};

} // namespace RendererSession
