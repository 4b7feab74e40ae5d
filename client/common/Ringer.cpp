#include "client/common/Ringer.h"

#include "app/TimeMeter.h"
#include "app/config.h"
#include "toolkit/path_tools.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace Client
{

namespace
{

constexpr std::int64_t kFrameUs = 20000;
constexpr std::uint32_t kWatchMs = 20;
// A first frame taken this long after the Ring starts the ring's time; a later one does not
// (the loudspeaker stalled): the time then runs from the Ring.
constexpr std::int64_t kOpeningUs = 500000;
// Ids stay positive as an int32 too: the main window posts them as an event's value.
constexpr std::uint32_t kLastId = 0x7FFFFFFF;

struct RingSound
{
    const char* file;
    int passes;
    // How long one pass of the shipped sound lasts: a pass with nothing to play lasts as long.
    std::int64_t nominal_us;
};

// The sound, the number of passes and the nominal pass length of each ring type; an incoming
// call's passes also depend on automatic answering.
RingSound SoundOf(Ringer::RingType type)
{
    constexpr std::int64_t kCallIn = 2'550'000, kCallOut = 4'000'000, kSchedule = 1'600'000, kDial = 750'000,
                           kHangup = 750'000, kMessage = 500'000;
    switch (type)
    {
    case Ringer::CallIn:
        if (lyr::config::get_int("User", "CallAutoAnswer", 0) != 0)
            return {"sounds/CallIn.wav", lyr::config::get_int("User", "AutoAnswerRinging", 1), kCallIn};
        return {"sounds/CallIn.wav", 10, kCallIn};
    case Ringer::CallOut: return {"sounds/CallOut.wav", 10, kCallOut};
    case Ringer::ScheduleJoin: return {"sounds/ScheduleConnect.wav", 2, kSchedule};
    case Ringer::ScheduleAsk: return {"sounds/ScheduleConnect.wav", 10, kSchedule};
    case Ringer::ConferenceConnected: return {"sounds/Dial.wav", 1, kDial};
    case Ringer::ConferenceLeft: return {"sounds/Hangup.wav", 1, kHangup};
    case Ringer::NewMessage: return {"sounds/NewMessage.wav", 1, kMessage};
    case Ringer::LoudspeakerTest: return {"sounds/ScheduleConnect.wav", 1, kSchedule};
    }
    return {nullptr, 1, 0};
}

// The frames one pass of a playable sound plays: a pass wraps once fewer than two frames are
// left after the one just played.
std::int64_t FramesAPass(std::size_t bytes)
{
    if (bytes < Ringer::HeaderBytes + 2 * Ringer::FrameBytes)
        return 1;
    return static_cast<std::int64_t>((bytes - Ringer::HeaderBytes - 2 * Ringer::FrameBytes) / Ringer::FrameBytes) +
           1;
}

// How long a ring lasts: its passes of the sound, or of the nominal length when the sound has
// nothing to play. No passes at all (automatic answering at once) is one frame.
std::int64_t RingUs(const RingSound& ring, std::size_t bytes, bool playable)
{
    if (ring.passes <= 0)
        return kFrameUs;
    const std::int64_t pass = playable ? FramesAPass(bytes) * kFrameUs : ring.nominal_us;
    return ring.passes * pass;
}

// The whole file; empty when it cannot be read, with the reason in `error`.
std::vector<std::uint8_t> ReadSound(const std::string& path, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "can't open the sound file";
        return bytes;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size <= 0)
        return bytes;
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
    {
        error = "can't read the sound file";
        bytes.clear();
    }
    return bytes;
}

} // namespace

std::chrono::microseconds Ringer::TimeOf(RingType type)
{
    const RingSound ring = SoundOf(type);
    if (ring.file == nullptr)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(RingUs(ring, 0, false));
}

Ringer::Ringer(EndCallback onEnd) : Ringer(std::move(onEnd), &Common::TimeMeter::MonotonicMicroseconds) {}

Ringer::Ringer(EndCallback onEnd, Clock clock)
    : on_end_(std::move(onEnd)), clock_(std::move(clock)), watch_([this] { Watch(); }),
      renderer_([this](Transport::OwnedRTPPacket& frame) { GetFrame(frame); })
{
}

