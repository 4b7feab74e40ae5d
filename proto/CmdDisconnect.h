#pragma once

// disconnect: ends a connection, in either direction. It has no payload; receivers act
// on its number alone.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::DISCONNECT
{

inline constexpr std::string_view NAME = CommandName(CommandType::Disconnect);

class Command
{
public:
    Command();
    ~Command();

    // Always {"disconnect"}, which is not JSON.
    std::string Serialize() const;
    // True when the text is a JSON object with a member "disconnect" (so false on the
    // text Serialize writes).
    bool Parse(std::string_view text);
};

} // namespace Proto::DISCONNECT
