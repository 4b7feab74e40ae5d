#pragma once

// Small fixtures shared by the video stage tests: a sink that keeps copies of what it is
// handed, byte patterns and moving synthetic pictures.

#include "tests/support/PacketRecorder.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace vtest
{

struct Captured
{
    Transport::RTPPacket::RTPHeader header;
    std::vector<uint8_t> payload;

    // RTP packets only: a stage's other output is not what these tests look at.
    static std::optional<Captured> From(const Transport::IPacket& packet, const Transport::Address*)
    {
        if (packet.GetType() != Transport::RTP)
            return std::nullopt;
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        return Captured{rtp.header_, tqtest::PayloadBytes(rtp)};
    }
};

// Keeps a copy of every RTP packet it receives (thread-safe); OnPacket sets a hook that
// sees each one as it arrives.
using Sink = tqtest::PacketRecorder<Captured>;

// The header of raw picture n as the capture hands it to an encoder: I420, frame number n,
// its time stamp 40 per frame.
inline Transport::RTPPacket::RTPHeader I420FrameHeader(uint16_t n, uint32_t ssrc = 0)
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = Transport::I420;
    h.sequence_number_ = n;
    h.timestamp_ = 40u * n;
    h.ssrc_ = ssrc;
    return h;
}

// Counts packets without copying them.
class CountingSink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket&, const Transport::Address*) override { ++count_; }
    uint64_t count_ = 0;
};

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : v)
    {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

// Moving I420 pictures: a smoothly shaded scene that pans a few
// pixels per frame, optionally with a band of fresh noise in every frame so the encoder
// has new detail to spend its bits on. Cheap enough for sanitizer builds: the scene is made
// once and each frame is a window of it.
class VideoSource
{
public:
    VideoSource(int w, int h, bool fresh_noise = false)
        : w_(w), h_(h), cw_((w + 1) / 2), ch_((h + 1) / 2), tw_(w + 256), th_(h + 128), noise_(fresh_noise)
    {
        // Smooth shading and soft shapes, as a camera sees a room, not test-card edges.
        y_.resize(static_cast<size_t>(tw_) * th_);
        for (int r = 0; r < th_; ++r)
            for (int c = 0; c < tw_; ++c)
            {
                const double v = 120 + 50 * std::sin(c / 37.0) * std::cos(r / 23.0) + 30 * std::sin((c + 2 * r) / 71.0) +
                                 15 * std::cos(c / 9.0 + r / 13.0);
                y_[static_cast<size_t>(r) * tw_ + c] = static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
            }
        const int ctw = tw_ / 2, cth = th_ / 2;
        u_.resize(static_cast<size_t>(ctw) * cth);
        v_.resize(u_.size());
        for (int r = 0; r < cth; ++r)
            for (int c = 0; c < ctw; ++c)
            {
                u_[static_cast<size_t>(r) * ctw + c] = static_cast<uint8_t>(128 + 25 * std::sin(c / 29.0 + r / 41.0));
                v_[static_cast<size_t>(r) * ctw + c] = static_cast<uint8_t>(128 + 25 * std::cos(r / 19.0 - c / 53.0));
            }
        frame_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw_) * ch_);
    }

    const std::vector<uint8_t>& Frame(int n)
    {
        const int dx = (n * 4) % 256;
        const int dy = (n * 2) % 128;
        uint8_t* y = frame_.data();
        uint8_t* u = y + static_cast<size_t>(w_) * h_;
        uint8_t* v = u + static_cast<size_t>(cw_) * ch_;
        for (int r = 0; r < h_; ++r)
            std::memcpy(y + static_cast<size_t>(r) * w_, &y_[static_cast<size_t>(r + dy) * tw_ + dx], static_cast<size_t>(w_));
        const int ctw = tw_ / 2;
        for (int r = 0; r < ch_; ++r)
        {
            std::memcpy(u + static_cast<size_t>(r) * cw_, &u_[static_cast<size_t>(r + dy / 2) * ctw + dx / 2], static_cast<size_t>(cw_));
            std::memcpy(v + static_cast<size_t>(r) * cw_, &v_[static_cast<size_t>(r + dy / 2) * ctw + dx / 2], static_cast<size_t>(cw_));
        }
        if (noise_)
        {
            // Grain of up to 8 levels over a band of an eighth of the rows, new in every frame.
            uint32_t s = 777u + static_cast<uint32_t>(n) * 2654435761u;
            const int band = h_ / 8;
            const int top = (n * 8) % (h_ - band);
            for (int r = top; r < top + band; ++r)
                for (int c = 0; c < w_; ++c)
                {
                    s = s * 1664525u + 1013904223u;
                    y[static_cast<size_t>(r) * w_ + c] = static_cast<uint8_t>(y[static_cast<size_t>(r) * w_ + c] + (s >> 29));
                }
        }
        return frame_;
    }

    int Width() const { return w_; }
    int Height() const { return h_; }

private:
    int w_, h_, cw_, ch_, tw_, th_;
    bool noise_;
    std::vector<uint8_t> y_, u_, v_, frame_;
};

} // namespace vtest
