#include "media/Resizer.h"

#include "media/JB.h"
#include "media/Resolution.h"
#include "transport/OwnedRTPPacket.h"
#include "transport/RTPPacket.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace Video
{

Resizer::Resizer() : error_(spdlog::get("Error")) {}

Resizer::~Resizer()
{
    std::lock_guard lock(mutex_);
    StopLocked();
}

void Resizer::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    queue_ = nullptr;
}

void Resizer::SetReceiver(JB::JB* queue)
{
    std::lock_guard lock(mutex_);
    receiver_ = queue;
    queue_ = queue;
}

void Resizer::SetSize(int width, int height)
{
    const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
    target_.store(packed, std::memory_order_relaxed);
}

void Resizer::SetResolution(unsigned resolution)
{
    std::lock_guard lock(mutex_);
    if (!running_)
    {
        resolution_ = resolution;
        return;
    }
    StopLocked();
    resolution_ = resolution;
    StartLocked();
}

bool Resizer::Start()
{
    std::lock_guard lock(mutex_);
    return running_ || StartLocked();
}

void Resizer::Stop()
{
    std::lock_guard lock(mutex_);
    StopLocked();
}

bool Resizer::IsRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool Resizer::StartLocked()
{
    running_ = true;
    return true;
}

void Resizer::StopLocked()
{
    running_ = false;
    mirrorBuffer_.reset();
    mirrorSize_ = 0;
    output_.reset();
    outputSize_ = 0;
}

bool Resizer::Grow(Buffer& buffer, uint64_t& size, uint64_t bytes)
{
    if (bytes <= size)
        return true;
    if (bytes > RESIZER_OUTPUT_SIZE)
        return false;
    // Grows only: a layout that shrinks a tile and widens it again allocates once. The
    // old picture is not kept; the first frame at the new size replaces it anyway.
    Buffer grown(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!grown)
    {
        error_->critical("Resizer :: no memory for a {} byte picture", bytes);
        return false;
    }
    buffer = std::move(grown);
    size = bytes;
    return true;
}

int Resizer::ResizeImage_C4R(const uint8_t* source, int sw, int sh, int sstride, uint8_t* dest, int dw, int dh,
                             int dstride)
{
    return libyuv::ARGBScale(source, sstride, sw, sh, dest, dstride, dw, dh, libyuv::kFilterBilinear);
}

bool Resizer::ScaleInto(const uint8_t* picture, int w, int h, int ow, int oh, int rows, uint8_t* dest)
{
    // The rows below the ones read are not made: a 4:3 picture in a 16:9 tile loses a
    // quarter of its scaled rows. The clipped scaling gives the rows it makes exactly as the
    // whole one does.
    rows = std::clamp(rows, 0, std::max(oh, 0));
    // The mirror is taken of the scaled picture: a tile holds a fraction of a camera's
    // pixels, and mirroring commutes with the scaling (up to its rounding).
    if (!mirror_.load(std::memory_order_relaxed) || ow <= 0 || oh <= 0)
        return libyuv::ARGBScaleClip(picture, w * 4, w, h, dest, ow * 4, ow, oh, 0, 0, ow, rows,
                                     libyuv::kFilterBilinear) == 0;
    // The mirror's buffer holds the rows made, as `dest` does: a 4:3 picture scaled to a
    // full-screen tile's width is taller than the largest picture, the tile's rows are not.
    if (!Grow(mirrorBuffer_, mirrorSize_, static_cast<uint64_t>(ow) * static_cast<uint64_t>(rows) * 4))
        return false;
    if (libyuv::ARGBScaleClip(picture, w * 4, w, h, mirrorBuffer_.get(), ow * 4, ow, oh, 0, 0, ow, rows,
                              libyuv::kFilterBilinear) != 0)
        return false;
    libyuv::ARGBMirror(mirrorBuffer_.get(), ow * 4, dest, ow * 4, ow, rows);
    return true;
}

const uint8_t* Resizer::ResizeLocked(const uint8_t* picture, int w, int h, int ow, int oh, uint64_t bytes, int rows)
{
    if (!running_ || !picture)
        return nullptr;
    if (oh > MaxPictureHeight || ow > MaxPictureWidth)
        return nullptr;
    const uint64_t produced = static_cast<uint64_t>(std::max(ow, 0)) * static_cast<uint64_t>(std::max(oh, 0)) * 4;
    if (!Grow(output_, outputSize_, std::max(produced, bytes)))
        return nullptr;
    if (produced != 0 && mirror_.load(std::memory_order_relaxed) && !Grow(mirrorBuffer_, mirrorSize_, produced))
        return nullptr;
    // A refused set-up (a zero-sized picture) leaves the previous picture in the buffer.
    ScaleInto(picture, w, h, ow, oh, rows, output_.get());
    return output_.get();
}

