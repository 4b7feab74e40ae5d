#pragma once

// Counts what a media stage drops and paces the log lines about it: the first drop is
// reported at once, later ones at most once per interval together with the number of
// drops since the previous line. A stage fed garbage at packet rate therefore writes a
// line every few seconds instead of one per packet.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Media
{

// Any thread; lock-free.
class DropCounter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DropCounter(std::chrono::milliseconds interval = std::chrono::seconds(5))
        : interval_(interval)
    {
    }

    // Counts one drop. Returns true when the caller should write its line now; then
    // `since_last` (when given) receives the drops counted since the previous line,
    // this one included.
    bool Count(uint64_t* since_last = nullptr)
    {
        const uint64_t total = total_.fetch_add(1, std::memory_order_relaxed) + 1;
        const int64_t now = Clock::now().time_since_epoch().count();
        int64_t last = lastLine_.load(std::memory_order_relaxed);
        const int64_t gap = std::chrono::duration_cast<Clock::duration>(interval_).count();
        if (last != kNever && now - last < gap)
            return false;
        if (!lastLine_.compare_exchange_strong(last, now, std::memory_order_relaxed))
            return false; // another thread writes this period's line
        const uint64_t before = reported_.exchange(total, std::memory_order_relaxed);
        if (since_last)
            *since_last = total > before ? total - before : 1;
        return true;
    }

    uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

private:
    static constexpr int64_t kNever = INT64_MIN;

    const std::chrono::milliseconds interval_;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> reported_{0};
    std::atomic<int64_t> lastLine_{kNever};
};

} // namespace Media
