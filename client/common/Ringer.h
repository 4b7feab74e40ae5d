#pragma once

// The ring and notice sounds: a sound file of the resources folder played in a loop through
// a loudspeaker of the ringer's own until the ring's time is up; then the owner is told once,
// with the ring's id, and stops the ring.
//
//   <Resources>/sounds/<name>.wav (read whole by Ring) -> GetFrame, 3840 bytes per 20 ms
//       -> AudioRenderer (playback thread) -> loudspeaker
//
// A file is not parsed: bytes 0 to 47 are skipped and the rest is taken as 48 kHz 16-bit
// stereo PCM. Every pass starts again at byte 48, and the last 3840 to 7680 bytes of a sound
// are never played.
//
// A ring's time is its passes times the length of one pass, kept on the clock: a pass of a
// sound lasts its frames (20 ms each); a pass with nothing to play (a missing or short file)
// lasts the ring type's nominal length. The time runs from the ring's first frame taken by
// the loudspeaker (it may take a moment to open), or from the Ring when none is taken within
// half a second (no sound server, nothing to play). Whatever the loudspeaker does after that
// changes nothing: calls and invitations time out as long after their ring began as their
// rings would last.
//
// Every Ring gets an id of its own. The end is reported once per ring, with that id, and the
// owner acts on it only while that ring is still the one playing (Playing), so that an end
// posted just before a Stop or another Ring is recognised as stale.
//
// A call's or invitation's ring (types 0 to 3) is never cut off by the new-message sound: a
// message while one plays is skipped, and such a ring asked for while the message sound plays
// takes its place. Other rings asked for while the message sound plays are dropped.
//
// Threads: Ring, Stop, Playing, SetVolume and SetDevice run on the owner's UI thread. GetFrame
// runs on the renderer's playback thread and the time watch on the ringer's watch thread,
// which calls the end callback: it must only post to the owner's window (it must not block
// nor call back into the ringer). The ring's state is guarded by mutex_.

#include "app/timer.h"
#include "devices/AudioRenderer.h"
#include "devices/Device.h"
#include "transport/OwnedRTPPacket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Client
{

class Ringer
{
public:
    enum RingType : int
    {
        CallIn = 0,              // a call from another user
        CallOut = 1,             // our call, waiting for the answer
        ScheduleJoin = 2,        // a conference invitation joined when the rings end
        ScheduleAsk = 3,         // a conference invitation asked about
        ConferenceConnected = 4,
        ConferenceLeft = 5,
        NewMessage = 6,
        LoudspeakerTest = 7,     // the settings window's own ringer
    };

    // The ring's type and its id, as Ring returned it.
    using EndCallback = std::function<void(RingType, std::uint32_t)>;
    // Monotonic microseconds; a ring's time is kept on it.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::size_t HeaderBytes = 48;
    static constexpr std::size_t FrameBytes = 3840; // 20 ms of 48 kHz 16-bit stereo

    explicit Ringer(EndCallback onEnd);
    Ringer(EndCallback onEnd, Clock clock);
    ~Ringer();
    Ringer(const Ringer&) = delete;
    Ringer& operator=(const Ringer&) = delete;

    // Starts the ring of `type`, or replaces the one playing, and returns its id (never 0).
    // Returns 0 for a ring that does not start: a new-message sound while a call's or an
    // invitation's ring plays, any ring but those while the new-message sound plays.
    std::uint32_t Ring(RingType type);
    // Silences the ring; the sound stays until the next Ring.
    void Stop();
    bool Started() const;
    // The type of ring `id` while it is the one playing; nothing once it was stopped or
    // replaced.
    std::optional<RingType> Playing(std::uint32_t id) const;
    // A call's or an invitation's ring.
    static bool IsCallRing(RingType type) { return type >= CallIn && type <= ScheduleAsk; }
    // How long a ring of `type` lasts by its sound's nominal length: its passes of it. What a
    // call or a question waits for (their time-outs run this long from the ring's request).
    static std::chrono::microseconds TimeOf(RingType type);
    void SetVolume(int volume);
    void SetDevice(const Client::Device& device);

    // The renderer's frame source (playback thread).
    void GetFrame(Transport::OwnedRTPPacket& frame);

private:
    bool Playable() const { return sound_.size() >= HeaderBytes + FrameBytes; }
    // The watch thread's tick: reports the end once the ring's time is up.
    void Watch();

    const EndCallback on_end_;
    const Clock clock_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    RingType type_ = CallIn;
    bool started_ = false;
    std::uint32_t id_ = 0;       // the ring playing, or the last one played
    std::uint32_t last_id_ = 0;  // the last id given out
    bool end_reported_ = false;  // the end of ring id_ went to the owner
    std::int64_t rung_us_ = 0;   // when ring id_ was asked for
    std::int64_t length_us_ = 0; // how long ring id_ lasts
    std::int64_t end_us_ = 0;    // when ring id_'s time is up
    bool first_frame_ = false;   // the loudspeaker took a frame of ring id_
    std::size_t position_ = HeaderBytes;
    std::vector<std::uint8_t> sound_;

    // The sound files found missing or too short, each logged once (UI thread only).
    std::set<std::string> reported_files_;

    mt::timer watch_;
    // Last: its playback thread calls GetFrame, so it is destroyed (and joined) first.
    AudioRenderer::AudioRenderer renderer_;
};

} // namespace Client
