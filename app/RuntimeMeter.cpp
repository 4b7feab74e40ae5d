/*
 * Times each downstream Send and feeds the whole milliseconds to a window whose mean decides
 * whether the callback fires.
 */
#include "app/RuntimeMeter.h"

#include "app/TimeMeter.h"

#include <utility>

namespace Common
{

RuntimeMeter::RuntimeMeter(std::int64_t threshold_ms, Callback callback, Transport::ISocket& next)
    : RuntimeMeter(threshold_ms, std::move(callback), next, &TimeMeter::MonotonicMicroseconds)
{
}

RuntimeMeter::RuntimeMeter(std::int64_t threshold_ms, Callback callback, Transport::ISocket& next, Clock clock)
    : threshold_ms_(threshold_ms), callback_(std::move(callback)), next_(next), stat_(kWindow), clock_(clock),
      last_alert_us_(clock_())
{
}

void RuntimeMeter::Send(const Transport::IPacket& packet, const Transport::Address* /*address*/)
{
    const auto begin = clock_();
    next_.Send(packet, nullptr);
    const auto end = clock_();

    const std::int64_t duration_ms = (end - begin) / 1000;
    if (duration_ms <= 0)
        return; // sub-millisecond runs are not recorded

    stat_.PushVal(duration_ms);
    if (stat_.GetAvg() <= threshold_ms_)
        return;
    if (end - last_alert_us_ < kAlertPeriodUs)
        return;

    // Clearing the window makes GetAvg return 0 until 50 new timings are in, so the next alert
    // needs both a full window and the elapsed period.
    last_alert_us_ = end;
    stat_.Clear();
    if (callback_)
        callback_(duration_ms);
}

} // namespace Common
