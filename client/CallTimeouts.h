#pragma once

// The time-outs of the calls and questions the main window has under way, each kept on its
// own: our call waiting for its answer, the question about an incoming call, the question about
// an invitation, and a scheduled start's rings before it is joined. Each is armed as its ring
// is asked for and runs as long as that ring's passes last (Ringer::TimeOf). The sounds that
// play meanwhile have no say in it: a conference's join or leave tone that replaces the ring,
// or a ring that stalls, neither ends, extends nor replaces a time-out.
//
//   owner's thread: Arm(kind, length) / Cancel(kind) / Take(kind)
//   watch thread, every 20 ms while one is armed: now >= deadline --> due(kind), once per Arm
//
// The owner is told from the watch thread and acts on its own thread through Take, which is
// true only for a time-out still armed and past: a report that crossed a Cancel or a new Arm
// of its kind does nothing.
//
// Threads: Arm, Cancel, Take, Armed, Stop and the destructor on the owner's thread; the due
// callback on the watch thread, where it must only post. The deadlines are guarded by mutex_.

#include "app/timer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Client
{

class CallTimeouts
{
public:
    enum Kind : int
    {
        OutgoingCall = 0, // our call, until the callee answers
        IncomingCall = 1, // the question about a call from another user
        Invitation = 2,   // the question about an invitation
        ScheduledJoin = 3 // a scheduled start's rings, after which it is joined
    };
    static constexpr int kKinds = 4;

    // Monotonic microseconds.
    using Clock = std::function<std::int64_t()>;
    using Due = std::function<void(Kind)>;

    CallTimeouts(Due due, Clock clock);
    ~CallTimeouts();
    CallTimeouts(const CallTimeouts&) = delete;
    CallTimeouts& operator=(const CallTimeouts&) = delete;

    // `kind` is due `length` from now; an earlier arming of it is forgotten.
    void Arm(Kind kind, std::chrono::microseconds length);
    void Cancel(Kind kind);
    bool Armed(Kind kind) const;
    // True, once, for a time-out of `kind` that is armed and past; it is disarmed then.
    bool Take(Kind kind);
    // For good: nothing is reported after it returns.
    void Stop();

private:
    struct Deadline
    {
        bool armed = false;
        bool reported = false;
        std::int64_t at = 0;
    };

    // The watch thread's look.
    void Watch();
    // Stops the watch when nothing is armed. Called without the lock.
    void StopWatchWhenIdle();

    const Due due_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::array<Deadline, kKinds> deadlines_; // guarded by mutex_
    bool stopped_ = false;                   // guarded by mutex_
    // Last: its thread reads everything above.
    mt::timer watch_;
};

} // namespace Client
