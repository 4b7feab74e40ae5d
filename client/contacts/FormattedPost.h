#pragma once

// One chat message measured for the message list: its wrapped lines and the size of its
// bubble. Wrapping measures text word by word, so a message is measured once and the
// record is kept for its heights and its drawing. A plain value.

#include "toolkit/rect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Client
{

struct FormattedPost
{
    int32_t item = 0;                     // the list item it was last measured or drawn as
    int32_t type = 0;                     // the message's Proto::MessageType
    int64_t dt = 0;                       // the message's time, seconds since 1970 UTC
    std::vector<std::string> reply_lines; // the quoted text of a reply, wrapped
    std::vector<std::string> text_lines;  // the shown text, wrapped
    lyr::rect size{};                     // {0, 0, width, height} of the bubble's content
    int32_t line_height = 0;              // line step of the message font
    std::string author;                   // the name shown above the text; empty for none
    std::string reply_author;             // the author of the quoted message
};

} // namespace Client