void Resizer::PushLocked(const Transport::RTPPacket& frame, int w, int h, int tw, int th, int oh)
{
    const uint32_t length = static_cast<uint32_t>(tw) * static_cast<uint32_t>(th) * 4;
    auto record = Transport::OwnedRTPPacket::ForWriting(frame.header_, length, Transport::RGB32);
    if (!record.buffer_)
        return Drop("no memory for the picture", tw, th);
    // The shape it was made for: a tile that took on another shape of the same pixel count
    // (360 x 180 -> 240 x 270) must not draw it.
    record.width_ = static_cast<uint16_t>(tw);
    record.height_ = static_cast<uint16_t>(th);
    const int rows = std::min(oh, th);
    if (!ScaleInto(frame.payload_, w, h, tw, oh, rows, record.Data()))
        return Drop("picture not produced", tw, oh);
    // A picture lower than its frame: the rows under it are black.
    if (rows < th)
        std::memset(record.Data() + static_cast<size_t>(rows) * tw * 4, 0, static_cast<size_t>(th - rows) * tw * 4);
    queue_->Push(std::move(record));
}

const uint8_t* Resizer::Resize(const uint8_t* picture, int w, int h, int ow, int oh)
{
    std::lock_guard lock(mutex_);
    return ResizeLocked(picture, w, h, ow, oh, 0, oh);
}

const uint8_t* Resizer::Resize(const uint8_t* picture)
{
    const uint64_t target = target_.load(std::memory_order_relaxed);
    const int tw = static_cast<int32_t>(target >> 32);
    const int th = static_cast<int32_t>(target & 0xFFFFFFFFu);
    std::lock_guard lock(mutex_);
    const auto [w, h] = GetValues(resolution_);
    if (!running_ || w == 0 || h == 0 || tw < RESIZER_MIN_TARGET || th < RESIZER_MIN_TARGET)
        return nullptr;
    const int oh = static_cast<int>(static_cast<double>(tw) * h / w);
    return ResizeLocked(picture, w, h, tw, oh, static_cast<uint64_t>(tw) * static_cast<uint64_t>(th) * 4, oh);
}

void Resizer::Drop(const char* why, int64_t a, int64_t b)
{
    uint64_t count = 0;
    if (drops_.Count(&count))
        error_->error("Resizer :: Send, {} ({}, {}), {} frames dropped", why, a, b, count);
}

void Resizer::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    if (frame.payload_length_ == 0 || !frame.payload_)
        return;

    // One read of the target per frame, so the scaling and the length agree.
    const uint64_t target = target_.load(std::memory_order_relaxed);
    const int tw = static_cast<int32_t>(target >> 32);
    const int th = static_cast<int32_t>(target & 0xFFFFFFFFu);

    std::lock_guard lock(mutex_);
    if (!running_ || !receiver_)
        return;
    const auto [w, h] = GetValues(resolution_);
    if (w == 0 || h == 0 || tw < RESIZER_MIN_TARGET || th < RESIZER_MIN_TARGET)
        return; // not laid out yet: the normal state, not worth a line
    if (frame.payload_length_ < static_cast<uint64_t>(w) * h * 4)
        return Drop("picture shorter than the source size", frame.payload_length_, static_cast<int64_t>(w) * h * 4);
    // The frame passed on holds tw x th pixels of the output buffer; a target beyond the
    // largest picture would read past it.
    if (tw > MaxPictureWidth || th > MaxPictureHeight)
        return Drop("target larger than 3840x2160", tw, th);
    const int oh = static_cast<int>(static_cast<double>(tw) * h / w);
    if (queue_)
        return PushLocked(frame, w, h, tw, th, oh);
    const uint64_t passed = static_cast<uint64_t>(tw) * static_cast<uint64_t>(th) * 4;
    const uint8_t* out = ResizeLocked(frame.payload_, w, h, tw, oh, passed, std::min(oh, th));
    if (!out)
        return Drop("picture not produced", tw, oh);

    Transport::RTPPacket resized(frame.header_, out, static_cast<uint32_t>(tw) * static_cast<uint32_t>(th) * 4);
    receiver_->Send(resized, nullptr);
}

} // namespace Video
