#pragma once

// What a person would find cut or out of place in a window as it was last drawn, control by
// control and into the windows embedded in it: a label shortened with "…" or losing lines below
// its place, a switch or radio caption shortened, a captioned button (push button, anchor, tab)
// too narrow for its caption that widened itself past the place the layout gave it (into its
// neighbour, past the column it lines up with or past the window's edge), and one that lies
// under another button or reaches outside its window.
//
// Header-only: includers link the toolkit. Call it on the toolkit's event thread, after the
// window has drawn what was asked of it.

#include "toolkit/button.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

struct LayoutFaults
{
    std::vector<std::string> faults; // one line each, naming the control by its text
    int labels_drawn = 0;            // labels drawn at all
};

inline std::string RectText(lyr::rect r)
{
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "}";
}

inline void WalkLayout(const std::shared_ptr<lyr::window>& w, LayoutFaults& out)
{
    // The captioned buttons show their caption in their rectangle; the image buttons (the
    // window's own caption buttons among them) only as a tooltip.
    const auto captioned = [](const lyr::button& b) {
        const lyr::button_view v = b.view();
        return v == lyr::button_view::text || v == lyr::button_view::anchor || v == lyr::button_view::tab;
    };
    const lyr::rect own = w->position();
    const lyr::rect inside{0, 0, own.width(), own.height()};
    std::vector<std::shared_ptr<lyr::button>> buttons;
    for (const auto& c : w->controls())
        if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && b->showed())
            buttons.push_back(b);

    for (const auto& c : w->controls())
    {
        if (!c->showed())
            continue;
        if (const auto t = std::dynamic_pointer_cast<lyr::text>(c))
        {
            out.labels_drawn += t->drawn();
            if (t->cut())
                out.faults.push_back("label \"" + t->get_text() + "\" cut");
        }
        else if (const auto b = std::dynamic_pointer_cast<lyr::button>(c))
        {
            const std::string name = "\"" + b->caption() + "\"";
            if (b->cut())
                out.faults.push_back("caption " + name + " cut");
            if (!captioned(*b))
                continue;
            // Places in the window's own coordinates: the stored rectangle, as the button grew it.
            const lyr::rect at = b->stored_position();
            if (b->widened())
                out.faults.push_back("button " + name + " widened past its place to " + RectText(at));
            if (at.left < inside.left || at.right > inside.right || at.top < inside.top || at.bottom > inside.bottom)
                out.faults.push_back("button " + name + " at " + RectText(at) + " reaches outside its window " +
                                     RectText(inside));
            for (const auto& other : buttons)
                if (other != b && at.left < other->stored_position().right &&
                    other->stored_position().left < at.right && at.top < other->stored_position().bottom &&
                    other->stored_position().top < at.bottom)
                    out.faults.push_back("button " + name + " at " + RectText(at) + " overlaps \"" + other->caption() +
                                         "\" at " + RectText(other->stored_position()));
        }
        else if (const auto inner = std::dynamic_pointer_cast<lyr::window>(c))
            WalkLayout(inner, out);
    }
}

} // namespace tqtest
