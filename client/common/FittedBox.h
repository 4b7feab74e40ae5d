#pragma once

// The size of a small docked box (a question, the dialing window) and the place of its text,
// for a text of any length: the box keeps its written size at the least and grows until every
// line of the text shows whole, its icon and buttons keeping their distances from the edges.
// Only past the room its owner has (a docked box stays docked only while it is narrower and
// lower than its owner) are the lines broken between words, and only lines past the owner's
// height are lost.
//
// UI thread (measures on the owner's surface).

#include "toolkit/rect.h"
#include "toolkit/window.h"

#include <memory>
#include <string_view>

namespace Client
{

struct FittedBox
{
    int width = 0;
    int height = 0;
    lyr::rect text{};
    bool wrap = false; // the text's lines are broken between words to stay within the owner
    bool operator==(const FittedBox&) const = default;
};

// `width` x `height` is the written size, `text` the written place of the text in it, drawn
// with the theme's "text" font.
FittedBox FitBox(std::string_view content, const std::shared_ptr<lyr::window>& owner, int width, int height,
                 lyr::rect text);

} // namespace Client
