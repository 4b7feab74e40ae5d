#pragma once

// Pieces of the capture-device benchmarks: a sink whose waiter takes one frame per
// benchmark iteration, and a capture clock whose waits return at once (its time jumps to
// the deadline), so a device runs flat out and its figure is its work, not its pacing.

#include "devices/CaptureClock.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tqbench
{

class JumpClock : public Camera::ICaptureClock
{
public:
    int64_t NowNs() override { return now_.load(); }
    void WaitUntilNs(int64_t deadline) override
    {
        int64_t now = now_.load();
        while (now < deadline && !now_.compare_exchange_weak(now, deadline))
        {
        }
    }

private:
    std::atomic<int64_t> now_{1000000000000};
};

class FrameWaiter : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        std::lock_guard lock(mutex_);
        bytes_ = static_cast<const Transport::RTPPacket&>(packet).payload_length_;
        ++frames_;
        cv_.notify_one();
    }
    // Waits for the frame after the last one taken.
    void Next()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return frames_ > taken_; });
        taken_ = frames_;
    }
    uint32_t Bytes()
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t frames_ = 0;
    uint64_t taken_ = 0;
    uint32_t bytes_ = 0;
};

} // namespace tqbench
