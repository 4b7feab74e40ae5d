#pragma once

// The taskbar and clipboard functions the toolkit's interface carries; on this platform they
// do nothing.

#include "toolkit/common.h"

#include <string>
#include <string_view>

namespace lyr
{

void hide_taskbar_icon(system_context& context);
void show_taskbar_icon(system_context& context);
void clipboard_put(std::string_view text, system_context& context);
bool is_text_in_clipboard(system_context& context);
std::string clipboard_get_text(system_context& context);

} // namespace lyr
