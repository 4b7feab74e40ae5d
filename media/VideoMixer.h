#pragma once

// Composes one RGB32 picture from several pulled RGB32 sources, each copied unscaled at
// its own position. Passive: no thread, no queue. The recorder's writer thread pulls the
// 1280 x 720 picture it encodes.
//
//   Resizer -> JB[ssrc 1]::GetFrame --+
//   Resizer -> JB[ssrc 2]::GetFrame --+--> VideoMixer::GetFrame --> converter -> VP8 -> file
//   Resizer -> JB[ssrc n]::GetFrame --+
//
// An input whose source has no new picture keeps showing its last one; an input that has
// never delivered a picture made for exactly its size (the size the tile's resizer stamps on
// it, not only its byte count) shows nothing. Later inputs are drawn over earlier ones.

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

namespace Video
{

// Copies a sourceWidth x sourceHeight RGB32 picture into the destination with its top-left
// corner at (x, y), clipped to the destination; strides in bytes. Does nothing for null
// pointers or sizes and strides that are 0 or negative.
void BlitRGB32_AVX(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride, uint8_t* destination,
                   int destinationWidth, int destinationHeight, int destinationStride, int x, int y);

// Threads: AddInput, DeleteInput, SetInputResolution, SetInputPosition from the UI thread
// (and a receive thread reporting a new size); GetFrame from the recorder's writer thread;
// ClearInputs only while no GetFrame runs. GetFrame calls the inputs' callbacks with the
// mixer lock held, so the order is mixer lock, then the source's own lock, and a callback
// must never call back into the mixer.
class VideoMixer
{
public:
    using FrameCallback = std::function<void(Transport::OwnedRTPPacket&)>;

    VideoMixer();
    ~VideoMixer();
    VideoMixer(const VideoMixer&) = delete;
    VideoMixer& operator=(const VideoMixer&) = delete;

    // When stopped: sets the output size and runs. Changes nothing while running.
    void Start(int width, int height);
    // Stops composing; the inputs stay.
    void Stop();
    bool IsStarted() const { return running_.load(); }
    // The packed output size.
    unsigned GetResolution() const;

    // Adds an input drawn at (x, y) with pictures of `resolution` (packed; 0: not drawn).
    // An input with this id already present keeps its record and `callback` is dropped.
    void AddInput(unsigned id, long clientId, FrameCallback callback, unsigned resolution, int x, int y);
    void DeleteInput(unsigned id);
    // The input shows nothing until its first picture of the new size.
    void SetInputResolution(unsigned id, unsigned resolution);
    void SetInputPosition(unsigned id, int x, int y);
    void ClearInputs();

    // Draws every input into `out`'s buffer, which must hold one output picture; neither
    // clears it nor changes its header or size, so the caller provides the background.
    // Does nothing while stopped.
    void GetFrame(Transport::OwnedRTPPacket& out);

    size_t InputCount() const;

private:
    struct Input
    {
        unsigned id;
        long clientId;
        FrameCallback callback;
        unsigned resolution;
        int x;
        int y;
        // Sized for this input's picture, not for the largest one, so that a conference
        // of many small tiles costs only what its tiles hold.
        Transport::OwnedRTPPacket last;
    };

    static Transport::OwnedRTPPacket PictureBuffer(unsigned resolution);

    std::shared_ptr<spdlog::logger> error_;
    std::atomic<bool> running_{false};
    Media::DropCounter drops_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    int width_ = 1920;
    int height_ = 1080;
    std::vector<Input> inputs_;
    // Handed to each callback in turn; a jitter buffer moves its own frame into it.
    Transport::OwnedRTPPacket scratch_;
};

} // namespace Video
