/*
 * Cuts a listed default port off the address, then joins scheme, address, path and tag.
 */
#include "client/contacts/ConferenceLink.h"

#include <algorithm>

namespace Client
{

std::string ConferenceLink(std::string_view address, bool secure, std::string_view tag,
                           std::span<const std::string_view> droppedPorts)
{
    const auto colon = address.find(':');
    // A second colon, as in an IPv6 literal, rules out plain host and port; "host:443" becomes
    // "host" when "443" is listed.
    if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos)
    {
        const std::string_view port = address.substr(colon + 1);
        if (std::find(droppedPorts.begin(), droppedPorts.end(), port) != droppedPorts.end())
            address = address.substr(0, colon);
    }
    std::string link = secure ? "https://" : "http://";
    link += address;
    link += "/conferences/";
    link += tag;
    return link;
}

} // namespace Client
