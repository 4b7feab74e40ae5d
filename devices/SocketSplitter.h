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

#include <functional>
#include <mutex>

namespace Transport
{

// Send: the thread of the stage before it (capture, microphone or receive thread).
// SetFirst, SetSecond, ReplaceSecond, Rewire: the owner's thread, never from inside a
// receiver.
class SocketSplitter : public ISocket
{
public:
    struct Receivers
    {
        ISocket* first = nullptr;
        ISocket* second = nullptr;
    };

    SocketSplitter() = default;
    SocketSplitter(const SocketSplitter&) = delete;
    SocketSplitter& operator=(const SocketSplitter&) = delete;

    void SetFirst(ISocket* receiver);
    void SetSecond(ISocket* receiver);
    ISocket* GetFirst() const;
    ISocket* GetSecond() const;
    // Puts `replacement` in place of the second receiver only while that is `expected`:
    // an owner detaching itself never detaches someone who attached after it. True when
    // the second receiver was `expected`.
    bool ReplaceSecond(ISocket* expected, ISocket* replacement);
    // Runs `change` under the lock Send holds: no packet is inside the receivers or the
    // stages behind them meanwhile, so those stages can be rewired too. `change` must not
    // call the splitter.
    void Rewire(const std::function<void(Receivers&)>& change);

    void Send(const IPacket& packet, const Address* address) override;

private:
    mutable std::mutex mutex_;
    Receivers receivers_; // guarded by mutex_
};

} // namespace Transport
