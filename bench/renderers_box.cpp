// The renderer grid's repaint on a private Xvfb: one request of the grid's 40 ms timer for a
// 1200 x 700 window holding 1, 4, 9 or 16 tiles of 640 x 360 streams (each tile draws its
// picture at its size, and its caption), until the window has shown it; beside it one
// full-window cairo_paint of an image pushed to the same server, and a memcpy of the same
// bytes. The bare round trip to the event thread is the floor of the waiting; the process's
// CPU per repaint is our own share, apart from the X server's. The grid's target is 10 ms
// for nine tiles. Each grid runs twice in turn: its frames handed over in shared memory, as
// the client does with a local server, and over the socket, as with a remote one.
//
// The floor of each grid is the bare transfer of the same pictures by the same means: for
// every tile, its picture's bytes (the tile's size) put where the grid puts them, with a
// bare xcb_shm_put_image after a copy into a segment when the grid hands frames over in
// shared memory and with a bare xcb_put_image over the socket when it does not, then the
// window's area copied from the pixmap to the window and the same wait for the server. A
// cairo_paint of the whole window moves its bytes through the socket (an image surface
// pushed to the server), so beside a grid in shared memory it measured the transport, not
// the grid; it stays as a figure of its own. Goal: each grid at most 1.2 x its bare
// transfer, both ways. The round trip to the event thread, which the grid's repaint makes
// and the bare transfer does not, is printed on its own.

#include "BareShmPut.h"
#include "PairedRun.h"
#include "PrivateXvfb.h"
#include "RatioReporter.h"
#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "client/MiniWindow.h"
#include "client/RenderersBox.h"
#include "controller/Controller.h"
#include "devices/RendererVideoSession.h"
#include "media/Resolution.h"
#include "toolkit/graphic.h"
#include "toolkit/listener.h"
#include "toolkit/shared_pixels.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

constexpr int kWidth = 1200;
constexpr int kHeight = 700;
constexpr lyr::rect kArea{0, 0, kWidth, kHeight};
constexpr std::int32_t kCallEvent = 0x62656E63; // the bench's own user event

// The main window of the scene with its grid; calls run on its event thread.
struct Grid
{
    std::shared_ptr<lyr::window> window;
    Common::TimeMeter clock;
    std::unique_ptr<Controller::Controller> controller;
    std::unique_ptr<Client::MiniWindow> mini;
    Client::RendererSessions sessions;
    std::unique_ptr<Client::RenderersBox> box;

    std::mutex mutex;
    std::condition_variable done;
    std::function<void()> call; // guarded by mutex
    bool finished = false;      // guarded by mutex

    // Runs `f` on the event thread and waits for it. Posted after a repaint request, it also
    // tells that the repaint is done: the window handles its events in order.
    void OnUi(std::function<void()> f)
    {
        std::unique_lock lock(mutex);
        call = std::move(f);
        finished = false;
        window->emit_event(kCallEvent, 0);
        done.wait(lock, [&] { return finished; });
    }
};

struct Reference
{
    lyr::system_context context;
    std::unique_ptr<lyr::graphic> surface;
    cairo_surface_t* image = nullptr;
    std::vector<unsigned char> source;
    std::vector<unsigned char> target;
    // The bare transfer of the grid's pictures: a pixmap the size of the window, and the
    // tiles of the grid now shown (positions in the window), each with a picture of its size.
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
    std::unique_ptr<tqbench::BareShmPut> shm;
    std::vector<lyr::rect> tiles;
    std::vector<std::vector<unsigned char>> pictures;
};

Grid* grid = nullptr;
Reference* reference = nullptr;

// CPU seconds of the whole process (the event thread draws, the bench thread waits).
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ResidentMiB()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

