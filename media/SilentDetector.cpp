/*
 * Sums the loud positive samples of incoming packets and, on every 150th call, turns the sum into
 * a verdict, starts a new window and reports the verdict only if it changed.
 */
#include "media/SilentDetector.h"

#include "transport/RTPPacket.h"

#include <limits>

namespace Audio
{

namespace
{

// The sum stops growing where one more sample could overflow it.
constexpr uint64_t kSumCeiling = std::numeric_limits<uint64_t>::max() - 65536;

} // namespace

SilentDetector::SilentDetector(SilentDetectorCallback& callback)
    : callback_(callback)
{
}

void SilentDetector::Send(const Transport::IPacket& frame, const Transport::Address*)
{
    if (frame.GetType() == Transport::RTP)
    {
        const auto& packet = static_cast<const Transport::RTPPacket&>(frame);
        if (packet.payload_)
        {
            const uint8_t* p = packet.payload_;
            // An odd trailing byte is ignored.
            const uint32_t samples = packet.payload_length_ / 2;
            for (uint32_t i = 0; i < samples; ++i, p += 2)
            {
                const auto sample = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
                if (sample > kSampleThreshold && sum_ <= kSumCeiling)
                    sum_ += static_cast<uint64_t>(sample);
            }
        }
    }

    // Outside the type check, so packets that are not RTP or have no payload also move the window
    // on.
    elapsed_ += kFrameMs;
    if (elapsed_ < kWindowMs)
        return;

    const SilentMode verdict = sum_ >= kSoundSum ? SilentMode::Sound : SilentMode::Silent;
    sum_ = 0;
    elapsed_ = 0;
    if (verdict != mode_)
    {
        // Stored before the callback, so Mode() called from inside it already gives the new
        // verdict.
        mode_ = verdict;
        callback_.SilentChanged(verdict);
    }
}

} // namespace Audio
