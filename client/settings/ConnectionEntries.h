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
// Anything else (no scheme, another scheme, nothing after "//") is refused. The scheme is
// compared without regard to case, as URLs define it ("HTTPS://host" is TLS). The sign-in
// form and the settings window read the server URL through this one rule.
std::optional<ServerUrl> ParseServerUrl(std::string_view text);

// The proxy port as typed for a proxy of `type` (0 none, 1 HTTP, 2 SOCKS5): the value of the
// digits it starts with (none is 0). A port outside 0..65535 is refused; so is 0 (no port)
// for a proxy in use, which could never be reached. The proxy dialog and the settings window
// check the port through this one rule.
std::optional<int> ParseProxyPort(std::string_view text, int type);

// A speed limit in kbit/s as typed: empty is 0 (no limit); digits up to `largest`. Other
// characters or a larger number are refused, so a long run of digits never wraps.
std::optional<std::int64_t> ParseSpeed(std::string_view text, std::int64_t largest);

} // namespace Client
