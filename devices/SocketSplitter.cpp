/*
 * Passes one packet on to up to two receivers in turn, on the sender's own thread. A single mutex
 * covers both the pair of pointers and the calls made through them, so a slow receiver holds up
 * the other one, the sender and whoever is rewiring.
 */
#include "devices/SocketSplitter.h"

namespace Transport
{

void SocketSplitter::SetFirst(ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receivers_.first = receiver;
}

void SocketSplitter::SetSecond(ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receivers_.second = receiver;
}

ISocket* SocketSplitter::GetFirst() const
{
    std::lock_guard lock(mutex_);
    return receivers_.first;
}

ISocket* SocketSplitter::GetSecond() const
{
    std::lock_guard lock(mutex_);
    return receivers_.second;
}

bool SocketSplitter::ReplaceSecond(ISocket* expected, ISocket* replacement)
{
    std::lock_guard lock(mutex_);
    // Compared and replaced under one lock; GetSecond followed by SetSecond would leave a gap for
    // another owner.
    if (receivers_.second != expected)
        return false;
    receivers_.second = replacement;
    return true;
}

void SocketSplitter::Rewire(const std::function<void(Receivers&)>& change)
{
    std::lock_guard lock(mutex_);
    change(receivers_);
}

void SocketSplitter::Send(const IPacket& packet, const Address* address)
{
    // Held across both calls: a receiver is never detached while a packet is inside it.
    std::lock_guard lock(mutex_);
    if (receivers_.first)
        receivers_.first->Send(packet, address);
    if (receivers_.second)
        receivers_.second->Send(packet, address);
}

} // namespace Transport
