#pragma once

// disconnect_from_conference: from the client, the user leaves the conference; from the
// server, the user's conference has ended for them. It has no payload; receivers act on
// its number alone.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::DISCONNECT_FROM_CONFERENCE
{

inline constexpr std::string_view NAME = CommandName(CommandType::DisconnectFromConference);

class Command
{
public:
    Command();
    ~Command();

    // Always {"disconnect_from_conference"}, which is not JSON.
    std::string Serialize() const;
    // True when the text is a JSON object with a member "disconnect_from_conference",
    // whatever its value. Only a text that is not JSON is logged (so Serialize's own
    // text is); any other refusal is silent.
    bool Parse(std::string_view text);
};

} // namespace Proto::DISCONNECT_FROM_CONFERENCE
