#pragma once

// A monotonic clock in microseconds that moves only when the test moves it, for what keeps its
// time by such a clock (the rings, the calls' time-outs): a test steps over a call's forty
// seconds without sleeping through them. It counts how often it was read, so a test knows
// when the watching thread has looked at it since a step.
//
// Header-only. Threads: any.

#include "tests/support/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tqtest
{

class ManualMicroseconds
{
public:
    std::function<std::int64_t()> Fn()
    {
        return [this] {
            ++reads_;
            return now_.load();
        };
    }
    void Advance(std::chrono::microseconds by) { now_ += by.count(); }
    // Waits until the clock has been read twice more: one whole look of a watch that reads
    // it has seen the present time.
    bool Looked()
    {
        const int seen = reads_.load();
        return WaitUntil([&] { return reads_.load() >= seen + 2; }, std::chrono::seconds(10));
    }

private:
    // Far from zero, as a real monotonic clock is.
    std::atomic<std::int64_t> now_{5'000'000'000};
    std::atomic<int> reads_{0};
};

} // namespace tqtest
