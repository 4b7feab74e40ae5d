/*
 * Smooths uneven frame arrival with a queue filled by Send or Push and emptied by GetFrame. Both
 * fill paths test the started flag without the lock, prepare a record, then test the flag again
 * under the lock before QueueLocked appends and trims. Arrival times also feed a Kalman filter and
 * an average, but these only report: they do not change the reserves or the frame duration.
 */
#include "media/JB.h"

#include "app/TimeMeter.h"

#include <spdlog/spdlog.h>

namespace JB
{

namespace
{
struct ModeSettings
{
    unsigned frameMs;
    unsigned minReserve;
    unsigned maxReserve;
    Transport::RTPPayloadType tag;
};

// In time, sound starts after 3 x 20 = 60 ms and is cut back to 12 x 20 = 240 ms; video uses 40 ms
// and 6 x 40 = 240 ms.
ModeSettings SettingsOf(Mode mode)
{
    if (mode == Sound)
        return {20, 3, 12, Transport::Opus};
    return {40, 1, 6, Transport::VP8};
}

constexpr double ProcessNoise = 0.01;
constexpr double MeasurementNoise = 1.0;
// Media handed out between two trace lines.
constexpr unsigned CheckEveryMs = 3999;
} // namespace

JB::JB(Common::TimeMeter& meter) : meter_(meter), system_(spdlog::get("System")) {}

JB::~JB()
{
    Stop();
}

uint32_t JB::MeterTime() const
{
    return static_cast<uint32_t>(meter_.Measure());
}

void JB::Start(Mode mode, std::string_view name)
{
    std::lock_guard lock(mutex_);
    if (started_.load())
        return;
    StartLocked(mode, name, SettingsOf(mode).frameMs);
}

// The caller holds mutex_. The filter starts at the nominal frame duration, so it need not climb
// from zero.
void JB::StartLocked(Mode mode, std::string_view name, unsigned frame_ms)
{
    queue_.clear();
    mode_ = mode;
    name_ = name;
    const ModeSettings settings = SettingsOf(mode);
    frameDuration_ = frame_ms;
    minReserve_ = settings.minReserve;
    maxReserve_ = settings.maxReserve;
    lastSequence_ = 0;
    prebuffering_ = true;
    pulledTime_ = 0;
    receiveInterval_ = frameDuration_;
    estimate_ = frameDuration_;
    variance_ = 0.1;
    lastArrival_ = MeterTime();
    started_.store(true);
    system_->info("{}_JB[{}] :: Started (frameMs: {}, minReserve: {}, maxReserve: {})", ModeWord(), name_,
                  frameDuration_, minReserve_, maxReserve_);
}

void JB::Stop()
{
    if (!started_.exchange(false))
        return;
    std::lock_guard lock(mutex_);
    queue_.clear();
    system_->info("{}_JB[{}] :: Stopped", ModeWord(), name_);
}

void JB::SetFrameDuration(unsigned ms)
{
    std::lock_guard lock(mutex_);
    // Stop is repeated inline because it would lock mutex_ again, and a std::mutex locked twice by
    // one thread deadlocks.
    if (started_.exchange(false))
    {
        queue_.clear();
        system_->info("{}_JB[{}] :: Stopped", ModeWord(), name_);
    }
    system_->info("{}_JB[{}] :: Change frame duration -> {} ms", ModeWord(), name_, ms);
    const std::string name = name_;
    StartLocked(mode_, name, ms);
}

void JB::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!started_.load() || packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    // The copy is made before the lock so that the consumer never waits for it.
    auto record = std::make_shared<Transport::OwnedRTPPacket>(frame.header_, frame.payload_,
                                                              frame.payload_ ? frame.payload_length_ : 0, Transport::VP8);
    if (frame.payload_length_ != 0 && frame.payload_ && !record->buffer_)
    {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return; // no memory for the copy
    }

    std::lock_guard lock(mutex_);
    if (!started_.load())
        return;
    QueueLocked(std::move(record));
}

