#pragma once

// A fork in a media chain: every packet goes to the first receiver, then to the second.
//
//   stage -> SocketSplitter -> first  (encoder / jitter buffer)
//                           \-> second (preview, recorder, local renderer)
//
// Receivers are changed under the same lock that Send holds while it hands a packet on,
// so once SetFirst or SetSecond returns, the receiver it replaced is no longer in use:
// the owner may stop or destroy it while the capture thread keeps running.

#include "transport/ISocket.h"

#include <mutex>

namespace Transport
{

// Send: the thread of the stage before it (capture, microphone or receive thread).
// SetFirst, SetSecond: the owner's thread, never from inside a receiver.
class SocketSplitter : public ISocket
{
public:
    SocketSplitter() = default;
    SocketSplitter(const SocketSplitter&) = delete;
    SocketSplitter& operator=(const SocketSplitter&) = delete;

    void SetFirst(ISocket* receiver);
    void SetSecond(ISocket* receiver);
    ISocket* GetFirst() const;
    ISocket* GetSecond() const;

    void Send(const IPacket& packet, const Address* address) override;

private:
    mutable std::mutex mutex_;
    ISocket* first_ = nullptr;  // guarded by mutex_
    ISocket* second_ = nullptr; // guarded by mutex_
};

} // namespace Transport
