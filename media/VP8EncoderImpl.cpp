/*
 * Turns one I420 picture at a time into a VP8 frame through a single libvpx context. The setters
 * store their values, so they work before the encoder runs, and Start builds the whole
 * configuration from them; while it runs, bitrate and key-frame mode are changed in place, but a
 * new size needs Stop and Start. Send wraps Encode and forwards what came out. Key-frame requests
 * from callers, from Start and from the periodic count all meet in one pending flag, which the
 * next accepted picture uses up.
 */
#include "media/VP8EncoderImpl.h"

#include "media/CodecThreads.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"
#include "transport/RTPPacket.h"

#include <spdlog/spdlog.h>
#include <vpx/vp8cx.h>

#include <algorithm>

namespace Video
{

namespace
{
constexpr int TimebaseDen = 25;
// In milliseconds; used both as the rate control's optimal buffer level and for the key-frame cap
// below. 600 * 40 / 2 / 10 gives 1200, above the floor of 300, so a key frame may take up to 12
// times the average frame's bits.
constexpr unsigned OptimalBufferMs = 600;
// Key frames may take this share of the per-frame budget (in percent): optimal buffer
// x 0.5 x 40 / 10, never below 300.
constexpr unsigned MaxIntraBitratePct = std::max(300u, OptimalBufferMs * 40 / 2 / 10);
// Periodic key frames: at least one every two seconds at the time base.
constexpr unsigned PeriodicKeyFrameDistance = 2 * TimebaseDen;
} // namespace

// Both loggers must be registered with spdlog before construction: spdlog::get returns null for an
// unknown name, and the pointers are used without a check.
VP8EncoderImpl::VP8EncoderImpl() : system_(spdlog::get("System")), error_(spdlog::get("Error")), resolution_(rHD) {}

VP8EncoderImpl::~VP8EncoderImpl()
{
    Stop();
}

void VP8EncoderImpl::SetResolution(unsigned resolution)
{
    // Stored even while stopped, where the next Start picks it up. The restart keeps bitrate,
    // screen content and key-frame mode, because Start reads them back from the members.
    resolution_ = resolution;
    if (started_)
    {
        Stop();
        Start(CodecType::VP8);
    }
}

void VP8EncoderImpl::SetBitrate(int kbps)
{
    bitrate_ = kbps;
    if (!started_)
        return;
    // rc_target_bitrate is in kilobits per second too, so no conversion is needed. The running
    // codec takes the change without a restart or a forced key frame.
    config_.rc_target_bitrate = static_cast<unsigned>(kbps);
    if (const vpx_codec_err_t err = vpx_codec_enc_config_set(&codec_, &config_))
        error_->error("VP8EncoderImpl Failed to set bitrate: {0}", vpx_codec_err_to_string(err));
}

// Changes only config_; the caller must still hand it to libvpx, as Start does through the init
// call and SetPeriodicalKeyFrame through vpx_codec_enc_config_set.
void VP8EncoderImpl::ApplyKeyFrameMode()
{
    config_.kf_min_dist = 0;
    if (periodicalKeyFrame_)
    {
        config_.kf_mode = VPX_KF_AUTO;
        // Two seconds at the time base.
        config_.kf_max_dist = PeriodicKeyFrameDistance;
    }
    else
    {
        config_.kf_mode = VPX_KF_DISABLED; // key frames only when forced
    }
}

void VP8EncoderImpl::SetPeriodicalKeyFrame(bool on)
{
    periodicalKeyFrame_ = on;
    if (!started_)
        return;
    ApplyKeyFrameMode();
    if (const vpx_codec_err_t err = vpx_codec_enc_config_set(&codec_, &config_))
        error_->error("VP8EncoderImpl Failed to set key frame mode: {0}", vpx_codec_err_to_string(err));
}

void VP8EncoderImpl::SetScreenContent(bool on)
{
    screenContent_ = on;
    if (started_)
        vpx_codec_control(&codec_, VP8E_SET_SCREEN_CONTENT_MODE, on ? 1 : 0);
}

void VP8EncoderImpl::Start(CodecType)
{
    if (started_)
        return;
    const auto [w, h] = GetValues(resolution_);

    // Overwrites all of config_, so every setting has to be applied again after this call and
    // before the init.
    if (const vpx_codec_err_t err = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config_, 0))
    {
        error_->critical("VP8EncoderImpl Failed to get config: {0}", vpx_codec_err_to_string(err));
        return;
    }
    config_.g_threads = CodecThreads(4);
    config_.g_w = w;
    config_.g_h = h;
    config_.g_timebase.num = 1;
    config_.g_timebase.den = TimebaseDen;
    config_.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT | VPX_ERROR_RESILIENT_PARTITIONS;
    config_.g_pass = VPX_RC_ONE_PASS;
    // With no look-ahead and, on the next line, no frame dropping by the rate control, each
    // picture gives its frame in the same call; Encode relies on this when it fetches a single
    // packet.
    config_.g_lag_in_frames = 0;
    config_.rc_dropframe_thresh = 0;
    config_.rc_end_usage = VPX_CBR;
    config_.rc_target_bitrate = static_cast<unsigned>(bitrate_);
    config_.rc_undershoot_pct = 95;
    config_.rc_overshoot_pct = 5;
    // The three buffer sizes are in milliseconds of data at the target bitrate, not in bytes.
    config_.rc_buf_sz = 1000;
    config_.rc_buf_initial_sz = 500;
    config_.rc_buf_optimal_sz = OptimalBufferMs;
    ApplyKeyFrameMode();

