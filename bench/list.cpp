// The list's hot paths over ten thousand rows of 20 pixels, scrolled to the end (the worst
// place for a walk from the first row), in a window on a private Xvfb:
// - pointer moves over the visible rows (the row under the pointer found, the marks of the
//   old and new rows repainted), beside a bare binary search in a vector of the same prefix
//   sums;
// - a repaint of the list's visible rows (each row a fill, drawn off-screen and copied onto
//   the window's surface), beside a cairo fill of the same area on that surface; both end
//   with the server's answer.
// The window's own repaints are switched off while measuring, so nothing else draws.

#include "PairedRun.h"
#include "EventThreadCall.h"
#include "PrivateXvfb.h"
#include "RatioReporter.h"
#include "toolkit/framework.h"
#include "toolkit/graphic.h"
#include "toolkit/list.h"
#include "toolkit/listener.h"
#include "toolkit/window.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using tqbench::OnEventThread;

constexpr int kRows = 10000;
constexpr int kRowHeight = 20;
constexpr lyr::rect kPlace{20, 40, 320, 440}; // 400 high: 20 rows show

struct Scene
{
    std::shared_ptr<lyr::window> window;
    std::shared_ptr<lyr::list> list;
    std::vector<std::int64_t> tops; // the bare reference's prefix sums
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
    // Away from the pointer (the screen's centre), so no input reaches the window.
    scene->window = std::make_shared<lyr::window>("window", nullptr);
    if (!scene->window->init("List bench", {0, 0, 400, 500}, lyr::frame))
    {
        std::fprintf(stderr, "no window for the benchmark\n");
        std::exit(1);
    }
    scene->list = std::make_shared<lyr::list>("list", nullptr);
    auto& l = *scene->list;
    OnEventThread(scene->window, [&] {
        scene->window->add_control(scene->list, kPlace);
        l.set_item_height_callback([](int, int& height) { height = kRowHeight; });
        l.set_draw_callback([](lyr::graphic& g, int item, lyr::rect r, lyr::list::item_state state) {
            g.draw_rect(r, 0x203040u + static_cast<unsigned long>(state) * 0x101010u + static_cast<unsigned long>(item % 7));
        });
        l.set_item_count(kRows);
        l.scroll_to_end();
    });
    // The repaints asked for above are done once this second call has run; then the window
    // stops repainting, and the benchmark's thread alone uses the list.
    OnEventThread(scene->window, [] {});
    scene->window->disable_draw();
    scene->tops.resize(kRows + 1);
    for (int i = 0; i < kRows; ++i)
        scene->tops[static_cast<std::size_t>(i) + 1] = scene->tops[static_cast<std::size_t>(i)] + kRowHeight;
}

// The pointer's y for step i: over the 20 visible rows, never twice on the same row in a row.
int PointerY(size_t i)
{
    return kPlace.top + 5 + static_cast<int>((i * 7) % 20) * kRowHeight;
}

void MoveOurs(size_t i)
{
    lyr::event e{};
    e.type = lyr::event_type::mouse;
    e.mouse_event = {lyr::mouse_event_type::move, 100, PointerY(i), 0};
    scene->list->receive_control_events(e);
    benchmark::DoNotOptimize(scene->list->active_item());
}

void LookupBare(size_t i)
{
    const std::int64_t content_y = PointerY(i) - kPlace.top + scene->list->scroll_area();
    const auto& tops = scene->tops;
    const auto at = std::upper_bound(tops.begin(), tops.end(), content_y) - tops.begin() - 1;
    benchmark::DoNotOptimize(at);
}

void RedrawOurs(size_t)
{
    lyr::graphic& g = scene->window->get_graphic();
    scene->list->draw(g, kPlace);
    Sync(scene->window->context().connection);
}

void FillBare(size_t i)
{
    lyr::graphic& g = scene->window->get_graphic();
    cairo_t* cr = cairo_create(g.surface());
    cairo_set_source_rgb(cr, 0.1, 0.2, static_cast<double>(i % 2));
    cairo_rectangle(cr, kPlace.left, kPlace.top, kPlace.width(), kPlace.height());
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(g.surface());
    Sync(scene->window->context().connection);
}

void BM_ListPointerMoves10000Rows(benchmark::State& state)
{
    tqbench::RunAlone(state, MoveOurs);
}

void BM_BarePrefixSumLookup(benchmark::State& state)
{
    tqbench::RunAlone(state, LookupBare);
}

void BM_ListRedrawVisibleRows(benchmark::State& state)
{
    tqbench::RunAlone(state, RedrawOurs);
}

void BM_CairoFillSameArea(benchmark::State& state)
{
    tqbench::RunAlone(state, FillBare);
}

void BM_ListRedrawInTurns(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::SteadySeconds, RedrawOurs, FillBare);
}

} // namespace

BENCHMARK(BM_ListPointerMoves10000Rows)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BarePrefixSumLookup)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ListRedrawVisibleRows)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoFillSameArea)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRedrawInTurns)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    BuildScene();
    tqbench::RatioReporter reporter(
        {{"list pointer move / bare prefix-sum lookup:", "BM_ListPointerMoves10000Rows", "BM_BarePrefixSumLookup"},
         {"list redraw of its visible rows / cairo fill of the same area:", "BM_ListRedrawVisibleRows",
          "BM_CairoFillSameArea"}},
        [] {
            std::printf("%d rows of %d pixels, scrolled to the end; the list %dx%d shows %d rows\n", kRows, kRowHeight,
                        kPlace.width(), kPlace.height(), kPlace.height() / kRowHeight);
        });
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
