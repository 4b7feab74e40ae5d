#pragma once

// How the account dialogs read what the user typed: entries are compared and saved without
// the blanks and line breaks around them, so a pasted login or address with a trailing new
// line still means what the user meant. Passwords never go through it: a blank at a
// password's end is part of it, on every start alike.

#include <string>
#include <string_view>

namespace Client
{

// The text without spaces, tabs, carriage returns and line feeds at either end. Any thread.
std::string TrimEntry(std::string_view text);

} // namespace Client
