#pragma once

// The stream's receivers ask for key frames; a key frame costs several times an ordinary
// one, so they are spaced: at most one forced key frame per interval. A request inside the
// interval is kept and served with the first frame after it, so no receiver waits longer
// than the interval, however many members ask (or one member asks for every frame).
//
//   splitter -> KeyFrameGate -> Video::Encoder
//   control messages (receive threads) -> Request
//
// Threads: Request from the transports' threads; Send on the capture thread; Reset on the
// owner's thread while no frame passes.

#include "app/TimeMeter.h"
#include "transport/ISocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Video
{
class Encoder;
}

namespace CaptureSession
{

class KeyFrameGate : public Transport::ISocket
{
public:
    static constexpr int64_t DefaultIntervalUs = 300000;

    // `clock`: monotonic microseconds.
    KeyFrameGate(Video::Encoder& encoder, Common::TimeMeter::Clock clock, int64_t interval_us = DefaultIntervalUs);

    // A receiver's request naming the last frame it got: forced now, or with the first
    // frame once the interval since the last forced one has passed.
    void Request(unsigned sequence);
    // Forgets the last forced key frame and any waiting request (a new stream).
    void Reset();
    // Requests answered later than asked, since construction.
    uint64_t GetDeferred() const { return deferred_.load(); }

    // A picture on its way to the encoder; a waiting request whose time has come goes first.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

private:
    static constexpr int64_t kNever = INT64_MIN;

    Video::Encoder& encoder_;
    const Common::TimeMeter::Clock clock_;
    const int64_t interval_us_;
    std::atomic<bool> waiting_{false}; // a request is kept; read without the lock per frame
    std::atomic<uint64_t> deferred_{0};
    std::mutex mutex_;
    // guarded by mutex_
    int64_t last_us_ = kNever;
    unsigned sequence_ = 0; // of the request kept
};

} // namespace CaptureSession
