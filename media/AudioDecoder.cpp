/*
 * Forwards calls to a codec object that exists between a successful Start and the next Stop, with
 * one mutex held throughout. The receiver is stored here as well as passed on, so it may be set
 * before or after Start. Stop destroys the codec, so a later Start begins with fresh decoder
 * state.
 */
#include "media/AudioDecoder.h"

#include "media/OpusDecoderImpl.h"

namespace Audio
{

Decoder::Decoder() = default;

Decoder::~Decoder()
{
    std::lock_guard lock(mutex_);
    impl_sink_ = nullptr;
    impl_.reset();
}

void Decoder::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    if (impl_)
        impl_->SetReceiver(receiver);
}

void Decoder::Start(CodecType type, int rate, bool stereo)
{
    std::lock_guard lock(mutex_);
    if (impl_)
        return;
    type_ = type;
    if (type != CodecType::Opus)
        return;
    auto opus = std::make_unique<OpusDecoderImpl>();
    // Taken before the move, while the pointer still has its concrete type; IDecoder itself has no
    // Send.
    impl_sink_ = opus.get();
    impl_ = std::move(opus);
    impl_->SetReceiver(receiver_);
    impl_->Start(type, rate, stereo);
}

void Decoder::Stop()
{
    std::lock_guard lock(mutex_);
    impl_sink_ = nullptr;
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

void Decoder::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    std::lock_guard lock(mutex_);
    if (impl_ && type_ == CodecType::Opus)
        impl_sink_->Send(packet, nullptr);
}

} // namespace Audio
