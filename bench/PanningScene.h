#pragma once

// Camera-like input for the video benchmarks: a smoothly shaded scene a little larger
// than the picture, panned a few pixels per frame. The scene is made once; each frame is
// a window of it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tqbench
{

class PanningScene
{
public:
    // Pictures of `width` x `height` (both even).
    PanningScene(int width, int height) : w_(width), h_(height), tw_(width + 256), th_(height + 128)
    {
        y_.resize(static_cast<size_t>(tw_) * th_);
        u_.resize(y_.size() / 4);
        v_.resize(y_.size() / 4);
        for (int r = 0; r < th_; ++r)
            for (int c = 0; c < tw_; ++c)
            {
                const double y = 120 + 50 * std::sin(c / 37.0) * std::cos(r / 23.0) + 30 * std::sin((c + 2 * r) / 71.0);
                y_[static_cast<size_t>(r) * tw_ + c] = static_cast<uint8_t>(std::clamp(y, 16.0, 235.0));
            }
        const int ctw = tw_ / 2;
        for (int r = 0; r < th_ / 2; ++r)
            for (int c = 0; c < ctw; ++c)
            {
                u_[static_cast<size_t>(r) * ctw + c] = static_cast<uint8_t>(128 + 25 * std::sin(c / 29.0 + r / 41.0));
                v_[static_cast<size_t>(r) * ctw + c] = static_cast<uint8_t>(128 + 25 * std::cos(r / 19.0 - c / 53.0));
            }
    }

    // Writes frame `n` as I420 to `i420`: the luma plane, then the two quarter-size chroma
    // planes, each row after row without padding.
    void Frame(int n, uint8_t* i420) const
    {
        uint8_t* fy = i420;
        uint8_t* fu = fy + static_cast<size_t>(w_) * h_;
        uint8_t* fv = fu + static_cast<size_t>(w_) * h_ / 4;
        const int dx = (n * 4) % 256, dy = (n * 2) % 128;
        for (int r = 0; r < h_; ++r)
            std::memcpy(fy + static_cast<size_t>(r) * w_, &y_[static_cast<size_t>(r + dy) * tw_ + dx], w_);
        for (int r = 0; r < h_ / 2; ++r)
        {
            const size_t from = static_cast<size_t>(r + dy / 2) * (tw_ / 2) + dx / 2;
            std::memcpy(fu + static_cast<size_t>(r) * (w_ / 2), &u_[from], w_ / 2);
            std::memcpy(fv + static_cast<size_t>(r) * (w_ / 2), &v_[from], w_ / 2);
        }
    }

private:
    int w_, h_;   // the picture
    int tw_, th_; // the scene's luma plane
    std::vector<uint8_t> y_, u_, v_;
};

} // namespace tqbench
