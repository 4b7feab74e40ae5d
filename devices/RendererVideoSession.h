#pragma once

// One picture of the conference on its way to a tile: a remote member's camera or screen
// received over the media transport, the user's own preview taken from the local capture
// session, or an avatar that has no picture at all.
//
//   RTPSocket / WSMSocket -> RuntimeMeter -> Decryptor -> VP8RTPCollector -> Video::Decoder (RGB32)
//       -> decoded-frame count -> splitter -> Resizer (tile size) -> JB::JB -> the tile pulls
//          one frame per redraw (and logs what it drew beside the count)
//                   \-> recorder
//   own stream: CaptureVideoSession preview (RGB32) -> splitter -> ...
//
// The session speaks for its stream to the sender through control messages: key-frame
// requests when the decoder loses frames, a reduce-complexity request when the receive
// chain falls behind, a frame-rate request and the remote input of a shared screen.
//
// Threads: the operations run on the UI thread; the receive chain on the UDP receive
// thread or the media WebSocket's I/O thread, which also sends the key-frame and
// reduce-complexity requests; an own stream's frames arrive on the capture thread.

#include "devices/CaptureVideoSession.h"
#include "devices/DeviceNotifier.h"
#include "devices/MediaLink.h"
#include "devices/SocketSplitter.h"
#include "devices/VideoRenderer.h"
#include "media/CodecType.h"
#include "media/Decryptor.h"
#include "media/JB.h"
#include "media/Resizer.h"
#include "media/VP8RTPCollector.h"
#include "media/VideoDecoder.h"
#include "app/RuntimeMeter.h"
#include "proto/DeviceType.h"
#include "transport/RTCPPacket.h"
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

class IRendererAudioSession;

class IRendererVideoSession
{
public:
    virtual std::shared_ptr<VideoRenderer::VideoRenderer> GetControl() = 0;
    virtual void SetName(std::string_view name) = 0;
    virtual std::string_view GetName() = 0;
    // What the tile shows under the picture: the member's name. The stream's own name (a
    // camera's model, for one) stays the session's name, which its settings are kept under.
    virtual void SetCaption(std::string_view caption) = 0;
    virtual void SetDeviceType(Proto::DeviceType type) = 0;
    virtual Proto::DeviceType GetDeviceType() = 0;
    virtual void SetMy(bool own) = 0;
    virtual bool GetMy() = 0;
    virtual void SetResolution(unsigned int resolution) = 0;
    virtual unsigned int GetResolution() = 0;
    virtual void SetFrameRate(unsigned int fps) = 0;
    virtual void SetMirrorVideo(bool on) = 0;
    virtual void SetDecoderType(Video::CodecType type) = 0;
    virtual void SetRTPParams(std::string_view address, unsigned short port) = 0;
    virtual void SetWSMParams(std::string_view server, std::string_view access_token,
                              std::string_view media_address) = 0;
    virtual void SetRecorder(Recorder::Recorder* recorder) = 0;
    virtual void AddToRecorder() = 0;
    virtual void SetSpeak(bool on) = 0;
    virtual void SetOrder(unsigned int order) = 0;
    virtual unsigned int GetOrder() const = 0;
    virtual void SetClientId(long id) = 0;
    virtual long GetClientId() const = 0;
    virtual unsigned int GetDeviceId() const = 0;
    virtual unsigned int GetSSRC() const = 0;
    virtual unsigned int GetAuthorSSRC() const = 0;
    virtual std::string GetSecureKey() const = 0;
    virtual void Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
                       std::string_view key) = 0;
    virtual bool Started() const = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Ping() = 0;

protected:
    ~IRendererVideoSession() = default;
};

