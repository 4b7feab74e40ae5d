#pragma once

#include <string>
#include <string_view>

namespace Transport
{

// Splits a server URI "scheme://host:port" for the WebSocket and HTTP clients. The
// scheme is everything before the first ":"; after it, leading "/" are skipped and the
// rest is the host, unless what follows its last ":" is all digits (or empty): that is
// the port and the host ends before that ":". A path stays in the host. Nothing is
// checked: "ws://[::1]:80" gives "ws", "[::1]", "80"; "srv" gives the scheme "srv".
// Threads: any (re-entrant).
void ParseURI(std::string_view uri, std::string& scheme, std::string& host, std::string& port);

// True when `scheme` names `lower` (given in lower case) in any letter case: schemes are
// case-insensitive, so "HTTPS" and "Wss" ask for TLS as "https" and "wss" do.
// Threads: any (re-entrant).
bool SchemeIs(std::string_view scheme, std::string_view lower);

// Gives a server address without a port the port 443: "srv" -> "srv:443",
// "fe80::1" -> "[fe80::1]:443", "[fe80::1]" -> "[fe80::1]:443"; "srv:8778" and
// "[fe80::1]:8443" are returned unchanged; an empty address stays empty.
// Threads: any (re-entrant).
std::string EnsurePort443(std::string_view address);

} // namespace Transport
