/*
 * Lends a control a drawing surface that outlasts single paints. prepare compares the window's
 * present X handles with the stored copy, then returns the surface as it stands or releases and
 * builds it again; current only reports what the last prepare left.
 */
#include "toolkit/offscreen.h"

#include "toolkit/window.h"

#include <algorithm>

namespace lyr
{

namespace
{

bool same_handles(const system_context& a, const system_context& b)
{
    return a.display == b.display && a.connection == b.connection && a.screen == b.screen && a.wnd == b.wnd;
}

} // namespace

graphic* offscreen::prepare(window& w, int width, int height, unsigned long background)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const system_context& now = w.context();
    if (now.display == nullptr || now.connection == nullptr || now.screen == nullptr)
        return nullptr;
    // Read before any release, because a rebuild takes the larger of the old and new sizes on each
    // side: a 100x50 surface asked for 80x60 becomes 100x60.
    const rect size = surface_.max_size();
    if (!same_handles(context_, now))
    {
        // Made on handles that are gone or were never there: start again on the window's own.
        surface_.release();
        // Replaced only after the release, since surface_ refers to context_.
        context_ = now;
    }
    else if (surface_.surface() != nullptr && size.width() >= width && size.height() >= height)
        return &surface_;
    surface_.release();
    if (!surface_.init({0, 0, std::max(width, size.width()), std::max(height, size.height())}, background))
        return nullptr;
    return &surface_;
}

graphic* offscreen::current()
{
    return surface_.surface() != nullptr ? &surface_ : nullptr;
}

void offscreen::set_background_color(unsigned long color)
{
    surface_.set_background_color(color);
}

void offscreen::release()
{
    surface_.release();
}

} // namespace lyr
