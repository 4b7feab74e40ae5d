#pragma once

// The timing of the text layout benchmarks: each step starts with the toolkit's text size
// cache emptied (outside its timing), so that every run measures the text as it is first
// laid out. Timed on the thread's CPU clock, as the work runs on the thread alone: a busy
// machine's waits for a core are not the layout's. `build` makes the scene once per benchmark;
// `step(which)` lays out input `which` (0: the reference's, 1: ours, in turns).

#include "PairedRun.h"
#include "toolkit/graphic.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace tqbench
{

// `characters` wide characters of one, two and three bytes, without a blank: a text that no
// line break between words can help.
inline std::string UnbrokenRun(std::size_t characters)
{
    static const char* pattern[] = {"W", "m", "@", "\xC3\x84", "M", "%", "\xE2\x82\xAC", "w", "G", "\xC3\x96", "Q"};
    constexpr std::size_t kPattern = sizeof(pattern) / sizeof(pattern[0]);
    std::string text;
    for (std::size_t i = 0; i < characters; ++i)
        text += pattern[(i * 7 + i / 13) % kPattern];
    return text;
}

// One input, each iteration timed alone.
inline void ColdLayoutStep(benchmark::State& state, void (*build)(), void (*step)(std::size_t), std::size_t which)
{
    build();
    for (auto _ : state)
    {
        lyr::tm_cache().clear();
        const double t0 = ThreadSeconds();
        step(which);
        state.SetIterationTime(ThreadSeconds() - t0);
    }
}

// Ours (input 1) and the reference (input 0) in turns, the order swapped every iteration,
// with the counters TurnsReporter reads.
inline void ColdLayoutInTurns(benchmark::State& state, void (*build)(), void (*step)(std::size_t))
{
    build();
    double ours_s = 0;
    double bare_s = 0;
    bool ours_first = true;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool run_ours = (turn == 0) == ours_first;
            lyr::tm_cache().clear();
            const double t0 = ThreadSeconds();
            step(run_ours ? 1 : 0);
            (run_ours ? ours_s : bare_s) += ThreadSeconds() - t0;
        }
        ours_first = !ours_first;
    }
    const double n = double(state.iterations());
    state.counters["ours_us"] = ours_s / n * 1e6;
    state.counters["bare_us"] = bare_s / n * 1e6;
    state.counters["ratio"] = ours_s / bare_s;
}

} // namespace tqbench
