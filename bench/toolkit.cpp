// The toolkit's hot paths on a private Xvfb:
// - draw_buffer of a 1280x720 RGB32 frame into a window's surface, both ways it hands the
//   frame over, each beside the bare call that moves the same bytes the same way: through
//   shared memory (as with a local server) beside a bare xcb_shm_put_image of the frame copied
//   into a segment, and over the socket (shared memory switched off, as with a remote server)
//   beside a bare xcb_put_image into a pixmap. Every step of either side ends with the same
//   wait for the server's answer, so the pair measures our code and not the transport: the
//   bare call is the floor, as nothing less moves those bytes to the server by that means.
//   Goal: ours at most 1.2 x its bare call, each pair;
// - text measurement of 10 000 chat-length lines, cold (empty cache) and cached, beside
//   cairo's own text extents of the same lines;
// - the CPU a running 40 ms timer costs, beside a thread that polls every 100 us.

#include "BareShmPut.h"
#include "PairedRun.h"
#include "PrivateXvfb.h"
#include "RatioReporter.h"
#include "toolkit/graphic.h"
#include "toolkit/listener.h"
#include "toolkit/shared_pixels.h"
#include "toolkit/framework.h"
#include "toolkit/timer.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Scene
{
    lyr::system_context context;
    std::unique_ptr<lyr::graphic> surface;
    xcb_pixmap_t bare_pixmap = 0;
    xcb_gcontext_t bare_gc = 0;
    std::unique_ptr<tqbench::BareShmPut> bare_shm;
    std::vector<unsigned char> frame;
    std::vector<std::string> lines;
};

Scene* scene = nullptr;

void Sync(xcb_connection_t* conn)
{
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

void BuildScene()
{
    tqbench::StartToolkitOnPrivateXvfb();
    scene = new Scene();
    scene->context = lyr::get_listener()->context();
    xcb_connection_t* conn = scene->context.connection;
    xcb_screen_t* screen = scene->context.screen;
    const xcb_window_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(conn, window);
    scene->context.wnd = window;
    scene->surface = std::make_unique<lyr::graphic>(scene->context);
    scene->surface->init({0, 0, kWidth, kHeight}, 0);

    scene->bare_pixmap = xcb_generate_id(conn);
    xcb_create_pixmap(conn, screen->root_depth, scene->bare_pixmap, window, kWidth, kHeight);
    scene->bare_gc = xcb_generate_id(conn);
    xcb_create_gc(conn, scene->bare_gc, window, 0, nullptr);
    scene->bare_shm = std::make_unique<tqbench::BareShmPut>(conn, static_cast<size_t>(kWidth) * kHeight * 4);
    if (!scene->bare_shm->ok())
    {
        std::fprintf(stderr, "the X server takes no shared memory: no floor for the shared-memory draw\n");
        std::exit(1);
    }
    Sync(conn);

    scene->frame.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < scene->frame.size(); ++i)
        scene->frame[i] = static_cast<unsigned char>(i * 7);

    // Chat-length lines: 20 to 80 characters, Latin and Cyrillic, all distinct.
    const std::vector<std::string> words = {"hello", "привет", "meeting", "завтра", "at", "в", "ten", "десять",
                                            "o'clock", "часов", "please", "пожалуйста", "join", "Қазақ"};
    for (int i = 0; i < 10000; ++i)
    {
        std::string line = std::to_string(i);
        for (int w = 0; line.size() < static_cast<size_t>(20 + i % 60); ++w)
            line += " " + words[static_cast<size_t>((i * 31 + w * 7) % words.size())];
        scene->lines.push_back(line);
    }
}

const lyr::font kFont{"DejaVu Sans", 14, lyr::plain};

// Ours: the frame drawn onto the window's surface, then the wait until the server has
// handled it (a put through shared memory is a short request the server may not have read
// when draw_buffer returns; over the socket it has its own answers on the way).
void DrawBufferOurs(bool shared)
{
    lyr::shared_pixels::allow(shared);
    scene->surface->draw_buffer({0, 0, kWidth, kHeight}, scene->frame.data(), 0, 0);
    Sync(scene->context.connection);
}

void PutImageBare()
{
    xcb_connection_t* conn = scene->context.connection;
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, scene->bare_pixmap, scene->bare_gc, kWidth, kHeight, 0, 0, 0,
                  scene->context.screen->root_depth, static_cast<uint32_t>(scene->frame.size()), scene->frame.data());
    Sync(conn);
}

void ShmPutImageBare()
{
    xcb_connection_t* conn = scene->context.connection;
    scene->bare_shm->Put(scene->bare_pixmap, scene->bare_gc, scene->context.screen->root_depth, scene->frame.data(),
                         kWidth, kHeight, 0, 0);
    Sync(conn);
}

void BM_DrawBufferShm720p(benchmark::State& state)
{
    tqbench::RunAlone(state, [](size_t) { DrawBufferOurs(true); });
}

void BM_BareShmPutImage720p(benchmark::State& state)
{
    tqbench::RunAlone(state, [](size_t) { ShmPutImageBare(); });
}