    if (const vpx_codec_err_t err = vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &config_, 0))
    {
        error_->critical("VP8EncoderImpl Failed to initialize encoder: {0}", vpx_codec_err_to_string(err));
        return;
    }
    codecInitialised_ = true;
    // Controls act on an initialised context, so they must follow the init. A screen-content flag
    // set while stopped was only stored and takes effect here.
    vpx_codec_control(&codec_, VP8E_SET_STATIC_THRESHOLD, 1000);
    vpx_codec_control(&codec_, VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
    vpx_codec_control(&codec_, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&codec_, VP8E_SET_MAX_INTRA_BITRATE_PCT, MaxIntraBitratePct);
    vpx_codec_control(&codec_, VP8E_SET_TUNING, VP8_TUNE_PSNR);
    vpx_codec_control(&codec_, VP8E_SET_ENABLEAUTOALTREF, 1);
    vpx_codec_control(&codec_, VP8E_SET_SCREEN_CONTENT_MODE, screenContent_ ? 1 : 0);

    // -1 marks that no frame has been encoded yet; the first one then sets the starting time.
    pts_ = -1;
    framesSinceKey_ = 0;
    ForceKeyFrame(0); // every start begins with a key frame
    started_ = true;
    system_->info("VP8EncoderImpl started, resolution: {}x{}, periodicalKeyFrame: {}, screenContent: {}", w, h,
                  periodicalKeyFrame_ ? "Y" : "N", screenContent_ ? "Y" : "N");
}

// Can be called repeatedly: each part runs only if its own flag is set. Clearing the context after
// the destroy leaves a blank one for the next Start.
void VP8EncoderImpl::Stop()
{
    if (codecInitialised_)
    {
        if (const vpx_codec_err_t err = vpx_codec_destroy(&codec_))
            error_->critical("VP8EncoderImpl Failed to destroy codec: {0}", vpx_codec_err_to_string(err));
        codecInitialised_ = false;
        codec_ = vpx_codec_ctx_t{};
    }
    if (started_)
    {
        started_ = false;
        system_->info("VP8EncoderImpl ended");
    }
}

// Only sets the flag, so several requests before the next picture give one key frame.
void VP8EncoderImpl::ForceKeyFrame(unsigned)
{
    keyFramePending_ = true;
    system_->trace("VP8EncoderImpl KeyFrameForced");
}

void VP8EncoderImpl::Drop(const char* why, uint64_t got, uint64_t need)
{
    uint64_t count = 0;
    if (drops_.Count(&count))
        error_->error("VP8EncoderImpl {} (got {}, need {}), {} frames dropped", why, got, need, count);
}

