#pragma once

// Console reporter for benchmarks that run our path and its reference as separate
// benchmarks: after the usual table it prints, for each named pair, our time over the
// reference's (the median when repetitions were asked for); and for each benchmark that ran
// both in turns (PairedRun.h's RunInTurns), its two times and their ratio, which a busy
// machine weighs on alike.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tqbench
{

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    struct Pair
    {
        std::string label;
        std::string ours;      // benchmark function name of our path
        std::string reference; // benchmark function name of the reference
    };

    // A benchmark that ran ours and the reference in turns, by its function name.
    struct Turns
    {
        std::string label;
        std::string benchmark;
    };

    // `preamble` prints what was measured (sizes of the inputs) before the ratios.
    RatioReporter(std::vector<Pair> pairs, std::function<void()> preamble = {}, std::vector<Turns> turns = {})
        : pairs_(std::move(pairs)), preamble_(std::move(preamble)), turns_(std::move(turns))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const auto& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !medians_.count(name))
            {
                times_[name] = run.GetAdjustedRealTime();
                const auto ours = run.counters.find("ours_us");
                const auto bare = run.counters.find("bare_us");
                const auto ratio = run.counters.find("ratio");
                if (ours != run.counters.end() && bare != run.counters.end() && ratio != run.counters.end())
                    turns_seen_[name] = {ours->second.value, bare->second.value, ratio->second.value};
            }
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                times_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        if (preamble_)
            preamble_();
        for (const auto& pair : pairs_)
        {
            const auto ours = times_.find(pair.ours);
            const auto reference = times_.find(pair.reference);
            if (ours != times_.end() && reference != times_.end() && reference->second > 0)
                std::printf("%s %.2fx\n", pair.label.c_str(), ours->second / reference->second);
        }
        for (const auto& turns : turns_)
        {
            const auto seen = turns_seen_.find(turns.benchmark);
            if (seen != turns_seen_.end())
                std::printf("%s ours %.1f us, reference %.1f us: %.2fx\n", turns.label.c_str(), seen->second[0],
                            seen->second[1], seen->second[2]);
        }
    }

private:
    std::vector<Pair> pairs_;
    std::function<void()> preamble_;
    std::vector<Turns> turns_;
    std::map<std::string, double> times_;
    std::map<std::string, std::array<double, 3>> turns_seen_; // ours, reference, ratio
    std::set<std::string> medians_;
};

} // namespace tqbench
