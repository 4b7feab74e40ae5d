#pragma once

// Jitter buffer: the last stage of an incoming chain, between the receive thread that
// pushes frames as they arrive and the consumer that pulls one per tick of its own clock.
//
//   receive thread: ... -> Audio::Decoder -> JB::Send (a copy appended)
//                   ... -> Resizer -> JB::Push (the picture itself appended)
//   consumer:       renderer (40 ms) / mixer (20 ms) / recorder -> JB::GetFrame (one frame)
//
// The buffer hands nothing out until it holds its minimum reserve, drops the oldest
// frames when a pull finds more than its maximum reserve, and after running dry waits for
// the minimum reserve again. Frames leave in arrival order.

#include "transport/ISocket.h"
#include "transport/OwnedRTPPacket.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/StatMeter.h"

namespace Common
{
class TimeMeter;
}

namespace spdlog
{
class logger;
}

namespace JB
{

// Any value other than Sound behaves as Video.
enum Mode : int
{
    Video = 0, // 40 ms frames, reserves 1 and 6, queued frames tagged 96
    Sound = 1, // 20 ms frames, reserves 3 and 12, queued frames tagged 111
};

// Send: the session's receive thread. GetFrame, ReadFrame: the consumer (UI thread,
// playback thread, recorder). Start, Stop, SetFrameDuration: the session or UI thread.
// All state but the started flag is guarded by mutex_.
class JB : public Transport::ISocket
{
public:
    explicit JB(Common::TimeMeter& meter);
    ~JB() override;
    JB(const JB&) = delete;
    JB& operator=(const JB&) = delete;

    // Starts with the mode's settings when stopped; nothing when started.
    void Start(Mode mode, std::string_view name);
    // Stops and empties the queue.
    void Stop();
    bool IsStarted() const { return started_.load(); }
    // Restarts with `ms` as the frame duration in place of the mode's (reserves unchanged);
    // the queue is lost. Starts a stopped buffer.
    void SetFrameDuration(unsigned ms);

    // Queues a copy of the frame (an RTPPacket). Beyond twice the maximum reserve the
    // oldest frames are dropped here, so a buffer nobody pulls stays bounded.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    // Queues the frame itself, its buffer taken over (a stage that made the picture for this
    // buffer alone spares the copy); the same rules as Send. A frame without a buffer is
    // dropped and counted.
    void Push(Transport::OwnedRTPPacket&& frame);

    // Moves at most one frame into `out`; `out` has used size 0 when nothing is handed out.
    void GetFrame(Transport::OwnedRTPPacket& out);
    // Copies the oldest frame into `out` without removing it; `out` unchanged when empty.
    void ReadFrame(Transport::OwnedRTPPacket& out);

    // Interval filter (receive thread, under mutex_): one update from the frame's arrival,
    // and one step of the scalar Kalman filter returning the new estimate.
    void CalcJitter(const Transport::RTPPacket::RTPHeader& header);
    double KalmanCorrect(unsigned measurement);

    // Diagnostics.
    size_t GetQueueSize() const;
    double GetIntervalEstimate() const;
    unsigned GetReceiveInterval() const;
    uint64_t GetDropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void StartLocked(Mode mode, std::string_view name, unsigned frame_ms);
    // Appends a record (the frame's copy or the frame itself), drops the oldest beyond the
    // limit and follows the arrivals.
    void QueueLocked(std::shared_ptr<Transport::OwnedRTPPacket> record);
    void pop_and_output(Transport::OwnedRTPPacket& out);
    uint32_t MeterTime() const;
    const char* ModeWord() const { return mode_ == Sound ? "Sound" : "Video"; }
    size_t QueueLimit() const { return 2 * static_cast<size_t>(maxReserve_); }

    Common::TimeMeter& meter_;
    std::shared_ptr<spdlog::logger> system_;
    std::atomic<bool> started_{false};
    std::atomic<uint64_t> dropped_{0};

    mutable std::mutex mutex_;
    // guarded by mutex_
    Mode mode_ = Video;
    std::string name_;
    std::deque<std::shared_ptr<Transport::OwnedRTPPacket>> queue_; // oldest first
    unsigned frameDuration_ = 40;
    unsigned minReserve_ = 1;
    unsigned maxReserve_ = 6;
    bool prebuffering_ = true;
    uint16_t lastSequence_ = 0;
    uint32_t lastArrival_ = 0;
    double estimate_ = 0;
    double variance_ = 0.1;
    Common::StatMeter intervals_{50};
    unsigned receiveInterval_ = 40;
    unsigned pulledTime_ = 0;
};

} // namespace JB
