// Key-frame requests of a stream's receivers spaced at the sender: a real VP8 encoder
// behind the gate, a virtual clock, and the key frames read from the encoder's output.

#include "devices/KeyFrameGate.h"

#include "media/Recorder.h"
#include "media/Resolution.h"
#include "media/VideoEncoder.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/FakeV4L2.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{

using tqtest::VirtualCaptureClock;

constexpr int kGateW = 160;
constexpr int kGateH = 96;
constexpr int64_t kFrameNs = 40000000;

TEST(KeyFrameGate, ARequestFloodYieldsOneKeyFramePerIntervalAndLosesNoRequest)
{
    VirtualCaptureClock clock;
    Video::Encoder encoder;
    devtest::FrameSink encoded;
    encoder.SetReceiver(&encoded);
    encoder.SetResolution(Video::GetResolution({kGateW, kGateH}));
    encoder.Start(Video::CodecType::VP8);
    ASSERT_TRUE(encoder.IsStarted());
    CaptureSession::KeyFrameGate gate(encoder, &VirtualCaptureClock::VirtualMicroseconds, 300000);

    // Frame n leaves at n x 40 ms; the requests of a frame arrive just before it. One
    // receiver asks before frame 5, then one asks before every frame from 6 to 20.
    std::vector<uint8_t> picture(kGateW * kGateH * 3 / 2, 0x80);
    for (uint16_t n = 1; n <= 30; ++n)
    {
        clock.Advance(kFrameNs);
        if (n == 5 || (n >= 6 && n <= 20))
            gate.Request(n - 1u);
        Transport::RTPPacket frame(picture.data(), static_cast<uint32_t>(picture.size()));
        frame.header_.sequence_number_ = n;
        gate.Send(frame, nullptr);
    }

    std::set<uint16_t> keys;
    for (const auto& f : encoded.Frames())
        if (Recorder::IsKeyFrame(f.payload.data(), f.payload.size()))
            keys.insert(f.header.sequence_number_);
    // The start's own key frame; the first request at once; the waiting ones 320 ms later
    // (the first frame 300 ms after the last forced one), and the last of them once more.
    EXPECT_EQ(keys, (std::set<uint16_t>{1, 5, 13, 21}));
    EXPECT_EQ(gate.GetDeferred(), 14u);

    // A new stream forgets the spacing: its first request is served at once.
    gate.Reset();
    gate.Request(40);
    Transport::RTPPacket frame(picture.data(), static_cast<uint32_t>(picture.size()));
    frame.header_.sequence_number_ = 31;
    gate.Send(frame, nullptr);
    const auto last = encoded.Frames().back();
    EXPECT_EQ(last.header.sequence_number_, 31);
    EXPECT_TRUE(Recorder::IsKeyFrame(last.payload.data(), last.payload.size()));
}

} // namespace
