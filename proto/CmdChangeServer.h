#pragma once

// change_server: the server tells the client to move to another server.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::CHANGE_SERVER
{

inline constexpr std::string_view NAME = CommandName(CommandType::ChangeServer);
inline constexpr std::string_view URL = "url";

class Command
{
public:
    Command();
    explicit Command(std::string_view url);
    ~Command();

    // "url" is written even when empty.
    std::string Serialize() const;
    // A missing "url" or a payload that is not an object leaves the url empty.
    bool Parse(std::string_view text);

    std::string url; // scheme, host and port; "https" asks for TLS
};

} // namespace Proto::CHANGE_SERVER
