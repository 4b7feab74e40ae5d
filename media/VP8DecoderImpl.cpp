#include "media/VP8DecoderImpl.h"

#include "media/CodecThreads.h"
#include "media/Resolution.h"
#include "transport/RTPPacket.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <spdlog/spdlog.h>
#include <vpx/vp8dx.h>

#include <new>

namespace Video
{

namespace
{
unsigned BytesPerPixel(ColorSpace cs, unsigned previous)
{
    switch (cs)
    {
        case ColorSpace::RGB32: return 4;
        case ColorSpace::RGB24: return 3;
        case ColorSpace::I420: return 2;
        default: return previous;
    }
}

// Output size of a w x h picture in the decoder's output format; 0 for formats it does not
// produce.
uint64_t OutputBytes(ColorSpace cs, unsigned w, unsigned h)
{
    switch (cs)
    {
        case ColorSpace::RGB32:
        case ColorSpace::RGB24:
        case ColorSpace::I420: return FrameBytes(cs, w, h);
        default: return 0;
    }
}
} // namespace

VP8DecoderImpl::VP8DecoderImpl() : error_(spdlog::get("Error")), resolution_(rHD) {}

VP8DecoderImpl::~VP8DecoderImpl()
{
    Stop();
}

void VP8DecoderImpl::SetResolution(unsigned resolution)
{
    resolution_ = resolution;
    if (started_)
    {
        Stop();
        Start(CodecType::VP8, output_);
    }
}

void VP8DecoderImpl::Start(CodecType, ColorSpace output)
{
    if (started_)
        return;
    output_ = output;
    const auto [w, h] = GetValues(resolution_);
    // The size comes from the server; the picture buffer is sized from it, so it is held to
    // the largest picture any stage handles rather than trusted up to 65535 x 65535.
    if (w > MaxPictureWidth || h > MaxPictureHeight)
    {
        error_->critical("VP8DecoderImpl Refused resolution {0}x{1}: larger than {2}x{3}", w, h, MaxPictureWidth,
                         MaxPictureHeight);
        return;
    }
    vpx_codec_dec_cfg_t config{};
    config.threads = CodecThreads(h >= 720 ? 3 : h >= 480 ? 2 : 1);
    config.w = w;
    config.h = h;
    if (const vpx_codec_err_t err = vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), &config, VPX_CODEC_USE_POSTPROC))
    {
        error_->critical("VP8DecoderImpl Failed to initialize decoder: {0}", vpx_codec_err_to_string(err));
        codec_ = vpx_codec_ctx_t{};
        return;
    }
    bytesPerPixel_ = BytesPerPixel(output, bytesPerPixel_);
    buffer_.reset();
    bufferSize_ = static_cast<uint64_t>(w) * h * bytesPerPixel_;
    buffer_.reset(new (std::nothrow) uint8_t[bufferSize_ ? bufferSize_ : 1]());
    if (!buffer_)
    {
        bufferSize_ = 0;
        vpx_codec_destroy(&codec_);
        codec_ = vpx_codec_ctx_t{};
        return;
    }
    lastRequestTime_ = 0;
    requested_ = false;
    lastFrameNumber_ = 0;
    started_ = true;
    waitingKeyFrame_ = true;
}

void VP8DecoderImpl::Stop()
{
    if (!started_)
        return;
    started_ = false;
    if (const vpx_codec_err_t err = vpx_codec_destroy(&codec_))
        error_->critical("VP8DecoderImpl Failed to destroy codec: {0}", vpx_codec_err_to_string(err));
    codec_ = vpx_codec_ctx_t{};
    buffer_.reset();
    bufferSize_ = 0;
}

void VP8DecoderImpl::ForceKeyFrame(unsigned sequence, unsigned time)
{
    // Time stamps wrap; compare their difference. A stamp behind the last request means the
    // sender's clock started again, which must not silence requests until it catches up.
    const int32_t since = static_cast<int32_t>(time - lastRequestTime_);
    if (requested_ && since >= 0 && static_cast<uint32_t>(since) < KEY_FRAME_REQUEST_INTERVAL)
        return;
    lastRequestTime_ = time;
    requested_ = true;
    if (callback_)
        callback_->ForceKeyFrame(sequence);
}

