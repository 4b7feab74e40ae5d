// The incoming video path for a 1280x720 VP8 stream shown at 640x360: our
// Video::VP8RTPCollector (chunks in) -> Video::Decoder (RGB32) -> Video::Resizer -> JB::JB,
// with one pull per frame, beside bare vpx_codec_decode + libyuv I420ToARGB + ARGBScale
// on the same frames in the same run. Figures are wall time per frame (the decoder runs
// worker threads). Each path runs alone once for the table, then both run in turns frame
// by frame; the summary gives the paired times and ours as a multiple of the bare calls.

#include "media/JB.h"
#include "media/Resizer.h"
#include "media/Resolution.h"
#include "media/VP8RTPCollector.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoDecoder.h"

#include "bench/PairedRun.h"
#include "bench/PanningScene.h"
#include "bench/TurnsReporter.h"

#include "app/CRC32.h"
#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kOutW = 640;
constexpr int kOutH = 360;
constexpr int kFrames = 50;

struct EncodedFrame
{
    std::vector<uint8_t> data;
    uint32_t crc = 0;
};

// Fifty VP8 frames of a panning, smoothly shaded scene at 1024 kbit/s, the first a key
// frame, so the stream can be decoded in a loop.
const std::vector<EncodedFrame>& Stream()
{
    static const auto stream = [] {
        const tqbench::PanningScene scene(kW, kH);
        vpx_codec_enc_cfg_t cfg;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
        cfg.g_threads = 4;
        cfg.g_w = kW;
        cfg.g_h = kH;
        cfg.g_timebase = {1, 25};
        cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT | VPX_ERROR_RESILIENT_PARTITIONS;
        cfg.g_lag_in_frames = 0;
        cfg.rc_end_usage = VPX_CBR;
        cfg.rc_target_bitrate = 1024;
        cfg.kf_mode = VPX_KF_DISABLED;
        vpx_codec_ctx_t codec;
        vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0);
        std::vector<uint8_t> frame(kW * kH * 3 / 2);
        std::vector<EncodedFrame> out;
        for (int n = 0; n < kFrames; ++n)
        {
            scene.Frame(n, frame.data());
            vpx_image_t image;
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, kW, kH, 1, frame.data());
            vpx_codec_encode(&codec, &image, n, 1, n == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY);
            vpx_codec_iter_t iter = nullptr;
            const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&codec, &iter);
            EncodedFrame f;
            f.data.assign(static_cast<const uint8_t*>(p->data.frame.buf),
                          static_cast<const uint8_t*>(p->data.frame.buf) + p->data.frame.sz);
            f.crc = Common::crc32(0, f.data.data(), static_cast<uint32_t>(f.data.size()));
            out.push_back(std::move(f));
        }
        vpx_codec_destroy(&codec);
        return out;
    }();
    return stream;
}

