#pragma once

// The off-screen surface a control draws its content on before it copies the content onto its
// window's surface (the list, the text input). It is made on the window's X handles as they are
// when the control draws, not when it was attached: a control may be attached before its window
// has an X window (a dialog fills itself before it opens), and a window closed and opened again
// has a new one. X event thread only.

#include "toolkit/common.h"
#include "toolkit/graphic.h"

namespace lyr
{

class window;

class offscreen
{
public:
    offscreen() = default;
    offscreen(const offscreen&) = delete;
    offscreen& operator=(const offscreen&) = delete;

    // The surface, at least width x height, on `w`'s current X handles; null while the window
    // has no X connection or when the surface cannot be made. It only grows: a control that
    // shrinks keeps its surface, and the handles changing makes it again.
    graphic* prepare(window& w, int width, int height, unsigned long background);
    // The surface as last prepared, or null when there is none.
    graphic* current();
    void set_background_color(unsigned long color);
    // Drops the surface (the control left its window); the object stays usable.
    void release();

private:
    // The copy of the handles the surface was made on: the surface refers to it, and the
    // control may outlive its window.
    system_context context_;
    graphic surface_{context_};
};

} // namespace lyr
