// Laying out one chat message of a single unbroken run of characters (a pasted blob, a long
// link) of 5 000, 50 000 and 500 000 characters, in a chat pane docked in a window on a private
// Xvfb with the built dark theme, its message list 400 pixels wide:
// - the layout: the text cut into the lines the pane shows, as FormatPost cuts it (300 pixels,
//   at most 150 lines), which had cost the square of the length;
// - the whole post: FormatPost of the stored text, which reads it (the JSON reader goes through
//   all of it, a cost that follows the length) before the layout.
// Each length is timed alone, then 50 000 beside 5 000 in turns, on the thread's CPU clock.
// Printed: the ratios of 50 000 and of 500 000 to 5 000. The reference is the same work on the
// shorter text: the pane shows the same 150 lines of each, so the layout's goal is a ratio of at
// most 1.5 where a cost that followed the length would make it 10.
// The benchmark's thread measures alone: the window's repaints are switched off first, and
// each run starts with the toolkit's text size cache empty, as a message that arrives has
// never been measured.
//
// Files go to a temporary folder under /tmp.

#include "ChatPaneScene.h"
#include "ColdLayoutSteps.h"
#include "RatioReporter.h"
#include "client/contacts/MessageText.h"
#include "toolkit/graphic.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::array<std::size_t, 3> kLengths = {5000, 50000, 500000};

struct Scene
{
    tqbench::ChatPaneScene chat;
    std::array<std::string, kLengths.size()> shown; // the runs of characters
    std::array<std::string, kLengths.size()> texts; // the stored JSON texts
    std::array<std::size_t, kLengths.size()> lines{};
    std::array<std::size_t, kLengths.size()> post_lines{};
};

Scene* scene = nullptr;

// Made by the first benchmark that runs, once the loggers the store writes to exist.
void BuildScene()
{
    if (scene != nullptr)
        return;
    scene = new Scene();
    scene->chat.Open("/tmp/tq-bench-long-XXXXXX", "Long message bench");
    for (std::size_t i = 0; i < kLengths.size(); ++i)
    {
        scene->shown[i] = tqbench::UnbrokenRun(kLengths[i]);
        scene->texts[i] = R"({"type":"simple","message":")" + scene->shown[i] + "\"}";
    }
}

// The layout of the message of kLengths[which]: its text cut into the lines the pane shows,
// as FormatPost cuts it (the message font, 300 pixels, at most 150 lines), on the window's
// surface.
void Layout(std::size_t which)
{
    std::vector<std::string> lines;
    int width = 300;
    int line_height = 0;
    Client::SplitLines(scene->shown[which], lines, width, line_height, scene->chat.host->get_graphic(), 150);
    scene->lines[which] = lines.size();
    benchmark::DoNotOptimize(width);
}

// The whole post of that message, as the list asks for it when it comes in: the stored text
// read, then laid out, and the time measured.
void Post(std::size_t which)
{
    Client::FormattedPost post;
    post.type = 1;
    post.dt = 1700000000;
    scene->chat.pane->FormatPost(scene->texts[which], post);
    scene->post_lines[which] = post.text_lines.size();
    benchmark::DoNotOptimize(post.size);
}

void BM_Step(benchmark::State& state, void (*step)(std::size_t), std::size_t which)
{
    tqbench::ColdLayoutStep(state, BuildScene, step, which);
}

// 50 000 characters (ours) and 5 000 (the reference) in turns.
void BM_InTurns(benchmark::State& state, void (*step)(std::size_t))
{
    tqbench::ColdLayoutInTurns(state, BuildScene, step);
}

} // namespace

BENCHMARK_CAPTURE(BM_Step, 5000, Layout, 0)->Name("BM_Layout5000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, 50000, Layout, 1)->Name("BM_Layout50000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, 500000, Layout, 2)->Name("BM_Layout500000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InTurns, layout, Layout)->Name("BM_LayoutInTurns")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, 5000, Post, 0)->Name("BM_Post5000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, 50000, Post, 1)->Name("BM_Post50000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Step, 500000, Post, 2)->Name("BM_Post500000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InTurns, post, Post)->Name("BM_PostInTurns")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    tqbench::RatioReporter reporter(
        {{"layout of 50 000 characters / of 5 000 (goal <= 1.5):", "BM_Layout50000", "BM_Layout5000"},
         {"layout of 500 000 characters / of 5 000:", "BM_Layout500000", "BM_Layout5000"},
         {"whole post of 50 000 characters / of 5 000:", "BM_Post50000", "BM_Post5000"},
         {"whole post of 500 000 characters / of 5 000:", "BM_Post500000", "BM_Post5000"}},
        [] {
            if (scene == nullptr)
                return;
            std::printf("one message of an unbroken run of characters, cut at 300 pixels; lines (layout, post):");
            for (std::size_t i = 0; i < kLengths.size(); ++i)
                std::printf(" %zu characters %zu, %zu;", kLengths[i], scene->lines[i], scene->post_lines[i]);
            std::printf("\n");
        },
        {{"layout of 50 000 characters beside 5 000, in turns:", "BM_LayoutInTurns"},
         {"whole post of 50 000 characters beside 5 000, in turns:", "BM_PostInTurns"}});
    const int result = tqbench::RunBenchmarks(argc, argv, reporter);
    if (scene != nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all(scene->chat.folder, ec);
    }
    return result;
}
