#pragma once

// Scales RGB32 pictures to the size their renderer shows them at.
//
//   Video::Decoder (RGB32, source size) -> Resizer (target width, aspect kept) -> JB::JB
//
// The picture is scaled to the target width keeping the source's aspect ratio; the frame
// passed on always holds target width x target height x 4 bytes, so a picture taller than
// the target is cut at the bottom. Layouts give targets of the source's aspect ratio, where
// the two agree. Optional left-right mirroring for the user's own camera, of the scaled
// picture.

#include "media/DropCounter.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace spdlog
{
class logger;
}

namespace JB
{
class JB;
}

namespace Video
{

// Largest picture the stage produces: 3840 x 2160 x 4 bytes.
inline constexpr uint32_t RESIZER_OUTPUT_SIZE = 3840u * 2160u * 4u;
// A target narrower or lower than this produces nothing (the stream is not laid out yet).
inline constexpr int RESIZER_MIN_TARGET = 10;

// Send: the stage before it (a session's receive thread, the recorder's writer thread).
// SetSize and SetMirror: the UI thread at any time; they take effect with the next picture.
// Start, Stop, SetResolution and the direct Resize calls serialise with Send on mutex_;
// the receiver is called with mutex_ held and copies the picture before it returns.
class Resizer : public Transport::ISocket
{
public:
    Resizer();
    ~Resizer() override;
    Resizer(const Resizer&) = delete;
    Resizer& operator=(const Resizer&) = delete;

    // The stage after. A socket is lent a view of the scaled picture (and copies what it
    // keeps); a jitter buffer is handed the picture itself, scaled straight into a buffer of
    // its own, which spares a tile-sized copy per frame.
    void SetReceiver(Transport::ISocket* receiver);
    void SetReceiver(JB::JB* queue);
    // Packed source size. While running, the buffers are made anew for it.
    void SetResolution(unsigned resolution);
    void SetSize(int width, int height);
    void SetMirror(bool mirror) { mirror_.store(mirror, std::memory_order_relaxed); }

    // Runs; true. The output buffer (and the mirror's, while mirroring) grows with the
    // pictures produced, so a stage that feeds a small tile holds a tile's worth of memory,
    // not the largest picture's.
    bool Start();
    void Stop();
    bool IsRunning() const;

    // Fit-to-width scaling of one source picture (source-size bytes) to the target width;
    // the output buffer, or null when nothing is produced.
    const uint8_t* Resize(const uint8_t* picture);
    // Scales a w x h picture to ow x oh; the output buffer, or null.
    const uint8_t* Resize(const uint8_t* picture, int w, int h, int ow, int oh);

    // Bilinear scaling of one 4-byte-per-pixel picture into a caller's buffer; 0 on
    // success, the scaler's error code otherwise.
    int ResizeImage_C4R(const uint8_t* source, int sw, int sh, int sstride, uint8_t* dest, int dw, int dh,
                        int dstride);

    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    uint64_t GetDropped() const { return drops_.Total(); }

private:
    struct FreeDeleter
    {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

    bool StartLocked();
    void StopLocked();
    // `bytes`: how much of the output buffer the caller reads (at least ow x oh x 4);
    // `rows`: how many of the scaled picture's top rows are made (at most oh).
    const uint8_t* ResizeLocked(const uint8_t* picture, int w, int h, int ow, int oh, uint64_t bytes, int rows);
    // The top `rows` rows of the ow x oh scaling (mirrored when asked) into `dest`, ow x 4
    // bytes a row; false when the scaler refused (`dest` untouched) or no memory.
    bool ScaleInto(const uint8_t* picture, int w, int h, int ow, int oh, int rows, uint8_t* dest);
    // Send's path to a jitter buffer: a new frame of tw x th pixels handed over.
    void PushLocked(const Transport::RTPPacket& frame, int w, int h, int tw, int th, int oh);
    // Makes `buffer` (now `size` bytes) hold at least `bytes`, at most RESIZER_OUTPUT_SIZE.
    bool Grow(Buffer& buffer, uint64_t& size, uint64_t bytes);
    void Drop(const char* why, int64_t a, int64_t b);

    std::shared_ptr<spdlog::logger> error_;
    // Target size packed as width << 32 | height so that a frame reads one consistent pair.
    std::atomic<uint64_t> target_{0};
    std::atomic<bool> mirror_{false};
    Media::DropCounter drops_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    Transport::ISocket* receiver_ = nullptr;
    JB::JB* queue_ = nullptr; // when set, receiver_ is this buffer and gets its frames by Push
    bool running_ = false;
    unsigned resolution_ = 0;
    Buffer mirrorBuffer_; // the scaled picture before its mirror: mirrorSize_ bytes
    uint64_t mirrorSize_ = 0;
    Buffer output_;       // outputSize_ bytes, at most RESIZER_OUTPUT_SIZE
    uint64_t outputSize_ = 0;
};

} // namespace Video
