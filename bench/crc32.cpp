// Common::crc32 beside a direct call of zlib's crc32 over the same buffers (the VP8 frame
// checksum runs once per encoded frame: 1 KB to 64 KB).

#include "app/CRC32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace
{

std::vector<unsigned char> Buffer(size_t size)
{
    std::vector<unsigned char> data(size);
    std::mt19937 rng(11);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

void BM_CommonCrc32(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Common::crc32(0, data.data(), static_cast<std::uint32_t>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZlibCrc32Reference(benchmark::State& state)
{
    const auto data = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_CommonCrc32)->Arg(1209)->Arg(16384)->Arg(65536);
BENCHMARK(BM_ZlibCrc32Reference)->Arg(1209)->Arg(16384)->Arg(65536);
BENCHMARK_MAIN();
