#include "toolkit/clipboard_tools.h"

namespace lyr
{

void hide_taskbar_icon(system_context&) {}

void show_taskbar_icon(system_context&) {}

void clipboard_put(std::string_view, system_context&) {}

bool is_text_in_clipboard(system_context&)
{
    return false;
}

std::string clipboard_get_text(system_context&)
{
    return {};
}

} // namespace lyr
