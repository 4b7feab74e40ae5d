#pragma once

// The audio decoder stage: received Opus packets in, 16-bit PCM frames out. The facade
// creates the codec when started for Opus.

#include "media/CodecType.h"
#include "transport/ISocket.h"

#include <memory>
#include <mutex>

namespace Transport
{
class IPacket;
}

namespace Audio
{

class IDecoder
{
public:
    virtual void SetReceiver(Transport::ISocket* receiver) = 0;
    virtual void Start(CodecType type, int rate, bool stereo) = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() = 0;
    // Decodes the Opus packet `in` into `out` (an RTPPacket); `out` borrows the codec's
    // buffer until the next call. Nothing happens when the codec is not running.
    virtual void Decode(const Transport::IPacket& in, Transport::IPacket& out) = 0;
    virtual ~IDecoder() = default;
};

// Threads: Send on the socket's receive thread; Start and Stop from the UI thread. One
// mutex serialises them, and Send holds it while the frame runs through the stages
// behind the decoder, so those stages must not call back into this facade.
class Decoder : public IDecoder, public Transport::ISocket
{
public:
    Decoder();
    ~Decoder() override;

    void SetReceiver(Transport::ISocket* receiver) override;
    // Does nothing while a codec exists; otherwise keeps the type and, for Opus, creates
    // the codec, hands it the receiver and starts it.
    void Start(CodecType type, int rate, bool stereo) override;
    void Stop() override;
    bool IsStarted() override;
    void Decode(const Transport::IPacket& in, Transport::IPacket& out) override;

    // Decodes the packet and hands the frame to the receiver; dropped without a codec.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

private:
    std::mutex mutex_;
    // guarded by mutex_
    std::unique_ptr<IDecoder> impl_;
    Transport::ISocket* impl_sink_ = nullptr; // the codec's own packet sink, same object as impl_
    Transport::ISocket* receiver_ = nullptr;
    CodecType type_ = CodecType::None;
};

} // namespace Audio
