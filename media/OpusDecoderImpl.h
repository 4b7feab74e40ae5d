#pragma once

#include "media/AudioDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

struct OpusDecoder;

namespace Audio
{

// The Opus decoder behind Audio::Decoder. A packet repeated back to back (same sequence
// number as the one before) is decoded once. No loss concealment: the jitter buffer
// behind the decoder bridges gaps.
// Threads: whoever owns it serialises the calls (the facade does so under its mutex).
class OpusDecoderImpl : public IDecoder, public Transport::ISocket
{
public:
    OpusDecoderImpl();
    ~OpusDecoderImpl() override;
    OpusDecoderImpl(const OpusDecoderImpl&) = delete;
    OpusDecoderImpl& operator=(const OpusDecoderImpl&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override;
    void Start(CodecType type, int rate, bool stereo) override;
    void Stop() override;
    bool IsStarted() override;
    // `out` must be an RTPPacket. On success it gets `in`'s header with payload type 8
    // and the decoded samples: samples per channel x channels x 2 bytes (3840 for 20 ms
    // of 48 kHz stereo, 1920 for 10 ms, 11520 for 60 ms), up to the longest packet Opus
    // knows (120 ms), mono or stereo.
    void Decode(const Transport::IPacket& in, Transport::IPacket& out) override;

    // Decodes and passes the frame on; nothing is sent for a repeated or undecodable packet.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

    // Most samples per channel one packet may decode to: 120 ms, Opus' longest packet.
    static int MaxFrameSamples(int rate) { return rate / 1000 * 120; }

private:
    struct FreeDeleter
    {
        void operator()(int16_t* p) const { std::free(p); }
    };
    struct OpusDeleter
    {
        void operator()(OpusDecoder* decoder) const;
    };

    Transport::ISocket* receiver_ = nullptr;
    bool started_ = false;
    bool stereo_ = false;
    int max_frame_samples_ = 0;
    int last_sequence_number_ = 0;
    std::unique_ptr<int16_t, FreeDeleter> pcm_;
    std::unique_ptr<OpusDecoder, OpusDeleter> decoder_;
};

} // namespace Audio