void VP8DecoderImpl::Decode(const Transport::IPacket& in_packet, Transport::IPacket& out_packet)
{
    if (!started_ || in_packet.GetType() != Transport::RTP || out_packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(in_packet);
    auto& out = static_cast<Transport::RTPPacket&>(out_packet);
    const uint8_t* data = in.payload_;
    const uint32_t length = data ? in.payload_length_ : 0;

    // Frame numbers 65535 -> 0 are no gap; 0 never counts as one.
    const uint16_t n = in.header_.sequence_number_;
    if (lastFrameNumber_ != 0 && n != 0 && static_cast<uint32_t>(n) != static_cast<uint32_t>(lastFrameNumber_) + 1)
        waitingKeyFrame_ = true;
    lastFrameNumber_ = n;

    if (waitingKeyFrame_)
    {
        // Bit 0 of the VP8 frame tag is 0 for a key frame.
        const bool key_frame = length != 0 && (data[0] & 0x01) == 0;
        if (!key_frame)
        {
            ForceKeyFrame(n, in.header_.timestamp_);
            return;
        }
        waitingKeyFrame_ = false;
    }

    if (const vpx_codec_err_t err = vpx_codec_decode(&codec_, data, length, nullptr, 0))
    {
        uint64_t count = 0;
        if (decodeErrors_.Count(&count))
            error_->critical("VP8DecoderImpl Failed to decode frame: {0} ({1} so far)", vpx_codec_err_to_string(err),
                             count);
        // The reference frames are now suspect: start over from a key frame.
        waitingKeyFrame_ = true;
        ForceKeyFrame(n, in.header_.timestamp_);
        return;
    }
    vpx_codec_iter_t iter = nullptr;
    while (started_)
    {
        const vpx_image_t* image = vpx_codec_get_frame(&codec_, &iter);
        if (!image)
            break;
        Convert(*image, in, out);
    }
}

void VP8DecoderImpl::Convert(const vpx_image_t& image, const Transport::RTPPacket& in, Transport::RTPPacket& out)
{
    const unsigned w = image.d_w;
    const unsigned h = image.d_h;
    if (image.fmt != VPX_IMG_FMT_I420 || w == 0 || h == 0)
        return;
    const uint64_t size = OutputBytes(output_, w, h);
    // A picture beyond the configured size does not fit the buffer: the session must set
    // the sender's resolution first.
    if (size == 0 || static_cast<uint64_t>(w) * h * bytesPerPixel_ > bufferSize_ || size > bufferSize_)
        return;
    const uint8_t* y = image.planes[VPX_PLANE_Y];
    const uint8_t* u = image.planes[VPX_PLANE_U];
    const uint8_t* v = image.planes[VPX_PLANE_V];
    const int sy = image.stride[VPX_PLANE_Y];
    const int su = image.stride[VPX_PLANE_U];
    const int sv = image.stride[VPX_PLANE_V];
    uint8_t* dst = buffer_.get();
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    uint8_t tag = 0;
    switch (output_)
    {
        case ColorSpace::RGB32:
            // libyuv's ARGB: bytes blue, green, red, alpha 255.
            libyuv::I420ToARGB(y, sy, u, su, v, sv, dst, iw * 4, iw, ih);
            tag = Transport::RGB32;
            break;
        case ColorSpace::RGB24:
            // libyuv's RAW: bytes red, green, blue.
            libyuv::I420ToRAW(y, sy, u, su, v, sv, dst, iw * 3, iw, ih);
            tag = Transport::RGB24;
            break;
        case ColorSpace::I420:
        {
            const int cw = (iw + 1) / 2;
            const int ch = (ih + 1) / 2;
            uint8_t* du = dst + static_cast<size_t>(iw) * ih;
            uint8_t* dv = du + static_cast<size_t>(cw) * ch;
            libyuv::I420Copy(y, sy, u, su, v, sv, dst, iw, du, cw, dv, cw, iw, ih);
            tag = Transport::I420;
            break;
        }
        default: return;
    }
    out.header_ = in.header_;
    out.header_.payload_type_ = tag;
    out.payload_ = dst;
    out.payload_length_ = static_cast<uint32_t>(size);
}

void VP8DecoderImpl::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    if (!started_)
        return;
    Transport::RTPPacket out;
    Decode(frame, out);
    if (out.payload_length_ != 0 && receiver_)
        receiver_->Send(out, nullptr);
}

} // namespace Video
