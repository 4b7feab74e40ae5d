// The speed test's upload blob (built once per upload iteration, 102400 bytes of letters
// and digits behind a fixed header) beside two references over the same size: the same
// generator drawing one byte per position without rejection, and a plain memcpy of a
// ready blob. The blob is built before the start time is taken, so its cost never enters
// a measured speed; this shows what it adds to each iteration.

#include "controller/SpeedTester.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace
{

constexpr size_t kSize = NetTester::SpeedTester::kBlobSize;

void BM_SpeedBlob(benchmark::State& state)
{
    std::mt19937 random(5);
    for (auto _ : state)
    {
        std::string blob = NetTester::SpeedTester::MakeBlob(random);
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_RandomFillReference(benchmark::State& state)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> draw(0, 126);
    for (auto _ : state)
    {
        std::string blob(kSize, '\0');
        for (auto& c : blob)
            c = static_cast<char>(draw(random));
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void BM_MemcpyReference(benchmark::State& state)
{
    std::mt19937 random(5);
    const std::string ready = NetTester::SpeedTester::MakeBlob(random);
    for (auto _ : state)
    {
        std::string blob(kSize, '\0');
        std::memcpy(blob.data(), ready.data(), kSize);
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

} // namespace

BENCHMARK(BM_SpeedBlob);
BENCHMARK(BM_RandomFillReference);
BENCHMARK(BM_MemcpyReference);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tqbench::RatioReporter reporter({{"upload blob / one draw per byte", "BM_SpeedBlob", "BM_RandomFillReference"},
                                     {"upload blob / memcpy", "BM_SpeedBlob", "BM_MemcpyReference"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
