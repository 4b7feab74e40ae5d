#pragma once

// A conference's web link: "https://" on a secure signalling link, else "http://", then the
// server address, "/conferences/" and the tag. An address of exactly one host and one port
// loses the port when it is one of the given defaults; any other port, and an address with
// more than one ":", stay whole. The contact list and the conference dialog differ only in
// the ports they leave out.
//
// Threads: a pure function; any thread.

#include <span>
#include <string>
#include <string_view>

namespace Client
{

// The ports the conference dialog leaves out of a link: the web's defaults.
inline constexpr std::string_view kDialogLinkPorts[] = {"80", "443"};
// The contact list also leaves out the signalling service's own default.
inline constexpr std::string_view kContactListLinkPorts[] = {"5060", "80", "443"};

std::string ConferenceLink(std::string_view address, bool secure, std::string_view tag,
                           std::span<const std::string_view> droppedPorts);

} // namespace Client
