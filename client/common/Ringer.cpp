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
// The renderer takes a frame every 20 ms; this long without one, it has stopped taking them
// (its sound server died under it) and the ring goes on counting by time.
constexpr std::int64_t kStalledUs = 500000;
constexpr std::uint32_t kWatchMs = 20;

struct RingSound
{
    const char* file;
    int passes;
};

// The sound and the number of passes of each ring type; an incoming call's passes also
// depend on automatic answering.
RingSound SoundOf(Ringer::RingType type)
{
    switch (type)
    {
    case Ringer::CallIn:
        if (lyr::config::get_int("User", "CallAutoAnswer", 0) != 0)
            return {"sounds/CallIn.wav", lyr::config::get_int("User", "AutoAnswerRinging", 1)};
        return {"sounds/CallIn.wav", 10};
    case Ringer::CallOut: return {"sounds/CallOut.wav", 10};
    case Ringer::ScheduleJoin: return {"sounds/ScheduleConnect.wav", 2};
    case Ringer::ScheduleAsk: return {"sounds/ScheduleConnect.wav", 10};
    case Ringer::ConferenceConnected: return {"sounds/Dial.wav", 1};
    case Ringer::ConferenceLeft: return {"sounds/Hangup.wav", 1};
    case Ringer::NewMessage: return {"sounds/NewMessage.wav", 1};
    case Ringer::LoudspeakerTest: return {"sounds/ScheduleConnect.wav", 1};
    }
    return {nullptr, 1};
}

// The whole file; empty (and said so in the log) when it cannot be read.
std::vector<std::uint8_t> ReadSound(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        spdlog::get("Error")->error("Ringer :: can't open the sound file {0}", path);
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
        spdlog::get("Error")->error("Ringer :: can't read the sound file {0}", path);
        bytes.clear();
    }
    return bytes;
}

} // namespace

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

void Ringer::Ring(RingType type)
{
    {
        std::lock_guard lock(mutex_);
        // A notice sound is short; whatever asks for a ring meanwhile does not cut it off.
        if (started_ && type_ == NewMessage)
            return;
    }
    const RingSound ring = SoundOf(type);
    if (ring.file == nullptr)
    {
        spdlog::get("Error")->error("Ringer :: Ring, unknown ring type {0}", static_cast<int>(type));
        return;
    }
    const std::string resources = lyr::config::get_string("Application", "Resources", "~/.tqclient/res");
    // Read before the lock is taken: the playback thread keeps playing the old sound meanwhile.
    std::vector<std::uint8_t> sound = ReadSound(lyr::real_path(resources + "/" + ring.file));

    bool playing = false;
    {
        std::lock_guard lock(mutex_);
        playing = started_;
    }
    // A renderer already playing goes on; the new sound takes over at its next frame.
    if (!playing)
        renderer_.Start();
    const bool renderer_runs = renderer_.Started();

    {
        std::lock_guard lock(mutex_);
        type_ = type;
        sound_.swap(sound);
        passes_ = 0;
        limit_ = ring.passes;
        position_ = HeaderBytes;
        started_ = true;
        renderer_plays_ = renderer_runs && Playable();
        last_step_us_ = clock_();
    }
    watch_.start(kWatchMs);
    // `sound` now holds the previous ring's sound, freed here rather than under the lock.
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

void Ringer::SetVolume(int volume)
{
    renderer_.SetVolume(static_cast<unsigned short>(std::clamp(volume, 0, int{std::numeric_limits<unsigned short>::max()})));
}

void Ringer::SetDevice(const Client::Device& device)
{
    // A playing renderer restarts on the new device, and may fail to.
    renderer_.SetDevice(device);
    const bool renderer_runs = renderer_.Started();
    std::lock_guard lock(mutex_);
    renderer_plays_ = renderer_runs && Playable();
}

bool Ringer::Step()
{
    if (Playable())
    {
        position_ += FrameBytes;
        if (position_ + 2 * FrameBytes > sound_.size())
        {
            position_ = HeaderBytes;
            ++passes_;
        }
    }
    else
    {
        // Nothing to play: a pass is one 20 ms step.
        ++passes_;
    }
    return passes_ >= limit_;
}

void Ringer::GetFrame(Transport::OwnedRTPPacket& frame)
{
    RingType type = CallIn;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || !Playable() || frame.capacity_ < FrameBytes)
            return;
        std::memcpy(frame.Data(), sound_.data() + position_, FrameBytes);
        frame.size_ = FrameBytes;
        last_step_us_ = clock_();
        if (!Step())
            return;
        type = type_;
    }
    // Outside the lock: the owner's callback may ask whether the ring still plays.
    if (on_end_)
        on_end_(type);
}

void Ringer::Watch()
{
    RingType type = CallIn;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
        const std::int64_t now = clock_();
        if (renderer_plays_ && now - last_step_us_ < kStalledUs)
            return;
        // Every 20 ms that went by without a frame taken is one step through the sound.
        while (now - last_step_us_ >= kFrameUs)
        {
            last_step_us_ += kFrameUs;
            if (Step())
            {
                // Past the limit only the end matters: the rest of a long gap is not stepped.
                ended = true;
                last_step_us_ = now - (now - last_step_us_) % kFrameUs;
                break;
            }
        }
        type = type_;
    }
    if (ended && on_end_)
        on_end_(type);
}

} // namespace Client