// Our chain: chunks of each frame into the collector, decoder to RGB32, resizer, jitter
// buffer, and one pull per frame.
struct Ours
{
    Common::TimeMeter meter;
    JB::JB jb{meter};
    Video::Resizer resizer;
    Video::Decoder decoder;
    Video::VP8RTPCollector collector;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(1 + Video::VP8_CHUNK_DATA_SIZE);
    Transport::RTPPacket::RTPHeader h;
    Transport::OwnedRTPPacket out;
    uint16_t sequence = 0;
    uint16_t frameNumber = 0;
    uint64_t shown = 0;
    Ours()
    {
        jb.Start(JB::Video, "bench");
        resizer.SetResolution(Video::rHD);
        resizer.SetSize(kOutW, kOutH);
        resizer.SetReceiver(&jb);
        resizer.Start();
        decoder.SetReceiver(&resizer);
        decoder.SetResolution(Video::rHD);
        decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
        collector.SetReceiver(&decoder);
        h.extension_ = 1;
        h.extension_length_ = 2;
    }
    bool Ok() { return decoder.IsStarted() && resizer.IsRunning(); }
    void Step(const EncodedFrame& f)
    {
        ++frameNumber;
        h.extension_word1_ = f.crc;
        h.extension_word2_ = frameNumber;
        h.timestamp_ = 40u * frameNumber;
        const uint32_t length = static_cast<uint32_t>(f.data.size());
        for (uint32_t offset = 0; offset < length; offset += Video::VP8_CHUNK_DATA_SIZE)
        {
            const uint32_t n = std::min(length - offset, Video::VP8_CHUNK_DATA_SIZE);
            chunk[0] = offset == 0 ? Video::VP8_DESCRIPTOR_START : 0;
            std::memcpy(chunk.data() + 1, f.data.data() + offset, n);
            h.sequence_number_ = ++sequence;
            collector.Send(Transport::RTPPacket(h, chunk.data(), n + 1), nullptr);
        }
        jb.GetFrame(out);
        shown += out.size_ != 0;
    }
    // The collector holds each frame back until the next one begins.
    bool AllShown(uint64_t frames) const { return shown + 1 >= frames; }
};

// The bare calls: libvpx decoding as ours is configured, libyuv conversion and scaling.
struct Bare
{
    vpx_codec_ctx_t codec{};
    bool ok = false;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kW * kH * 4);
    std::vector<uint8_t> scaled = std::vector<uint8_t>(kOutW * kOutH * 4);
    Bare()
    {
        vpx_codec_dec_cfg_t cfg{3, kW, kH};
        ok = vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC) == VPX_CODEC_OK;
    }
    ~Bare()
    {
        if (ok)
            vpx_codec_destroy(&codec);
    }
    bool Ok() const { return ok; }
    void Step(const EncodedFrame& f)
    {
        vpx_codec_decode(&codec, f.data.data(), static_cast<unsigned>(f.data.size()), nullptr, 0);
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&codec, &iter))
        {
            libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                               img->stride[2], rgb.data(), kW * 4, kW, kH);
            libyuv::ARGBScale(rgb.data(), kW * 4, kW, kH, scaled.data(), kOutW * 4, kOutW, kOutH,
                              libyuv::kFilterBilinear);
        }
        benchmark::DoNotOptimize(scaled.data());
    }
    bool AllShown(uint64_t) const { return true; }
};

template <typename Path>
void RunAlone(benchmark::State& state)
{
    const auto& stream = Stream();
    Path path;
    if (!path.Ok())
    {
        state.SkipWithError("stages did not start");
        return;
    }
    tqbench::RunAlone(state, [&](size_t i) { path.Step(stream[i % kFrames]); });
    if (!path.AllShown(state.iterations()))
        state.SkipWithError("frames were lost");
}

void BM_Ours_ReceiveChain(benchmark::State& state)
{
    RunAlone<Ours>(state);
}
void BM_Bare_DecodeConvertScale(benchmark::State& state)
{
    RunAlone<Bare>(state);
}

// Both frame by frame in turns, each frame timed on the steady clock.
void BM_Paired(benchmark::State& state)
{
    const auto& stream = Stream();
    Ours ours;
    Bare bare;
    if (!ours.Ok() || !bare.Ok())
    {
        state.SkipWithError("stages did not start");
        return;
    }
    tqbench::RunInTurns(
        state, tqbench::SteadySeconds, [&](size_t i) { ours.Step(stream[i % kFrames]); },
        [&](size_t i) { bare.Step(stream[i % kFrames]); });
    if (!ours.AllShown(state.iterations()))
        state.SkipWithError("frames were lost");
}

BENCHMARK(BM_Ours_ReceiveChain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Bare_DecodeConvertScale)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(8);

} // namespace

int main(int argc, char** argv)
{
    tqbench::TurnsReporter reporter("Collector + decoder + resizer + jitter buffer vs bare decode + convert + scale",
                                    "per 720p frame shown at 640x360");
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
