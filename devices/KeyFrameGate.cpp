/*
 * Spaces forced key frames by time while letting every picture through to the encoder. Request
 * either forces at once or leaves its sequence number behind, and Send picks that up with a later
 * frame; both share last_us_ under the mutex.
 */
#include "devices/KeyFrameGate.h"

#include "media/VideoEncoder.h"

namespace CaptureSession
{

KeyFrameGate::KeyFrameGate(Video::Encoder& encoder, Common::TimeMeter::Clock clock, int64_t interval_us)
    : encoder_(encoder), clock_(clock), interval_us_(interval_us)
{
}

void KeyFrameGate::Request(unsigned sequence)
{
    const int64_t now = clock_();
    {
        std::lock_guard lock(mutex_);
        // kNever is tested first because subtracting INT64_MIN would overflow. With the default
        // interval and a last key frame at 1000000, a request at 1200000 waits and one at 1300000
        // passes.
        if (last_us_ != kNever && now - last_us_ < interval_us_)
        {
            // The latest request is the one served: it names the newest frame its receiver got.
            sequence_ = sequence;
            waiting_.store(true);
            deferred_.fetch_add(1);
            return;
        }
        last_us_ = now;
        // The key frame forced now also serves a request still waiting.
        waiting_.store(false);
    }
    encoder_.ForceKeyFrame(sequence);
}

void KeyFrameGate::Reset()
{
    std::lock_guard lock(mutex_);
    last_us_ = kNever;
    waiting_.store(false);
}

void KeyFrameGate::Send(const Transport::IPacket& frame, const Transport::Address* address)
{
    if (waiting_.load())
    {
        const int64_t now = clock_();
        bool force = false;
        unsigned sequence = 0;
        {
            std::lock_guard lock(mutex_);
            // Checked again under the lock, since Request or Reset may have cleared the flag after
            // the unlocked look.
            if (waiting_.load() && now - last_us_ >= interval_us_)
            {
                waiting_.store(false);
                last_us_ = now;
                sequence = sequence_;
                force = true;
            }
        }
        if (force)
            encoder_.ForceKeyFrame(sequence);
    }
    encoder_.Send(frame, address);
}

} // namespace CaptureSession
