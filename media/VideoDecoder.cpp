/*
 * Puts one lock around a decoder implementation that exists only between Start and Stop. Receiver,
 * callback and resolution are remembered here and passed on at once if an implementation exists,
 * otherwise at Start. Frames arriving while there is none are ignored.
 */
#include "media/VideoDecoder.h"

#include "media/Resolution.h"
#include "media/VP8DecoderImpl.h"

namespace Video
{

Decoder::Decoder() : resolution_(rHD) {}

Decoder::~Decoder()
{
    std::lock_guard lock(mutex_);
    impl_.reset();
}

void Decoder::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    if (impl_)
        impl_->SetReceiver(receiver);
}

void Decoder::SetCallback(IPacketLossCallback* callback)
{
    std::lock_guard lock(mutex_);
    callback_ = callback;
    if (impl_)
        impl_->SetCallback(callback);
}

void Decoder::SetResolution(unsigned resolution)
{
    std::lock_guard lock(mutex_);
    resolution_ = resolution;
    if (impl_)
        impl_->SetResolution(resolution);
}

void Decoder::Start(CodecType type, ColorSpace output)
{
    std::lock_guard lock(mutex_);
    // A second Start changes nothing, not even the output format; call Stop first.
    if (impl_)
        return;
    type_ = type;
    output_ = output;
    if (type != CodecType::VP8)
        return;
    impl_ = std::make_unique<VP8DecoderImpl>();
    impl_->SetReceiver(receiver_);
    impl_->SetCallback(callback_);
    // Set before Start, so the decoder starts at the right size instead of restarting.
    impl_->SetResolution(resolution_);
    impl_->Start(type, output);
}

void Decoder::Stop()
{
    std::lock_guard lock(mutex_);
    impl_.reset();
}

bool Decoder::IsStarted()
{
    std::lock_guard lock(mutex_);
    return impl_ && impl_->IsStarted();
}

void Decoder::Decode(const Transport::IPacket& in, Transport::IPacket& out)
{
    std::lock_guard lock(mutex_);
    if (impl_)
        impl_->Decode(in, out);
}

void Decoder::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    std::lock_guard lock(mutex_);
    // The downcast holds because Start creates no other implementation, and type_ cannot change
    // while one exists.
    if (impl_ && type_ == CodecType::VP8)
        static_cast<VP8DecoderImpl&>(*impl_).Send(frame, nullptr);
}

} // namespace Video
