#pragma once

// The video decoder as the renderer session holds it: keeps the settings, serialises every
// call, and creates the codec for the requested type on Start.
//
//   VP8RTPCollector -> Video::Decoder -> [VP8DecoderImpl] (RGB32, tag 123) -> Resizer -> JB::JB
//
// The codec passes its output on, and raises its key-frame requests, while the facade's
// lock is held.

#include "media/CodecType.h"
#include "media/ColorSpace.h"
#include "transport/ISocket.h"

#include <memory>
#include <mutex>

namespace Video
{

// Implemented by the renderer session: sends the key-frame request back to the sender.
class IPacketLossCallback
{
public:
    // `sequence` is the number of the frame that could not be decoded.
    virtual void ForceKeyFrame(unsigned sequence) = 0;
    virtual ~IPacketLossCallback() = default;
};

class IDecoder
{
public:
    virtual void SetReceiver(Transport::ISocket* receiver) = 0;
    virtual void SetCallback(IPacketLossCallback* callback) = 0;
    // Packed width and height (height << 16 | width) of the pictures to expect.
    virtual void SetResolution(unsigned resolution) = 0;
    virtual void Start(CodecType type, ColorSpace output) = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() = 0;
    // Decodes one frame (an RTPPacket) into `out` (an RTPPacket); `out` is left as it was
    // when no picture comes out.
    virtual void Decode(const Transport::IPacket& in, Transport::IPacket& out) = 0;
    virtual ~IDecoder() = default;
};

// Send: the session's receive thread. Setters, Start and Stop: the UI thread and the
// session. All serialised on mutex_.
class Decoder : public IDecoder, public Transport::ISocket
{
public:
    Decoder();
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override;
    void SetCallback(IPacketLossCallback* callback) override;
    void SetResolution(unsigned resolution) override;
    void Start(CodecType type, ColorSpace output) override;
    void Stop() override;
    bool IsStarted() override;
    void Decode(const Transport::IPacket& in, Transport::IPacket& out) override;

    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

private:
    std::mutex mutex_;
    // guarded by mutex_
    std::unique_ptr<IDecoder> impl_;
    Transport::ISocket* receiver_ = nullptr;
    IPacketLossCallback* callback_ = nullptr;
    CodecType type_ = CodecType::None;
    ColorSpace output_ = ColorSpace::RGB32;
    unsigned resolution_;
};

} // namespace Video