// Remote input for a shared screen.
class IActionReceiver
{
public:
    virtual void MouseMove(int x, int y) = 0;
    virtual void MouseLeftDown(int x, int y) = 0;
    virtual void MouseLeftUp(int x, int y) = 0;
    virtual void MouseCenterDown(int x, int y) = 0;
    virtual void MouseCenterUp(int x, int y) = 0;
    virtual void MouseRightDown(int x, int y) = 0;
    virtual void MouseRightUp(int x, int y) = 0;
    virtual void MouseRightDblClick(int x, int y) = 0;
    virtual void MouseLeftDblClick(int x, int y) = 0;
    virtual void MouseWheel(int delta) = 0;
    virtual void KeyDown(unsigned char modifier, const char* key, unsigned char key_size) = 0;
    virtual void KeyUp(unsigned char modifier, const char* key, unsigned char key_size) = 0;

protected:
    ~IActionReceiver() = default;
};

class RendererVideoSession : public IRendererVideoSession, public Video::IPacketLossCallback, public IActionReceiver
{
public:
    explicit RendererVideoSession(Common::TimeMeter& clock);
    // Tests time the receive chain on their own clock.
    RendererVideoSession(Common::TimeMeter& clock, Common::RuntimeMeter::Clock chain_clock);
    ~RendererVideoSession() override;
    RendererVideoSession(const RendererVideoSession&) = delete;
    RendererVideoSession& operator=(const RendererVideoSession&) = delete;

    std::shared_ptr<VideoRenderer::VideoRenderer> GetControl() override { return control_; }
    void SetName(std::string_view name) override;
    // UI thread: a view of the name, valid until the next SetName.
    std::string_view GetName() override { return name_; }
    // UI thread; empty: the tile shows the stream's name.
    void SetCaption(std::string_view caption) override;
    void SetDeviceType(Proto::DeviceType type) override;
    Proto::DeviceType GetDeviceType() override { return control_->GetDeviceType(); }
    void SetMy(bool own) override { my_ = own; }
    bool GetMy() override { return my_; }
    void SetResolution(unsigned int resolution) override;
    unsigned int GetResolution() override { return resolution_.load(); }
    void SetFrameRate(unsigned int fps) override;
    void SetMirrorVideo(bool on) override { resizer_.SetMirror(on); }
    void SetDecoderType(Video::CodecType type) override { decoder_type_ = type; }
    void SetRTPParams(std::string_view address, unsigned short port) override;
    void SetWSMParams(std::string_view server, std::string_view access_token,
                      std::string_view media_address) override;
    void SetRecorder(Recorder::Recorder* recorder) override;
    void AddToRecorder() override;
    void SetSpeak(bool on) override { control_->SetSpeak(on); }
    void SetOrder(unsigned int order) override { order_ = order; }
    unsigned int GetOrder() const override { return order_; }
    void SetClientId(long id) override { client_id_ = id; }
    long GetClientId() const override { return client_id_; }
    unsigned int GetDeviceId() const override { return device_id_; }
    unsigned int GetSSRC() const override { return receiver_ssrc_; }
    unsigned int GetAuthorSSRC() const override { return author_ssrc_; }
    std::string GetSecureKey() const override { return key_; }
    void Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
               std::string_view key) override;
    bool Started() const override { return started_.load(); }
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void Ping() override;

    // The decoder lost a frame (receive thread), or a start or resume wants a fresh picture.
    void ForceKeyFrame(unsigned int seq) override;

    void MouseMove(int x, int y) override;
    void MouseLeftDown(int x, int y) override;
    void MouseLeftUp(int x, int y) override;
    void MouseCenterDown(int x, int y) override;
    void MouseCenterUp(int x, int y) override;
    void MouseRightDown(int x, int y) override;
    void MouseRightUp(int x, int y) override;
    void MouseRightDblClick(int x, int y) override;
    void MouseLeftDblClick(int x, int y) override;
    void MouseWheel(int delta) override;
    void KeyDown(unsigned char modifier, const char* key, unsigned char key_size) override;
    void KeyUp(unsigned char modifier, const char* key, unsigned char key_size) override;

    void SetLocalCVS(std::shared_ptr<CaptureSession::CaptureVideoSession> capture);
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);
    void SetAudioSession(std::weak_ptr<IRendererAudioSession> audio) { control_->SetAudioSession(std::move(audio)); }
    void SetRemoteFrameRate(unsigned int fps);
    void SlowRenderingCallback(long ms);
    void StartRemote();
    void StopRemote();
    void SendRCAction(Transport::RTCPPacket::RemoteControlAction action, int x, int y);
    void SendRCAction(Transport::RTCPPacket::RemoteControlAction action, unsigned char modifier, const char* key,
                      unsigned char key_size);

    // The tile reports the size it draws at (the control's resize callback); every frame is
    // scaled to it on the receive thread, so the buffers behind a tile hold a tile's worth
    // of pixels.
    // A tile larger than the largest picture gets the largest of its shape, and stretches it.
    void SetTileSize(int width, int height)
    {
        const auto [w, h] = VideoRenderer::VideoRenderer::FrameSize(width, height);
        resizer_.SetSize(w, h);
    }
    // The tile pulls one frame per redraw (UI thread).
    void GetFrame(Transport::OwnedRTPPacket& out) { jb_.GetFrame(out); }
    JB::JB* GetJB() { return &jb_; }
    bool GetSpeak() const { return control_->GetSpeak(); }
    std::weak_ptr<IRendererAudioSession> GetAudioSession() const { return control_->GetAudioSession(); }
    const Video::VP8RTPCollector& GetCollector() const { return collector_; }
    uint64_t GetKeyFrameRequests() const { return key_frame_requests_.load(); }
    // Frames the decoder put out since the session was made.
    uint64_t GetFramesDecoded() const { return decoded_.Count(); }

