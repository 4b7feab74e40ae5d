#pragma once

// ping: the server's keep-alive, answered with the same text. Receivers act on its
// number alone.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::PING
{

inline constexpr std::string_view NAME = CommandName(CommandType::Ping);

class Command
{
public:
    Command();
    ~Command();

    // Always {"ping":null}.
    std::string Serialize() const;
    // True when the text is a JSON object with a member "ping".
    bool Parse(std::string_view text);
};

} // namespace Proto::PING