Ringer::~Ringer()
{
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    watch_.stop();
    renderer_.Stop();
}

std::uint32_t Ringer::Ring(RingType type)
{
    {
        std::lock_guard lock(mutex_);
        if (started_ && type == NewMessage && IsCallRing(type_))
        {
            // The caller waits for an answer and the ring keeps its time: the notice is skipped.
            spdlog::get("System")->info("Ringer :: new-message sound skipped, a call rings");
            return 0;
        }
        // A notice sound is short; other notices asked for meanwhile do not cut it off.
        if (started_ && type_ == NewMessage && !IsCallRing(type))
            return 0;
    }
    const RingSound ring = SoundOf(type);
    if (ring.file == nullptr)
    {
        spdlog::get("Error")->error("Ringer :: Ring, unknown ring type {0}", static_cast<int>(type));
        return 0;
    }
    const std::string resources = lyr::config::get_string("Application", "Resources", "~/.tqclient/res");
    const std::string path = lyr::real_path(resources + "/" + ring.file);
    // Read before the lock is taken: the playback thread keeps playing the old sound meanwhile.
    std::string error;
    std::vector<std::uint8_t> sound = ReadSound(path, error);
    const bool playable = sound.size() >= HeaderBytes + FrameBytes;
    if (!playable && error.empty())
        error = "the sound file is too short to play";
    // Once per file: a ring without its sound is silent but keeps its time.
    if (!playable && reported_files_.insert(path).second)
        spdlog::get("Error")->error("Ringer :: {0} {1}, its rings are silent", error, path);

    bool playing = false;
    {
        std::lock_guard lock(mutex_);
        playing = started_;
    }
    // A renderer already playing goes on; the new sound takes over at its next frame.
    if (!playing)
        renderer_.Start();

    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        type_ = type;
        rung_us_ = clock_();
        length_us_ = RingUs(ring, sound.size(), playable);
        end_us_ = rung_us_ + length_us_;
        first_frame_ = false;
        sound_.swap(sound);
        position_ = HeaderBytes;
        started_ = true;
        end_reported_ = false;
        last_id_ = last_id_ >= kLastId ? 1 : last_id_ + 1;
        id_ = id = last_id_;
    }
    watch_.start(kWatchMs);
    // `sound` now holds the previous ring's sound, freed here rather than under the lock.
    return id;
}

void Ringer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    watch_.stop();
    renderer_.Stop();
}

bool Ringer::Started() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

std::optional<Ringer::RingType> Ringer::Playing(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    if (!started_ || id == 0 || id != id_)
        return std::nullopt;
    return type_;
}

void Ringer::SetVolume(int volume)
{
    renderer_.SetVolume(static_cast<unsigned short>(std::clamp(volume, 0, int{std::numeric_limits<unsigned short>::max()})));
}

void Ringer::SetDevice(const Client::Device& device)
{
    // A playing renderer restarts on the new device, and may fail to; the ring keeps its time.
    renderer_.SetDevice(device);
}

void Ringer::GetFrame(Transport::OwnedRTPPacket& frame)
{
    std::lock_guard lock(mutex_);
    if (!started_ || !Playable() || frame.capacity_ < FrameBytes)
        return;
    std::memcpy(frame.Data(), sound_.data() + position_, FrameBytes);
    frame.size_ = FrameBytes;
    if (!first_frame_)
    {
        // The sound starts now: the ring lasts its whole time from here, as heard.
        first_frame_ = true;
        const std::int64_t now = clock_();
        if (now - rung_us_ < kOpeningUs)
            end_us_ = now + length_us_;
    }
    position_ += FrameBytes;
    if (position_ + 2 * FrameBytes > sound_.size())
        position_ = HeaderBytes;
}

void Ringer::Watch()
{
    RingType type = CallIn;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
        const std::int64_t now = clock_();
        if (end_reported_ || now < end_us_)
            return;
        end_reported_ = true;
        type = type_;
        id = id_;
    }
    // Outside the lock: the owner's callback may ask whether the ring still plays.
    if (on_end_)
        on_end_(type, id);
}

} // namespace Client
