#pragma once

#include <string>
#include <string_view>

namespace lyr
{

// Hands the URI to the desktop's opener, "xdg-open" from the search path, as its single
// argument and with no shell in between, so nothing in the address is ever interpreted.
// Returns once the opener has started (true) or could not be started (false); the opener is
// waited for on a thread of its own so the UI thread never blocks on the desktop. Any thread.
bool open_uri(std::string_view uri);

} // namespace lyr
