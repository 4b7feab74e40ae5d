#pragma once

// What the audio and video stage tests share: a sink that keeps a copy of every RTP
// packet a stage hands on.

#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace mtest
{

// The payload of `rtp` as bytes (none when it has no payload).
inline std::vector<uint8_t> PayloadBytes(const Transport::RTPPacket& rtp)
{
    if (rtp.payload_ == nullptr)
        return {};
    return std::vector<uint8_t>(rtp.payload_, rtp.payload_ + rtp.payload_length_);
}

// Keeps `Captured::From(rtp)` for every RTP packet it receives and hands it to the hook
// set with OnPacket, if any. Threads: any; a stage may send while the test reads.
template <class Captured>
class CapturingSink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        if (packet.GetType() != Transport::RTP)
            return;
        Captured c = Captured::From(static_cast<const Transport::RTPPacket&>(packet));
        std::function<void(const Captured&)> hook;
        {
            std::lock_guard lock(mutex_);
            packets_.push_back(c);
            hook = hook_;
        }
        if (hook)
            hook(c);
    }
    std::vector<Captured> Packets() const
    {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    size_t Count() const
    {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        packets_.clear();
    }
    void OnPacket(std::function<void(const Captured&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    // guarded by mutex_
    std::vector<Captured> packets_;
    std::function<void(const Captured&)> hook_;
};

} // namespace mtest
