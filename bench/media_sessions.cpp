// Glass-to-glass latency of the video sessions on loopback: a colour painted on a 1280x720
// Xvfb screen until a renderer's tile-sized frame shows it, through capture video session,
// the test media relay and a renderer video session (ours), beside the same screen shown
// by the user's own renderer from the capture session's preview, without codec or network
// (the reference, measured in the same run). Both include the capture interval (40 ms at
// 25 frames a second); the tile is polled every millisecond instead of every 40 ms.

#include "devices/CaptureVideoSession.h"
#include "devices/RendererVideoSession.h"

#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "media/Resolution.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr unsigned kAuthor = 11;
constexpr unsigned kReceiver = 22;
constexpr int kTileW = 640;
constexpr int kTileH = 360;

struct Scene
{
    tqtest::XvfbDisplay xvfb{"1280x720x24"};
    Display* painter = nullptr;
    tqtest::TestMediaRelay relay;
    Common::TimeMeter clock;
    std::shared_ptr<CaptureSession::CaptureVideoSession> capture;
    std::shared_ptr<RendererSession::RendererVideoSession> remote;
    std::shared_ptr<RendererSession::RendererVideoSession> own;

    Scene()
    {
        ::setenv("DISPLAY", xvfb.name().c_str(), 1);
        painter = XOpenDisplay(xvfb.name().c_str());
        Paint(0x000000);
        relay.Route(kReceiver, kAuthor);
        capture = std::make_shared<CaptureSession::CaptureVideoSession>(clock);
        capture->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capture->SetResolution(Video::rHD);
        capture->SetRTPParams("127.0.0.1", relay.Port());
        remote = std::make_shared<RendererSession::RendererVideoSession>(clock);
        remote->SetDeviceType(Proto::DeviceType::Demonstration);
        remote->SetResolution(Video::rHD);
        remote->SetTileSize(kTileW, kTileH);
        remote->SetRTPParams("127.0.0.1", relay.Port());
        remote->Start(kReceiver, kAuthor, 1, kKey);
        own = std::make_shared<RendererSession::RendererVideoSession>(clock);
        own->SetMy(true);
        own->SetDeviceType(Proto::DeviceType::Demonstration);
        own->SetResolution(Video::rHD);
        own->SetTileSize(kTileW, kTileH);
        capture->Start(kAuthor, Video::ColorSpace::I420, 1, kKey);
        own->SetLocalCVS(capture);
        own->Start(kReceiver + 1, kAuthor, 1, kKey);
    }
    ~Scene()
    {
        own->Stop();
        remote->Stop();
        capture->Stop();
        if (painter)
            XCloseDisplay(painter);
    }
    void Paint(unsigned long rgb)
    {
        const Window root = DefaultRootWindow(painter);
        GC gc = XCreateGC(painter, root, 0, nullptr);
        XSetForeground(painter, gc, rgb);
        XFillRectangle(painter, root, gc, 0, 0, 1280, 720);
        XSync(painter, False);
        XFreeGC(painter, gc);
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

bool Shows(const Transport::OwnedRTPPacket& f, unsigned long rgb)
{
    if (f.size_ != static_cast<uint32_t>(kTileW * kTileH * 4))
        return false;
    const uint8_t* p = f.Data() + (static_cast<size_t>(kTileH / 2) * kTileW + kTileW / 2) * 4;
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::abs(p[2] - r) < 48 && std::abs(p[1] - g) < 48 && std::abs(p[0] - b) < 48;
}

// Paints alternating colours; each iteration's time is paint to the first pulled frame
// that shows the colour. Medians and 99th percentiles go into the counters.
void Run(benchmark::State& state, RendererSession::RendererVideoSession& tile)
{
    Scene& scene = TheScene();
    static const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::vector<double> ms;
    Transport::OwnedRTPPacket frame;
    size_t i = 0;
    for (auto _ : state)
    {
        const unsigned long colour = colours[i++ % 4];
        // Settle on the previous colour first, so the next change starts from a quiet stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (tile.GetJB()->GetQueueSize() > 0)
            tile.GetFrame(frame);
        const auto t0 = Clock::now();
        scene.Paint(colour);
        bool seen = false;
        while (!seen && Clock::now() - t0 < std::chrono::seconds(5))
        {
            tile.GetFrame(frame);
            seen = Shows(frame, colour);
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(took);
        ms.push_back(took * 1000);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_Ours_CaptureRelayRenderer(benchmark::State& state)
{
    Run(state, *TheScene().remote);
}

void BM_Ref_OwnPreview(benchmark::State& state)
{
    Run(state, *TheScene().own);
}

BENCHMARK(BM_Ours_CaptureRelayRenderer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Ref_OwnPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    TheScene();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
