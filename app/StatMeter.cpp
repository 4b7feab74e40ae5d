/*
 * Values enter at the front and leave at the back, so both scans cover at most size_ values.
 */
#include "app/StatMeter.h"

#include <algorithm>

namespace Common
{

StatMeter::StatMeter(std::uint64_t size) : size_(size) {}

void StatMeter::PushVal(std::int64_t value)
{
    values_.push_front(value);
    // With size 0 the value just pushed is dropped again.
    if (values_.size() > size_)
        values_.pop_back();
}

void StatMeter::Clear()
{
    values_.clear();
}

std::int64_t StatMeter::GetMax() const
{
    std::int64_t max = 0;
    for (const auto v : values_)
        max = std::max(max, v);
    return max;
}

std::int64_t StatMeter::GetAvg() const
{
    if (size_ == 0 || values_.size() != size_)
        return 0;
    std::int64_t sum = 0;
    for (const auto v : values_)
        sum += v;
    // For size 2, values 3 and 4 sum to 7, and 3.5 becomes 3.
    return static_cast<std::int64_t>(static_cast<double>(sum) / static_cast<double>(size_));
}

std::uint64_t StatMeter::GetFill() const
{
    return values_.size();
}

} // namespace Common
