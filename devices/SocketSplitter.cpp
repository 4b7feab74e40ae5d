#include "devices/SocketSplitter.h"

namespace Transport
{

void SocketSplitter::SetFirst(ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    first_ = receiver;
}

void SocketSplitter::SetSecond(ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    second_ = receiver;
}

ISocket* SocketSplitter::GetFirst() const
{
    std::lock_guard lock(mutex_);
    return first_;
}

ISocket* SocketSplitter::GetSecond() const
{
    std::lock_guard lock(mutex_);
    return second_;
}

void SocketSplitter::Send(const IPacket& packet, const Address* address)
{
    // Held across both calls: a receiver is never detached while a packet is inside it.
    std::lock_guard lock(mutex_);
    if (first_)
        first_->Send(packet, address);
    if (second_)
        second_->Send(packet, address);
}

} // namespace Transport