private:
    // Counts the decoder's pictures on their way on (receive thread; read from any thread).
    class FrameCount : public Transport::ISocket
    {
    public:
        void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }
        void Send(const Transport::IPacket& packet, const Transport::Address* address) override
        {
            count_.fetch_add(1, std::memory_order_relaxed);
            receiver_->Send(packet, address);
        }
        uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

    private:
        Transport::ISocket* receiver_ = nullptr;
        std::atomic<uint64_t> count_{0};
    };

    void SendControl(const Transport::RTCPPacket& packet);
    // Takes this session's splitter off the local capture session, if it is still there.
    void ReleaseLocalCVS();
    void Notify(Client::DeviceNotifyType type, int value = 0, std::string_view message = {});
    // The name for the receive thread.
    std::string Name() const;
    bool Avatar() const { return device_type_ == Proto::DeviceType::Avatar; }

    Recorder::Recorder* recorder_ = nullptr;
    Transport::SocketSplitter splitter_;
    FrameCount decoded_;
    JB::JB jb_;
    Video::Resizer resizer_;
    Video::Decoder decoder_;
    Video::VP8RTPCollector collector_;
    Crypto::Decryptor decryptor_;
    Common::RuntimeMeter meter_;
    Transport::RTPSocket rtp_socket_;
    Transport::WSMSocket wsm_socket_;
    // The tile; the grid's window holds it too while it is shown.
    std::shared_ptr<VideoRenderer::VideoRenderer> control_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> local_;
    Client::DeviceNotifier notify_;
    std::atomic<bool> started_{false};
    bool my_ = false;
    Proto::DeviceType device_type_ = Proto::DeviceType::Camera;
    unsigned int receiver_ssrc_ = 0, author_ssrc_ = 0;
    long client_id_ = 0;
    unsigned int device_id_ = 0;
    std::string key_;
    // Written on the UI thread under name_mutex_, which the receive thread takes to read it.
    mutable std::mutex name_mutex_;
    std::string name_; // guarded by name_mutex_ (the UI thread reads it without)
    std::string caption_; // UI thread
    Video::CodecType decoder_type_ = Video::CodecType::VP8;
    unsigned int frame_rate_ = 25;
    unsigned int order_ = 0;
    std::atomic<unsigned int> resolution_;
    Client::MediaLink link_{rtp_socket_, wsm_socket_};
    std::atomic<uint64_t> key_frame_requests_{0};
    std::shared_ptr<spdlog::logger> system_, error_;
};

} // namespace RendererSession
