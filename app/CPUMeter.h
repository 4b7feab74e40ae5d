#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace Client
{

// Processor-load meter of the main window. It measures nothing on this platform: no thread
// is started and the average is always 0. UI thread.
class CPUMeter
{
public:
    CPUMeter() = default;
    std::int32_t GetAVGUsage() const { return avg_usage_; }

private:
    std::atomic<bool> running_{true};
    std::int32_t avg_usage_ = 0;
    std::thread thread_; // never started
};

} // namespace Client