void Sync(xcb_connection_t* conn)
{
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

void BuildScene()
{
    tqbench::StartToolkitOnPrivateXvfb();
    Common::CreateLogger("", 6);
    lyr::set_default_theme_from_json("bench", R"({"controls": [
      {"type": "window", "background": "#203040", "border_width": 0,
       "caption_font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}}], "images": []})");

    grid = new Grid();
    grid->window = std::make_shared<lyr::window>("window", nullptr);
    grid->window->subscribe(
        [](const lyr::event& e) {
            if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x != kCallEvent)
                return;
            std::lock_guard lock(grid->mutex);
            grid->call();
            grid->finished = true;
            grid->done.notify_all();
        },
        lyr::event_type::internal);
    if (!grid->window->init("grid", {0, 0, kWidth, kHeight}, lyr::window_style{}))
    {
        std::fprintf(stderr, "the window did not open\n");
        std::exit(1);
    }
    grid->controller = std::make_unique<Controller::Controller>();
    grid->OnUi([] {
        grid->mini = std::make_unique<Client::MiniWindow>(grid->window);
        grid->box = std::make_unique<Client::RenderersBox>(grid->window, *grid->mini, *grid->controller);
        grid->box->ShowSessions(grid->sessions);
        grid->box->SetPosition(kArea);
    });

    reference = new Reference();
    reference->context = lyr::get_listener()->context();
    xcb_connection_t* conn = reference->context.connection;
    xcb_screen_t* screen = reference->context.screen;
    const xcb_window_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(conn, window);
    reference->context.wnd = window;
    reference->surface = std::make_unique<lyr::graphic>(reference->context);
    reference->surface->init(kArea, 0);
    reference->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    unsigned char* pixels = cairo_image_surface_get_data(reference->image);
    for (int i = 0; i < kWidth * kHeight * 4; ++i)
        pixels[i] = static_cast<unsigned char>(i * 7);
    cairo_surface_mark_dirty(reference->image);
    reference->source.assign(pixels, pixels + kWidth * kHeight * 4);
    reference->target.resize(reference->source.size());
    reference->pixmap = xcb_generate_id(conn);
    xcb_create_pixmap(conn, screen->root_depth, reference->pixmap, window, kWidth, kHeight);
    reference->gc = xcb_generate_id(conn);
    xcb_create_gc(conn, reference->gc, window, 0, nullptr);
    reference->shm = std::make_unique<tqbench::BareShmPut>(conn, static_cast<size_t>(kWidth) * kHeight * 4);
    if (!reference->shm->ok())
    {
        std::fprintf(stderr, "the X server takes no shared memory: no floor for the grid in shared memory\n");
        std::exit(1);
    }
    Sync(conn);
}

// The grid with `tiles` members' streams of 640 x 360, each tile holding a picture of its size.
void SetTiles(int tiles)
{
    grid->OnUi([tiles] {
        grid->box->End();
        grid->sessions.clear();
        for (int i = 0; i < tiles; ++i)
        {
            auto s = std::make_shared<RendererSession::RendererVideoSession>(grid->clock);
            s->SetName("Member " + std::to_string(i + 1));
            s->SetClientId(100 + i);
            s->SetMy(true); // no network: the picture is the one a tile keeps between frames
            s->SetResolution(Video::r640x360);
            grid->sessions.push_back(s);
        }
        grid->box->SetPosition(kArea);
        grid->box->Update();
        // Started where they lie, each tile holds a picture of its own size.
        unsigned id = 0;
        for (const auto& s : grid->sessions)
        {
            ++id;
            s->Start(id, id, id, "");
        }
        // Where the grid put its tiles, for the bare transfer of the same pictures.
        reference->tiles.clear();
        reference->pictures.clear();
        for (const auto& s : grid->sessions)
        {
            const lyr::rect r = s->GetControl()->position();
            if (r.width() <= 0 || r.height() <= 0)
                continue;
            reference->tiles.push_back(r);
            std::vector<unsigned char> picture(static_cast<size_t>(r.width()) * r.height() * 4);
            for (size_t i = 0; i < picture.size(); ++i)
                picture[i] = static_cast<unsigned char>(i * 13);
            reference->pictures.push_back(std::move(picture));
        }
    });
}

// The floor of a grid's repaint: its tiles' pictures put where the grid puts them, by the
// same means, the window's area shown, and the same wait for the server.
void BareGridTransfer(bool shared)
{
    xcb_connection_t* conn = reference->context.connection;
    const uint8_t depth = reference->context.screen->root_depth;
    size_t offset = 0;
    for (size_t i = 0; i < reference->tiles.size(); ++i)
    {
        const lyr::rect r = reference->tiles[i];
        const auto w = static_cast<uint16_t>(r.width());
        const auto h = static_cast<uint16_t>(r.height());
        const auto& picture = reference->pictures[i];
        if (shared)
        {
            reference->shm->Put(reference->pixmap, reference->gc, depth, picture.data(), w, h,
                                static_cast<int16_t>(r.left), static_cast<int16_t>(r.top), offset);
            offset += picture.size();
        }
        else
        {
            xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, reference->pixmap, reference->gc, w, h,
                          static_cast<int16_t>(r.left), static_cast<int16_t>(r.top), 0, depth,
                          static_cast<uint32_t>(picture.size()), picture.data());
        }
    }
    xcb_copy_area(conn, reference->pixmap, reference->context.wnd, reference->gc, 0, 0, 0, 0, kWidth, kHeight);
    Sync(conn);
}

void BM_BareGridTransfer(benchmark::State& state, int tiles, bool shared)
{
    SetTiles(tiles);
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state)
        BareGridTransfer(shared);
    state.counters["tiles"] = static_cast<double>(reference->tiles.size());
    state.counters["process_cpu_ms"] =
        benchmark::Counter(1000 * (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations()));
}

