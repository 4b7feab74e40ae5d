#pragma once

// Small fixtures shared by the video stage tests: a sink that keeps copies of what it is
// handed, synthetic pictures and a PSNR measure.

#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vtest
{

struct Captured
{
    Transport::RTPPacket::RTPHeader header;
    std::vector<uint8_t> payload;
};

// Keeps a copy of every RTP packet it receives (thread-safe).
class Sink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        if (packet.GetType() != Transport::RTP)
            return;
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        Captured c{rtp.header_, std::vector<uint8_t>(rtp.payload_, rtp.payload_ + rtp.payload_length_)};
        std::function<void(const Captured&)> hook;
        {
            std::lock_guard lock(mutex_);
            packets_.push_back(c);
            hook = hook_;
        }
        if (hook)
            hook(c);
    }
    std::vector<Captured> Packets() const
    {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    size_t Count() const
    {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        packets_.clear();
    }
    void OnPacket(std::function<void(const Captured&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Captured> packets_;
    std::function<void(const Captured&)> hook_;
};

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

// A moving, textured I420 picture: smooth gradients and shapes that drift with `n`, plus a
// little noise so the encoder has to spend bits on every frame.
inline void SyntheticI420(std::vector<uint8_t>& frame, int w, int h, int n)
{
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    frame.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = frame.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    uint32_t s = 12345u + static_cast<uint32_t>(n) * 7919u;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
        {
            s = s * 1103515245u + 12345u;
            const int cx = (c + n * 4) % 256;
            const int block = (((c + n * 3) / 64) + ((r + n) / 64)) & 1;
            y[r * w + c] = static_cast<uint8_t>(40 + cx / 2 + block * 40 + ((s >> 16) & 7));
        }
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c)
        {
            u[r * cw + c] = static_cast<uint8_t>(128 + ((c + n) % 60) - 30);
            v[r * cw + c] = static_cast<uint8_t>(128 + ((r + 2 * n) % 50) - 25);
        }
}

inline double PSNR(const uint8_t* a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 99;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

} // namespace vtest
