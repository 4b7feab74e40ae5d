#pragma once

// The ring and notice sounds: a sound file of the resources folder played in a loop through
// a loudspeaker of the ringer's own until it has gone through the ring's number of passes;
// from then on the owner is told on every frame until it stops the ring.
//
//   <Resources>/sounds/<name>.wav (read whole by Ring) -> GetFrame, 3840 bytes per 20 ms
//       -> AudioRenderer (playback thread) -> loudspeaker
//
// A file is not parsed: bytes 0 to 47 are skipped and the rest is taken as 48 kHz 16-bit
// stereo PCM. Every pass starts again at byte 48, and the last 3840 to 7680 bytes of a sound
// are never played.
//
// A ring ends even when nothing plays it. Without a sound server the renderer asks for no
// frames, a missing or short file has none to give, and a sound server that dies mid-ring
// leaves the renderer silent: then the passes are counted by the time that goes by, one frame
// step per 20 ms, so a pass lasts as long as the sound would (at least 20 ms) and the owner
// still hears of the end.
//
// Threads: Ring, Stop, SetVolume and SetDevice run on the owner's UI thread. GetFrame runs on
// the renderer's playback thread and the time count on the ringer's watch thread; either of
// them calls the end callback, which must only post to the owner's window (it must not block
// nor call back into the ringer). The ring's state is guarded by mutex_.

#include "app/timer.h"
#include "devices/AudioRenderer.h"
#include "devices/Device.h"
#include "transport/OwnedRTPPacket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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

    using EndCallback = std::function<void(RingType)>;
    // Monotonic microseconds; the passes of a ring nobody plays are counted on it.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::size_t HeaderBytes = 48;
    static constexpr std::size_t FrameBytes = 3840; // 20 ms of 48 kHz 16-bit stereo

    explicit Ringer(EndCallback onEnd);
    Ringer(EndCallback onEnd, Clock clock);
    ~Ringer();
    Ringer(const Ringer&) = delete;
    Ringer& operator=(const Ringer&) = delete;

    // Starts the ring of `type`, or replaces the one playing; a ring asked for while a
    // new-message sound plays is dropped.
    void Ring(RingType type);
    // Silences the ring; the sound and the counts stay until the next Ring.
    void Stop();
    bool Started() const;
    void SetVolume(int volume);
    void SetDevice(const Client::Device& device);

    // The renderer's frame source (playback thread).
    void GetFrame(Transport::OwnedRTPPacket& frame);

private:
    // One 20 ms step through the sound, played or counted by time: moves the position and
    // counts a pass at the wrap. True when the ring has reached its pass limit.
    bool Step();
    bool Playable() const { return sound_.size() >= HeaderBytes + FrameBytes; }
    // The watch thread's tick: counts time while nothing takes frames.
    void Watch();

    const EndCallback on_end_;
    const Clock clock_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    RingType type_ = CallIn;
    bool started_ = false;
    int passes_ = 0;
    int limit_ = 1;
    std::size_t position_ = HeaderBytes;
    std::vector<std::uint8_t> sound_;
    bool renderer_plays_ = false;   // the renderer runs and the sound has frames to give
    std::int64_t last_step_us_ = 0; // when the sound last moved on, played or counted

    mt::timer watch_;
    // Last: its playback thread calls GetFrame, so it is destroyed (and joined) first.
    AudioRenderer::AudioRenderer renderer_;
};

} // namespace Client
