#pragma once

// How the connection section reads its entries: the server URL the user types and the two
// speed limits. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Client
{

struct ServerUrl
{
    bool secure = false;  // "https:" (true) or "http:"
    std::string address;  // the host with its port, if any; the path is dropped
};

// "http://host[:port][/path...]" or "https://...": the scheme and the part after "//".
// Anything else (no scheme, another scheme, nothing after "//") is refused.
std::optional<ServerUrl> ParseServerUrl(std::string_view text);

// A speed limit in kbit/s as typed: empty is 0 (no limit); digits up to `largest`. Other
// characters or a larger number are refused, so a long run of digits never wraps.
std::optional<std::int64_t> ParseSpeed(std::string_view text, std::int64_t largest);

} // namespace Client
