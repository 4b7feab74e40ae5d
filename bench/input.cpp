// The text input on a line of 2000 characters (Latin and Cyrillic words), on a private Xvfb:
// - a click, with the view scrolled to the line's end as after typing it: the caret under
//   the pointer found by a binary search over prefix widths, then the view scrolled to it;
// - typing at the end: one letter and one BackSpace, each with its edit tail (widest line,
//   scroll areas, scroll to the caret);
// beside measuring the whole line once on the same surface. The text cache is emptied before
// every iteration, so each figure is the cold one. For scale, the search it replaced, which
// measured every prefix up to the pointer, is timed too.
//
// The input sits in a mapped window whose drawing is turned off, so the event thread never
// touches it while the benchmark calls its handlers.

#include "PairedRun.h"
#include "RatioReporter.h"
#include "PrivateXvfb.h"
#include "toolkit/framework.h"
#include "toolkit/graphic.h"
#include "toolkit/input.h"
#include "toolkit/listener.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr const char* kTheme = R"({"controls": [
  {"type": "input", "background": "#101010", "text": "#f0f0f0", "selection": "#2050a0", "cursor": "#ff00ff",
   "border": "#010101", "border_width": 1, "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

const lyr::font kFont{"DejaVu Sans", 14, lyr::plain};
const lyr::rect kPlace{10, 10, 1210, 40};

struct Scene
{
    std::shared_ptr<lyr::window> window;
    std::shared_ptr<lyr::input> input;
    std::unique_ptr<lyr::graphic> surface; // the reference's
    lyr::system_context context;
    std::string line;
    std::size_t length = 0;
};

Scene* scene = nullptr;

void OnEventThread(const std::shared_ptr<lyr::window>& w, const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    const std::string id = w->subscribe(
        [&](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == 777001 &&
                !done.load())
            {
                call();
                done.store(true);
            }
        },
        lyr::event_type::internal);
    w->emit_event(777001, 0);
    while (!done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w->unsubscribe(id);
}

void BuildScene()
{
    tqbench::StartToolkitOnPrivateXvfb();
    if (!lyr::set_default_theme_from_json("bench", kTheme))
    {
        std::fprintf(stderr, "the benchmark's theme did not load\n");
        std::exit(1);
    }
    scene = new Scene();
    const std::vector<std::string> words = {"hello", "привет", "meeting", "завтра", "at", "в", "ten", "десять"};
    for (std::size_t w = 0; lyr::code_points(scene->line) < 2000; ++w)
        scene->line += words[(w * 5) % words.size()] + " ";
    scene->line.resize(lyr::get_byte_pos_for_char_pos(scene->line, 2000));
    scene->length = lyr::code_points(scene->line);

    scene->window = std::make_shared<lyr::window>("window", nullptr);
    if (!scene->window->init("Input bench", {0, 0, 1280, 100}, lyr::window_style{}))
    {
        std::fprintf(stderr, "no window for the benchmark\n");
        std::exit(1);
    }
    scene->input = std::make_shared<lyr::input>(scene->line, lyr::input_view::single_line, lyr::input_content::any, -1,
                                                "input", nullptr);
    OnEventThread(scene->window, [] { scene->window->add_control(scene->input, kPlace); });
    // The first repaint sizes the input's surface; then drawing stops for good.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    OnEventThread(scene->window, [] { scene->window->disable_draw(); });
    scene->context = scene->window->context();
    scene->surface = std::make_unique<lyr::graphic>(scene->context);
    scene->surface->init({0, 0, 64, 64}, 0);
}

lyr::event Mouse(lyr::mouse_event_type type, int x, int y)
{
    lyr::event e{};
    e.type = lyr::event_type::mouse;
    e.mouse_event = {type, x, y, 0};
    return e;
}

lyr::event Key(lyr::keyboard_event_type type, char key, std::uint8_t size)
{
    lyr::event e{};
    e.type = lyr::event_type::keyboard;
    e.keyboard_event.type = type;
    e.keyboard_event.key[0] = key;
    e.keyboard_event.key_size = size;
    return e;
}

void ColdCache(benchmark::State& state)
{
    state.PauseTiming();
    lyr::tm_cache().clear();
    state.ResumeTiming();
}

// The view scrolled to the end of the line, as after typing it: a click then lands near the
// line's end, where the old search measured the most prefixes.
void ScrollToEnd()
{
    scene->input->receive_control_events(Key(lyr::keyboard_event_type::down, 115, 0)); // End
}

int PointX(int i)
{
    return kPlace.left + 20 + (i * 337) % (kPlace.width() - 40);
}

void BM_ClickIn2000CharLine(benchmark::State& state)
{
    ScrollToEnd();
    int i = 0;
    for (auto _ : state)
    {
        ColdCache(state);
        // Points spread over the field.
        const int x = PointX(i++);
        scene->input->receive_control_events(Mouse(lyr::mouse_event_type::left_down, x, 25));
        scene->input->receive_control_events(Mouse(lyr::mouse_event_type::left_up, x, 25));
    }
}

void BM_TypeAtEndOf2000CharLine(benchmark::State& state)
{
    scene->input->receive_control_events(Mouse(lyr::mouse_event_type::left_down, kPlace.right - 2, 25));
    scene->input->receive_control_events(Mouse(lyr::mouse_event_type::left_up, kPlace.right - 2, 25));
    ScrollToEnd();
    for (auto _ : state)
    {
        ColdCache(state);
        scene->input->receive_control_events(Key(lyr::keyboard_event_type::key, 'x', 1));
        scene->input->receive_control_events(Key(lyr::keyboard_event_type::down, 22, 0)); // BackSpace
    }
    if (scene->input->text() != scene->line)
        state.SkipWithError("the line changed");
}

void BM_MeasureWholeLineOnce(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(scene->surface->measure_text(scene->line, kFont));
}

// The search the input no longer does: every prefix up to the point measured in turn.
void BM_ClickEveryPrefixOld(benchmark::State& state)
{
    ScrollToEnd();
    const int offset = scene->input->horizontal_offset();
    int i = 0;
    for (auto _ : state)
    {
        // The input's own mapping: border 1, text 5 pixels in.
        const int target = PointX(i++) + 1 + offset - kPlace.left - 5;
        std::size_t column = 0;
        for (std::size_t j = 1; j <= scene->length; ++j)
        {
            const auto bytes = lyr::get_byte_pos_for_char_pos(scene->line, j);
            if (scene->surface->measure_text(std::string_view(scene->line).substr(0, bytes), kFont).width() > target)
                break;
            column = j;
        }
        benchmark::DoNotOptimize(column);
    }
}

} // namespace

BENCHMARK(BM_ClickIn2000CharLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeAtEndOf2000CharLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureWholeLineOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickEveryPrefixOld)->Iterations(5)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    BuildScene();
    tqbench::RatioReporter reporter(
        {{"click in the line / measuring the whole line once:", "BM_ClickIn2000CharLine", "BM_MeasureWholeLineOnce"},
         {"a letter and a BackSpace at its end / measuring the whole line once:", "BM_TypeAtEndOf2000CharLine",
          "BM_MeasureWholeLineOnce"},
         {"every-prefix search / measuring the whole line once:", "BM_ClickEveryPrefixOld", "BM_MeasureWholeLineOnce"}},
        [] { std::printf("One line of %zu code points (%zu bytes), DejaVu Sans 14\n", scene->length, scene->line.size()); });
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
