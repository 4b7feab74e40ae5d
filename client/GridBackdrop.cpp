#include "client/GridBackdrop.h"

#include "toolkit/graphic.h"
#include "toolkit/window.h"

#include <algorithm>

namespace Client
{

std::vector<lyr::rect> GridBackdrop::Uncovered(lyr::rect area, const std::vector<lyr::rect>& covered)
{
    // The area cut along every edge of the covered rectangles into cells; a cell lies wholly
    // inside a rectangle or wholly outside all of them.
    std::vector<std::int32_t> xs{area.left, area.right}, ys{area.top, area.bottom};
    for (const lyr::rect& r : covered)
    {
        xs.push_back(std::clamp(r.left, area.left, area.right));
        xs.push_back(std::clamp(r.right, area.left, area.right));
        ys.push_back(std::clamp(r.top, area.top, area.bottom));
        ys.push_back(std::clamp(r.bottom, area.top, area.bottom));
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    std::vector<lyr::rect> out;
    for (std::size_t j = 0; j + 1 < ys.size(); ++j)
    {
        // Neighbouring open cells of a row go out as one rectangle.
        std::int32_t run = -1;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        {
            const std::int32_t cx = xs[i], cy = ys[j];
            const bool inside = std::any_of(covered.begin(), covered.end(), [&](const lyr::rect& r) {
                return cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom;
            });
            if (!inside && run < 0)
                run = cx;
            if (inside && run >= 0)
            {
                out.push_back({run, ys[j], cx, ys[j + 1]});
                run = -1;
            }
        }
        if (run >= 0)
            out.push_back({run, ys[j], xs.back(), ys[j + 1]});
    }
    return out;
}

void GridBackdrop::draw(lyr::graphic& surface, lyr::rect)
{
    std::vector<lyr::rect> covered = covered_ ? covered_() : std::vector<lyr::rect>{};
    // The window has drawn the controls earlier in its list than this one already (unless they
    // are topmost): cleared, they would stay wiped until their own next repaint.
    if (const auto window = parent_.lock())
        for (const auto& c : window->controls())
        {
            if (c.get() == this)
                break;
            if (c->showed() && !c->topmost())
                covered.push_back(c->position());
        }
    for (const lyr::rect& gap : Uncovered(position_, covered))
        surface.clear(gap);
}

} // namespace Client