void BM_DrawBufferSocket720p(benchmark::State& state)
{
    tqbench::RunAlone(state, [](size_t) { DrawBufferOurs(false); });
    lyr::shared_pixels::allow(true);
}

void BM_BarePutImage720p(benchmark::State& state)
{
    tqbench::RunAlone(state, [](size_t) { PutImageBare(); });
}

// Both pairs again in turns within one benchmark, so that a busy machine weighs on both sides.
void BM_DrawBufferShmInTurns720p(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::SteadySeconds, [](size_t) { DrawBufferOurs(true); },
                        [](size_t) { ShmPutImageBare(); });
}

void BM_DrawBufferSocketInTurns720p(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::SteadySeconds, [](size_t) { DrawBufferOurs(false); },
                        [](size_t) { PutImageBare(); });
    lyr::shared_pixels::allow(true);
}

void BM_MeasureTextCold(benchmark::State& state)
{
    for (auto _ : state)
    {
        lyr::tm_cache().clear();
        for (const auto& line : scene->lines)
            benchmark::DoNotOptimize(lyr::measure_text(line, kFont, scene->surface.get()));
    }
    state.counters["per_line_us"] =
        benchmark::Counter(double(scene->lines.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_MeasureTextCached(benchmark::State& state)
{
    lyr::tm_cache().clear();
    for (const auto& line : scene->lines)
        lyr::measure_text(line, kFont, scene->surface.get());
    for (auto _ : state)
    {
        for (const auto& line : scene->lines)
            benchmark::DoNotOptimize(lyr::measure_text(line, kFont, scene->surface.get()));
    }
    state.counters["per_line_us"] =
        benchmark::Counter(double(scene->lines.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_CairoTextExtentsReference(benchmark::State& state)
{
    cairo_t* cr = cairo_create(scene->surface->surface());
    cairo_select_font_face(cr, kFont.name.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFont.size);
    for (auto _ : state)
    {
        cairo_text_extents_t extents;
        for (const auto& line : scene->lines)
        {
            cairo_text_extents(cr, line.c_str(), &extents);
            benchmark::DoNotOptimize(extents);
        }
    }
    cairo_destroy(cr);
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The share of one core the process used while `run` idled for two seconds, in percent.
template <class Start, class Stop>
void CpuShare(benchmark::State& state, Start start, Stop stop)
{
    double cpu = 0;
    double wall = 0;
    for (auto _ : state)
    {
        start();
        const double c0 = ProcessCpuSeconds();
        const double w0 = tqbench::SteadySeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += ProcessCpuSeconds() - c0;
        wall += tqbench::SteadySeconds() - w0;
        stop();
    }
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void BM_IdleTimer40ms(benchmark::State& state)
{
    std::atomic<int> ticks{0};
    lyr::timer timer([&] { ++ticks; });
    CpuShare(state, [&] { timer.start(40); }, [&] { timer.stop(); });
    state.counters["ticks_per_s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
}

// The reference: a thread that wakes every 100 us to look at the clock, as a polling
// timer does.
void BM_Polling100usReference(benchmark::State& state)
{
    std::atomic<bool> running{false};
    std::thread thread;
    CpuShare(
        state,
        [&] {
            running = true;
            thread = std::thread([&] {
                auto since = std::chrono::steady_clock::now();
                while (running)
                {
                    if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(40))
                        since = std::chrono::steady_clock::now();
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        },
        [&] {
            running = false;
            thread.join();
        });
}

} // namespace

BENCHMARK(BM_DrawBufferShm720p)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareShmPutImage720p)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawBufferSocket720p)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePutImage720p)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Two seconds each: enough turns that a burst of the machine's load weighs on both sides.
BENCHMARK(BM_DrawBufferShmInTurns720p)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawBufferSocketInTurns720p)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureTextCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureTextCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoTextExtentsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTimer40ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Polling100usReference)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    BuildScene();
    tqbench::RatioReporter reporter(
        {{"draw_buffer 1280x720 in shared memory / bare xcb_shm_put_image (alone, for a look):",
          "BM_DrawBufferShm720p", "BM_BareShmPutImage720p"},
         {"draw_buffer 1280x720 over the socket / bare xcb_put_image (alone, for a look):", "BM_DrawBufferSocket720p",
          "BM_BarePutImage720p"},
         {"measure_text 10000 lines cold / cairo_text_extents:", "BM_MeasureTextCold", "BM_CairoTextExtentsReference"},
         {"measure_text 10000 lines cached / cairo_text_extents:", "BM_MeasureTextCached",
          "BM_CairoTextExtentsReference"}},
        [] { std::printf("Frame 1280x720 RGB32 (%d bytes); 10000 lines of 20 to 80 characters\n", kWidth * kHeight * 4); },
        {{"draw_buffer 1280x720 in shared memory / bare xcb_shm_put_image, in turns (goal <= 1.2):",
          "BM_DrawBufferShmInTurns720p"},
         {"draw_buffer 1280x720 over the socket / bare xcb_put_image, in turns (goal <= 1.2):",
          "BM_DrawBufferSocketInTurns720p"}});
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
