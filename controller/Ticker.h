#pragma once

// What paces a UDP reachability run: in the product a timer thread that ticks once per
// interval; a test hands in one it steps itself, so that it knows which tick sent which
// probe and when the run ends, without sleeping through real intervals.
//
// Threads: Start and Stop on the owner's thread; the tick runs on the ticker's own thread
// (the product's) or on whichever thread steps it (a test's).

#include <cstdint>
#include <functional>
#include <memory>

namespace NetTester
{

class Ticker
{
public:
    virtual ~Ticker() = default;
    // Begins calling the tick once per `intervalMs`; when already running, nothing.
    virtual void Start(uint32_t intervalMs) = 0;
    // Ends the ticks and waits for one in progress: no tick runs after it returns.
    virtual void Stop() = 0;
};

// Makes the ticker for a tester, handing it the tick to call.
using TickerFactory = std::function<std::unique_ptr<Ticker>(std::function<void()> tick)>;

// The product's ticker: a monotonic timer thread (mt::timer).
std::unique_ptr<Ticker> MakeTimerTicker(std::function<void()> tick);

} // namespace NetTester