void BM_GridRedraw(benchmark::State& state, int tiles, bool shared)
{
    // Through the socket: how the frames went before the server mapped our memory, and how
    // they still go to a server on another host.
    lyr::shared_pixels::allow(shared);
    SetTiles(tiles);
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state)
    {
        grid->box->Redraw(); // what the grid's timer does every 40 ms
        grid->OnUi([] {});
        // Until the server has drawn it too: frames in shared memory go as short requests
        // the server may not have handled when the event thread is done.
        Sync(reference->context.connection);
    }
    state.counters["tiles"] = tiles;
    // The whole process with the grid drawn: what the tiles hold (pictures, stretch buffers,
    // the shared segment) on top of the toolkit.
    state.counters["rss_mib"] = benchmark::Counter(ResidentMiB());
    // Our own share of a repaint, apart from the X server's.
    state.counters["process_cpu_ms"] =
        benchmark::Counter(1000 * (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations()));
    lyr::shared_pixels::allow(true);
}

// A grid's repaint and its bare transfer in turns, the order swapped every time, so that a
// busy machine weighs on both alike.
void BM_GridInTurns(benchmark::State& state, int tiles, bool shared)
{
    lyr::shared_pixels::allow(shared);
    SetTiles(tiles);
    tqbench::RunInTurns(
        state, tqbench::SteadySeconds,
        [](size_t) {
            grid->box->Redraw();
            grid->OnUi([] {});
            Sync(reference->context.connection);
        },
        [shared](size_t) { BareGridTransfer(shared); });
    lyr::shared_pixels::allow(true);
}

void BM_RoundTripOnly(benchmark::State& state)
{
    for (auto _ : state)
        grid->OnUi([] {});
}

void BM_CairoPaintFullWindow(benchmark::State& state)
{
    cairo_t* cr = cairo_create(reference->surface->surface());
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state)
    {
        cairo_set_source_surface(cr, reference->image, 0, 0);
        cairo_paint(cr);
        cairo_surface_flush(reference->surface->surface());
        reference->surface->flush(kArea);
        Sync(reference->context.connection);
    }
    state.counters["process_cpu_ms"] =
        benchmark::Counter(1000 * (ProcessCpuSeconds() - cpu) / static_cast<double>(state.iterations()));
    cairo_destroy(cr);
}

void BM_MemcpyFullWindow(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::memcpy(reference->target.data(), reference->source.data(), reference->source.size());
        benchmark::DoNotOptimize(reference->target.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BuildScene();
    for (const int tiles : {1, 4, 9, 16})
    {
        benchmark::RegisterBenchmark(("GridRedraw" + std::to_string(tiles)).c_str(), BM_GridRedraw, tiles, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BareShmPuts" + std::to_string(tiles)).c_str(), BM_BareGridTransfer, tiles, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GridRedrawOverSocket" + std::to_string(tiles)).c_str(), BM_GridRedraw, tiles,
                                     false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BarePuts" + std::to_string(tiles)).c_str(), BM_BareGridTransfer, tiles, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Two seconds each: enough turns that a burst of the machine's load weighs on both sides.
        benchmark::RegisterBenchmark(("GridInTurns" + std::to_string(tiles)).c_str(), BM_GridInTurns, tiles, true)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GridOverSocketInTurns" + std::to_string(tiles)).c_str(), BM_GridInTurns, tiles,
                                     false)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("RoundTripOnly", BM_RoundTripOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("CairoPaintFullWindow", BM_CairoPaintFullWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("MemcpyFullWindow", BM_MemcpyFullWindow)->Unit(benchmark::kMillisecond);
    std::vector<tqbench::RatioReporter::Pair> pairs;
    std::vector<tqbench::RatioReporter::Turns> turns;
    for (const int tiles : {1, 4, 9, 16})
    {
        const std::string n = std::to_string(tiles);
        pairs.push_back({"grid of " + n + " in shared memory / bare xcb_shm_put_image of its tiles (alone, for a look):",
                         "GridRedraw" + n, "BareShmPuts" + n});
        pairs.push_back({"grid of " + n + " over the socket / bare xcb_put_image of its tiles (alone, for a look):",
                         "GridRedrawOverSocket" + n, "BarePuts" + n});
        turns.push_back({"grid of " + n + " in shared memory / bare xcb_shm_put_image of its tiles, in turns (goal <= 1.2):",
                         "GridInTurns" + n});
        turns.push_back({"grid of " + n + " over the socket / bare xcb_put_image of its tiles, in turns (goal <= 1.2):",
                         "GridOverSocketInTurns" + n});
    }
    pairs.push_back({"grid of 9 tiles / the same over the socket:", "GridRedraw9", "GridRedrawOverSocket9"});
    pairs.push_back({"one cairo_paint (over the socket) / memcpy of its bytes:", "CairoPaintFullWindow",
                     "MemcpyFullWindow"});
    tqbench::RatioReporter reporter(
        pairs,
        [] {
            std::printf("1200 x 700 window, tiles of 640 x 360 streams; a repaint is timed until the window has "
                        "shown it (target: 9 tiles within 10 ms)\n");
        },
        turns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    grid->OnUi([] {
        grid->box.reset();
        grid->sessions.clear();
        grid->mini.reset();
    });
    benchmark::Shutdown();
    return 0;
}
