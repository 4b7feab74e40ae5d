#pragma once

// What lives for one conference the user is in, from the server's "connected" to the user's
// leave: the join's number, each own source's standing with the server, and the watchdog that
// looks at the signalling link while the conference runs. The main window owns one while in a
// conference (made as ConferenceConnected is handled, destroyed as the conference is left),
// and everything a handler builds for that conference goes here, so nothing of it can be found
// by the next one: leaving is destroying this object, and its destructor is the one place
// that tears the conference's things down.
//
//   Start*: Announce (device_params sent) --answer 21/23--> TakeAnswer: Build (session made,
//       device_connect sent) or Withdraw (device_disconnect, nothing made)
//   Stop*: Withdraw every announcement still awaited; the built session stops and goes
//   watchdog thread (from construction to destruction): every period asks LinkWatch::alive;
//       a silent link is reported once (LinkWatch::silent) and the watch ends
//
// Threads: the UI thread only, except the watchdog's body, which reads only its LinkWatch and
// its stop flag (under its mutex). The destructor wakes the watchdog and joins it: a leave
// never waits out the period.

#include "proto/DeviceType.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Client
{

// One own source (camera, screen share or microphone) in one conference: the announcements
// whose answers are awaited, oldest first, and the server's id of the session built.
class OwnSource
{
public:
    enum class Answer
    {
        Build,    // the oldest announcement is still wanted (or the server sets the built
                  // session up anew, under its id): build its session
        Withdraw, // switched off (or nobody asked): tell the server to delete it, build nothing
    };

    // A device_params has gone out for this source.
    void Announce() { answers_.push_back(true); }
    // An announcement that is still wanted awaits its answer: a start needs no second one.
    bool Waiting() const;
    // The source was switched off: every answer still to come is withdrawn.
    void Withdraw();
    // A device_params for `device_id` arrived: the answer to the oldest announcement, or,
    // with none awaited, the server setting the built session up anew. Any other is withdrawn.
    Answer TakeAnswer(std::uint32_t device_id);

    // The id the server gave the session that was built (0: none built).
    std::uint32_t built_id = 0;

private:
    std::deque<bool> answers_; // true: wanted
};

// What the watchdog of a conference is given. Both calls run on the watchdog's thread.
struct LinkWatch
{
    // Whether the signalling link still answers.
    std::function<bool()> alive;
    // The link went silent: called once, and the watch ends.
    std::function<void()> silent;
    // How long the watchdog waits between two looks.
    std::chrono::milliseconds period{500};
};

class JoinedConference
{
public:
    // Starts the watchdog on `watch` (none when `watch.alive` is empty).
    JoinedConference(std::uint64_t join, LinkWatch watch);
    // Stops the watchdog at once (waking it from its wait) and joins it.
    ~JoinedConference();
    JoinedConference(const JoinedConference&) = delete;
    JoinedConference& operator=(const JoinedConference&) = delete;

    // The controller's JoinId of this conference.
    std::uint64_t Join() const { return join_; }

    // The own source of a camera, screen share or microphone type; null for any other type.
    OwnSource* Source(Proto::DeviceType type);

    // Stops and joins the watchdog ahead of the destructor (the window closing); idempotent.
    void StopWatchdog();

private:
    // The watchdog thread's body.
    void Watch();

    const std::uint64_t join_;
    OwnSource camera_;
    OwnSource demonstration_;
    OwnSource microphone_;

    const LinkWatch watch_;
    std::mutex watchdog_mutex_;
    // The watchdog waits its period on this; the stop wakes it.
    std::condition_variable watchdog_wake_;
    bool watchdog_stop_ = false; // guarded by watchdog_mutex_
    // Last: it starts once everything it reads is made.
    std::thread watchdog_;
};

} // namespace Client
