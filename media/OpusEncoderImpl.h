#pragma once

#include "media/AudioEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

struct OpusEncoder;

namespace Audio
{

// The Opus encoder behind Audio::Encoder: VoIP application, in-band FEC, full band.
// Each packet carries the CRC-32 of its Opus bytes in the first RTP extension word.
// Threads: whoever owns it serialises the calls (the facade does so under its mutex).
class OpusEncoderImpl : public IEncoder, public Transport::ISocket
{
public:
    // Size of the output buffer and the largest packet asked of Opus.
    static constexpr uint32_t kOutputBufferSize = 1048576;

    OpusEncoderImpl();
    ~OpusEncoderImpl() override;
    OpusEncoderImpl(const OpusEncoderImpl&) = delete;
    OpusEncoderImpl& operator=(const OpusEncoderImpl&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override;
    void SetQuality(int quality) override;
    void SetBitrate(int kbit) override;
    int GetBitrate() const override;
    // Creates the encoder and applies the settings; any failure leaves it not started.
    void Start(CodecType type, int rate, bool stereo) override;
    void Stop() override;
    bool IsStarted() const override;
    void SetPacketLoss(int percent) override;
    // `in` holds PCM of a valid Opus duration (2.5 to 60 ms); `out` must be an RTPPacket.
    // On success `out` gets `in`'s header with payload type 111, the extension flag,
    // extension length 1 and the CRC-32 of the Opus bytes in the first extension word.
    void Encode(const Transport::IPacket& in, Transport::IPacket& out) override;

    // Encodes and passes the packet on; nothing is sent when the encoder is not running
    // or the frame could not be encoded.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

private:
    struct FreeDeleter
    {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    struct OpusDeleter
    {
        void operator()(OpusEncoder* encoder) const;
    };

    void Apply(int request, int value);

    Transport::ISocket* receiver_ = nullptr;
    bool started_ = false;
    int quality_ = Encoder::kDefaultQuality;
    int bitrate_ = Encoder::kDefaultBitrate;
    bool stereo_ = false;
    int packet_loss_ = 0;
    std::unique_ptr<uint8_t, FreeDeleter> output_;
    std::unique_ptr<OpusEncoder, OpusDeleter> encoder_;
};

} // namespace Audio
