// CPU per 720p frame of a four-party conference as one client carries it: our capture
// video session (1280x720 screen -> VP8 -> chunks -> encryption -> UDP) and three renderer
// video sessions (UDP -> decryption -> collector -> decoder -> resizer -> jitter buffer,
// pulled like a 640x360 tile), through the test media relay on loopback, beside the bare
// calls of the same work in the same run: XGetImage + libyuv ARGBToI420 + vpx_codec_encode
// configured as our encoder, and three times vpx_codec_decode + I420ToARGB + ARGBScale.
//
// The figures are CPU time of this process (every thread) per conference frame, so the
// relay and the painter of the moving picture run in a helper process, and Xvfb in its own:
// neither is counted. Both paths grab the same panning picture (painted 25 times a second)
// and run in turns of 25 frames, the order turned every round. "Ours" counts the frames that
// reached all three tiles; the capture session is paused outside its turns. The summary
// gives ours beside the whole floor (screen grab included, as our capture does it) and
// beside the codec floor alone (encode + 3 x decode/convert/scale). The sessions' threads
// are alive in the floor's turns too; what they cost while waiting is printed ("idle_us",
// CPU per 40 ms with both paths at rest) and is small beside a frame.
//
// The screen capturer pauses 40 ms after each frame has left its chain, so its frames are
// 40 ms plus a grab and an encode apart and each carries the motion of that longer gap;
// a floor that grabbed on a steady 25-a-second clock would encode smaller changes and so
// less work per frame. The floor therefore paces itself the same way (40 ms after each
// step). The floor on the steady clock is still run in a turn of its own and printed beside
// it, and so is a floor whose three decode/convert/scale chains run on three threads at
// once, as the three receive threads do (they share memory bandwidth and caches).

#include "devices/CaptureVideoSession.h"
#include "devices/RendererVideoSession.h"

#include "bench/PairedRun.h"
#include "bench/PanningScene.h"
#include "bench/TurnsReporter.h"

#include "app/TimeMeter.h"
#include "media/CodecThreads.h"
#include "media/Resolution.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/XvfbDisplay.h"
#include "transport/OwnedRTPPacket.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "bench/BareVP8Encoder.h"
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr unsigned kAuthor = 11;
constexpr unsigned kReceiver = 22; // the three tiles are 22, 23 and 24
constexpr int kTiles = 3;
constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kTileW = 640;
constexpr int kTileH = 360;
constexpr int kTurnFrames = 25;
constexpr auto kFrameInterval = std::chrono::milliseconds(40);

double ProcessSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// --- the helper process: Xvfb, the relay and the painter ---------------------------------

// Paints the panning picture on the screen 25 times a second until the benchmark closes
// its end of `link`.
void Paint(const std::string& display_name, int link)
{
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return;
    const tqbench::PanningScene scene(kW, kH);
    std::vector<uint8_t> i420(kW * kH * 3 / 2);
    std::vector<char> argb(static_cast<size_t>(kW) * kH * 4);
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 argb.data(), kW, kH, 32, kW * 4);
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    auto next = Clock::now();
    for (int n = 0;; ++n)
    {
        scene.Frame(n, i420.data());
        libyuv::I420ToARGB(i420.data(), kW, i420.data() + kW * kH, kW / 2, i420.data() + kW * kH * 5 / 4, kW / 2,
                           reinterpret_cast<uint8_t*>(argb.data()), kW * 4, kW, kH);
        XPutImage(display, root, gc, image, 0, 0, 0, 0, kW, kH);
        XSync(display, False);
        next += kFrameInterval;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{link, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long>(0, wait))) != 0)
            break; // closed (or a signal): the benchmark is over
    }
    XFreeGC(display, gc);
    image->data = nullptr; // the vector owns the pixels
    XDestroyImage(image);
    XCloseDisplay(display);
}

