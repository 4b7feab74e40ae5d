#pragma once

// The video encoder as sessions and the recorder hold it: keeps the settings, serialises
// every call, and creates the codec for the requested type on Start.
//
//   capture (I420, tag 125) -> Video::Encoder -> [VP8EncoderImpl] -> VP8RTPSplitter -> ...
//
// The codec passes its output on while the facade's lock is held, so the rest of the send
// chain runs under it and a setting change waits until the current frame has left.

#include "media/CodecType.h"
#include "transport/ISocket.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Video
{

class IEncoder
{
public:
    virtual void SetReceiver(Transport::ISocket* receiver) = 0;
    // Packed width and height (height << 16 | width).
    virtual void SetResolution(unsigned resolution) = 0;
    virtual void SetBitrate(int kbps) = 0;
    virtual void SetScreenContent(bool on) = 0;
    virtual void SetPeriodicalKeyFrame(bool on) = 0;
    virtual int GetBitrate() = 0;
    virtual void Start(CodecType type) = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() = 0;
    // The next frame becomes a key frame. `sequence` is the last frame number the
    // requesting receiver got.
    virtual void ForceKeyFrame(unsigned sequence) = 0;
    // Encodes one picture (an RTPPacket) into `out` (an RTPPacket); `out` is left as it
    // was when nothing comes out.
    virtual void Encode(const Transport::IPacket& in, Transport::IPacket& out) = 0;
    virtual ~IEncoder() = default;
};

// Send: the capture thread. Encode: the recorder's writer thread. Setters, ForceKeyFrame,
// Start and Stop: the UI thread and RTCP handling. All serialised on mutex_.
class Encoder : public IEncoder, public Transport::ISocket
{
public:
    Encoder();
    ~Encoder() override;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override;
    void SetResolution(unsigned resolution) override;
    void SetBitrate(int kbps) override;
    void SetScreenContent(bool on) override;
    void SetPeriodicalKeyFrame(bool on) override;
    int GetBitrate() override { return bitrate_.load(); }
    void Start(CodecType type) override;
    void Stop() override;
    bool IsStarted() override;
    // Repeated requests naming the same frame reach the codec once; 0 always does.
    void ForceKeyFrame(unsigned sequence) override;
    void Encode(const Transport::IPacket& in, Transport::IPacket& out) override;

    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

private:
    // Recursive: the chain below may call back into the facade (a key-frame request
    // raised by a stage further down runs on the same thread).
    std::recursive_mutex mutex_;
    // guarded by mutex_
    std::unique_ptr<IEncoder> impl_;
    Transport::ISocket* receiver_ = nullptr;
    CodecType type_ = CodecType::None;
    unsigned resolution_;
    bool screenContent_ = false;
    bool periodicalKeyFrame_ = false;
    unsigned lastKeyFrameRequest_ = 0;
    // written under mutex_, read without it
    std::atomic<int> bitrate_{1024};
};

} // namespace Video
