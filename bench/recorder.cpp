// The conference recorder's writer thread with four recorded streams (four 1280x720
// cameras, four voices): each 20 ms tick mixes and encodes the sound (Opus) and writes it,
// every second tick also composes the picture, converts it to I420, encodes it (720p VP8)
// and writes it; beside it, the bare libvpx and libopus calls on the same composed
// pictures and the same sound, in the same run, tick by tick in turns. The figures are
// wall time per tick and the worst tick of each path against the 20 ms budget. A second
// benchmark records sixteen streams for two seconds and reports the memory it took.
//
// The writer thread runs on a clock the benchmark advances, so each tick is timed from
// the moment it falls due to the moment the thread sleeps again; pictures and sound are
// handed in between ticks, as the receive threads would.

#include "media/RendererPositioner.h"
#include "media/Recorder.h"
#include "media/Resizer.h"
#include "media/Resolution.h"
#include "media/VideoMixer.h"

#include "bench/PairedRun.h"
#include "bench/PanningScene.h"
#include "bench/TurnsReporter.h"
#include "tests/support/ManualTickClock.h"

#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <opus.h>
#include "bench/BareVP8Encoder.h"
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 50;
constexpr int kStreams = 4;
constexpr size_t kPcmSamples = 960 * 2;

// Camera pictures of the panning scene as the decoder hands them over (RGB32), each stream
// a few frames apart so the four tiles differ.
const std::vector<std::vector<uint8_t>>& Pictures()
{
    static const auto pictures = [] {
        const tqbench::PanningScene scene(kW, kH);
        std::vector<uint8_t> i420(kW * kH * 3 / 2);
        std::vector<std::vector<uint8_t>> out(kFrames, std::vector<uint8_t>(kW * kH * 4));
        for (int n = 0; n < kFrames; ++n)
        {
            scene.Frame(n, i420.data());
            libyuv::I420ToARGB(i420.data(), kW, i420.data() + kW * kH, kW / 2, i420.data() + kW * kH * 5 / 4, kW / 2,
                               out[n].data(), kW * 4, kW, kH);
        }
        return out;
    }();
    return pictures;
}

// 20 ms of a different tone per stream, stereo.
const std::vector<std::vector<int16_t>>& Voices()
{
    static const auto voices = [] {
        std::vector<std::vector<int16_t>> out(kStreams, std::vector<int16_t>(kPcmSamples));
        for (int s = 0; s < kStreams; ++s)
            for (size_t i = 0; i < kPcmSamples / 2; ++i)
            {
                const auto v = static_cast<int16_t>(4000 * std::sin(2 * M_PI * (220.0 * (s + 1)) * i / 48000.0));
                out[s][2 * i] = v;
                out[s][2 * i + 1] = v;
            }
        return out;
    }();
    return voices;
}

// The composed pictures the recorder encodes, built once with the same layout, scaling and
// copy, as I420: what the bare encoder is given.
const std::vector<std::vector<uint8_t>>& ComposedI420()
{
    static const auto composed = [] {
        Video::RendererPositioner layout({0, 0, kW, kH}, Video::BigSpeakerGrid);
        layout.Update(std::vector<unsigned>(kStreams, Video::rHD));
        std::vector<std::vector<uint8_t>> out(kFrames, std::vector<uint8_t>(kW * kH * 3 / 2));
        std::vector<uint8_t> rgb(kW * kH * 4);
        Video::Resizer resizer;
        resizer.SetResolution(Video::rHD);
        resizer.Start();
        for (int n = 0; n < kFrames; ++n)
        {
            std::fill(rgb.begin(), rgb.end(), 0);
            for (int s = 0; s < kStreams; ++s)
            {
                const lyr::rect r = layout.GetRendererPos(s);
                const uint8_t* tile =
                    resizer.Resize(Pictures()[(n + 7 * s) % kFrames].data(), kW, kH, r.width(), r.height());
                Video::BlitRGB32_AVX(tile, r.width(), r.height(), r.width() * 4, rgb.data(), kW, kH, kW * 4, r.left,
                                     r.top);
            }
            uint8_t* y = out[n].data();
            libyuv::ARGBToI420(rgb.data(), kW * 4, y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4, kW / 2, kW, kH);
        }
        return out;
    }();
    return composed;
}

long ReadStatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/tq_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Our recorder, driven tick by tick.
struct Ours
{
    std::shared_ptr<tqtest::ManualTickClock> clock = std::make_shared<tqtest::ManualTickClock>();
    Recorder::Recorder recorder{clock};
    std::string path;
    size_t tick = 0;
    int streams;

    explicit Ours(int streamCount, const char* name) : path(TempPath(name)), streams(streamCount)
    {
        if (!recorder.Start(path, false))
            return;
        for (int s = 0; s < streams; ++s)
        {
            recorder.AddVideo(100 + s, s, Video::rHD, false);
            recorder.AddAudio(200 + s, s);
        }
    }
    ~Ours()
    {
        recorder.Stop();
        ::unlink(recorder.FilePath().c_str());
    }
    bool Ok() const { return recorder.IsStarted(); }

    // What the receive threads hand over before a tick; not part of the tick.
    void Feed()
    {
        Transport::RTPPacket::RTPHeader h;
        for (int s = 0; s < streams; ++s)
        {
            h.payload_type_ = Transport::PCM;
            h.ssrc_ = 200 + s;
            const auto& voice = Voices()[s % kStreams];
            recorder.Send(Transport::RTPPacket(h, reinterpret_cast<const uint8_t*>(voice.data()), kPcmSamples * 2),
                          nullptr);
            if (tick % 2 == 1)
            {
                h.payload_type_ = Transport::RGB32;
                h.ssrc_ = 100 + s;
                const auto& picture = Pictures()[(tick / 2 + 7 * s) % kFrames];
                recorder.Send(Transport::RTPPacket(h, picture.data(), kW * kH * 4), nullptr);
            }
        }
    }
    // One tick: from the moment it falls due until the writer sleeps again.
    double Tick()
    {
        Feed();
        const double t0 = tqbench::SteadySeconds();
        clock->Advance(Recorder::Recorder::TickNs);
        ++tick;
        return tqbench::SteadySeconds() - t0;
    }
};

// The bare calls on the same sound and composed pictures: libopus and libvpx configured as
// our encoders configure them.
struct Bare
{
    OpusEncoder* opus = nullptr;
    vpx_codec_ctx_t codec{};
    bool vpxOk = false;
    std::vector<uint8_t> packet = std::vector<uint8_t>(4000);
    std::vector<int16_t> mix = std::vector<int16_t>(kPcmSamples);
    size_t tick = 0;
    int64_t frame = 0;

    Bare()
    {
        int error = 0;
        opus = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
        if (opus)
        {
            opus_encoder_ctl(opus, OPUS_SET_BITRATE(30000));
            opus_encoder_ctl(opus, OPUS_SET_INBAND_FEC(1));
            opus_encoder_ctl(opus, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
            opus_encoder_ctl(opus, OPUS_SET_PACKET_LOSS_PERC(0));
            opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(10));
        }
        vpxOk = bench::InitBareVP8Encoder(codec, {kW, kH, 1024, VPX_KF_AUTO, 50, false});
        for (int s = 0; s < kStreams; ++s)
            for (size_t i = 0; i < kPcmSamples; ++i)
                mix[i] = static_cast<int16_t>(mix[i] + Voices()[s][i]);
    }
    ~Bare()
    {
        if (opus)
            opus_encoder_destroy(opus);
        if (vpxOk)
            vpx_codec_destroy(&codec);
    }
    bool Ok() const { return opus && vpxOk; }

    double Tick()
    {
        const double t0 = tqbench::SteadySeconds();
        benchmark::DoNotOptimize(opus_encode(opus, mix.data(), 960, packet.data(), static_cast<int>(packet.size())));
        if (tick % 2 == 1)
        {
            ++frame;
            vpx_image_t image;
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, kW, kH, 1,
                         const_cast<uint8_t*>(ComposedI420()[(tick / 2) % kFrames].data()));
            vpx_codec_encode(&codec, &image, frame, 40, frame == 1 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
            vpx_codec_iter_t iter = nullptr;
            benchmark::DoNotOptimize(vpx_codec_get_cx_data(&codec, &iter));
        }
        ++tick;
        return tqbench::SteadySeconds() - t0;
    }
};

double g_oursWorst = 0;
double g_bareWorst = 0;
long g_rss1 = -1;
long g_rss16 = -1;
long g_vm1 = -1;
long g_vm16 = -1;

