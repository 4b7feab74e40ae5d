#pragma once

#include "app/StatMeter.h"
#include "transport/ISocket.h"

#include <cstdint>
#include <functional>

namespace Common
{

// A pass-through stage that times how long the rest of its chain takes per packet and,
// when the mean of the last 50 timings is above the threshold, calls back with the latest
// single timing, at most once per 5 s. Runs on the thread that drives its chain (the
// session's socket receive thread); no lock.
class RuntimeMeter : public Transport::ISocket
{
public:
    using Callback = std::function<void(std::int64_t milliseconds)>;
    // Monotonic time in microseconds; tests hand in their own.
    using Clock = std::int64_t (*)();

    RuntimeMeter(std::int64_t threshold_ms, Callback callback, Transport::ISocket& next);
    RuntimeMeter(std::int64_t threshold_ms, Callback callback, Transport::ISocket& next, Clock clock);

    // Hands the packet on (without the address) and records how long that took.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

    static constexpr std::uint64_t kWindow = 50;
    static constexpr std::int64_t kAlertPeriodUs = 5000000;

private:
    std::int64_t threshold_ms_;
    Callback callback_;
    Transport::ISocket& next_;
    StatMeter stat_;
    Clock clock_;
    std::int64_t last_alert_us_;
};

} // namespace Common
