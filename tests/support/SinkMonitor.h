#pragma once

// What a loudspeaker of the private PulseAudio plays, recorded from its monitor source by a
// sound client of the test's own (parec), 48 kHz stereo s16le into a file, from the
// object's construction on. Next hands out the sound that comes after the call, so a test
// listens to what plays from a moment on, not to what played before.
//
//   SinkMonitor ann(*rig.Pulse(), "ann_sink.monitor", rig.Dir() + "/ann.raw");
//   ASSERT_TRUE(ann.Started());
//   const std::string pcm = ann.Next(2.0);
//   ToneBlocks(pcm, 880);
//
// The test's thread calls everything here.

#include "tests/support/PulseAudioServer.h"
#include "tests/support/Subprocess.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tqtest
{

class SinkMonitor
{
public:
    static constexpr int kRate = 48000;
    static constexpr std::size_t kBytesPerSecond = kRate * 4;

    SinkMonitor(const PulseAudioServer& pulse, const std::string& source, std::string file);
    ~SinkMonitor();
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    // The recorder delivers sound (a monitor does, even while nothing plays).
    bool Started();
    // The next `seconds` of sound from now on; shorter when the recorder stalled for 30 s.
    std::string Next(double seconds);

private:
    std::size_t Size() const;

    std::string file_;
    std::unique_ptr<Subprocess> recorder_;
};

// Share of a block's sound that is the tone `hz` (Goertzel power over the block's energy),
// read from every `stride`-th sample of 48 kHz sound: near 1 for a clean tone, near 0 for
// other sounds; 0 for silence (quieter than about -50 dBFS).
double ToneShare(const short* samples, std::size_t stride, std::size_t count, double hz);
// How many 100 ms blocks of 48 kHz stereo s16le sound (left channel) are mostly the tone `hz`.
std::size_t ToneBlocks(const std::string& pcm, double hz);
// How many 100 ms blocks of it are louder than about -50 dBFS, whatever plays.
std::size_t LoudBlocks(const std::string& pcm);

} // namespace tqtest
