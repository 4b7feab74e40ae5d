// The chat pane's per-message costs over 1 000 messages of mixed length (1 to 40 words, every
// fifth a reply quoting up to 25 words, every seventh with a line feed), in a pane docked in a
// window on a private Xvfb with the built dark theme, its message list 400 pixels wide:
// - FormatPost of each message (its text read, wrapped at 300 pixels, the quote at 290, the
//   time measured), beside raw cairo_text_extents of the same words in the same font;
// - ParseMessageJSON of each message's text, beside a raw nlohmann parse of the same text.
// The benchmark's thread measures alone: the window's repaints are switched off first.
// Both comparisons also run in turns, timed on the thread's CPU clock, since a busy machine
// weighs on both alike then.

#include "ChatPaneScene.h"
#include "PairedRun.h"
#include "RatioReporter.h"
#include "client/contacts/MessageText.h"
#include "toolkit/graphic.h"
#include "toolkit/listener.h"
#include "toolkit/theme_selector.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kMessages = 1000;

struct Sample
{
    std::string text;               // the stored JSON text
    std::vector<std::string> words; // the words shown: the message's and the quote's
    int64_t dt = 0;
};

struct Scene
{
    tqbench::ChatPaneScene chat;
    std::vector<Sample> samples;
    cairo_surface_t* reference_surface = nullptr;
    cairo_t* reference = nullptr;
};

Scene* scene = nullptr;

std::string Escaped(const std::string& s)
{
    return nlohmann::json(s).dump();
}

std::vector<Sample> MakeSamples()
{
    static const char* vocabulary[] = {"a",       "meeting", "is",     "at",      "ten",        "tomorrow",
                                       "please",  "send",    "the",    "report",  "before",     "lunch",
                                       "thanks",  "ok",      "we",     "should",  "discuss",    "budget",
                                       "quarter", "and",     "review", "numbers", "conference", "agenda"};
    constexpr int kVocabulary = static_cast<int>(sizeof(vocabulary) / sizeof(vocabulary[0]));
    std::vector<Sample> samples;
    for (int i = 0; i < kMessages; ++i)
    {
        Sample s;
        s.dt = 1700000000 + i * 37;
        std::string message;
        const int words = 1 + (i * 7) % 40;
        for (int w = 0; w < words; ++w)
        {
            const std::string word = vocabulary[(i * 5 + w * 3) % kVocabulary];
            s.words.push_back(word);
            message += (w == 0 ? "" : (i % 7 == 0 && w == words / 2 ? "\n" : " ")) + word;
        }
        if (i % 5 == 0)
        {
            std::string quote;
            const int quoted = 1 + i % 25;
            for (int w = 0; w < quoted; ++w)
            {
                const std::string word = vocabulary[(i + w * 5) % kVocabulary];
                s.words.push_back(word);
                quote += (w == 0 ? "" : " ") + word;
            }
            s.text = R"({"type":"reply","guid":"0f8fad5b-d9cb-469f-a165-70867728950e","author_id":12,"author_name":"Bob Ray","dt":)" +
                     std::to_string(s.dt - 60) + R"(,"reply_text":)" + Escaped(quote) + R"(,"message":)" +
                     Escaped(message) + "}";
        }
        else
            s.text = R"({"type":"simple","message":)" + Escaped(message) + "}";
        samples.push_back(std::move(s));
    }
    return samples;
}

