#pragma once

// Decides every 3 s whether the user is speaking, from the echo-cancelled microphone
// frames, and reports each change of that verdict.

#include "transport/ISocket.h"

#include <cstdint>

namespace Audio
{

enum class SilentMode : int
{
    Silent = 1,
    Sound = 2,
};

class SilentDetectorCallback
{
public:
    virtual void SilentChanged(SilentMode mode) = 0;

protected:
    ~SilentDetectorCallback() = default;
};

// A terminal sink of the outgoing audio chain: it passes nothing on and never changes
// the frames.
// Threads: Send on the capture thread only; the callback runs there, inside Send.
class SilentDetector : public Transport::ISocket
{
public:
    // Every frame counts as 20 ms; a window is 150 frames.
    static constexpr int kFrameMs = 20;
    static constexpr int kWindowMs = 3000;
    // Only positive samples above this value count towards a window's sum.
    static constexpr int kSampleThreshold = 1000;
    // A window whose counted samples add up to at least this much holds speech.
    static constexpr uint64_t kSoundSum = 1950000;

    explicit SilentDetector(SilentDetectorCallback& callback);

    // Takes one PCM frame (16-bit little-endian samples, channels alike); the address is
    // ignored. Frames of any length, empty ones too, advance the window by 20 ms.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    SilentMode Mode() const { return mode_; }

private:
    SilentDetectorCallback& callback_;
    uint64_t sum_ = 0;
    int elapsed_ = 0;
    SilentMode mode_ = SilentMode::Silent;
};

} // namespace Audio
