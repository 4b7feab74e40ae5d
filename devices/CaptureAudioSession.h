#pragma once

// The outgoing sound of the user's microphone: echo cancellation, Opus, payload
// encryption and the media transport, with a silence detector and an optional local
// receiver (the user's own renderer audio session) beside it.
//
//   Microphone -> AEC (near end) -> outer splitter -> inner splitter -> Audio::Encoder -> Encryptor -> RTPSocket / WSMSocket
//                                                 |                 \-> SilentDetector -> SilentChanged
//                                                 \-> local receiver
//   loudspeaker (playback thread) -> AEC far end, while started
//   RTPSocket / WSMSocket --RTCP--> Send (packet loss)
//
// Threads: the operations run on the UI thread; the chain runs on the microphone's
// thread; control messages arrive on the transports' threads. The local receiver is
// attached and detached through the outer splitter's lock.

#include "devices/AudioRenderer.h"
#include "devices/CaptureVideoSession.h"
#include "devices/Device.h"
#include "devices/DeviceNotifier.h"
#include "devices/MediaLink.h"
#include "devices/Microphone.h"
#include "devices/SocketSplitter.h"
#include "media/AEC.h"
#include "media/AudioEncoder.h"
#include "media/CodecType.h"
#include "media/Encryptor.h"
#include "media/SilentDetector.h"
#include "transport/RTPSocket.h"
#include "transport/WSMSocket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace CaptureSession
{

class ICaptureAudioSession
{
public:
    virtual void SetDevice(const Client::Device& device) = 0;
    virtual void EnableAEC(bool on) = 0;
    virtual void EnableNS(bool on) = 0;
    virtual void EnableAGC(bool on) = 0;
    virtual void SetBitrate(int kbps) = 0;
    virtual void SetQuality(int complexity) = 0;
    virtual void SetGain(unsigned short gain) = 0;
    virtual unsigned short GetGain() const = 0;
    virtual void SetRenderLatency(int ms) = 0;
    virtual void SetMute(bool on) = 0;
    virtual bool GetMute() const = 0;
    virtual void SetEncoderType(Audio::CodecType type) = 0;
    virtual void SetRTPParams(std::string_view address, unsigned short port) = 0;
    virtual void SetWSMParams(std::string_view server, std::string_view access_token,
                              std::string_view media_address) = 0;
    virtual std::string_view GetName() const = 0;
    virtual unsigned int GetDeviceId() const = 0;
    virtual int GetBitrate() const = 0;
    virtual void SetLocalReceiver(Transport::ISocket* receiver) = 0;
    virtual void Start(unsigned int ssrc, unsigned int device_id, std::string_view key) = 0;
    virtual bool Started() const = 0;
    virtual void Stop() = 0;
    virtual ~ICaptureAudioSession() = default;
};

class CaptureAudioSession : public ICaptureAudioSession,
                            public Transport::ISocket,
                            public Audio::SilentDetectorCallback
{
public:
    explicit CaptureAudioSession(Common::TimeMeter& clock);
    ~CaptureAudioSession() override;
    CaptureAudioSession(const CaptureAudioSession&) = delete;
    CaptureAudioSession& operator=(const CaptureAudioSession&) = delete;

    void SetDevice(const Client::Device& device) override;
    void EnableAEC(bool on) override { aec_.EnableAEC(on); }
    void EnableNS(bool on) override { aec_.EnableNS(on); }
    void EnableAGC(bool on) override { aec_.EnableAGC(on); }
    void SetBitrate(int kbps) override { encoder_.SetBitrate(kbps); }
    void SetQuality(int complexity) override { encoder_.SetQuality(complexity); }
    void SetGain(unsigned short gain) override;
    unsigned short GetGain() const override { return microphone_->GetGain(); }
    void SetRenderLatency(int ms) override;
    void SetMute(bool on) override { microphone_->SetMute(on); }
    bool GetMute() const override { return microphone_->GetMute(); }
    void SetEncoderType(Audio::CodecType type) override { encoder_type_ = type; }
    void SetRTPParams(std::string_view address, unsigned short port) override;
    void SetWSMParams(std::string_view server, std::string_view access_token,
                      std::string_view media_address) override;
    std::string_view GetName() const override { return device_.name; }
    unsigned int GetDeviceId() const override { return device_id_; }
    int GetBitrate() const override { return encoder_.GetBitrate(); }
    void SetLocalReceiver(Transport::ISocket* receiver) override { outer_.SetSecond(receiver); }
    // Refuses to start (notification 5) when a key is given that the encryption stage
    // does not take.
    void Start(unsigned int ssrc, unsigned int device_id, std::string_view key) override;
    bool Started() const override { return started_.load(); }
    void Stop() override;

    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);
    void SetAudioRenderer(AudioRenderer::AudioRenderer* loudspeaker) { loudspeaker_ = loudspeaker; }
    // Clears the local receiver only while `receiver` is the one attached, so a renderer
    // letting go never cuts off a renderer that attached after it. True when it was.
    bool DetachLocalReceiver(Transport::ISocket* receiver)
    {
        return receiver != nullptr && outer_.ReplaceSecond(receiver, nullptr);
    }

    // Control messages from the transports.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;
    // The silence detector, on the microphone thread.
    void SilentChanged(Audio::SilentMode mode) override;

    ControlCounters GetControlCounters() const;
    int GetPacketLoss() const { return packet_loss_.load(); }
    const Transport::RTPSocket& GetRTPSocket() const { return rtp_socket_; }

private:
    void Notify(Client::DeviceNotifyType type, int value = 0, std::string_view message = {});

    Client::DeviceNotifier notify_;
    AudioRenderer::AudioRenderer* loudspeaker_ = nullptr;
    Transport::RTPSocket rtp_socket_;
    Transport::WSMSocket wsm_socket_;
    Crypto::Encryptor encryptor_;
    Audio::Encoder encoder_;
    Audio::SilentDetector silent_;
    Transport::SocketSplitter inner_;
    Transport::SocketSplitter outer_;
    AEC::AEC aec_;
    std::unique_ptr<MicrophoneNS::Microphone> microphone_;
    std::atomic<bool> started_{false};
    unsigned int ssrc_ = 0;
    unsigned int device_id_ = 0;
    Client::Device device_;
    Audio::CodecType encoder_type_ = Audio::CodecType::Opus;
    Client::MediaLink link_{rtp_socket_, wsm_socket_};
    std::atomic<int> packet_loss_{0};
    std::atomic<uint64_t> foreign_{0};
    std::shared_ptr<spdlog::logger> system_, error_;
};

} // namespace CaptureSession