// Made by the first benchmark that runs, once the loggers the store writes to exist.
void BuildScene()
{
    if (scene != nullptr)
        return;
    scene = new Scene();
    scene->chat.Open("/tmp/tq-bench-chat-XXXXXX", "Chat bench");
    scene->samples = MakeSamples();

    // The reference measures on an image surface of its own in the message font.
    const lyr::font f = lyr::theme_font("content_box", "message_font");
    scene->reference_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    scene->reference = cairo_create(scene->reference_surface);
    cairo_select_font_face(scene->reference, f.name.c_str(),
                           (f.decorations & lyr::italic) != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           (f.decorations & lyr::bold) != 0 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(scene->reference, f.size);
}

void FormatAll(size_t)
{
    for (const Sample& s : scene->samples)
    {
        Client::FormattedPost post;
        post.type = 1;
        post.dt = s.dt;
        scene->chat.pane->FormatPost(s.text, post);
        benchmark::DoNotOptimize(post.size);
    }
}

void ExtentsAll(size_t)
{
    for (const Sample& s : scene->samples)
        for (const std::string& word : s.words)
        {
            cairo_text_extents_t e{};
            cairo_text_extents(scene->reference, word.c_str(), &e);
            benchmark::DoNotOptimize(e.width);
        }
}

void ParseAll(size_t)
{
    for (const Sample& s : scene->samples)
    {
        std::string shown;
        std::string author;
        std::string quote;
        Client::ParseMessageJSON(s.text, shown, &author, &quote);
        benchmark::DoNotOptimize(shown.data());
    }
}

void NlohmannAll(size_t)
{
    for (const Sample& s : scene->samples)
    {
        auto value = nlohmann::json::parse(s.text, nullptr, false);
        benchmark::DoNotOptimize(value.is_discarded());
    }
}

// Texts are measured through the toolkit's size cache, which would answer every repeated run
// from memory; a conversation is measured once when it opens, so each run starts with the
// cache empty (emptied outside the timing).
void BM_FormatPost1000Messages(benchmark::State& state)
{
    BuildScene();
    size_t i = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        lyr::tm_cache().clear();
        state.ResumeTiming();
        FormatAll(i++);
    }
}

void BM_CairoTextExtentsSameWords(benchmark::State& state)
{
    BuildScene();
    tqbench::RunAlone(state, ExtentsAll);
}

// RunInTurns with the cache emptied before each of our turns, outside its timing.
void BM_FormatPostInTurns(benchmark::State& state)
{
    BuildScene();
    double ours_s = 0;
    double bare_s = 0;
    bool ours_first = true;
    size_t i = 0;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool run_ours = (turn == 0) == ours_first;
            if (run_ours)
                lyr::tm_cache().clear();
            const double t0 = tqbench::ThreadSeconds();
            if (run_ours)
                FormatAll(i);
            else
                ExtentsAll(i);
            (run_ours ? ours_s : bare_s) += tqbench::ThreadSeconds() - t0;
        }
        ours_first = !ours_first;
        ++i;
    }
    const double n = double(state.iterations());
    state.counters["ours_us"] = ours_s / n * 1e6;
    state.counters["bare_us"] = bare_s / n * 1e6;
    state.counters["ratio"] = ours_s / bare_s;
}

void BM_ParseMessageJSON1000Texts(benchmark::State& state)
{
    BuildScene();
    tqbench::RunAlone(state, ParseAll);
}

void BM_NlohmannParseSameTexts(benchmark::State& state)
{
    BuildScene();
    tqbench::RunAlone(state, NlohmannAll);
}

void BM_ParseInTurns(benchmark::State& state)
{
    BuildScene();
    tqbench::RunInTurns(state, tqbench::ThreadSeconds, ParseAll, NlohmannAll);
}

} // namespace

BENCHMARK(BM_FormatPost1000Messages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoTextExtentsSameWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatPostInTurns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMessageJSON1000Texts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseSameTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseInTurns)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    tqbench::RatioReporter reporter(
        {{"FormatPost / cairo_text_extents of the same words:", "BM_FormatPost1000Messages",
          "BM_CairoTextExtentsSameWords"},
         {"ParseMessageJSON / nlohmann parse of the same texts:", "BM_ParseMessageJSON1000Texts",
          "BM_NlohmannParseSameTexts"}},
        [] {
            if (scene == nullptr)
                return;
            size_t words = 0;
            for (const Sample& s : scene->samples)
                words += s.words.size();
            std::printf("%d messages, %zu words shown; wrapped at 300 pixels (quotes 290)\n", kMessages, words);
        });
    const int result = tqbench::RunBenchmarks(argc, argv, reporter);
    if (scene != nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all(scene->chat.folder, ec);
    }
    return result;
}
