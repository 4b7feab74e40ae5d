#pragma once

// Looking into windows docked in other windows, as a user sees them: the message box a panel
// or dialog opened, with its caption, its text and its buttons. The position of a docked
// window, and of each control in it, is already in its top-level window's coordinates, so a
// button found here is pointed at with real input where its position says.
//
// Header-only. Call everything here on the toolkit's event thread.

#include "toolkit/button.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

struct DockedBox
{
    std::shared_ptr<lyr::window> window;
    std::string caption;
    std::string text;
    std::vector<std::shared_ptr<lyr::button>> buttons; // every button the box holds
};

// Every box docked in `host` (a docked window holding a static text: a message box, a
// question, the dialing window), in the order they were docked.
inline std::vector<DockedBox> DockedBoxes(const std::shared_ptr<lyr::window>& host)
{
    std::vector<DockedBox> out;
    if (!host)
        return out;
    for (const auto& control : host->controls())
    {
        const auto w = std::dynamic_pointer_cast<lyr::window>(control);
        if (!w)
            continue;
        DockedBox box{w, w->caption(), {}, {}};
        bool hasText = false;
        for (const auto& inner : w->controls())
        {
            if (const auto t = std::dynamic_pointer_cast<lyr::text>(inner))
            {
                box.text = t->get_text();
                hasText = true;
            }
            else if (const auto b = std::dynamic_pointer_cast<lyr::button>(inner))
                box.buttons.push_back(b);
        }
        if (hasText)
            out.push_back(std::move(box));
    }
    return out;
}

// The message box docked in `host` (the first docked window holding a static text), if one is
// open.
inline std::optional<DockedBox> FindDockedBox(const std::shared_ptr<lyr::window>& host)
{
    auto boxes = DockedBoxes(host);
    if (boxes.empty())
        return std::nullopt;
    return std::move(boxes.front());
}

} // namespace tqtest
