#pragma once

// media_addresses_list: the addresses of the server's media relays, one URI text each
// (scheme "://" host, optionally ":" port), in the server's order.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::MEDIA_ADDRESSES_LIST
{

inline constexpr std::string_view NAME = CommandName(CommandType::MediaAddressesList);

class Command
{
public:
    Command();
    explicit Command(const std::vector<std::string>& addresses);
    ~Command();

    // {"media_addresses_list":["...",...]}; [] when empty.
    std::string Serialize() const;
    // Appends the addresses; every item must be a string (null reads as none, a single
    // string as one, an object's values in key order).
    bool Parse(std::string_view text);

    std::vector<std::string> addresses;
};

} // namespace Proto::MEDIA_ADDRESSES_LIST
