#pragma once

#include <string>
#include <string_view>

namespace Common::JSON
{

// Escapes text for use inside a JSON string value (no quotes added). Control bytes,
// the double quote, "/" and the backslash are escaped; every other byte, UTF-8 sequences
// included, passes through unchanged. Re-entrant.
std::string Screen(std::string_view text);

} // namespace Common::JSON

// A double quote, the text exactly as given, a double quote. A string value of a
// signalling text is always written as quot(Common::JSON::Screen(value)).
std::string quot(std::string_view text);