// Both paths tick by tick in turns, two ticks (one picture) per turn, the order swapped
// every turn so that a busy machine weighs on both alike.
void BM_RecorderTick_Paired(benchmark::State& state)
{
    ComposedI420();
    Ours ours(kStreams, "paired.mkv");
    Bare bare;
    if (!ours.Ok() || !bare.Ok())
    {
        state.SkipWithError("recorder or encoders did not start");
        return;
    }
    // Past the jitter buffers' first fill and the first key frame.
    for (int i = 0; i < 10; ++i)
    {
        ours.Tick();
        bare.Tick();
    }
    double oursS = 0;
    double bareS = 0;
    double oursWorst = 0;
    double bareWorst = 0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool runOurs = (turn == 0) == oursFirst;
            for (int t = 0; t < 2; ++t)
            {
                const double s = runOurs ? ours.Tick() : bare.Tick();
                (runOurs ? oursS : bareS) += s;
                double& worst = runOurs ? oursWorst : bareWorst;
                worst = std::max(worst, s);
            }
        }
        oursFirst = !oursFirst;
    }
    const double ticks = 2.0 * double(state.iterations());
    state.counters["ours_us"] = oursS / ticks * 1e6;
    state.counters["bare_us"] = bareS / ticks * 1e6;
    state.counters["ratio"] = oursS / bareS;
    state.counters["worst_ms"] = oursWorst * 1e3;
    state.counters["bare_worst_ms"] = bareWorst * 1e3;
    g_oursWorst = std::max(g_oursWorst, oursWorst);
    g_bareWorst = std::max(g_bareWorst, bareWorst);
}

// Memory a recording takes with `streams` streams after two seconds of pictures and
// sound. Measured in a child process of its own, so that memory freed by earlier runs and
// kept by the allocator cannot hide what this one takes.
long RecordAndMeasure(int streams, long* vmGrowth)
{
    Pictures();
    Voices();
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        long result[2] = {-1, -1};
        const long before = ReadStatusKb("VmRSS");
        const long vmBefore = ReadStatusKb("VmSize");
        {
            Ours ours(streams, "rss.mkv");
            if (ours.Ok())
            {
                for (int i = 0; i < 100; ++i)
                    ours.Tick();
                result[0] = ReadStatusKb("VmRSS") - before;
                result[1] = ReadStatusKb("VmSize") - vmBefore;
            }
        }
        const ssize_t written = ::write(fds[1], result, sizeof result);
        ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(fds[1]);
    long result[2] = {-1, -1};
    if (child > 0)
    {
        if (::read(fds[0], result, sizeof result) != static_cast<ssize_t>(sizeof result))
            result[0] = result[1] = -1;
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(fds[0]);
    if (vmGrowth)
        *vmGrowth = result[1];
    return result[0];
}

void BM_RecorderMemory(benchmark::State& state)
{
    for (auto _ : state)
    {
        g_rss1 = RecordAndMeasure(1, &g_vm1);
        g_rss16 = RecordAndMeasure(16, &g_vm16);
    }
    state.counters["rss_1_MB"] = g_rss1 / 1024.0;
    state.counters["rss_16_MB"] = g_rss16 / 1024.0;
}

// Memory first: the child processes it forks start with no recorder threads running.
BENCHMARK(BM_RecorderMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RecorderTick_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(6);

} // namespace

int main(int argc, char** argv)
{
    tqbench::TurnsReporter reporter = tqbench::TurnsReporter::RealTime(
        "Recorder tick with 4 streams (compose, convert, 720p VP8, Opus, mux) vs bare VP8 + Opus encode",
        "per 20 ms tick", 20000);
    tqbench::RunBenchmarks(argc, argv, reporter);
    std::printf("worst tick: ours %.2f ms, bare encode %.2f ms, of a 20 ms budget (ours %.0f %%)\n", g_oursWorst * 1e3,
                g_bareWorst * 1e3, g_oursWorst * 1e3 / 20 * 100);
    if (g_rss16 >= 0)
        std::printf("memory a recording takes after 2 s: resident 1 stream %.1f MB, 16 streams %.1f MB; "
                    "address space 1 stream %.1f MB, 16 streams %.1f MB\n",
                    g_rss1 / 1024.0, g_rss16 / 1024.0, g_vm1 / 1024.0, g_vm16 / 1024.0);
    return 0;
}
