// Channel conversion at equal rates (exact values) and rate conversion between 44100 and
// 48000 Hz (lengths and a tone's frequency).

#include "media/Resampler.h"
#include "tests/media/AudioTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace atest;

// Each case runs on a fresh resampler, so no converter state carries over from one row to the
// next.
TEST(Resampler, EqualRateConversions)
{
    struct Case
    {
        std::string name;
        int in_rate, out_rate;
        bool in_stereo, out_stereo;
        std::vector<int16_t> in;
        std::vector<int16_t> expected;
    };
    // Stereo to mono takes the mean of each pair: (1000 + 3000) / 2 = 2000 and (-2000 - 4000) / 2
    // = -3000. Full-scale samples come back one step nearer zero even when nothing is converted,
    // 32767 as 32766 and -32768 as -32767, while small values such as 1 are exact. In the last row
    // a stereo frame needs two samples, so the lone 50 has no partner and yields no output.
    const Case cases[] = {
        {"stereo to mono averages", 48000, 48000, true, false, {1000, 3000, -2000, -4000}, {2000, -3000}},
        {"full scale loses a step", 48000, 48000, false, false, {32767, -32768, 0, 1}, {32766, -32767, 0, 1}},
        {"mono to stereo duplicates", 48000, 48000, false, true, {5, -7}, {5, 5, -7, -7}},
        {"stereo stays stereo", 48000, 48000, true, true, {100, -100, 32767, -32768}, {100, -100, 32766, -32767}},
        {"rates below 1 count as 1 Hz, a pass-through", 0, 0, false, false, {10, 20}, {10, 20}},
        {"odd trailing byte pairs are ignored", 48000, 48000, true, false, {1000, 3000, 50}, {2000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Audio::Resampler r;
        r.SetParams(c.in_rate, c.out_rate, c.in_stereo, c.out_stereo);
        const Transport::RTPPacket in = PcmPacket(c.in, 42);
        Transport::RTPPacket out;
        r.Resample(in, out);
        // Must stop the case on a mismatch: the copy below takes its length from the output but
        // its buffer from the expected size, so a longer payload would write past the end.
        ASSERT_EQ(out.payload_length_, c.expected.size() * 2);
        std::vector<int16_t> got(c.expected.size());
        std::memcpy(got.data(), out.payload_, out.payload_length_);
        EXPECT_EQ(got, c.expected);
        // A non-empty input passes its whole header on to the output.
        EXPECT_EQ(out.header_, in.header_);
    }
}

TEST(Resampler, MonoToStereoOfOneFrame)
{
    Audio::Resampler r;
    r.SetParams(48000, 48000, false, true);
    const auto mono = Sine(440, 12000, kFrameSamples);
    Transport::RTPPacket out;
    r.Resample(PcmPacket(mono), out);
    // Doubling the channels turns kFrameSamples mono samples into kFrameBytes, and the loop below
    // reads 2 * kFrameSamples values from that payload.
    ASSERT_EQ(out.payload_length_, kFrameBytes);
    const auto* s = reinterpret_cast<const int16_t*>(out.payload_);
    for (size_t i = 0; i < kFrameSamples; ++i)
        ASSERT_EQ(s[2 * i], s[2 * i + 1]) << i;
}

TEST(Resampler, EmptyInputGivesEmptyOutputAndKeepsTheHeader)
{
    Audio::Resampler r;
    r.SetParams(44100, 48000, true, true);
    Transport::RTPPacket out;
    // Preset to a value other than the 5 given to the input, so a header copied from the empty
    // packet would show.
    out.header_.sequence_number_ = 77;
    const std::vector<int16_t> none;
    r.Resample(PcmPacket(none, 5), out);
    EXPECT_EQ(out.payload_, nullptr);
    EXPECT_EQ(out.payload_length_, 0u);
    EXPECT_EQ(out.header_.sequence_number_, 77);
}

// 1 kHz through a rate change in 10 ms packets: the output grows at the rate ratio (less
// the converter's delay), channels are laid out as asked and the tone stays at 1 kHz.
TEST(Resampler, RateConversionKeepsLengthAndFrequency)
{
    struct Case
    {
        int in_rate, out_rate;
        bool in_stereo, out_stereo;
    };
    const Case cases[] = {
        {44100, 48000, false, false},
        {44100, 48000, true, true},
        {48000, 44100, true, false},
        {48000, 44100, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + (c.in_stereo ? " stereo" : " mono") +
                     (c.out_stereo ? " -> stereo" : " -> mono"));
        // One resampler serves all the packets of a case, because the converter holds samples back
        // between calls and the totals below count on them coming out later.
        Audio::Resampler r;
        r.SetParams(c.in_rate, c.out_rate, c.in_stereo, c.out_stereo);
        // Samples per channel in 10 ms: 441 at 44100 Hz, 480 at 48000 Hz.
        const size_t per_packet = c.in_rate / 100;
        const int packets = 100; // 1 s
        std::vector<double> left;
        size_t out_frames = 0;
        for (int p = 0; p < packets; ++p)
        {
            // The start offset p * per_packet carries the tone on from where the previous packet
            // ended.
            const auto tone = Sine(1000, 16000, per_packet, c.in_rate, p * per_packet);
            // Both channels hold the same tone, so averaging them to mono keeps its level and
            // stereo output must have equal pairs.
            const auto in = c.in_stereo ? Interleave(tone, tone) : tone;
            Transport::RTPPacket out;
            r.Resample(PcmPacket(in, static_cast<uint16_t>(p)), out);
            const size_t channels = c.out_stereo ? 2 : 1;
            // The payload must hold whole frames, 2 bytes per sample and channel, or the division
            // below would drop a remainder unnoticed.
            ASSERT_EQ(out.payload_length_ % (2 * channels), 0u);
            const auto* s = reinterpret_cast<const int16_t*>(out.payload_);
            const size_t frames = out.payload_length_ / (2 * channels);
            for (size_t i = 0; i < frames; ++i)
            {
                if (c.out_stereo)
                {
                    ASSERT_EQ(s[2 * i], s[2 * i + 1]);
                }
                left.push_back(s[i * channels]);
            }
            out_frames += frames;
            // The running total follows the rate ratio, never ahead of it and at most
            // 30 ms behind (the converter's delay and block).
            const double due = (p + 1) * c.out_rate / 100.0;
            EXPECT_LE(double(out_frames), due + 1) << "packet " << p;
            // At 48000 Hz the allowance is 1440 frames, so the bound is negative after the first
            // packet (480 - 1440) and an empty output passes. After the fourth, 1920 are due and
            // at least 480 must be out.
            EXPECT_GE(double(out_frames), due - c.out_rate * 0.03) << "packet " << p;
        }

        // Frequency and level of the tone in the second half.
        const std::vector<double> tail(left.begin() + left.size() / 2, left.end());
        // The second half leaves out the converter's start-up. Samples passed through unconverted
        // from 44100 to 48000 would read as about 1088 Hz here, far outside the tolerance.
        EXPECT_NEAR(ToneFrequency(tail, c.out_rate), 1000.0, 0.5);
        double peak = 0;
        for (double v : tail)
            peak = std::max(peak, std::abs(v));
        // At 48 samples per period the nearest sample misses the crest by half a step at most,
        // about 34 below 16000, so 200 leaves room for the filter's ripple as well.
        EXPECT_NEAR(peak, 16000.0, 200.0);
    }
}
