/*
 * Mixes by pulling: GetSound copies the caller's frame into mix_, then asks the inputs in turn to
 * fill scratch_, and AddFrame scales and adds that into the sum. The result goes back to the
 * caller once, after the last input. Start must have fixed the frame size first, since the work
 * arrays and size checks depend on it. The work arrays are shared members, which is why the lock
 * is held for the whole pull.
 */
#include "media/AudioMixer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Audio
{

namespace
{

constexpr double kE = 2.718281828;

// Volume 100 gives 1.0, 200 about 2.72 and 50 about 0.61. Unity needs its own case because -1
// would come out of the formula as about 0.36. Volume 0 would give about 0.37, not silence, so
// AddFrame skips such inputs before calling this.
inline double VolumeFactor(int volume)
{
    return volume == AudioMixer::kUnityVolume ? 1.0 : std::exp(volume / 100.0) / kE;
}

inline int16_t Saturate(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

} // namespace

// spdlog::get returns null when no logger of that name is registered, so the logging calls test
// the pointer.
AudioMixer::AudioMixer()
    : error_log_(spdlog::get("Error"))
{
}

AudioMixer::~AudioMixer()
{
    // Cleared before locking so that new pulls return early; taking the lock then waits for a pull
    // already in progress.
    running_.store(false);
    std::lock_guard lock(mutex_);
    inputs_.clear();
}

void AudioMixer::Start(int rate, bool stereo)
{
    std::lock_guard lock(mutex_);
    if (running_.load())
        return;
    // Bytes for 10 ms per channel times 4: two such blocks of 2-byte samples. At 48000 Hz stereo
    // that is 480 * 2 * 4 = 3840 bytes. A negative rate counts as 0.
    frame_bytes_ = static_cast<uint32_t>(std::max(rate, 0) / 100 * (stereo ? 2 : 1) * 4);
    running_.store(true);
}

void AudioMixer::Stop()
{
    // Takes no lock, so a GetSound already past its check still finishes its frame.
    running_.store(false);
}

uint32_t AudioMixer::FrameBytes() const
{
    std::lock_guard lock(mutex_);
    return frame_bytes_;
}

void AudioMixer::AddInput(unsigned int id, long client_id, FrameCallback callback, int volume)
{
    std::lock_guard lock(mutex_);
    const bool known = std::any_of(inputs_.begin(), inputs_.end(), [id](const Input& i) { return i.id == id; });
    if (!known)
        inputs_.push_back(Input{id, client_id, std::move(callback), volume});
}

void AudioMixer::DeleteInput(unsigned int id)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [id](const Input& i) { return i.id == id; });
    if (it != inputs_.end())
        inputs_.erase(it);
}

void AudioMixer::SetInputVolume(unsigned int id, int volume)
{
    std::lock_guard lock(mutex_);
    for (auto& input : inputs_)
        if (input.id == id)
            input.volume = volume;
}

void AudioMixer::ClearInputs()
{
    std::lock_guard lock(mutex_);
    inputs_.clear();
}

void AudioMixer::PrepareScratch()
{
    // The callback gets the frame by reference and may have replaced its buffer, so the capacity
    // is compared again before reuse. Clearing keeps the previous input's sound out of this one.
    if (scratch_.buffer_ && scratch_.capacity_ == frame_bytes_)
    {
        scratch_.Clear();
        scratch_.size_ = 0;
        scratch_.header_ = Transport::OwnedRTPPacket::RTPHeader{};
    }
    else
        scratch_ = Transport::OwnedRTPPacket(frame_bytes_);
}

void AudioMixer::GetSound(Transport::OwnedRTPPacket& out)
{
    if (!running_.load())
        return;

    std::lock_guard lock(mutex_);
    if (!out.buffer_ || out.capacity_ < frame_bytes_)
    {
        uint64_t since_last = 0;
        if (dropped_.Count(&since_last) && error_log_)
            error_log_->error("AudioMixer :: GetSound, output frame holds {} bytes, needs {}, dropped: {}",
                              out.capacity_, frame_bytes_, since_last);
        return;
    }

    // Sum in a sample array of our own and write the result back once.
    const uint32_t samples = frame_bytes_ / 2;
    // The three arrays are resized together, so testing mix_ is enough; this happens on the first
    // pull and after a Start with another frame size.
    if (mix_.size() != samples)
    {
        mix_.assign(samples, 0);
        input_.assign(samples, 0);
        scaled_.assign(samples, 0);
    }
    std::memcpy(mix_.data(), out.buffer_.get(), samples * sizeof(int16_t));
    mixed_ = false;
    // The sum is saturated after each input, so order matters at the limits: 30000 + 10000 - 10000
    // ends at 22767, not 30000.
    for (const auto& input : inputs_)
    {
        PrepareScratch();
        if (input.callback)
            input.callback(scratch_);
        AddFrame(input);
    }
    if (mixed_)
        std::memcpy(out.buffer_.get(), mix_.data(), samples * sizeof(int16_t));
}

void AudioMixer::AddFrame(const Input& input)
{
    const Transport::OwnedRTPPacket& frame = scratch_;
    if (!frame.buffer_ || frame.capacity_ == 0 || input.volume == 0)
        return;

    // A source either leaves the frame as handed (used size 0, zeros) or delivers one
    // frame of exactly the mixer's size. Anything else would be read past its end or mix
    // the wrong length of sound.
    const bool empty = frame.size_ == 0;
    if (frame.capacity_ < frame_bytes_ || (!empty && frame.size_ != frame_bytes_))
    {
        if (empty)
            return; // nothing was delivered
        uint64_t since_last = 0;
        if (dropped_.Count(&since_last) && error_log_)
            error_log_->error("AudioMixer :: GetSound, input {} delivered {} bytes instead of {}, dropped: {}",
                              input.id, frame.size_, frame_bytes_, since_last);
        return;
    }

    const uint32_t samples = frame_bytes_ / 2;
    std::memcpy(input_.data(), frame.buffer_.get(), samples * sizeof(int16_t));
    const int16_t* src = input_.data();
    int16_t* acc = mix_.data();
    if (input.volume == kUnityVolume)
    {
        for (uint32_t i = 0; i < samples; ++i)
            acc[i] = Saturate(int32_t{src[i]} + int32_t{acc[i]});
    }
    else
    {
        // Any factor above 65536 saturates every non-zero sample just as 65536 does, and
        // keeps the products within 32 bits.
        const double factor = std::min(VolumeFactor(input.volume), 65536.0);
        // With the factor capped at 65536 the extreme product is -32768 * 65536 = -2147483648,
        // which just fits int32_t.
        int32_t* scaled = scaled_.data();
        for (uint32_t i = 0; i < samples; ++i)
            scaled[i] = static_cast<int32_t>(src[i] * factor); // truncates toward zero
        // 65536 exceeds the whole 16-bit span, so this clamp cannot change the saturated result:
        // 65536 - 32768 = 32768 still becomes 32767. It keeps the addition from overflowing.
        for (uint32_t i = 0; i < samples; ++i)
            acc[i] = Saturate(std::clamp(scaled[i], -65536, 65536) + int32_t{acc[i]});
    }
    mixed_ = true;
}

} // namespace Audio