void JB::Push(Transport::OwnedRTPPacket&& frame)
{
    if (!started_.load())
        return;
    if (!frame.buffer_ || frame.size_ == 0)
    {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto record = std::make_shared<Transport::OwnedRTPPacket>(std::move(frame));
    std::lock_guard lock(mutex_);
    if (!started_.load())
        return;
    QueueLocked(std::move(record));
}

void JB::QueueLocked(std::shared_ptr<Transport::OwnedRTPPacket> record)
{
    const Transport::RTPPacket::RTPHeader header = record->header_;
    // Replaces the VP8 tag that Send gives each copy.
    record->tag_ = SettingsOf(mode_).tag;
    queue_.push_back(std::move(record));
    while (queue_.size() > QueueLimit())
    {
        queue_.pop_front();
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    // 65535 -> 0 does not count as consecutive.
    if (static_cast<uint32_t>(header.sequence_number_) == static_cast<uint32_t>(lastSequence_) + 1)
        CalcJitter(header);
    else
        lastArrival_ = MeterTime();
    // Stored for late frames too: after 10, the order 12, 11, 13, 14 leaves only 14 measured,
    // since 13 is compared with 11.
    lastSequence_ = header.sequence_number_;
}

void JB::CalcJitter(const Transport::RTPPacket::RTPHeader&)
{
    const uint32_t now = MeterTime();
    // Unsigned subtraction, so the interval stays right when the 32-bit time wraps.
    uint32_t interval = now - lastArrival_;
    lastArrival_ = now;
    // A gap over three frames counts as a pause, not jitter: for 20 ms frames 60 stays 60 and 61
    // becomes 20.
    if (interval > 3 * frameDuration_)
        interval = frameDuration_;
    KalmanCorrect(interval);
    intervals_.PushVal(static_cast<int64_t>(estimate_));
    receiveInterval_ = static_cast<unsigned>(intervals_.GetAvg());
}

// The gain k sets how far one measurement moves the estimate. From estimate 20 and variance 0.1, a
// measurement of 30 gives p = 0.11, k about 0.099 and an estimate near 20.99; k then settles
// around 0.095.
double JB::KalmanCorrect(unsigned measurement)
{
    const double p = variance_ + ProcessNoise;
    const double k = p / (p + MeasurementNoise);
    estimate_ = estimate_ + k * (static_cast<double>(measurement) - estimate_);
    variance_ = (1 - k) * p;
    return estimate_;
}

void JB::pop_and_output(Transport::OwnedRTPPacket& out)
{
    out = std::move(*queue_.front());
    queue_.pop_front();
}

void JB::GetFrame(Transport::OwnedRTPPacket& out)
{
    // Cleared before the first return, so a caller reusing out does not take the previous frame
    // for a new one.
    out.size_ = 0;
    if (!started_.load())
        return;
    std::lock_guard lock(mutex_);
    if (prebuffering_)
    {
        if (queue_.size() < minReserve_)
            return;
        prebuffering_ = false;
    }
    // A sound queue of 15 loses its 3 oldest frames, hands out the next and keeps 11.
    while (queue_.size() > maxReserve_)
    {
        queue_.pop_front();
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    if (queue_.empty())
    {
        prebuffering_ = true; // underrun: fill up to the minimum reserve again
        return;
    }
    pop_and_output(out);
    pulledTime_ += frameDuration_;
    // With 20 ms frames the 200th frame handed out reaches 4000 and traces; with 40 ms frames the
    // 100th.
    if (pulledTime_ > CheckEveryMs)
    {
        system_->trace("{}_JB[{}] :: Check (rxInterval: {}, buffer: {})", ModeWord(), name_, receiveInterval_,
                       queue_.size());
        pulledTime_ = 0;
    }
}

// Ignores the reserves and the started flag, so it can show a frame that GetFrame still holds
// back.
void JB::ReadFrame(Transport::OwnedRTPPacket& out)
{
    std::lock_guard lock(mutex_);
    if (!queue_.empty())
        out = *queue_.front();
}

size_t JB::GetQueueSize() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

double JB::GetIntervalEstimate() const
{
    std::lock_guard lock(mutex_);
    return estimate_;
}

unsigned JB::GetReceiveInterval() const
{
    std::lock_guard lock(mutex_);
    return receiveInterval_;
}

} // namespace JB
