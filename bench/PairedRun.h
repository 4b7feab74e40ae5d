#pragma once

// The running side of benchmarks that compare our path with its reference: each path
// alone for the table, then both in turns inside one benchmark, timed per turn, with the
// counters TurnsReporter reads ("ours_us", "bare_us", "ratio").

#include "app/Logger.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <ctime>

namespace tqbench
{

// Seconds of CPU the calling thread has used: for paths that do all their work on it.
inline double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Seconds on the steady clock: for paths with worker threads of their own.
inline double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Calls `step(i)` once per iteration, i counting up from 0 (a path cycles through its
// inputs with i % their number).
template <class Step>
void RunAlone(benchmark::State& state, Step&& step)
{
    size_t i = 0;
    for (auto _ : state)
        step(i++);
}

// Each iteration runs `ours(i)` and `bare(i)` in turns, the order swapped every iteration,
// each timed on `clock`, so that a busy machine weighs on both alike. A turn is
// `steps_per_turn` steps of the paths; the counters give the time of one step.
template <class Clock, class Ours, class Bare>
void RunInTurns(benchmark::State& state, Clock&& clock, Ours&& ours, Bare&& bare, double steps_per_turn = 1)
{
    double ours_s = 0;
    double bare_s = 0;
    bool ours_first = true;
    size_t i = 0;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool run_ours = (turn == 0) == ours_first;
            const double t0 = clock();
            if (run_ours)
                ours(i);
            else
                bare(i);
            (run_ours ? ours_s : bare_s) += clock() - t0;
        }
        ours_first = !ours_first;
        ++i;
    }
    const double n = double(state.iterations()) * steps_per_turn;
    state.counters["ours_us"] = ours_s / n * 1e6;
    state.counters["bare_us"] = bare_s / n * 1e6;
    state.counters["ratio"] = ours_s / bare_s;
}

// For a path that handles 20 ms of sound per iteration: the share of real time it takes
// (seconds of sound per second of work, inverted).
inline void SetRealTimeShare(benchmark::State& state)
{
    state.counters["rt_share"] = benchmark::Counter(0.020 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The body of main: loggers that stay quiet, then the benchmarks asked for on the command
// line, shown by `reporter`.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    Common::CreateLogger("", 6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace tqbench
