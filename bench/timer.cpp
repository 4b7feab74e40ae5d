// mt::timer at 40 ms (the renderer grid's rate): mean and worst deviation of the period
// between callback starts from 40 ms, beside a bare thread that sleeps with clock_nanosleep
// until absolute deadlines on the monotonic clock (the best a sleeping thread can do); and
// the period after a callback slower than the interval, beside the callback run back to back.

#include "app/timer.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using steady = std::chrono::steady_clock;
constexpr int kIntervalMs = 40;
constexpr int kPeriods = 50; // two seconds per run

void Report(benchmark::State& state, const std::vector<steady::time_point>& starts)
{
    double sum = 0;
    double worst = 0;
    for (size_t i = 1; i < starts.size(); ++i)
    {
        const double period_us = std::chrono::duration<double, std::micro>(starts[i] - starts[i - 1]).count();
        const double error = std::abs(period_us - kIntervalMs * 1000.0);
        sum += error;
        worst = std::max(worst, error);
    }
    state.counters["mean_err_us"] = sum / static_cast<double>(starts.size() - 1);
    state.counters["worst_err_us"] = worst;
}

void BM_MtTimer40ms(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::mutex mutex;
        std::vector<steady::time_point> starts;
        std::atomic<bool> done{false};
        mt::timer timer([&] {
            std::lock_guard lock(mutex);
            if (starts.size() <= kPeriods)
                starts.push_back(steady::now());
            else
                done = true;
            // A renderer callback does a little work: about 2 ms here.
            const auto until = steady::now() + std::chrono::milliseconds(2);
            while (steady::now() < until)
            {
            }
        });
        timer.start(kIntervalMs);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        timer.stop();
        Report(state, starts);
    }
}

void BM_SleepUntilReference40ms(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<steady::time_point> starts;
        starts.reserve(kPeriods + 1);
        std::thread thread([&] {
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (int i = 0; i <= kPeriods; ++i)
            {
                starts.push_back(steady::now());
                const auto until = steady::now() + std::chrono::milliseconds(2);
                while (steady::now() < until)
                {
                }
                next.tv_nsec += kIntervalMs * 1000000L;
                if (next.tv_nsec >= 1000000000L)
                {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR)
                {
                }
            }
        });
        thread.join();
        Report(state, starts);
    }
}

// A callback slower than the interval (60 ms at 40 ms): the next call should follow at once,
// so the period is the callback's own time. Mean period, beside a bare thread that runs the
// same callback back to back (the least any timer can take).
constexpr int kSlowMs = 60;
constexpr int kSlowPeriods = 10;

void SlowCallback()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
}

void ReportPeriod(benchmark::State& state, const std::vector<steady::time_point>& starts)
{
    const double total_us = std::chrono::duration<double, std::micro>(starts.back() - starts.front()).count();
    state.counters["mean_period_us"] = total_us / static_cast<double>(starts.size() - 1);
}

void BM_MtTimerSlowCallback(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::mutex mutex;
        std::vector<steady::time_point> starts;
        std::atomic<bool> done{false};
        mt::timer timer([&] {
            {
                std::lock_guard lock(mutex);
                if (starts.size() <= kSlowPeriods)
                    starts.push_back(steady::now());
                else
                    done = true;
            }
            SlowCallback();
        });
        timer.start(kIntervalMs);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        timer.stop();
        ReportPeriod(state, starts);
    }
}

void BM_BackToBackReference(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<steady::time_point> starts;
        std::thread thread([&] {
            for (int i = 0; i <= kSlowPeriods; ++i)
            {
                starts.push_back(steady::now());
                SlowCallback();
            }
        });
        thread.join();
        ReportPeriod(state, starts);
    }
}

} // namespace

BENCHMARK(BM_MtTimer40ms)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SleepUntilReference40ms)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MtTimerSlowCallback)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackToBackReference)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
