#pragma once

// The taskbar functions the toolkit's interface carries (they do nothing on this platform) and
// the clipboard, which is the X CLIPBOARD selection shared with every other X client.
//
//   clipboard_put ----> we own CLIPBOARD; another client's SelectionRequest is answered
//                       from the text we keep (UTF8_STRING, TARGETS, TIMESTAMP)
//   clipboard_get_text  ConvertSelection(UTF8_STRING) --> SelectionNotify --> the property,
//                       read whole or in INCR pieces, within a bounded wait
//   clipboard_request_text  the same on the clipboard's worker thread, answered by a callback
//
// The clipboard runs on an X connection of its own with a thread that answers requests even
// while the caller's event thread is busy, and that lets the event thread itself wait for
// another client's answer without reading its own event queue. Any thread may call these.

#include "toolkit/common.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lyr
{

void hide_taskbar_icon(system_context& context);
void show_taskbar_icon(system_context& context);

// Makes us the owner of CLIPBOARD with this text (the display is the context's, or DISPLAY's
// when the context has none). Nothing happens when the display cannot be reached.
void clipboard_put(std::string_view text, system_context& context);
// Whether CLIPBOARD holds text: ours, or another owner's that offers UTF8_STRING.
bool is_text_in_clipboard(system_context& context);
// The CLIPBOARD text as valid UTF-8 (broken sequences replaced); empty when there is none,
// the owner refuses or does not answer in time, or the text is larger than the limit.
std::string clipboard_get_text(system_context& context);
// The same without waiting: the text (as clipboard_get_text gives it) is handed to `done` on
// the clipboard's own worker thread once the owner answered or the wait ran out. For the event
// thread, which must not stall on another program that answers late or never.
void clipboard_request_text(system_context& context, std::function<void(std::string)> done);

// How long a conversion may take as a whole, and the largest text taken from another owner.
constexpr std::chrono::milliseconds clipboard_wait{2000};
constexpr std::size_t clipboard_max_text = 16u * 1024u * 1024u;

} // namespace lyr
