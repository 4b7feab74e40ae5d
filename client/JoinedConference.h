#pragma once

// What lives for one conference the user is in, from the server's "connected" to the user's
// leave: the join's number, and each own source's standing with the server. The main window
// owns one while in a conference (made as ConferenceConnected is handled, destroyed as the
// conference is left), and everything a handler builds for that conference goes here, so
// nothing of it can be found by the next one.
//
//   Start*: Announce (device_params sent) --answer 21/23--> TakeAnswer: Build (session made,
//       device_connect sent) or Withdraw (device_disconnect, nothing made)
//   Stop*: Withdraw every announcement still awaited; the built session stops and goes
//
// Threads: the UI thread only.

#include "proto/DeviceType.h"

#include <cstdint>
#include <deque>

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

class JoinedConference
{
public:
    explicit JoinedConference(std::uint64_t join) : join_(join) {}
    JoinedConference(const JoinedConference&) = delete;
    JoinedConference& operator=(const JoinedConference&) = delete;

    // The controller's JoinId of this conference.
    std::uint64_t Join() const { return join_; }

    // The own source of a camera, screen share or microphone type; null for any other type.
    OwnSource* Source(Proto::DeviceType type);

private:
    const std::uint64_t join_;
    OwnSource camera_;
    OwnSource demonstration_;
    OwnSource microphone_;
};

} // namespace Client
