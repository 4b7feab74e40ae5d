/*
 * Turns Opus RTP packets into 16-bit PCM packets and pushes them to a receiver. Send wraps Decode,
 * which writes into the one buffer Start allocates, so a decoded packet only borrows its samples:
 * they last until the next decode or Stop. started_ is set last in Start and cleared first in
 * Stop, and while it is true both the buffer and the decoder exist.
 */
#include "media/OpusDecoderImpl.h"

#include "transport/RTPPacket.h"

#include <opus.h>

namespace Audio
{

void OpusDecoderImpl::OpusDeleter::operator()(OpusDecoder* decoder) const
{
    opus_decoder_destroy(decoder);
}

OpusDecoderImpl::OpusDecoderImpl() = default;

OpusDecoderImpl::~OpusDecoderImpl()
{
    Stop();
}

void OpusDecoderImpl::SetReceiver(Transport::ISocket* receiver)
{
    receiver_ = receiver;
}

void OpusDecoderImpl::Start(CodecType, int rate, bool stereo)
{
    if (started_)
        return;
    last_sequence_number_ = 0;

    // A negative rate counts as 0 here, so the size arithmetic stays in range; the rate itself is
    // judged by opus_decoder_create below.
    const int channels = stereo ? 2 : 1;
    // rate / 100 x channels x 4000 bytes; calloc leaves it uncommitted until written.
    const size_t bytes = static_cast<size_t>(rate > 0 ? rate : 0) / 100 * channels * 4000;
    // At 48000 Hz this is 48 x 120 = 5760 samples per channel. The buffer must hold at least that
    // many for each channel, because opus_decode is given this number as its limit.
    max_frame_samples_ = MaxFrameSamples(rate > 0 ? rate : 0);
    const size_t needed = static_cast<size_t>(max_frame_samples_) * channels * sizeof(int16_t);
    pcm_.reset(static_cast<int16_t*>(std::calloc(bytes > needed ? bytes : needed, 1)));
    if (!pcm_)
        return;
    stereo_ = stereo;

    int error = OPUS_OK;
    decoder_.reset(opus_decoder_create(rate, channels, &error));
    if (error != OPUS_OK || !decoder_)
    {
        // Still not started, so Decode and Send do nothing; the sample buffer stays until the next
        // Start or Stop.
        decoder_.reset();
        return;
    }
    started_ = true;
}

void OpusDecoderImpl::Stop()
{
    // The receiver is kept, so a later Start feeds the same one.
    started_ = false;
    decoder_.reset();
    pcm_.reset();
}

bool OpusDecoderImpl::IsStarted()
{
    return started_;
}

void OpusDecoderImpl::Decode(const Transport::IPacket& in_packet, Transport::IPacket& out_packet)
{
    if (!started_ || in_packet.GetType() != Transport::RTP || out_packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(in_packet);
    auto& out = static_cast<Transport::RTPPacket&>(out_packet);

    // A packet repeated back to back is decoded once.
    if (in.header_.sequence_number_ == last_sequence_number_)
        return;
    last_sequence_number_ = in.header_.sequence_number_;

    // Opus would conceal a loss for an empty payload; no concealment is wanted here.
    if (!in.payload_ || in.payload_length_ == 0)
        return;
    // The limit and the result both count samples per channel, not bytes or total samples. The
    // final 0 asks for normal decoding, not for the in-band FEC data. A negative result is an Opus
    // error and leaves the output packet untouched.
    const int samples = opus_decode(decoder_.get(), in.payload_, static_cast<opus_int32>(in.payload_length_),
                                    pcm_.get(), max_frame_samples_, 0);
    if (samples <= 0)
        return;

    // Sequence number, timestamp and SSRC carry over; only the payload type changes.
    out.header_ = in.header_;
    out.header_.payload_type_ = Transport::PCM;
    out.payload_ = reinterpret_cast<const uint8_t*>(pcm_.get());
    out.payload_length_ = static_cast<uint32_t>(samples) * (stereo_ ? 2u : 1u) * sizeof(int16_t);
}

void OpusDecoderImpl::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!started_)
        return;
    Transport::RTPPacket decoded;
    Decode(packet, decoded);
    // Decode returns nothing, so a length still at 0 is the sign that there is no frame to pass
    // on.
    if (decoded.payload_length_ != 0 && receiver_)
        receiver_->Send(decoded, nullptr);
}

} // namespace Audio
