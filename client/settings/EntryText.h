#pragma once

// How the account dialogs read what the user typed: entries are compared and saved without
// the blanks and line breaks around them, so a pasted login with a trailing new line or a
// password typed with a leading space still means what the user meant.

#include <string>
#include <string_view>

namespace Client
{

// The text without spaces, tabs, carriage returns and line feeds at either end. Any thread.
std::string TrimEntry(std::string_view text);

} // namespace Client
