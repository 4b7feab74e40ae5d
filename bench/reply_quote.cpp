// A reply to one chat message of a single unbroken run of characters (a pasted blob, a long
// link) of 5 000 and 50 000 characters (the chat input's limit), in the chat pane of
// ChatPaneScene.h (a docked pane 412 pixels wide, the built dark theme):
// - the reply quote: what the reply strip shows of the message, Client::QuoteText of its shown
//   text in the quote's place (330 x 36 pixels: two lines, the last ending in "…"), which had
//   wrapped the whole message and cost seconds;
// - wrap_lines: the toolkit's wrapping alone, as the quote asks for it (the quote's font and
//   width, one line more than it shows).
// Each length is timed alone, then 50 000 beside 5 000 in turns, on the thread's CPU clock.
// Printed: the ratio of 50 000 to 5 000 for each. The reference is the same work on the shorter
// text: the strip shows the same two lines of each, so the goal is a ratio of at most 1.5 where
// a cost that followed the length would make it 10 (or 100 for the square of the length).
// Each run starts with the toolkit's text size cache empty, as a message replied to may never
// have been measured in the quote's font.
//
// Files go to a temporary folder under /tmp.

#include "ChatPaneScene.h"
#include "ColdLayoutSteps.h"
#include "RatioReporter.h"
#include "client/contacts/MessageText.h"
#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr std::array<std::size_t, 2> kLengths = {5000, 50000};
// The quote's place in the docked pane: from 37 pixels to 45 before the pane's right edge, and
// the strip's 36 pixels high.
constexpr int kQuoteWidth = 412 - 45 - 37;
constexpr int kQuoteHeight = 36;

struct Scene
{
    tqbench::ChatPaneScene chat;
    std::array<std::string, kLengths.size()> shown;
    std::array<std::size_t, kLengths.size()> quote_lines{};
    std::array<std::size_t, kLengths.size()> wrapped_lines{};
};

Scene* scene = nullptr;

// Made by the first benchmark that runs, once the loggers the store writes to exist.
void BuildScene()
{
    if (scene != nullptr)
        return;
    scene = new Scene();
    scene->chat.Open("/tmp/tq-bench-reply-XXXXXX", "Reply quote bench");
    for (std::size_t i = 0; i < kLengths.size(); ++i)
        scene->shown[i] = tqbench::UnbrokenRun(kLengths[i]);
}

// The reply strip's quote of the message of kLengths[which].
void Quote(std::size_t which)
{
    const std::string quote =
        Client::QuoteText(scene->shown[which], kQuoteWidth, kQuoteHeight, scene->chat.host->get_graphic());
    std::size_t lines = 0;
    for (const char c : quote)
        lines += c == '\n' ? 1 : 0;
    scene->quote_lines[which] = lines;
}

// wrap_lines as the quote asks for it: the quote's font and width, one line more than it shows.
void Wrap(std::size_t which)
{
    const lyr::font font = lyr::theme_font("text", "font");
    const int step = std::max(1, static_cast<int>(font.size * 1.2));
    const auto fit = static_cast<std::size_t>(std::max(1, (kQuoteHeight - font.size) / step + 1));
    const std::vector<std::string> lines =
        lyr::wrap_lines(scene->shown[which], &scene->chat.host->get_graphic(), font, kQuoteWidth, fit + 1);
    scene->wrapped_lines[which] = lines.size();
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

BENCHMARK_CAPTURE(BM_Step, 5000, Quote, 0)->Name("BM_Quote5000")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, 50000, Quote, 1)->Name("BM_Quote50000")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InTurns, quote, Quote)->Name("BM_QuoteInTurns")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, 5000, Wrap, 0)->Name("BM_WrapLines5000")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, 50000, Wrap, 1)->Name("BM_WrapLines50000")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InTurns, wrap, Wrap)->Name("BM_WrapLinesInTurns")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    tqbench::RatioReporter reporter(
        {{"reply quote of 50 000 characters / of 5 000 (goal <= 1.5):", "BM_Quote50000", "BM_Quote5000"},
         {"wrap_lines of 50 000 characters / of 5 000 (goal <= 1.5):", "BM_WrapLines50000", "BM_WrapLines5000"}},
        [] {
            if (scene == nullptr)
                return;
            std::printf("one message of an unbroken run of characters, quoted at %d x %d pixels; lines (quote, "
                        "wrap_lines):",
                        kQuoteWidth, kQuoteHeight);
            for (std::size_t i = 0; i < kLengths.size(); ++i)
                std::printf(" %zu characters %zu, %zu;", kLengths[i], scene->quote_lines[i], scene->wrapped_lines[i]);
            std::printf("\n");
        },
        {{"reply quote of 50 000 characters beside 5 000, in turns:", "BM_QuoteInTurns"},
         {"wrap_lines of 50 000 characters beside 5 000, in turns:", "BM_WrapLinesInTurns"}});
    const int result = tqbench::RunBenchmarks(argc, argv, reporter);
    if (scene != nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all(scene->chat.folder, ec);
    }
    return result;
}
