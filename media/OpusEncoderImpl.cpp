/*
 * Compresses 16-bit PCM RTP packets to Opus and pushes them to a receiver. The setters store their
 * value and, while the encoder runs, also pass it on at once; Start applies the stored values to
 * each new encoder, so settings may be made before Start and outlast a Stop. Send wraps Encode,
 * whose result points into the shared output buffer and is valid until the next encode or Stop.
 */
#include "media/OpusEncoderImpl.h"

#include "app/CRC32.h"
#include "transport/RTPPacket.h"

#include <opus.h>

namespace Audio
{

void OpusEncoderImpl::OpusDeleter::operator()(OpusEncoder* encoder) const
{
    opus_encoder_destroy(encoder);
}

OpusEncoderImpl::OpusEncoderImpl() = default;

OpusEncoderImpl::~OpusEncoderImpl()
{
    Stop();
}

void OpusEncoderImpl::SetReceiver(Transport::ISocket* receiver)
{
    receiver_ = receiver;
}

// Before Start there is no encoder to tell, and the stored value is enough. The cast matters:
// opus_encoder_ctl is variadic and reads its argument as an opus_int32, with no conversion by the
// compiler.
void OpusEncoderImpl::Apply(int request, int value)
{
    if (started_)
        opus_encoder_ctl(encoder_.get(), request, static_cast<opus_int32>(value));
}

void OpusEncoderImpl::SetQuality(int quality)
{
    quality_ = quality;
    Apply(OPUS_SET_COMPLEXITY_REQUEST, quality);
}

void OpusEncoderImpl::SetBitrate(int kbit)
{
    bitrate_ = kbit;
    // Opus counts in bits per second: 64 kbit becomes 64000.
    Apply(OPUS_SET_BITRATE_REQUEST, kbit * 1000);
}

int OpusEncoderImpl::GetBitrate() const
{
    return bitrate_;
}

void OpusEncoderImpl::SetPacketLoss(int percent)
{
    packet_loss_ = percent;
    Apply(OPUS_SET_PACKET_LOSS_PERC_REQUEST, percent);
}

void OpusEncoderImpl::Start(CodecType, int rate, bool stereo)
{
    if (started_)
        return;

    // calloc leaves the megabyte uncommitted until Opus writes into it.
    output_.reset(static_cast<uint8_t*>(std::calloc(kOutputBufferSize, 1)));
    if (!output_)
        return;
    stereo_ = stereo;

    int error = OPUS_OK;
    encoder_.reset(opus_encoder_create(rate, stereo ? 2 : 1, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK || !encoder_)
    {
        encoder_.reset();
        return;
    }

    OpusEncoder* enc = encoder_.get();
    // The chain ends at the first setting Opus refuses, and the encoder is then dropped, so a
    // running encoder has accepted all five. A stored value out of Opus' range therefore keeps
    // Start from succeeding.
    if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate_ * 1000)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(packet_loss_)) != OPUS_OK ||
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(quality_)) != OPUS_OK)
    {
        encoder_.reset();
        return;
    }
    // Set last, because Apply and Encode use the encoder on the strength of this flag alone.
    started_ = true;
}

void OpusEncoderImpl::Stop()
{
    started_ = false;
    encoder_.reset();
    output_.reset();
}

bool OpusEncoderImpl::IsStarted() const
{
    return started_;
}

void OpusEncoderImpl::Encode(const Transport::IPacket& in_packet, Transport::IPacket& out_packet)
{
    if (!started_ || in_packet.GetType() != Transport::RTP || out_packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(in_packet);
    auto& out = static_cast<Transport::RTPPacket&>(out_packet);
    if (!in.payload_)
        return;

    // Opus wants samples per channel, and one takes 4 bytes in stereo and 2 in mono: 3840 bytes of
    // stereo give 960, which is 20 ms at 48000 Hz. A count that is no valid Opus duration makes
    // opus_encode return an error, and the frame is dropped.
    const int samples = static_cast<int>(in.payload_length_ / (stereo_ ? 4 : 2));
    const opus_int32 bytes = opus_encode(encoder_.get(), reinterpret_cast<const opus_int16*>(in.payload_),
                                         samples, output_.get(), kOutputBufferSize);
    if (bytes < 0)
        return;

    // The copy comes first, since the lines below overwrite its extension fields and payload type.
    // Timestamp, sequence number and SSRC stay those of the PCM frame.
    out.header_ = in.header_;
    out.header_.extension_ = 1;
    out.header_.payload_type_ = Transport::Opus;
    out.header_.extension_length_ = 1;
    // Taken over the compressed bytes, not the PCM, and only over the bytes Opus wrote, not the
    // whole buffer.
    out.header_.extension_word1_ = Common::crc32(0, output_.get(), static_cast<uint32_t>(bytes));
    out.payload_ = output_.get();
    out.payload_length_ = static_cast<uint32_t>(bytes);
}

void OpusEncoderImpl::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!started_)
        return;
    Transport::RTPPacket encoded;
    Encode(packet, encoded);
    // Encode reports failure only by leaving the packet as it was, so a length of 0 means nothing
    // to send.
    if (encoded.payload_length_ != 0 && receiver_)
        receiver_->Send(encoded, nullptr);
}

} // namespace Audio
