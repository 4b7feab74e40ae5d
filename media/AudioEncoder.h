#pragma once

// The audio encoder stage: 20 ms frames of 16-bit PCM in, Opus packets out. The facade
// keeps the settings and creates the codec when started for Opus.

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

class IEncoder
{
public:
    virtual void SetReceiver(Transport::ISocket* receiver) = 0;
    virtual void SetQuality(int quality) = 0;
    virtual void SetBitrate(int kbit) = 0;
    virtual int GetBitrate() const = 0;
    virtual void Start(CodecType type, int rate, bool stereo) = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    virtual void SetPacketLoss(int percent) = 0;
    // Encodes the PCM frame `in` into `out` (an RTPPacket); `out` borrows the codec's
    // buffer until the next call. Nothing happens when the codec is not running.
    virtual void Encode(const Transport::IPacket& in, Transport::IPacket& out) = 0;
    virtual ~IEncoder() = default;
};

// Threads: Send on the capture thread (or the recorder's writer thread, which calls
// Encode); Start, Stop and the setters from the UI thread, SetPacketLoss also from the
// thread that receives the peers' control messages. One mutex serialises them all, and
// Send holds it while the packet runs through the stages behind the encoder, so those
// stages must not call back into this facade.
class Encoder : public IEncoder, public Transport::ISocket
{
public:
    static constexpr int kDefaultQuality = 10;
    static constexpr int kDefaultBitrate = 30; // kbit/s
    static constexpr int kDefaultPacketLoss = 0;

    Encoder();
    ~Encoder() override;

    void SetReceiver(Transport::ISocket* receiver) override;
    void SetQuality(int quality) override;
    void SetBitrate(int kbit) override;
    int GetBitrate() const override;
    // Does nothing while a codec exists; otherwise keeps the type and, for Opus, creates
    // the codec, hands it the stored settings and starts it.
    void Start(CodecType type, int rate, bool stereo) override;
    void Stop() override;
    bool IsStarted() const override;
    void SetPacketLoss(int percent) override;
    void Encode(const Transport::IPacket& in, Transport::IPacket& out) override;

    // Encodes the frame and hands the packet to the receiver; dropped without a codec.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

private:
    mutable std::mutex mutex_;
    // guarded by mutex_
    std::unique_ptr<IEncoder> impl_;
    Transport::ISocket* impl_sink_ = nullptr; // the codec's own packet sink, same object as impl_
    Transport::ISocket* receiver_ = nullptr;
    CodecType type_ = CodecType::None;
    int quality_ = kDefaultQuality;
    int bitrate_ = kDefaultBitrate;
    int packet_loss_ = kDefaultPacketLoss;
};

} // namespace Audio
