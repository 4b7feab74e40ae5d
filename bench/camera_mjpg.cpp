// Camera capture of Motion JPEG at 1280x720: time per frame of Camera::Camera running
// flat out on a replayed driver (dequeue, TurboJPEG decode with the fast DCT into
// blue-green-red, libyuv conversion to I420, hand-off to a sink, on its own thread; its
// pacing skipped by a jumping clock), beside bare tjDecompress2 + RGB24ToI420 calls on the
// same frames in the same run. The summary prints ours over the bare calls' time.

#include "devices/Camera.h"
#include "media/Resolution.h"

#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "bench/CaptureBench.h"
#include "bench/PanningScene.h"
#include "bench/RatioReporter.h"
#include "tests/support/FakeV4L2.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstdio>
#include <vector>

namespace
{

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 25;

// A panning scene as a camera would send it: JPEG, 4:2:2, quality 85.
const std::vector<std::vector<uint8_t>>& Jpegs()
{
    static const auto jpegs = [] {
        const tqbench::PanningScene scene(kW, kH);
        std::vector<uint8_t> i420(size_t(kW) * kH * 3 / 2);
        std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
        std::vector<std::vector<uint8_t>> out;
        tjhandle handle = tjInitCompress();
        for (int n = 0; n < kFrames; ++n)
        {
            scene.Frame(n, i420.data());
            uint8_t* y = i420.data();
            libyuv::I420ToRGB24(y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4, kW / 2, bgr.data(), kW * 3, kW, kH);
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(handle, bgr.data(), kW, kW * 3, kH, TJPF_BGR, &jpeg, &size, TJSAMP_422, 85, 0);
            out.emplace_back(jpeg, jpeg + size);
            tjFree(jpeg);
        }
        tjDestroy(handle);
        return out;
    }();
    return jpegs;
}

void BM_Ours_CameraMJPG(benchmark::State& state)
{
    const auto& jpegs = Jpegs();
    tqtest::VirtualCaptureClock pace;
    tqtest::FakeV4L2 driver(&pace);
    tqtest::FakeV4L2::Node node;
    node.formats = {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{kW, kH}}}};
    driver.AddNode("/dev/video0", node);
    driver.SetFrames([&](uint64_t n) { return jpegs[n % kFrames]; });
    Common::TimeMeter clock;
    tqbench::FrameWaiter sink;
    Camera::Camera camera(clock, sink, driver, pace);
    camera.SetDevice(Client::Device{Proto::DeviceType::Camera, "Bench Cam", "/dev/video0", {}});
    camera.SetResolution(Video::GetResolution({kW, kH}));
    camera.Start(Video::ColorSpace::MJPG, 1, 1);
    sink.Next();
    for (auto _ : state)
        sink.Next();
    camera.Stop();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Bare_TurboJPEG_RGB24ToI420(benchmark::State& state)
{
    const auto& jpegs = Jpegs();
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
    std::vector<uint8_t> frame(size_t(kW) * kH * 3 / 2);
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& jpeg = jpegs[i++ % kFrames];
        tjDecompress2(handle, jpeg.data(), jpeg.size(), bgr.data(), kW, kW * 3, kH, TJPF_BGR, TJFLAG_FASTDCT);
        uint8_t* y = frame.data();
        libyuv::RGB24ToI420(bgr.data(), kW * 3, y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4, kW / 2, kW, kH);
        benchmark::DoNotOptimize(frame.data());
    }
    tjDestroy(handle);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Ours_CameraMJPG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(6);
BENCHMARK(BM_Bare_TurboJPEG_RGB24ToI420)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(6);

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    // Repetitions of ours and of the reference take turns, so load from other work on the
    // machine weighs on both alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    tqbench::RatioReporter reporter(
        {{"1280x720 MJPG: Camera / bare tjDecompress2 + RGB24ToI420, time per frame", "BM_Ours_CameraMJPG",
          "BM_Bare_TurboJPEG_RGB24ToI420"}},
        [] {
            size_t bytes = 0;
            for (const auto& j : Jpegs())
                bytes += j.size();
            std::printf("%d JPEG frames of %zu bytes on average\n", kFrames, bytes / kFrames);
        });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