void RunHelper(int link)
{
    {
        tqtest::XvfbDisplay xvfb{"1280x720x24"};
        tqtest::TestMediaRelay relay;
        for (int i = 0; i < kTiles; ++i)
            relay.Route(kReceiver + i, kAuthor);
        const std::string hello = std::to_string(relay.Port()) + " " + xvfb.name() + "\n";
        if (write(link, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
            return;
        Paint(xvfb.name(), link);
    }
    _exit(0);
}

struct Helper
{
    pid_t pid = -1;
    int link = -1;
    unsigned short port = 0;
    std::string display;

    // Starts the helper before this process has any thread of its own.
    bool Start()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            RunHelper(fds[1]);
            _exit(1);
        }
        close(fds[1]);
        link = fds[0];
        if (pid < 0)
            return false;
        std::string hello;
        char c = 0;
        while (read(link, &c, 1) == 1 && c != '\n')
            hello += c;
        const auto space = hello.find(' ');
        if (space == std::string::npos)
            return false;
        port = static_cast<unsigned short>(std::stoi(hello.substr(0, space)));
        display = hello.substr(space + 1);
        return true;
    }
    ~Helper()
    {
        if (link >= 0)
            close(link);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

Helper& TheHelper()
{
    static Helper helper;
    return helper;
}

// --- ours: the sessions -------------------------------------------------------------------

struct Conference
{
    Common::TimeMeter clock;
    std::shared_ptr<CaptureSession::CaptureVideoSession> capture;
    std::array<std::shared_ptr<RendererSession::RendererVideoSession>, kTiles> tiles;
    Transport::OwnedRTPPacket frame;

    explicit Conference(unsigned short port)
    {
        for (int i = 0; i < kTiles; ++i)
        {
            auto& tile = tiles[i];
            tile = std::make_shared<RendererSession::RendererVideoSession>(clock);
            tile->SetDeviceType(Proto::DeviceType::Demonstration);
            tile->SetResolution(Video::rHD);
            tile->SetTileSize(kTileW, kTileH);
            tile->SetRTPParams("127.0.0.1", port);
            tile->Start(kReceiver + i, kAuthor, 1, kKey);
        }
        capture = std::make_shared<CaptureSession::CaptureVideoSession>(clock);
        capture->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capture->SetResolution(Video::rHD);
        capture->SetRTPParams("127.0.0.1", port);
        capture->Start(kAuthor, Video::ColorSpace::I420, 1, kKey);
        capture->Pause();
    }
    ~Conference()
    {
        for (auto& tile : tiles)
            tile->Stop();
        capture->Stop();
    }

    // Pulls what each tile has queued; adds the counts to `shown`.
    void Pull(std::array<int, kTiles>& shown)
    {
        for (int i = 0; i < kTiles; ++i)
            while (tiles[i]->GetJB()->GetQueueSize() > 0)
            {
                tiles[i]->GetFrame(frame);
                shown[i] += frame.size_ == static_cast<uint32_t>(kTileW * kTileH * 4);
            }
    }

    // Waits until every tile has shown `frames` more frames, polling like a tile redraw
    // would (but more often, so the jitter buffers never drop one).
    bool Show(int frames)
    {
        std::array<int, kTiles> shown{};
        const auto limit = Clock::now() + std::chrono::seconds(10) + frames * kFrameInterval;
        while (*std::min_element(shown.begin(), shown.end()) < frames)
        {
            if (Clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Pull(shown);
        }
        return true;
    }

    // One turn: the capture resumes, the first frame reaches every tile outside the
    // measurement, then `frames` frames are timed. Returns CPU seconds, or -1 on a stall.
    double Turn(int frames)
    {
        capture->Resume();
        std::array<int, kTiles> stale{};
        Pull(stale); // what the previous turn left behind
        if (!Show(1))
            return -1;
        const double t0 = ProcessSeconds();
        const bool ok = Show(frames);
        const double spent = ProcessSeconds() - t0;
        capture->Pause();
        return ok ? spent : -1;
    }
};

// --- the floor: the bare calls ------------------------------------------------------------

struct Floor
{
    Display* display = nullptr;
    Window root = 0;
    vpx_codec_ctx_t encoder{};
    std::array<vpx_codec_ctx_t, kTiles> decoders{};
    bool ok = false;
    int64_t pts = 0;
    double grab_s = 0; // thread CPU of the screen grabs and their conversion
    std::vector<uint8_t> i420 = std::vector<uint8_t>(kW * kH * 3 / 2);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kW * kH * 4);
    std::vector<uint8_t> scaled = std::vector<uint8_t>(kTileW * kTileH * 4);

    // The concurrent variant: one thread per tile decodes, converts and scales into
    // pictures of its own, all three at once, as the renderer sessions do on their receive
    // threads. The decoders are the same three, so every variant feeds them every frame.
    struct Lane
    {
        std::vector<uint8_t> rgb = std::vector<uint8_t>(kW * kH * 4);
        std::vector<uint8_t> scaled = std::vector<uint8_t>(kTileW * kTileH * 4);
        std::thread thread;
    };
    std::array<Lane, kTiles> lanes;
    std::mutex lane_mutex;
    std::condition_variable lane_go, lane_done;
    // guarded by lane_mutex
    uint64_t generation = 0;
    int pending = 0;
    bool quit = false;
    const vpx_codec_cx_pkt_t* packet_for_lanes = nullptr;

    Floor(const std::string& display_name, int kbps)
    {
        display = XOpenDisplay(display_name.c_str());
        if (!display)
            return;
        root = DefaultRootWindow(display);
        // As our VP8 encoder sets itself up for a shared screen.
        if (!bench::InitBareVP8Encoder(encoder, {kW, kH, static_cast<unsigned>(kbps), VPX_KF_DISABLED, 0, true}))
            return;
        // As our decoder sets itself up for 720p.
        vpx_codec_dec_cfg_t dcfg{Video::CodecThreads(3), kW, kH};
        for (auto& d : decoders)
            if (vpx_codec_dec_init(&d, vpx_codec_vp8_dx(), &dcfg, VPX_CODEC_USE_POSTPROC) != VPX_CODEC_OK)
                return;
        for (int i = 0; i < kTiles; ++i)
            lanes[i].thread = std::thread([this, i] { RunLane(i); });
        ok = true;
    }

    void RunLane(int i)
    {
        uint64_t seen = 0;
        for (;;)
        {
            const vpx_codec_cx_pkt_t* packet = nullptr;
            {
                std::unique_lock lock(lane_mutex);
                lane_go.wait(lock, [&] { return quit || generation != seen; });
                if (quit)
                    return;
                seen = generation;
                packet = packet_for_lanes;
            }
            Decode(decoders[i], *packet, lanes[i].rgb.data(), lanes[i].scaled.data());
            std::lock_guard lock(lane_mutex);
            if (--pending == 0)
                lane_done.notify_one();
        }
    }

    static void Decode(vpx_codec_ctx_t& d, const vpx_codec_cx_pkt_t& packet, uint8_t* rgb, uint8_t* scaled)
    {
        vpx_codec_decode(&d, static_cast<const uint8_t*>(packet.data.frame.buf),
                         static_cast<unsigned>(packet.data.frame.sz), nullptr, 0);
        vpx_codec_iter_t out = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&d, &out))
        {
            libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                               img->stride[2], rgb, kW * 4, kW, kH);
            libyuv::ARGBScale(rgb, kW * 4, kW, kH, scaled, kTileW * 4, kTileW, kTileH, libyuv::kFilterBilinear);
        }
        benchmark::DoNotOptimize(scaled);
    }
    ~Floor()
    {
        // Only reached at exit, after a successful start (the conference's own libraries
        // are torn down the same way).
        {
            std::lock_guard lock(lane_mutex);
            quit = true;
        }
        lane_go.notify_all();
        for (auto& lane : lanes)
            if (lane.thread.joinable())
                lane.thread.join();
        if (ok)
        {
            vpx_codec_destroy(&encoder);
            for (auto& d : decoders)
                vpx_codec_destroy(&d);
        }
        if (display)
            XCloseDisplay(display);
    }

    bool Step(bool concurrent)
    {
        const double g0 = tqbench::ThreadSeconds();
        XImage* image = XGetImage(display, root, 0, 0, kW, kH, AllPlanes, ZPixmap);
        if (!image)
            return false;
        uint8_t* y = i420.data();
        uint8_t* u = y + kW * kH;
        uint8_t* v = u + kW * kH / 4;
        libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, y, kW, u, kW / 2, v,
                           kW / 2, kW, kH);
        XDestroyImage(image);
        grab_s += tqbench::ThreadSeconds() - g0;

        vpx_image_t picture;
        vpx_img_wrap(&picture, VPX_IMG_FMT_I420, kW, kH, 1, i420.data());
        const vpx_enc_frame_flags_t flags = pts == 0 ? VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_REF_LAST : 0;
        if (vpx_codec_encode(&encoder, &picture, pts++, 40, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return false;
        vpx_codec_iter_t iter = nullptr;
        const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter);
        if (!packet || packet->kind != VPX_CODEC_CX_FRAME_PKT)
            return false;
        if (!concurrent)
        {
            for (auto& d : decoders)
                Decode(d, *packet, rgb.data(), scaled.data());
            return true;
        }
        std::unique_lock lock(lane_mutex);
        packet_for_lanes = packet;
        pending = kTiles;
        ++generation;
        lane_go.notify_all();
        lane_done.wait(lock, [&] { return pending == 0; });
        return true;
    }

    // One turn: `frames` frames, each step followed by the screen capturer's 40 ms pause,
    // or (`steady`) one step every 40 ms; the three decodes one after another, or
    // (`concurrent`) on the three lanes at once. Returns CPU seconds, or -1.
    double Turn(int frames, bool steady = false, bool concurrent = false)
    {
        const double t0 = ProcessSeconds();
        auto next = Clock::now();
        for (int n = 0; n < frames; ++n)
        {
            if (!Step(concurrent))
                return -1;
            next += kFrameInterval;
            if (steady)
                std::this_thread::sleep_until(next);
            else
                std::this_thread::sleep_for(kFrameInterval);
        }
        return ProcessSeconds() - t0;
    }
};

