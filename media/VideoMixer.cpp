#include "media/VideoMixer.h"

#include "media/Resolution.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace Video
{

namespace
{

uint64_t PictureBytes(unsigned resolution)
{
    const auto [w, h] = GetValues(resolution);
    return static_cast<uint64_t>(w) * h * 4;
}

} // namespace

void BlitRGB32_AVX(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride, uint8_t* destination,
                   int destinationWidth, int destinationHeight, int destinationStride, int x, int y)
{
    if (!source || !destination || sourceWidth <= 0 || sourceHeight <= 0 || sourceStride <= 0 ||
        destinationWidth <= 0 || destinationHeight <= 0 || destinationStride <= 0)
        return;
    // 64-bit arithmetic: a position far outside the picture must clip, not overflow.
    int64_t skipColumns = 0;
    int64_t width = sourceWidth;
    if (x < 0)
    {
        skipColumns = -int64_t{x};
        width -= skipColumns;
    }
    const int64_t column = std::max(x, 0);
    width = std::min(width, destinationWidth - column);

    int64_t skipRows = 0;
    int64_t height = sourceHeight;
    if (y < 0)
    {
        skipRows = -int64_t{y};
        height -= skipRows;
    }
    const int64_t row = std::max(y, 0);
    height = std::min(height, destinationHeight - row);

    if (width <= 0 || height <= 0)
        return;
    const uint8_t* from = source + skipRows * sourceStride + skipColumns * 4;
    uint8_t* to = destination + row * destinationStride + column * 4;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int64_t r = 0; r < height; ++r)
    {
        std::memcpy(to, from, rowBytes);
        from += sourceStride;
        to += destinationStride;
    }
}

VideoMixer::VideoMixer() : error_(spdlog::get("Error")) {}

VideoMixer::~VideoMixer()
{
    running_.store(false);
    std::lock_guard lock(mutex_);
    inputs_.clear();
}

void VideoMixer::Start(int width, int height)
{
    std::lock_guard lock(mutex_);
    if (running_.load())
        return;
    width_ = width;
    height_ = height;
    running_.store(true);
}

void VideoMixer::Stop()
{
    running_.store(false);
}

unsigned VideoMixer::GetResolution() const
{
    std::lock_guard lock(mutex_);
    return Video::GetResolution({static_cast<uint16_t>(width_), static_cast<uint16_t>(height_)});
}

Transport::OwnedRTPPacket VideoMixer::PictureBuffer(unsigned resolution)
{
    const uint64_t bytes = PictureBytes(resolution);
    // Packed sizes stay below 65536 x 65536, but a picture buffer never exceeds the
    // largest picture any stage produces.
    if (bytes == 0 || bytes > PictureBytes(r3840x2160))
        return Transport::OwnedRTPPacket();
    return Transport::OwnedRTPPacket(static_cast<uint32_t>(bytes));
}

void VideoMixer::AddInput(unsigned id, long clientId, FrameCallback callback, unsigned resolution, int x, int y)
{
    std::lock_guard lock(mutex_);
    if (std::any_of(inputs_.begin(), inputs_.end(), [id](const Input& i) { return i.id == id; }))
        return;
    inputs_.push_back(Input{id, clientId, std::move(callback), resolution, x, y, PictureBuffer(resolution)});
}

void VideoMixer::DeleteInput(unsigned id)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [id](const Input& i) { return i.id == id; });
    if (it != inputs_.end())
        inputs_.erase(it);
}

void VideoMixer::SetInputResolution(unsigned id, unsigned resolution)
{
    std::lock_guard lock(mutex_);
    for (auto& input : inputs_)
        if (input.id == id)
        {
            input.resolution = resolution;
            input.last = PictureBuffer(resolution);
        }
}

void VideoMixer::SetInputPosition(unsigned id, int x, int y)
{
    std::lock_guard lock(mutex_);
    for (auto& input : inputs_)
        if (input.id == id)
        {
            input.x = x;
            input.y = y;
        }
}

void VideoMixer::ClearInputs()
{
    std::lock_guard lock(mutex_);
    inputs_.clear();
}

size_t VideoMixer::InputCount() const
{
    std::lock_guard lock(mutex_);
    return inputs_.size();
}

void VideoMixer::GetFrame(Transport::OwnedRTPPacket& out)
{
    if (!running_.load())
        return;

    std::lock_guard lock(mutex_);
    const uint64_t outBytes = static_cast<uint64_t>(std::max(width_, 0)) * std::max(height_, 0) * 4;
    if (!out.buffer_ || out.capacity_ < outBytes)
    {
        uint64_t count = 0;
        if (drops_.Count(&count) && error_)
            error_->error("VideoMixer :: GetFrame, output frame holds {} bytes, needs {}, dropped: {}", out.capacity_,
                          outBytes, count);
        return;
    }

    for (auto& input : inputs_)
    {
        if (input.resolution == 0)
            continue;
        const auto [w, h] = GetValues(input.resolution);
        const uint64_t need = PictureBytes(input.resolution);

        // The frame handed to the callback keeps its buffer between calls; a source that
        // has a picture replaces the buffer with its own.
        if (!scratch_.buffer_ || scratch_.capacity_ < need)
            scratch_ = Transport::OwnedRTPPacket(static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX)));
        scratch_.header_ = Transport::OwnedRTPPacket::RTPHeader{};
        scratch_.size_ = 0;
        if (input.callback)
            input.callback(scratch_);

        if (scratch_.size_ != 0)
        {
            // Only a picture made for the tile's shape is drawn, told by the size its maker
            // stamped on it, not by its byte count: after a re-lay to another shape of the
            // same pixel count (360 x 180 -> 240 x 270) the source still holds pictures for
            // the old one, which would be sheared across the tile. Any other picture blanks
            // the tile, so that none of the old shape is kept to be shown again.
            if (scratch_.width_ == w && scratch_.height_ == h && scratch_.size_ == need && scratch_.buffer_ &&
                scratch_.capacity_ >= need && input.last.buffer_ && input.last.capacity_ >= need)
            {
                std::memcpy(input.last.buffer_.get(), scratch_.buffer_.get(), need);
                input.last.header_ = scratch_.header_;
                input.last.tag_ = scratch_.tag_;
                input.last.width_ = scratch_.width_;
                input.last.height_ = scratch_.height_;
                input.last.size_ = static_cast<uint32_t>(need);
            }
            else
                input.last.size_ = 0;
        }

        if (input.last.size_ != 0 && input.last.size_ == need)
            BlitRGB32_AVX(input.last.buffer_.get(), w, h, w * 4, out.buffer_.get(), width_, height_, width_ * 4,
                          input.x, input.y);
    }
}

} // namespace Video
