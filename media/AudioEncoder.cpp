/*
 * Keeps the encoder settings apart from the codec that uses them. A setter stores its value and
 * also passes it to a running codec, while Start replays the stored values into a new one, so
 * settings may arrive in any order and survive Stop. Encode and Send then reach the same codec
 * object through two interfaces, under the same mutex as the setters.
 */
#include "media/AudioEncoder.h"

#include "media/OpusEncoderImpl.h"

namespace Audio
{

Encoder::Encoder() = default;

Encoder::~Encoder()
{
    std::lock_guard lock(mutex_);
    impl_sink_ = nullptr;
    impl_.reset();
}

void Encoder::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    if (impl_)
        impl_->SetReceiver(receiver);
}

void Encoder::SetQuality(int quality)
{
    std::lock_guard lock(mutex_);
    quality_ = quality;
    if (impl_)
        impl_->SetQuality(quality);
}

void Encoder::SetBitrate(int kbit)
{
    std::lock_guard lock(mutex_);
    bitrate_ = kbit;
    if (impl_)
        impl_->SetBitrate(kbit);
}

// Returns the last value requested, even with no codec; nothing is read back from the codec.
int Encoder::GetBitrate() const
{
    std::lock_guard lock(mutex_);
    return bitrate_;
}

void Encoder::Start(CodecType type, int rate, bool stereo)
{
    std::lock_guard lock(mutex_);
    if (impl_)
        return;
    type_ = type;
    if (type != CodecType::Opus)
        return;
    auto opus = std::make_unique<OpusEncoderImpl>();
    impl_sink_ = opus.get();
    impl_ = std::move(opus);
    // The stored settings go in before Start, so the codec has them when it starts, including
    // those set while none existed.
    impl_->SetReceiver(receiver_);
    impl_->SetQuality(quality_);
    impl_->SetBitrate(bitrate_);
    impl_->SetPacketLoss(packet_loss_);
    impl_->Start(type, rate, stereo);
}

void Encoder::Stop()
{
    std::lock_guard lock(mutex_);
    impl_sink_ = nullptr;
    impl_.reset();
}

bool Encoder::IsStarted() const
{
    std::lock_guard lock(mutex_);
    return impl_ && impl_->IsStarted();
}

void Encoder::SetPacketLoss(int percent)
{
    std::lock_guard lock(mutex_);
    packet_loss_ = percent;
    if (impl_)
        impl_->SetPacketLoss(percent);
}

void Encoder::Encode(const Transport::IPacket& in, Transport::IPacket& out)
{
    std::lock_guard lock(mutex_);
    if (impl_)
        impl_->Encode(in, out);
}

void Encoder::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    std::lock_guard lock(mutex_);
    if (impl_ && type_ == CodecType::Opus)
        impl_sink_->Send(packet, nullptr);
}

} // namespace Audio
