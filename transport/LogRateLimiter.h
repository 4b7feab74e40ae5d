#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace Transport
{

// Lets one log line through per interval, so that a flood of bad datagrams is counted
// in full but logged only now and then.
// Threads: any; Pass may be called concurrently.
class LogRateLimiter
{
public:
    explicit LogRateLimiter(std::chrono::milliseconds interval) : interval_ms_(interval.count()) {}

    // True for the first call and then at most once per interval.
    bool Pass()
    {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t previous = last_ms_.load(std::memory_order_relaxed);
        if (now - previous < interval_ms_)
            return false;
        return last_ms_.compare_exchange_strong(previous, now, std::memory_order_relaxed);
    }

private:
    const int64_t interval_ms_;
    // Far enough in the past that the first call passes.
    std::atomic<int64_t> last_ms_{std::numeric_limits<int64_t>::min() / 2};
};

} // namespace Transport
