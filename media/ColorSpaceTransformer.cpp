/*
 * Converts one picture at a time into a single output buffer that SetParams sizes for the
 * configured resolution. Send wraps Transform, which picks the conversion from the source and
 * target formats and describes the result in an outgoing packet. That packet borrows the buffer,
 * so its picture lasts until the next conversion or SetParams call. A picture of the wrong length,
 * a missing buffer or an unsupported pair of formats ends in a counted drop, and nothing is sent
 * on.
 */
#include "media/ColorSpaceTransformer.h"

#include "transport/RTPPacket.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <spdlog/spdlog.h>

#include <new>

namespace Video
{

ColorSpaceTransformer::ColorSpaceTransformer() : error_(spdlog::get("Error")) {}

ColorSpaceTransformer::~ColorSpaceTransformer() = default;

bool ColorSpaceTransformer::SetParams(unsigned resolution, ColorSpace source, ColorSpace target)
{
    resolution_ = resolution;
    source_ = source;
    target_ = target;
    // The old buffer is released before the new one is requested, so the two never take up memory
    // together. If the call fails, output_ stays null and the converters refuse frames.
    output_.reset();
    outputSize_ = 0;
    const auto [w, h] = GetValues(resolution);
    // RGB32 is the larger of the two formats, so one size serves both directions: 1920x1080 needs
    // 8294400 bytes as RGB32 and 3110400 as I420.
    const uint64_t size = FrameBytes(ColorSpace::RGB32, w, h);
    if (size == 0)
        return false;
    // Not zero-filled: every conversion writes the whole picture before it is read, and a
    // fill would make the buffer for the largest picture resident from the start (a preview
    // that is never opened would hold 8 MB for a full-HD one).
    output_.reset(new (std::nothrow) uint8_t[size]);
    if (!output_)
    {
        error_->critical("ColorSpaceTransformer :: SetParams, no memory for {}x{}", w, h);
        return false;
    }
    outputSize_ = size;
    return true;
}

void ColorSpaceTransformer::Drop(const char* why, uint64_t got, uint64_t need)
{
    // Count records the drop and also decides whether a log line is due, so a steady run of bad
    // frames does not write one line each.
    uint64_t count = 0;
    if (drops_.Count(&count))
        error_->error("ColorSpaceTransformer :: Send, {} (got {}, need {}), {} frames dropped", why, got, need, count);
}

const uint8_t* ColorSpaceTransformer::ConvertRGB32_I420(const uint8_t* source, uint32_t source_length, int* length)
{
    const auto [w, h] = GetValues(resolution_);
    const uint64_t need = FrameBytes(ColorSpace::RGB32, w, h);
    // The length must match exactly because libyuv gets only pointers, strides and dimensions, and
    // would read past the end of a short picture.
    if (!output_ || !source || source_length != need)
    {
        Drop(!output_ ? "no output buffer" : source_length < need ? "short RGB32 picture" : "long RGB32 picture",
             source ? source_length : 0, need);
        return nullptr;
    }
    // Chroma sizes round up so that an odd last column or row keeps its own sample: a width of 5
    // gives 3.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    uint8_t* y = output_.get();
    // The planes lie back to back without padding. For 1920x1080, U starts at byte 2073600 and V
    // 518400 bytes later, at 2592000.
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    libyuv::ARGBToI420(source, w * 4, y, w, u, cw, v, cw, w, h);
    if (length)
        *length = static_cast<int>(FrameBytes(ColorSpace::I420, w, h));
    return output_.get();
}

const uint8_t* ColorSpaceTransformer::ConvertI420_RGB32(const uint8_t* source, uint32_t source_length, int* length)
{
    const auto [w, h] = GetValues(resolution_);
    const uint64_t need = FrameBytes(ColorSpace::I420, w, h);
    if (!output_ || !source || source_length != need)
    {
        Drop(!output_ ? "no output buffer" : source_length < need ? "short I420 picture" : "long I420 picture",
             source ? source_length : 0, need);
        return nullptr;
    }
    // The plane layout must be the one ConvertRGB32_I420 writes, with the same rounding, or the
    // colours would be read from the wrong offsets.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const uint8_t* y = source;
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    // libyuv's ARGB is the little-endian 0xAARRGGBB word: bytes blue, green, red, alpha 255.
    libyuv::I420ToARGB(y, w, u, cw, v, cw, output_.get(), w * 4, w, h);
    if (length)
        *length = static_cast<int>(FrameBytes(ColorSpace::RGB32, w, h));
    return output_.get();
}

// Leaves out untouched when it returns false. On success out points into output_, so a caller that
// needs the picture for longer must copy it.
bool ColorSpaceTransformer::Transform(const Transport::RTPPacket& in, Transport::RTPPacket& out)
{
    const uint8_t* result = nullptr;
    int length = 0;
    uint8_t tag = 0;
    if (source_ == ColorSpace::RGB32 && target_ == ColorSpace::I420)
    {
        result = ConvertRGB32_I420(in.payload_, in.payload_length_, &length);
        tag = Transport::I420;
    }
    else if (source_ == ColorSpace::I420 && target_ == ColorSpace::RGB32)
    {
        result = ConvertI420_RGB32(in.payload_, in.payload_length_, &length);
        tag = Transport::RGB32;
    }
    else
    {
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->error("ColorSpaceTransformer :: Send, unsupported conversion {} -> {}, {} frames dropped",
                          ColorSpaceToStr(source_), ColorSpaceToStr(target_), count);
        return false;
    }
    if (!result)
        return false;
    out.header_ = in.header_;
    // Set after the header copy, which would otherwise bring back the tag of the source format.
    out.header_.payload_type_ = tag;
    out.payload_ = result;
    out.payload_length_ = static_cast<uint32_t>(length);
    return true;
}

void ColorSpaceTransformer::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    // The type check is what makes the static_cast to RTPPacket below valid.
    if (!receiver_ || frame.GetType() != Transport::RTP)
        return;
    // This packet lives only for the duration of the receiver's Send, so the receiver must not
    // keep a pointer to it.
    Transport::RTPPacket out;
    if (Transform(static_cast<const Transport::RTPPacket&>(frame), out))
        receiver_->Send(out, nullptr);
}

} // namespace Video
