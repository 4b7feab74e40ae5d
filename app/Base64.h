#pragma once

#include <string>
#include <string_view>

namespace Common
{

// RFC 4648 Base64, standard alphabet, "=" padding, all on one line.
std::string toBase64(std::string_view bytes);

// Decodes the same form. Input that is not valid Base64 yields an empty result or only the
// bytes decoded before the fault; nothing is reported.
std::string fromBase64(std::string_view text);

} // namespace Common
