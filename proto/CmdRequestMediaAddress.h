#pragma once

// request_media_addresses: asks the server for the addresses of its media relays
// (client to server). It has no payload; the server recognises it by its name.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::REQUEST_MEDIA_ADDRESSES
{

inline constexpr std::string_view NAME = CommandName(CommandType::RequestMediaAddresses);

class Command
{
public:
    Command();
    ~Command();

    // Always {"request_media_addresses"}, which is not JSON.
    std::string Serialize() const;
    // True when the text is a JSON object with a member "request_media_addresses",
    // whatever its value. Only a text that is not JSON is logged; any other refusal is
    // silent.
    bool Parse(std::string_view text);
};

} // namespace Proto::REQUEST_MEDIA_ADDRESSES
