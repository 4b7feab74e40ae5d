#pragma once

// The outgoing video of one local source (camera or screen): capture, VP8, chunks,
// payload encryption and the media transport, plus a preview branch for the user's own
// renderer. Control messages from the stream's receivers arrive on the transports.
//
//   device -> splitter -> KeyFrameGate -> Video::Encoder -> VP8RTPSplitter -> Encryptor -> RTPSocket / WSMSocket
//                      \-> ColorSpaceTransformer (I420 -> RGB32) -> local receiver (preview)
//   RTPSocket / WSMSocket --RTCP--> Send (key frame, reduce complexity, frame rate, remote input)
//
// Receivers' requests are spaced at the sender, whoever sends them and however often: at
// most one forced key frame per 300 ms (KeyFrameGate) and one overload notice per 5 s.
//
// Threads: the operations run on the UI thread; the chain runs on the device's capture
// thread; control messages arrive on the UDP receive thread or the media WebSocket's I/O
// thread. The preview is attached and detached through the splitter's lock, so detaching
// it while the capture thread is inside the chain is safe.

#include "devices/Camera.h"
#include "devices/Device.h"
#include "devices/DeviceNotifier.h"
#include "devices/KeyFrameGate.h"
#include "devices/MediaLink.h"
#include "app/TimeMeter.h"
#include "devices/SocketSplitter.h"
#include "media/CodecType.h"
#include "media/ColorSpace.h"
#include "media/ColorSpaceTransformer.h"
#include "media/Encryptor.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoEncoder.h"
#include "proto/DeviceType.h"
#include "transport/RTPSocket.h"
#include "transport/WSMSocket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog
{
class logger;
}

namespace CaptureSession
{

class ICaptureVideoSession
{
public:
    virtual void SetDevice(const Client::Device& device) = 0;
    virtual void SetResolution(unsigned int resolution) = 0;
    virtual void SetBitrate(int kbps) = 0;
    virtual void SetFrameRate(unsigned int fps) = 0;
    virtual void SetEncoderType(Video::CodecType type) = 0;
    virtual void SetRCActions(bool on) = 0;
    virtual bool IsRCActionsEnabled() const = 0;
    virtual void ForceKeyFrame() = 0;
    virtual void SetRTPParams(std::string_view address, unsigned short port) = 0;
    virtual void SetWSMParams(std::string_view server, std::string_view access_token,
                              std::string_view media_address) = 0;
    virtual std::string_view GetName() const = 0;
    virtual unsigned int GetDeviceId() = 0;
    virtual Proto::DeviceType GetDeviceType() = 0;
    virtual unsigned int GetResolution() = 0;
    virtual int GetBitrate() = 0;
    virtual void SetLocalReceiver(Transport::ISocket* receiver) = 0;
    virtual void Start(unsigned int ssrc, Video::ColorSpace color_space, unsigned int device_id,
                       std::string_view key) = 0;
    virtual bool Started() const = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Move(Camera::MoveAxis axis, Camera::MoveType type, int value) = 0;
    virtual void Zoom(int value) = 0;
    virtual ~ICaptureVideoSession() = default;
};

// What the session did with the control messages it received.
struct ControlCounters
{
    uint64_t foreign = 0;       // refused: from an address other than the session's media server
    uint64_t zero_rate = 0;     // refused: frame-rate requests of 0
    uint64_t refused_input = 0; // refused: remote input while remote control is not granted
    uint64_t remote_input = 0;  // remote input handed to the shared screen
    uint64_t deferred_key_frames = 0; // key-frame requests served with a later frame
    uint64_t coalesced_overloads = 0; // reduce-complexity requests within 5 s of a notice
};

class CaptureVideoSession : public ICaptureVideoSession, public Transport::ISocket
{
public:
    explicit CaptureVideoSession(Common::TimeMeter& clock);
    // Tests space the receivers' requests on a clock of their own (monotonic microseconds).
    CaptureVideoSession(Common::TimeMeter& clock, Common::TimeMeter::Clock control_clock);
    ~CaptureVideoSession() override;
    CaptureVideoSession(const CaptureVideoSession&) = delete;
    CaptureVideoSession& operator=(const CaptureVideoSession&) = delete;

