#include "media/RendererPositioner.h"

#include "media/Resolution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Video
{

namespace
{

struct Fitted
{
    int width;
    int height;
};

int Truncate(double v)
{
    // Boxes are ints, so a fitted size stays within them; the clamp only keeps the
    // conversion defined for absurd areas.
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
}

// The size of a picture of resolution (w, h), w and h not both 0, fitted in bw x bh.
Fitted Fit(unsigned resolution, int bw, int bh)
{
    const auto [w, h] = GetValues(resolution);
    const double height = h;
    double width = w;
    // Pictures narrower than about 16:9 are boxed as if they were 1 / 0.56 times as wide
    // as high; a width of 0 counts as narrow.
    if (w == 0 || height / w > 0.57)
        width = height / 0.56;
    // The dimension that binds gets the box's size exactly: scaling it back through the
    // ratio in floating point may land a hair below the whole number and lose a pixel.
    if (h == 0)
        return {bw, 0};
    const double byHeight = bh / height;
    const double byWidth = bw / width;
    if (byHeight < byWidth)
        return {Truncate(width * byHeight), bh};
    if (byWidth < byHeight)
        return {bw, Truncate(height * byWidth)};
    return {bw, bh};
}

struct GridShape
{
    int columns;
    int rows;
};

GridShape EvenGridShape(size_t n)
{
    if (n == 0 || n > 225)
        return {1, 1};
    if (n <= 2)
        return {1, static_cast<int>(n)};
    if (n <= 4)
        return {2, 2};
    if (n <= 6)
        return {2, 3};
    if (n <= 9)
        return {3, 3};
    if (n <= 12)
        return {4, 3}; // the one unequal row with more columns than rows
    // 121 pictures take 11 x 12 although 11 x 11 would hold them: the grids of the
    // renderer and of recordings have always been laid out so.
    if (n >= 111 && n <= 120)
        return {11, 11};
    if (n >= 121 && n <= 132)
        return {11, 12};
    // Otherwise k x k, then k x (k + 1), for k = 4 .. 15.
    for (int k = 4; k <= 15; ++k)
    {
        if (n <= static_cast<size_t>(k * k))
            return {k, k};
        if (n <= static_cast<size_t>(k * (k + 1)))
            return {k, k + 1};
    }
    return {1, 1};
}

void Shift(lyr::rect& r, int dx, int dy)
{
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}

} // namespace

void CalcTails(unsigned resolution, int width, int height, int& horizontalTail, int& verticalTail)
{
    if (resolution == 0)
        return;
    const Fitted f = Fit(resolution, width, height);
    horizontalTail = width - f.width;
    verticalTail = height - f.height;
}

lyr::rect FitRenderer(unsigned resolution, int left, int top, int width, int height)
{
    if (resolution == 0)
        return {};
    const Fitted f = Fit(resolution, width, height);
    const int x = left + (width - f.width) / 2;
    const int y = top + (height - f.height) / 2;
    return {x, y, x + f.width - 1, y + f.height - 1};
}

void RendererPositioner::Update(const std::vector<unsigned>& resolutions)
{
    rects_.clear();
    if (type_ == EvenGrid)
        UpdateEvenGrid(resolutions);
    else if (type_ == BigSpeakerGrid)
        UpdateBigSpeakerGrid(resolutions);
}

lyr::rect RendererPositioner::GetRendererPos(unsigned index) const
{
    if (index >= rects_.size())
        return {};
    lyr::rect r = rects_[index];
    Shift(r, area_.left, area_.top);
    return r;
}

void RendererPositioner::UpdateEvenGrid(const std::vector<unsigned>& resolutions)
{
    const int W = area_.width();
    const int H = area_.height();
    const GridShape shape = EvenGridShape(resolutions.size());
    const int cellWidth = W / shape.columns;
    const int cellHeight = H / shape.rows;
    const size_t count = std::min(resolutions.size(), static_cast<size_t>(shape.columns) * shape.rows);

    int x = 0;
    int y = 0;
    int tallest = 0; // of every picture placed so far, in any row
    int right = 0;
    int bottom = 0;
    for (size_t i = 0; i < count; ++i)
    {
        int tx = 0;
        int ty = 0;
        CalcTails(resolutions[i], cellWidth, cellHeight, tx, ty);
        const int fw = cellWidth - tx;
        const int fh = cellHeight - ty;
        rects_.push_back({x, y, x + fw, y + fh});
        right = std::max(right, x + fw);
        bottom = std::max(bottom, y + fh);
        tallest = std::max(tallest, fh);
        x += fw;
        if ((i + 1) % static_cast<size_t>(shape.columns) == 0)
        {
            x = 0;
            y += tallest;
        }
    }
    const int dx = (W - right) / 2;
    const int dy = (H - bottom) / 2;
    for (auto& r : rects_)
        Shift(r, dx, dy);
}

void RendererPositioner::UpdateBigSpeakerGrid(const std::vector<unsigned>& resolutions)
{
    const size_t n = resolutions.size();
    if (n == 0)
        return;
    if (n > 16)
        return UpdateEvenGrid(resolutions);

    const int W = area_.width();
    const int H = area_.height();
    if (n <= 2)
    {
        int tx = 0;
        int ty = 0;
        CalcTails(resolutions[0], W, H, tx, ty);
        rects_.push_back({tx / 2, ty / 2, W - tx + tx / 2, H - ty + ty / 2});
        if (n == 2)
        {
            const lyr::rect& first = rects_[0];
            int tx2 = 0;
            int ty2 = 0;
            CalcTails(resolutions[1], W / 3, H / 3, tx2, ty2);
            const int x = std::min(W - W / 3 + tx2, first.right);
            const int y = std::min(H - H / 3 + ty2, first.bottom);
            rects_.push_back({x, y, x + W / 3 - tx2, y + H / 3 - ty2});
        }
        return;
    }

    // The big picture narrows in 10-pixel steps until the strips get their minimum space.
    const int minStrip = n <= 6 ? H / 4 : H / 2;
    int bigWidth = W;
    int tail = 0;
    if (resolutions[0] == 0)
    {
        // A picture of unstated size never leaves a tail, however narrow its box: it gets
        // the full width and leaves exactly the strips' minimum.
        tail = minStrip;
    }
    else
    {
        int unused = 0;
        CalcTails(resolutions[0], bigWidth, H, unused, tail);
        // Bounded: at width 0 or less the picture has no height left, so its tail is the
        // whole area; the guard only keeps degenerate areas from looping.
        while (tail < minStrip && bigWidth > 0)
        {
            bigWidth -= 10;
            CalcTails(resolutions[0], bigWidth, H, unused, tail);
        }
        tail = std::max(tail, minStrip);
        bigWidth = std::max(bigWidth, 0);
    }
    const int bigHeight = H - tail;
    const int bigTop = n <= 6 ? 0 : H / 4;
    const int bigLeft = (W - bigWidth) / 2;
    rects_.push_back({bigLeft, bigTop, bigLeft + bigWidth, bigTop + bigHeight});

    // Packs pictures [first, last] left to right in cells of cellWidth x cellHeight; the
    // place of each comes from `place(x, tx, ty)`. Then centres the strip horizontally.
    auto strip = [&](size_t first, size_t last, int cellWidth, int cellHeight, auto place) {
        const size_t begin = rects_.size();
        int x = 0;
        for (size_t i = first; i <= last; ++i)
        {
            int tx = 0;
            int ty = 0;
            CalcTails(resolutions[i], cellWidth, cellHeight, tx, ty);
            const lyr::rect r = place(x, cellWidth - tx, ty);
            rects_.push_back(r);
            x = r.right;
        }
        const int spare = W - rects_.back().right;
        if (spare > 0)
            for (size_t i = begin; i < rects_.size(); ++i)
                Shift(rects_[i], spare / 2, 0);
    };

    int top = 0; // of the block that is centred vertically
    if (n <= 6)
    {
        const int cellWidth = W / static_cast<int>(n - 1);
        strip(1, n - 1, cellWidth, tail, [&](int x, int fw, int ty) {
            return lyr::rect{x, bigHeight, x + fw, H - ty};
        });
    }
    else
    {
        const size_t upper = (n - 1) / 2;
        const size_t lower = n - 1 - upper;
        const int bigBottom = bigTop + bigHeight;
        strip(1, upper, W / static_cast<int>(upper), H / 4, [&](int x, int fw, int ty) {
            return lyr::rect{x, ty, x + fw, H / 4};
        });
        top = rects_.back().top;
        strip(upper + 1, upper + lower, W / static_cast<int>(lower), H - bigBottom, [&](int x, int fw, int ty) {
            return lyr::rect{x, bigBottom, x + fw, H - ty};
        });
    }

    int bottom = 0;
    for (const auto& r : rects_)
        bottom = std::max(bottom, r.bottom);
    const int dy = (H - bottom - top) / 2;
    for (auto& r : rects_)
        Shift(r, 0, dy);
}

} // namespace Video
