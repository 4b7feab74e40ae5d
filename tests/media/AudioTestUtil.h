#pragma once

// Small fixtures shared by the audio stage tests: PCM builders, signal generators and
// measures, and a sink that keeps copies of what it is handed.

#include "tests/support/PacketRecorder.h"
#include "transport/RTPPacket.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <opus.h>
#include <vector>

namespace atest
{

constexpr int kRate = 48000;
constexpr size_t kFrameSamples = 960; // per channel, 20 ms at 48 kHz
constexpr uint32_t kFrameBytes = 3840;

struct Captured
{
    Transport::RTPPacket::RTPHeader header;
    std::vector<int16_t> samples; // the payload read as 16-bit samples
    std::vector<uint8_t> bytes;   // the payload as is

    // RTP packets only: a stage's other output is not what these tests look at.
    static std::optional<Captured> From(const Transport::IPacket& packet, const Transport::Address*)
    {
        if (packet.GetType() != Transport::RTP)
            return std::nullopt;
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        Captured c{rtp.header_, {}, tqtest::PayloadBytes(rtp)};
        c.samples.resize(c.bytes.size() / 2);
        if (!c.samples.empty())
            std::memcpy(c.samples.data(), c.bytes.data(), c.samples.size() * 2);
        return c;
    }
};

// Keeps a copy of every RTP packet it receives (thread-safe).
using Sink = tqtest::PacketRecorder<Captured>;

// A PCM frame whose payload borrows `samples` (interleaved when stereo).
inline Transport::RTPPacket PcmPacket(const std::vector<int16_t>& samples, uint16_t seq = 1)
{
    Transport::RTPPacket::RTPHeader header;
    header.payload_type_ = Transport::PCM;
    header.sequence_number_ = seq;
    header.timestamp_ = seq * 960u;
    header.ssrc_ = 0x11223344;
    return Transport::RTPPacket(header, reinterpret_cast<const uint8_t*>(samples.data()),
                                static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
}

// Interleaves two channels.
inline std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right)
{
    std::vector<int16_t> out(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i)
    {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

// `count` samples of a sine of `freq` Hz and peak `amplitude`, starting at sample `start`.
inline std::vector<int16_t> Sine(double freq, double amplitude, size_t count, int rate = kRate, size_t start = 0)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * double(start + i) / rate)));
    return out;
}

// Frequency of a clean tone from its rising zero crossings, interpolated between samples.
inline double ToneFrequency(const std::vector<double>& x, int rate)
{
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0 && x[i] >= 0)
        {
            const double t = double(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings == 0)
        return 0;
    return crossings * double(rate) / (last - first);
}

inline double Energy(const int16_t* p, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i)
        e += double(p[i]) * p[i];
    return e;
}

inline double Db(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// An encoder configured by hand exactly as the facade promises, to compare bytes with.
struct ReferenceEncoder
{
    explicit ReferenceEncoder(int kbit, int loss, int complexity = 10)
    {
        int error = 0;
        enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(kbit * 1000));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(loss));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    }
    ~ReferenceEncoder() { opus_encoder_destroy(enc); }
    std::vector<uint8_t> Encode(const std::vector<int16_t>& frame)
    {
        std::vector<uint8_t> out(4000);
        const int n = opus_encode(enc, frame.data(), static_cast<int>(frame.size() / 2), out.data(), 4000);
        out.resize(n > 0 ? n : 0);
        return out;
    }
    OpusEncoder* enc = nullptr;
};

} // namespace atest
