#pragma once

// Console reporter for benchmarks that time our path and its reference in turns inside
// one benchmark (counters "ours_us", "bare_us" and "ratio" per repetition), so that a busy
// machine weighs on both alike. After the table it prints the medians of the repetitions
// and the spread of the ratio; for real-time paths also each time as a share of the
// span of media one turn handles.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tqbench
{

class TurnsReporter : public benchmark::ConsoleReporter
{
public:
    // `what` names the compared paths, `unit` what one time is for ("per 720p frame").
    TurnsReporter(std::string what, std::string unit) : what_(std::move(what)), unit_(std::move(unit)) {}

    // For paths that must keep up with real time: `frame_us` is the span of media one
    // turn handles (20000 for a 20 ms audio frame).
    static TurnsReporter RealTime(std::string what, std::string unit, double frame_us)
    {
        TurnsReporter reporter(std::move(what), std::move(unit));
        reporter.frame_us_ = frame_us;
        return reporter;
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
        std::sort(ratio_.begin(), ratio_.end());
        const double ours = Median(ours_);
        const double bare = Median(bare_);
        std::printf("\n%s, time %s (median of %zu paired repetitions): ours %.3f us, reference %.3f us; "
                    "ours / reference %.3f (%.3f to %.3f)\n",
                    what_.c_str(), unit_.c_str(), ratio_.size(), ours, bare, Median(ratio_), ratio_.front(),
                    ratio_.back());
        if (frame_us_ > 0)
            std::printf("share of real time: ours %.2f %%, reference %.2f %%\n", ours / frame_us_ * 100,
                        bare / frame_us_ * 100);
    }

private:
    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    std::string what_;
    std::string unit_;
    double frame_us_ = 0;
    std::vector<double> ours_;
    std::vector<double> bare_;
    std::vector<double> ratio_;
};

} // namespace tqbench
