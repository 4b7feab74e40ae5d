#pragma once

// Console reporter for benchmarks that run our path and its reference as separate
// benchmarks: after the usual table it prints, for each named pair, our time over the
// reference's (the median when repetitions were asked for).

#include <benchmark/benchmark.h>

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

    // `preamble` prints what was measured (sizes of the inputs) before the ratios.
    RatioReporter(std::vector<Pair> pairs, std::function<void()> preamble = {})
        : pairs_(std::move(pairs)), preamble_(std::move(preamble))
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
                times_[name] = run.GetAdjustedRealTime();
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
    }

private:
    std::vector<Pair> pairs_;
    std::function<void()> preamble_;
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

} // namespace tqbench