    void SetDevice(const Client::Device& device) override;
    void SetResolution(unsigned int resolution) override;
    void SetBitrate(int kbps) override;
    void SetFrameRate(unsigned int fps) override;
    void SetEncoderType(Video::CodecType type) override;
    void SetRCActions(bool on) override;
    bool IsRCActionsEnabled() const override { return rc_actions_.load(); }
    void ForceKeyFrame() override;
    void SetRTPParams(std::string_view address, unsigned short port) override;
    void SetWSMParams(std::string_view server, std::string_view access_token,
                      std::string_view media_address) override;
    // UI thread: a view of the record's name, valid until the next SetDevice.
    std::string_view GetName() const override { return device_.name; }
    unsigned int GetDeviceId() override { return device_id_; }
    Proto::DeviceType GetDeviceType() override { return device_.type; }
    unsigned int GetResolution() override { return resolution_; }
    int GetBitrate() override { return encoder_.GetBitrate(); }
    void SetLocalReceiver(Transport::ISocket* receiver) override;
    // Refuses to start (notification 5) when a key is given that the encryption stage
    // does not take: the stream is never sent in clear in its place.
    void Start(unsigned int ssrc, Video::ColorSpace color_space, unsigned int device_id,
               std::string_view key) override;
    bool Started() const override { return started_.load(); }
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void Move(Camera::MoveAxis axis, Camera::MoveType type, int value) override;
    void Zoom(int value) override;

    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);
    void ReduceComplexity();
    // Detaches the preview only while `receiver` is the one attached, so a renderer
    // letting go never cuts off a renderer that attached after it. True when it was.
    bool DetachLocalReceiver(Transport::ISocket* receiver);

    // Control messages from the transports (RTCP packets only).
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

    ControlCounters GetControlCounters() const;
    unsigned int GetFrameRate() const { return frame_rate_.load(); }
    // The UDP transport, for its counters and port.
    const Transport::RTPSocket& GetRTPSocket() const { return rtp_socket_; }
    const Video::Encoder& GetEncoder() const { return encoder_; }

private:
    void Notify(Client::DeviceNotifyType type, Proto::DeviceType device_type, int value = 0,
                std::string_view message = {});
    void StartTransport();
    // The record's name and type for the transports' threads.
    std::string Name() const;
    Proto::DeviceType Type() const;

    Transport::RTPSocket rtp_socket_;
    Transport::WSMSocket wsm_socket_;
    Transport::SocketSplitter splitter_;
    Video::ColorSpaceTransformer preview_;
    Video::VP8RTPSplitter chunker_;
    Crypto::Encryptor encryptor_;
    Video::Encoder encoder_;
    KeyFrameGate gate_;
    // Replaced only while no transport runs, so no receive thread reaches a stale one.
    std::unique_ptr<Camera::ICamera> camera_;
    Common::TimeMeter& clock_;
    // Copied by the receive thread when it raises a notification.
    Client::DeviceNotifier notify_;
    std::atomic<bool> started_{false};
    unsigned int ssrc_ = 0;
    unsigned int device_id_ = 0;
    std::atomic<unsigned int> frame_rate_{25};
    // Written on the UI thread under device_mutex_, which the transports' threads take to
    // read it (logs and notices while SetDevice replaces the record).
    mutable std::mutex device_mutex_;
    Client::Device device_; // guarded by device_mutex_ (the UI thread reads it without)
    Video::CodecType encoder_type_ = Video::CodecType::VP8;
    unsigned int resolution_ = 0;
    Video::ColorSpace color_space_ = Video::ColorSpace::Unsupported;
    std::atomic<bool> rc_actions_{false};
    std::atomic<bool> screen_{false}; // the device object is the screen capturer
    Client::MediaLink link_{rtp_socket_, wsm_socket_};
    std::atomic<uint64_t> foreign_{0}, zero_rate_{0}, refused_input_{0}, remote_input_{0}, coalesced_overloads_{0};
    const Common::TimeMeter::Clock control_clock_;
    // When the last overload notice for a receiver's request was raised (control clock).
    std::atomic<int64_t> last_overload_us_;
    std::shared_ptr<spdlog::logger> system_, error_;
};

} // namespace CaptureSession
