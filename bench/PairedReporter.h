#pragma once

// Console reporter for benchmarks that time our path and its reference in turns within
// one benchmark (counters "ours_us", "bare_us" and "ratio" per repetition): after the
// table it prints the median of the repetitions, each as a share of a 20 ms frame of
// real time, and the spread of the ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tqbench
{

class PairedReporter : public benchmark::ConsoleReporter
{
public:
    explicit PairedReporter(std::string what)
        : what_(std::move(what))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto ours = run.counters.find("ours_us");
            const auto bare = run.counters.find("bare_us");
            const auto ratio = run.counters.find("ratio");
            if (ours == run.counters.end() || bare == run.counters.end() || ratio == run.counters.end())
                continue;
            ours_.push_back(ours->second.value);
            bare_.push_back(bare->second.value);
            ratio_.push_back(ratio->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (ratio_.empty())
            return;
        const double ours = Median(ours_);
        const double bare = Median(bare_);
        std::sort(ratio_.begin(), ratio_.end());
        std::printf("\n%s, CPU time per 20 ms frame (median of %zu paired repetitions): ours %.1f us = %.2f %% of "
                    "real time, bare calls %.1f us = %.2f %%; ours / bare %.3f (%.3f to %.3f)\n",
                    what_.c_str(), ratio_.size(), ours, ours / 20000 * 100, bare, bare / 20000 * 100, Median(ratio_),
                    ratio_.front(), ratio_.back());
    }

private:
    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    std::string what_;
    std::vector<double> ours_;
    std::vector<double> bare_;
    std::vector<double> ratio_;
};

} // namespace tqbench
