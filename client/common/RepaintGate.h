#pragma once

// One repaint request at a time on its way to a window. A timer asks for a repaint every
// 40 ms whether or not the last one has been drawn; when drawing takes longer (a large
// picture, a loaded machine), the window's queue would grow without end and every other
// event would wait behind it. The requester posts a marker carrying the request's token
// after each request and lets the next one through only once that marker has come back, so
// pictures move as fast as they can be drawn and the window stays responsive.
//
// A marker that never comes (a window not open yet, or closed meanwhile) must not hold the
// gate shut for ever, but a marker that is only late must not be taken for lost either: a
// window slower than the wait would find one more request in its queue at every wait and
// its other events would wait ever longer behind them (on two loaded cores a full-screen
// grid drew a repaint in over a second, and a call posted to the window then waited
// minutes). So a request waits for its marker a second, twice as long after every marker
// taken for lost in a row, and at least four times the slowest recent round trip; and only
// the marker of the last request let through opens the gate: the markers of requests taken
// for lost still come, each while the newer request waits in the queue.
//
// Threads: Open on the requesting (timer) thread, Done on the window's event thread, Reset
// on the owner's thread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Client
{

class RepaintGate
{
public:
    using Clock = std::chrono::steady_clock;
    // The least wait for a marker before it counts as lost.
    static constexpr std::chrono::milliseconds MinPatience{1000};
    // A marker counts as lost after this many of the slowest recent round trips.
    static constexpr int PatienceRounds = 4;

    // The token to post with the marker when a request may go out now (it then counts as on
    // its way); 0 when it may not.
    std::int32_t Open(Clock::time_point now = Clock::now())
    {
        std::lock_guard lock(mutex_);
        if (latest_ != 0)
        {
            if (now - sent_ < PatienceLocked())
                return 0;
            // Taken for lost: this request goes out in its place.
            losses_ = std::min(losses_ + 1, kMostDoublings);
        }
        next_ = next_ == INT32_MAX ? 1 : next_ + 1;
        latest_ = next_;
        sent_ = now;
        return latest_;
    }
    // The window has drawn the request of that token.
    void Done(std::int32_t token, Clock::time_point now = Clock::now())
    {
        std::lock_guard lock(mutex_);
        if (token == 0 || token != latest_)
            return;
        // The slowest round trip fades by an eighth with every faster one, so one slow
        // moment does not keep the gate patient for good.
        const Clock::duration round_trip = std::max(now - sent_, Clock::duration::zero());
        slowest_ = std::max(round_trip, slowest_ - slowest_ / 8);
        latest_ = 0;
        losses_ = 0;
    }
    void Reset()
    {
        std::lock_guard lock(mutex_);
        latest_ = 0;
        losses_ = 0;
        slowest_ = Clock::duration::zero();
    }

    // How long the request on its way is waited for before its marker counts as lost.
    Clock::duration Patience() const
    {
        std::lock_guard lock(mutex_);
        return PatienceLocked();
    }

private:
    static constexpr int kMostDoublings = 6;

    Clock::duration PatienceLocked() const
    {
        return std::max<Clock::duration>(MinPatience * (1 << losses_), PatienceRounds * slowest_);
    }

    mutable std::mutex mutex_;
    std::int32_t next_ = 0;            // the last token given
    std::int32_t latest_ = 0;          // the token on its way; 0: none
    Clock::time_point sent_{};         // when it went out
    int losses_ = 0;                   // markers taken for lost since the last one came
    Clock::duration slowest_{};        // the slowest recent round trip
};

} // namespace Client
