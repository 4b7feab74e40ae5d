// The outgoing video path for 1280x720 I420 frames: our Video::Encoder (VP8) ->
// Video::VP8RTPSplitter (no pacing) -> Crypto::Encryptor -> a null sink, beside bare
// vpx_codec_encode calls with the same settings on the same frames in the same run.
// Figures are wall time per frame (the encoder runs worker threads). Each path runs alone
// once for the table, then both run in turns frame by frame; the summary gives the paired
// times and ours as a multiple of the bare calls.

#include "media/Encryptor.h"
#include "media/Resolution.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoEncoder.h"

#include "bench/PairedRun.h"
#include "bench/PanningScene.h"
#include "bench/TurnsReporter.h"

#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include "bench/BareVP8Encoder.h"
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cstdio>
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
        const tqbench::PanningScene scene(kW, kH);
        std::vector<std::vector<uint8_t>> out(kFrames, std::vector<uint8_t>(kFrameBytes));
        uint32_t s = 1;
        for (int n = 0; n < kFrames; ++n)
        {
            uint8_t* fy = out[n].data();
            scene.Frame(n, fy);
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

// Our chain: encoder facade, splitter without pacing, encryptor, null sink.
struct Ours
{
    NullSink sink;
    Crypto::Encryptor encryptor;
    Video::VP8RTPSplitter splitter;
    Video::Encoder encoder;
    Transport::RTPPacket::RTPHeader h;
    uint16_t n = 0;
    Ours()
    {
        encryptor.SetReceiver(&sink);
        encryptor.Start("8f2c4e6a1b3d5f7092a4c6e8f0b2d4f61357a9cbed0f2468ace013579bdf0246");
        splitter.SetPacing(std::chrono::microseconds(0)); // pacing is a sleep, not work
        splitter.SetReceiver(&encryptor);
        encoder.SetReceiver(&splitter);
        encoder.SetResolution(Video::rHD);
        encoder.Start(Video::CodecType::VP8);
        h.payload_type_ = Transport::I420;
    }
    bool Ok() { return encoder.IsStarted(); }
    uint64_t Bytes() const { return sink.bytes; }
    void Step(const std::vector<uint8_t>& frame)
    {
        h.sequence_number_ = ++n;
        h.timestamp_ = 40u * n;
        encoder.Send(Transport::RTPPacket(h, frame.data(), kFrameBytes), nullptr);
    }
};

// The bare calls: libvpx configured as our encoder configures it.
struct Bare
{
    vpx_codec_ctx_t codec{};
    bool ok = false;
    uint64_t bytes = 0;
    int64_t n = 0;
    Bare()
    {
        ok = bench::InitBareVP8Encoder(codec, {kW, kH, 1024, VPX_KF_DISABLED, 0, false});
    }
    ~Bare()
    {
        if (ok)
            vpx_codec_destroy(&codec);
    }
    bool Ok() const { return ok; }
    uint64_t Bytes() const { return bytes; }
    void Step(const std::vector<uint8_t>& frame)
    {
        ++n;
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(frame.data()));
        vpx_codec_encode(&codec, &image, n, 40, n == 1 ? VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_REF_LAST : 0,
                         VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        if (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&codec, &iter))
            bytes += p->data.frame.sz;
    }
};

template <typename Path>
void RunAlone(benchmark::State& state)
{
    const auto& frames = Frames();
    Path path;
    if (!path.Ok())
    {
        state.SkipWithError("encoder did not start");
        return;
    }
    tqbench::RunAlone(state, [&](size_t i) { path.Step(frames[i % kFrames]); });
    state.counters["bytes_per_frame"] = static_cast<double>(path.Bytes()) / static_cast<double>(state.iterations());
}

void BM_Ours_SendChain(benchmark::State& state)
{
    RunAlone<Ours>(state);
}
void BM_Bare_VpxEncode(benchmark::State& state)
{
    RunAlone<Bare>(state);
}

// Both frame by frame in turns, each frame timed on the steady clock.
void BM_Paired(benchmark::State& state)
{
    const auto& frames = Frames();
    Ours ours;
    Bare bare;
    if (!ours.Ok() || !bare.Ok())
    {
        state.SkipWithError("encoder did not start");
        return;
    }
    tqbench::RunInTurns(
        state, tqbench::SteadySeconds, [&](size_t i) { ours.Step(frames[i % kFrames]); },
        [&](size_t i) { bare.Step(frames[i % kFrames]); });
}

BENCHMARK(BM_Ours_SendChain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Bare_VpxEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(8);

} // namespace

int main(int argc, char** argv)
{
    tqbench::TurnsReporter reporter("Encoder + splitter + encryptor vs bare vpx_codec_encode", "per 720p frame");
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
