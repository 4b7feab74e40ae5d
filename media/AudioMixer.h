#pragma once

// Sums the current 20 ms frame of several pulled sources into one frame for the
// loudspeaker (or a recording). Passive: no thread, no queue; each input is a callback
// (in practice a jitter buffer's GetFrame) asked for a frame whenever sound is pulled.
//
//   JB[ssrc 1]::GetFrame --+
//   JB[ssrc 2]::GetFrame --+--> AudioMixer::GetSound --> playback thread / recorder
//   JB[ssrc n]::GetFrame --+

#include "media/DropCounter.h"
#include "transport/OwnedRTPPacket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace spdlog
{
class logger;
}

namespace Audio
{

// Threads: AddInput, DeleteInput, SetInputVolume and ClearInputs from the UI thread and
// the recorder; GetSound from the playback thread and the recorder's writer thread.
// GetSound holds the mixer lock while it calls the inputs, so the lock order is always
// mixer, then the source's own lock; a callback must never call back into the mixer.
class AudioMixer
{
public:
    using FrameCallback = std::function<void(Transport::OwnedRTPPacket&)>;

    // Volume -1 is unity gain, 0 silences the input; any other v scales by exp(v / 100) / e.
    static constexpr int kUnityVolume = -1;

    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // When stopped: fixes the frame size to 20 ms of 16-bit samples at `rate` and starts.
    // Changes nothing while running.
    void Start(int rate, bool stereo);
    // Stops pulling; the inputs stay registered.
    void Stop();
    bool IsStarted() const { return running_.load(); }

    // Adds an input unless one with the same id exists (then nothing changes).
    void AddInput(unsigned int id, long client_id, FrameCallback callback, int volume);
    void DeleteInput(unsigned int id);
    void SetInputVolume(unsigned int id, int volume);
    void ClearInputs();

    // Adds the current frame of every input into `out`, saturating at the 16-bit limits.
    // `out` must hold at least one frame and normally arrives zero-filled. Does nothing
    // while stopped. An input frame of another size than the mixer's is dropped and
    // counted, with a log line at most every few seconds.
    void GetSound(Transport::OwnedRTPPacket& out);

    uint32_t FrameBytes() const;
    // Input frames dropped for a wrong size since construction.
    uint64_t DroppedFrames() const { return dropped_.Total(); }

private:
    struct Input
    {
        unsigned int id;
        long client_id;
        FrameCallback callback;
        int volume;
    };

    // The frame handed to each callback: reused, so mixing allocates only when a source
    // hands over a buffer of its own.
    void PrepareScratch();
    // Adds the scratch frame of `input` into mix_.
    void AddFrame(const Input& input);

    std::shared_ptr<spdlog::logger> error_log_;
    std::atomic<bool> running_{false};
    Media::DropCounter dropped_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    uint32_t frame_bytes_ = 0;
    std::vector<Input> inputs_;
    Transport::OwnedRTPPacket scratch_;
    std::vector<int16_t> mix_;   // the sum so far, one frame
    std::vector<int16_t> input_; // the current input's samples
    std::vector<int32_t> scaled_; // the current input's samples times its volume
    bool mixed_ = false;         // mix_ differs from what the caller handed in
};

} // namespace Audio
