#pragma once

// The reference encoder the benchmarks time our send chains against: a bare libvpx VP8
// encoder given the settings our own encoder uses, so the difference is our chain alone.

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "media/CodecThreads.h"

namespace bench
{

struct BareVP8Settings
{
    unsigned width = 0;
    unsigned height = 0;
    unsigned kbps = 1024;
    vpx_kf_mode kf_mode = VPX_KF_DISABLED;
    unsigned kf_max_dist = 0; // only with VPX_KF_AUTO
    bool screen = false;      // tuned for a shared screen
};

// `used`, when given, receives the configuration, for a later vpx_codec_enc_config_set (a
// new bitrate, as ours sets it on the running encoder).
inline bool InitBareVP8Encoder(vpx_codec_ctx_t& codec, const BareVP8Settings& s, vpx_codec_enc_cfg_t* used = nullptr)
{
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_threads = Video::CodecThreads(4); // as ours: held to the usable cores
    cfg.g_w = s.width;
    cfg.g_h = s.height;
    cfg.g_timebase = {1, 25};
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT | VPX_ERROR_RESILIENT_PARTITIONS;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = s.kbps;
    cfg.rc_undershoot_pct = 95;
    cfg.rc_overshoot_pct = 5;
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.kf_mode = s.kf_mode;
    cfg.kf_min_dist = 0;
    if (s.kf_mode == VPX_KF_AUTO)
        cfg.kf_max_dist = s.kf_max_dist;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return false;
    if (used != nullptr)
        *used = cfg;
    vpx_codec_control(&codec, VP8E_SET_STATIC_THRESHOLD, 1000);
    vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
    vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, 1200);
    vpx_codec_control(&codec, VP8E_SET_TUNING, VP8_TUNE_PSNR);
    vpx_codec_control(&codec, VP8E_SET_ENABLEAUTOALTREF, 1);
    vpx_codec_control(&codec, VP8E_SET_SCREEN_CONTENT_MODE, s.screen ? 1 : 0);
    return true;
}

} // namespace bench