struct Bench
{
    Conference ours;
    Floor floor;
    double idle_us = 0; // CPU per 40 ms while both rest: the sessions' threads waiting
    explicit Bench(const Helper& helper) : ours(helper.port), floor(helper.display, ours.capture->GetBitrate()) {}
    bool Ok() const { return ours.capture->Started() && floor.ok; }
    void MeasureIdle()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double t0 = ProcessSeconds();
        std::this_thread::sleep_for(25 * kFrameInterval);
        idle_us = (ProcessSeconds() - t0) / 25 * 1e6;
    }
};

Bench* TheBench()
{
    static std::unique_ptr<Bench> bench = [] {
        auto b = std::make_unique<Bench>(TheHelper());
        // One unmeasured pair, so that neither path pays its start-up in a measured turn.
        if (b->Ok() && (b->ours.Turn(kTurnFrames) < 0 || b->floor.Turn(kTurnFrames) < 0))
            b->floor.ok = false;
        b->MeasureIdle();
        return b;
    }();
    return bench->Ok() ? bench.get() : nullptr;
}

// Each iteration is four turns, ours, the floor, the floor on the steady clock and the
// floor with concurrent decodes, the order turned every iteration; a short rest after each
// turn lets the other path's last frames settle outside it.
void BM_Conference(benchmark::State& state)
{
    Bench* bench = TheBench();
    if (!bench)
    {
        state.SkipWithError("the sessions or the bare codec did not start");
        return;
    }
    enum Path { Ours, Floor, Steady, Concurrent, Paths };
    std::array<double, Paths> spent_s{}; // per path
    std::array<double, Paths> grab_s{};  // the floors' grabs, per path
    int first = 0;
    for (auto _ : state)
    {
        for (int turn = 0; turn < Paths; ++turn)
        {
            const int path = (first + turn) % Paths;
            const double grab0 = bench->floor.grab_s;
            const double spent = path == Ours ? bench->ours.Turn(kTurnFrames)
                                              : bench->floor.Turn(kTurnFrames, path == Steady, path == Concurrent);
            if (spent < 0)
            {
                state.SkipWithError(path == Ours ? "frames stopped reaching the tiles" : "the bare codec failed");
                return;
            }
            spent_s[path] += spent;
            grab_s[path] += bench->floor.grab_s - grab0;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        first = (first + 1) % Paths;
    }
    const double frames = static_cast<double>(state.iterations()) * kTurnFrames;
    const double ours_s = spent_s[Ours];
    state.counters["ours_us"] = ours_s / frames * 1e6;
    state.counters["bare_us"] = spent_s[Floor] / frames * 1e6;
    state.counters["ratio"] = ours_s / spent_s[Floor];
    state.counters["codec_us"] = (spent_s[Floor] - grab_s[Floor]) / frames * 1e6;
    state.counters["codec_ratio"] = ours_s / (spent_s[Floor] - grab_s[Floor]);
    state.counters["steady_us"] = spent_s[Steady] / frames * 1e6;
    state.counters["steady_ratio"] = ours_s / spent_s[Steady];
    state.counters["steady_codec_ratio"] = ours_s / (spent_s[Steady] - grab_s[Steady]);
    state.counters["conc_us"] = spent_s[Concurrent] / frames * 1e6;
    state.counters["conc_ratio"] = ours_s / spent_s[Concurrent];
    state.counters["conc_codec_ratio"] = ours_s / (spent_s[Concurrent] - grab_s[Concurrent]);
    state.counters["idle_us"] = bench->idle_us;
}

BENCHMARK(BM_Conference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(9);

// The paired summary, then ours beside the codec floor alone.
class Reporter : public tqbench::TurnsReporter
{
public:
    Reporter()
        : TurnsReporter("1 capture + 3 renderer video sessions vs bare grab + VP8 encode + 3 x decode/convert/scale",
                        "CPU per 720p conference frame")
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        TurnsReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto codec = run.counters.find("codec_us");
            const auto ratio = run.counters.find("codec_ratio");
            if (codec != run.counters.end() && ratio != run.counters.end())
            {
                codec_.push_back(codec->second.value);
                codec_ratio_.push_back(ratio->second.value);
            }
            for (auto& variant : variants_)
                variant.Collect(run);
        }
    }
    void Finalize() override
    {
        TurnsReporter::Finalize();
        if (codec_ratio_.empty())
            return;
        std::sort(codec_.begin(), codec_.end());
        std::sort(codec_ratio_.begin(), codec_ratio_.end());
        std::printf("codec floor alone (VP8 encode + 3 x decode/convert/scale): %.3f us; ours / codec floor %.3f "
                    "(%.3f to %.3f)\n",
                    codec_[codec_.size() / 2], codec_ratio_[codec_ratio_.size() / 2], codec_ratio_.front(),
                    codec_ratio_.back());
        for (auto& variant : variants_)
            variant.Print();
    }

private:
    std::vector<double> codec_;
    std::vector<double> codec_ratio_;

    // A further floor printed beside the main one: its time, ours over it, and ours over
    // its codec part (its grabs left out), each the median of the repetitions.
    struct Variant
    {
        const char* label;
        const char* prefix; // of its counters: <prefix>_us, <prefix>_ratio, <prefix>_codec_ratio
        std::array<std::vector<double>, 3> values{};

        void Collect(const Run& run)
        {
            const std::string p = prefix;
            const std::array<std::string, 3> names{p + "_us", p + "_ratio", p + "_codec_ratio"};
            std::array<double, 3> got{};
            for (size_t i = 0; i < names.size(); ++i)
            {
                const auto found = run.counters.find(names[i]);
                if (found == run.counters.end())
                    return;
                got[i] = found->second.value;
            }
            for (size_t i = 0; i < got.size(); ++i)
                values[i].push_back(got[i]);
        }
        void Print()
        {
            if (values[0].empty())
                return;
            for (auto& v : values)
                std::sort(v.begin(), v.end());
            const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
            std::printf("%s: %.3f us; ours / it %.3f (%.3f to %.3f); ours / its codec part %.3f (%.3f to %.3f)\n",
                        label, median(values[0]), median(values[1]), values[1].front(), values[1].back(),
                        median(values[2]), values[2].front(), values[2].back());
        }
    };
    std::array<Variant, 2> variants_{
        Variant{"floor grabbing on a steady 25-a-second clock (smaller changes per frame)", "steady"},
        Variant{"floor with its 3 x decode/convert/scale on three threads at once, as the sessions run them",
                "conc"}};
};

} // namespace

int main(int argc, char** argv)
{
    if (!TheHelper().Start())
    {
        std::fprintf(stderr, "the helper process (Xvfb, relay) did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", TheHelper().display.c_str(), 1);
    Reporter reporter;
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
