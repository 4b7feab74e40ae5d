#pragma once

#include <cstdint>
#include <deque>

namespace Common
{

// Sliding window over the last N values with maximum, average and fill level.
// No lock: each instance belongs to one thread.
class StatMeter
{
public:
    explicit StatMeter(std::uint64_t size);

    // Adds a value; the oldest one goes when more than N are held.
    void PushVal(std::int64_t value);
    void Clear();

    // Largest held value, never below 0 (0 for an empty window).
    std::int64_t GetMax() const;
    // Mean truncated toward zero, only once the window is full; 0 before that.
    std::int64_t GetAvg() const;
    std::uint64_t GetFill() const;

private:
    std::deque<std::int64_t> values_; // newest at the front
    std::uint64_t size_;
};

} // namespace Common
