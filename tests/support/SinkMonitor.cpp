/*
 * Starts parec writing raw sound into a file and serves parts of that file by byte offset, waiting
 * for it to grow far enough. The analysis functions then cut the returned sound into blocks of a
 * tenth of a second and judge each by its mean power or by its share of one tone.
 */
#include "tests/support/SinkMonitor.h"

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace tqtest
{

namespace
{

// 4800 frames, or 100 ms.
constexpr std::size_t kBlock = SinkMonitor::kRate / 10;
// Mean square of a signal with an RMS of 100; against full scale 32768 that is
// 20*log10(100/32768), about -50 dB.
constexpr double kQuietPower = 100.0 * 100.0;

double MeanPower(const short* samples, std::size_t stride, std::size_t count)
{
    double energy = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double x = samples[i * stride];
        energy += x * x;
    }
    return count == 0 ? 0 : energy / static_cast<double>(count);
}

} // namespace

SinkMonitor::SinkMonitor(const PulseAudioServer& pulse, const std::string& source, std::string file)
    : file_(std::move(file))
{
    Subprocess::Options options;
    options.env = pulse.ClientEnv();
    options.stdout_path = file_;
    recorder_ = std::make_unique<Subprocess>(std::vector<std::string>{"parec", "-d", source, "--format=s16le",
                                                                      "--rate=48000", "--channels=2",
                                                                      "--latency-msec=20"},
                                             options);
}

SinkMonitor::~SinkMonitor()
{
    recorder_->Signal(SIGINT);
    if (!recorder_->Wait(std::chrono::seconds(10)))
        recorder_->KillGroup();
}

bool SinkMonitor::Started()
{
    return WaitUntil([&] { return Size() > 0; }, std::chrono::seconds(20));
}

std::size_t SinkMonitor::Size() const
{
    // The file's size from its entry, not by reading it: the recording grows by 192 kB a
    // second, and a wait that read it whole every few milliseconds spent ever longer on it
    // (seconds per look under ThreadSanitizer on a loaded machine, a wait of 1 s taking 20).
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    // A file that cannot be looked up counts as empty, so the waits simply go on.
    return error ? 0 : static_cast<std::size_t>(size);
}

std::string SinkMonitor::Next(double seconds)
{
    // A frame is 4 bytes, two 16-bit channels. Rounding down keeps the start on a frame: size 1001
    // becomes 1000, as an odd start would mix up bytes and channels.
    const std::size_t from = Size() & ~std::size_t{3};
    const auto bytes = static_cast<std::size_t>(seconds * kBytesPerSecond) & ~std::size_t{3};
    WaitUntil([&] { return Size() >= from + bytes; }, std::chrono::seconds(30));
    // Only the part asked for.
    std::ifstream in(file_, std::ios::binary);
    std::string out(bytes, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    in.read(out.data(), static_cast<std::streamsize>(bytes));
    // After a stall the read comes up short; the rest is cut to whole frames.
    out.resize(static_cast<std::size_t>(in.gcount()) & ~std::size_t{3});
    return out;
}

// Runs the Goertzel recurrence, which gathers the power at one frequency without a full transform.
double ToneShare(const short* samples, std::size_t stride, std::size_t count, double hz)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / SinkMonitor::kRate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double s0 = samples[i * stride] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double mean = MeanPower(samples, stride, count);
    // Also covers a count of 0, whose mean is 0, so the division below never sees a zero divisor.
    if (mean < kQuietPower)
        return 0;
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // Scaled so a pure tone gives about 1: with amplitude 1000 and 4800 samples the power is
    // (1000*2400)^2 = 5.76e12, and the divisor 2400*500000*4800 is the same.
    return power / (static_cast<double>(count) / 2 * mean * static_cast<double>(count));
}

std::size_t ToneBlocks(const std::string& pcm, double hz)
{
    const auto* samples = reinterpret_cast<const short*>(pcm.data());
    const std::size_t frames = pcm.size() / 4;
    std::size_t count = 0;
    // Only full blocks count: 10000 frames make two, and the last 400 are left out. Channels are
    // interleaved, so frame `at` begins at sample 2*at and stride 2 stays on the left one.
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock)
        if (ToneShare(samples + 2 * at, 2, kBlock, hz) > 0.5)
            ++count;
    return count;
}

std::size_t LoudBlocks(const std::string& pcm)
{
    const auto* samples = reinterpret_cast<const short*>(pcm.data());
    const std::size_t frames = pcm.size() / 4;
    std::size_t count = 0;
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock)
        if (MeanPower(samples + 2 * at, 2, kBlock) >= kQuietPower)
            ++count;
    return count;
}

} // namespace tqtest
