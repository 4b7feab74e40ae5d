/*
 * Keeps the encoder settings and a codec object that exists only from a Start with VP8 until Stop.
 * Each setter stores its value first and hands it on only if a codec is there; Start copies the
 * stored values into a new codec, so settings made while stopped are not lost. Send and Encode do
 * nothing without a codec.
 */
#include "media/VideoEncoder.h"

#include "media/Resolution.h"
#include "media/VP8EncoderImpl.h"

namespace Video
{

Encoder::Encoder() : resolution_(rHD) {}

Encoder::~Encoder()
{
    std::lock_guard lock(mutex_);
    impl_.reset();
}

void Encoder::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    if (impl_)
        impl_->SetReceiver(receiver);
}

void Encoder::SetResolution(unsigned resolution)
{
    std::lock_guard lock(mutex_);
    resolution_ = resolution;
    if (impl_)
        impl_->SetResolution(resolution);
}

void Encoder::SetBitrate(int kbps)
{
    std::lock_guard lock(mutex_);
    bitrate_.store(kbps);
    if (impl_)
        impl_->SetBitrate(kbps);
}

void Encoder::SetScreenContent(bool on)
{
    std::lock_guard lock(mutex_);
    screenContent_ = on;
    if (impl_)
        impl_->SetScreenContent(on);
}

void Encoder::SetPeriodicalKeyFrame(bool on)
{
    std::lock_guard lock(mutex_);
    periodicalKeyFrame_ = on;
    if (impl_)
        impl_->SetPeriodicalKeyFrame(on);
}

void Encoder::Start(CodecType type)
{
    std::lock_guard lock(mutex_);
    // Cleared even when a codec already runs, so the next request passes although it names the
    // same frame as the one before.
    lastKeyFrameRequest_ = 0;
    if (impl_)
        return;
    type_ = type;
    if (type != CodecType::VP8)
        return;
    impl_ = std::make_unique<VP8EncoderImpl>();
    impl_->SetReceiver(receiver_);
    impl_->SetResolution(resolution_);
    impl_->SetBitrate(bitrate_.load());
    impl_->SetScreenContent(screenContent_);
    impl_->SetPeriodicalKeyFrame(periodicalKeyFrame_);
    impl_->Start(type);
}

void Encoder::Stop()
{
    std::lock_guard lock(mutex_);
    impl_.reset();
}

bool Encoder::IsStarted()
{
    std::lock_guard lock(mutex_);
    return impl_ && impl_->IsStarted();
}

void Encoder::ForceKeyFrame(unsigned sequence)
{
    std::lock_guard lock(mutex_);
    // Only the last number is compared: requests 40, 40, 41, 40 reach the codec as 40, 41, 40.
    if (sequence != 0 && sequence == lastKeyFrameRequest_)
        return;
    lastKeyFrameRequest_ = sequence;
    if (impl_)
        impl_->ForceKeyFrame(sequence);
}

void Encoder::Encode(const Transport::IPacket& in, Transport::IPacket& out)
{
    std::lock_guard lock(mutex_);
    if (impl_)
        impl_->Encode(in, out);
}

void Encoder::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    std::lock_guard lock(mutex_);
    // IEncoder has no Send, hence the cast. It holds because Start makes only a VP8EncoderImpl,
    // and type_ cannot change while impl_ exists.
    if (impl_ && type_ == CodecType::VP8)
        static_cast<VP8EncoderImpl&>(*impl_).Send(frame, nullptr);
}

} // namespace Video
