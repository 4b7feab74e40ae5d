// The outgoing video path for 1280x720 I420 frames: our Video::Encoder (VP8) ->
// Video::VP8RTPSplitter (no pacing) -> Crypto::Encryptor -> a null sink, beside bare
// vpx_codec_encode calls with the same settings on the same frames in the same run.
// Figures are wall time per frame (the encoder runs worker threads); the summary prints
// ours as a multiple of the bare calls.

#include "media/Encryptor.h"
#include "media/Resolution.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoEncoder.h"

#include "app/Logger.h"
#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 50;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;

// Fifty frames of a smoothly shaded scene panning a few pixels per frame, with a band of
// fresh grain in each so that every frame carries new detail.
const std::vector<std::vector<uint8_t>>& Frames()
{
    static const auto frames = [] {
        const int tw = kW + 256, th = kH + 128;
        std::vector<uint8_t> y(static_cast<size_t>(tw) * th), u(y.size() / 4), v(y.size() / 4);
        for (int r = 0; r < th; ++r)
            for (int c = 0; c < tw; ++c)
                y[static_cast<size_t>(r) * tw + c] = static_cast<uint8_t>(std::clamp(
                    120 + 50 * std::sin(c / 37.0) * std::cos(r / 23.0) + 30 * std::sin((c + 2 * r) / 71.0), 16.0, 235.0));
        for (int r = 0; r < th / 2; ++r)
            for (int c = 0; c < tw / 2; ++c)
            {
                u[static_cast<size_t>(r) * (tw / 2) + c] = static_cast<uint8_t>(128 + 25 * std::sin(c / 29.0 + r / 41.0));
                v[static_cast<size_t>(r) * (tw / 2) + c] = static_cast<uint8_t>(128 + 25 * std::cos(r / 19.0 - c / 53.0));
            }
        std::vector<std::vector<uint8_t>> out(kFrames, std::vector<uint8_t>(kFrameBytes));
        uint32_t s = 1;
        for (int n = 0; n < kFrames; ++n)
        {
            uint8_t* fy = out[n].data();
            uint8_t* fu = fy + kW * kH;
            uint8_t* fv = fu + kW * kH / 4;
            const int dx = (n * 4) % 256, dy = (n * 2) % 128;
            for (int r = 0; r < kH; ++r)
                std::memcpy(fy + r * kW, &y[static_cast<size_t>(r + dy) * tw + dx], kW);
            for (int r = 0; r < kH / 2; ++r)
            {
                std::memcpy(fu + r * kW / 2, &u[static_cast<size_t>(r + dy / 2) * (tw / 2) + dx / 2], kW / 2);
                std::memcpy(fv + r * kW / 2, &v[static_cast<size_t>(r + dy / 2) * (tw / 2) + dx / 2], kW / 2);
            }
            const int top = (n * 8) % (kH - kH / 8);
            for (int r = top; r < top + kH / 8; ++r)
                for (int c = 0; c < kW; ++c)
                {
                    s = s * 1664525u + 1013904223u;
                    fy[r * kW + c] = static_cast<uint8_t>(fy[r * kW + c] + (s >> 29));
                }
        }
        return out;
    }();
    return frames;
}

struct NullSink : Transport::ISocket
{
    uint64_t bytes = 0;
    void Send(const Transport::IPacket& p, const Transport::Address*) override
    {
        bytes += static_cast<const Transport::RTPPacket&>(p).payload_length_;
    }
};

void BM_Ours_SendChain(benchmark::State& state)
{
    const auto& frames = Frames();
    NullSink sink;
    Crypto::Encryptor encryptor;
    encryptor.SetReceiver(&sink);
    encryptor.Start("8f2c4e6a1b3d5f7092a4c6e8f0b2d4f61357a9cbed0f2468ace013579bdf0246");
    Video::VP8RTPSplitter splitter;
    splitter.SetPacing(std::chrono::microseconds(0)); // pacing is a sleep, not work
    splitter.SetReceiver(&encryptor);
    Video::Encoder encoder;
    encoder.SetReceiver(&splitter);
    encoder.SetResolution(Video::rHD);
    encoder.Start(Video::CodecType::VP8);
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = Transport::I420;
    uint16_t n = 0;
    for (auto _ : state)
    {
        h.sequence_number_ = ++n;
        h.timestamp_ = 40u * n;
        encoder.Send(Transport::RTPPacket(h, frames[n % kFrames].data(), kFrameBytes), nullptr);
    }
    state.counters["bytes_per_frame"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}

void BM_Bare_VpxEncode(benchmark::State& state)
{
    const auto& frames = Frames();
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_threads = 4;
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.g_timebase = {1, 25};
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT | VPX_ERROR_RESILIENT_PARTITIONS;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 1024;
    cfg.rc_undershoot_pct = 95;
    cfg.rc_overshoot_pct = 5;
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.kf_mode = VPX_KF_DISABLED;
    cfg.kf_min_dist = 0;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0))
    {
        state.SkipWithError("vpx_codec_enc_init failed");
        return;
    }
    vpx_codec_control(&codec, VP8E_SET_STATIC_THRESHOLD, 1000);
    vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, 1200);
    vpx_codec_control(&codec, VP8E_SET_TUNING, 0);
    vpx_codec_control(&codec, VP8E_SET_ENABLEAUTOALTREF, 1);
    vpx_codec_control(&codec, VP8E_SET_SCREEN_CONTENT_MODE, 0);
    uint64_t bytes = 0;
    int64_t n = 0;
    for (auto _ : state)
    {
        ++n;
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(frames[n % kFrames].data()));
        vpx_codec_encode(&codec, &image, n, 40, n == 1 ? VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_REF_LAST : 0,
                         VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        if (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&codec, &iter))
            bytes += p->data.frame.sz;
    }
    vpx_codec_destroy(&codec);
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Ours_SendChain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(6);
BENCHMARK(BM_Bare_VpxEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(6);

// Prints our wall time per frame beside the bare calls' (fastest and median repetition).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ours = times_["BM_Ours_SendChain"];
        auto bare = times_["BM_Bare_VpxEncode"];
        if (ours.empty() || bare.empty())
            return;
        std::sort(ours.begin(), ours.end());
        std::sort(bare.begin(), bare.end());
        std::printf("\n720p frame, wall time: ours %.2f ms, bare vpx_codec_encode %.2f ms; ours / bare: %.3f fastest, "
                    "%.3f median of %zu\n",
                    ours.front(), bare.front(), ours.front() / bare.front(),
                    ours[ours.size() / 2] / bare[bare.size() / 2], ours.size());
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