void VP8EncoderImpl::Encode(const Transport::IPacket& in_packet, Transport::IPacket& out_packet)
{
    if (in_packet.GetType() != Transport::RTP || out_packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(in_packet);
    auto& out = static_cast<Transport::RTPPacket&>(out_packet);
    if (!started_)
    {
        // A failed start leaves no codec to hand the picture to.
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->error("VP8EncoderImpl Failed to encode frame: {0} ({1} frames dropped)", "encoder not started", count);
        return;
    }

    const unsigned w = config_.g_w;
    const unsigned h = config_.g_h;
    // For 1280x720 this is 1280 * 720 * 3 / 2 = 1382400 bytes: full-size luma plus two
    // quarter-size chroma planes.
    const uint64_t need = FrameBytes(ColorSpace::I420, w, h);
    // A picture of any other size would be read as this one: sheared rows, chroma taken
    // from luma, or bytes past the end of the frame.
    if (!in.payload_ || in.payload_length_ != need)
        return Drop("frame is not one I420 picture of the configured size", in.payload_ ? in.payload_length_ : 0,
                    need);

    // The image points into the caller's picture; libvpx only reads it.
    vpx_image_t image;
    // Alignment 1 means rows without padding, matching the tightly packed size checked above.
    if (!vpx_img_wrap(&image, VPX_IMG_FMT_I420, w, h, 1, const_cast<uint8_t*>(in.payload_)))
    {
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->critical("VP8EncoderImpl Failed allocate vpx image, resolution: {}x{}", w, h);
        return;
    }

    vpx_enc_frame_flags_t flags = 0;
    // A key frame sets the count to 0 and the next 49 frames raise it to 49; then 49 + 1 reaches
    // 50 and forces one, so key frames are 50 frames apart.
    if (periodicalKeyFrame_ && framesSinceKey_ + 1 >= PeriodicKeyFrameDistance)
        keyFramePending_ = true;
    if (keyFramePending_)
    {
        keyFramePending_ = false;
        flags = VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_REF_LAST;
    }

    // The frame number drives the presentation time. Unwrapping it keeps the time growing
    // across 65535 -> 0, which libvpx's frame-rate estimate relies on.
    const uint16_t sequence = in.header_.sequence_number_;
    if (pts_ < 0)
        pts_ = sequence;
    else
    {
        // The 16-bit difference handles the wrap: 65535 to 0 gives 1, and 10 to 13 gives 3. A
        // repeated number gives 0 and an older one a negative step; both advance by 1, since
        // libvpx refuses a time that does not grow.
        const int16_t step = static_cast<int16_t>(sequence - lastSequence_);
        pts_ += step > 0 ? step : 1;
    }
    lastSequence_ = sequence;

    if (const vpx_codec_err_t err = vpx_codec_encode(&codec_, &image, pts_, 40, flags, VPX_DL_REALTIME))
    {
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->error("VP8EncoderImpl Failed to encode frame: {0}", vpx_codec_err_to_string(err));
        return;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iter);
    if (!packet || packet->kind != VPX_CODEC_CX_FRAME_PKT)
        return;
    // Goes by what libvpx produced, not by what was asked for, so a key frame it chose itself also
    // restarts the count.
    framesSinceKey_ = (packet->data.frame.flags & VPX_FRAME_IS_KEY) ? 0 : framesSinceKey_ + 1;
    out.header_ = in.header_;
    out.header_.payload_type_ = Transport::VP8;
    out.payload_ = static_cast<const uint8_t*>(packet->data.frame.buf);
    out.payload_length_ = static_cast<uint32_t>(packet->data.frame.sz);
}

void VP8EncoderImpl::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    Transport::RTPPacket out;
    Encode(frame, out);
    // Encode returns no status; on an early return it leaves the packet untouched, so a zero
    // length means there is nothing to forward.
    if (out.payload_length_ != 0 && receiver_)
        receiver_->Send(out, nullptr);
}

} // namespace Video
